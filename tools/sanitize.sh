#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UBSan into its own library and
# runs the whole R test suite and the native tests against it. R itself is
# not instrumented, so the runtime is preloaded and leak detection (R keeps
# much of its heap to the end) is off; any report fails the run.
# With --build-only it stops after the build (tools/fuzz.sh uses the library).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
lib="$root/.rlib"
bash tools/setup.sh "$lib"
san_lib="$root/build/sanitize-lib"
src_copy="$root/build/sanitize-src"
rm -rf "$san_lib" "$src_copy"
mkdir -p "$san_lib" "$src_copy"
# A copy of the sources, so the sanitized objects never mix with the normal ones.
tar --exclude=./build --exclude=./.rlib --exclude=./.git -cf - . | tar -xf - -C "$src_copy"
find "$src_copy/src" -name '*.o' -delete
find "$src_copy/tests/native" -name '*.o' -delete
R_LIBS="$lib" R_MAKEVARS_USER="$root/tools/Makevars.sanitize" \
  R CMD INSTALL --no-test-load -l "$san_lib" "$src_copy" > "$root/build/sanitize-install.log" 2>&1 \
  || { cat "$root/build/sanitize-install.log"; exit 1; }
[ "${1:-}" = "--build-only" ] && { echo "Sanitizer build in $san_lib."; exit 0; }
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
export ASAN_OPTIONS="detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=0:halt_on_error=1:log_path=$root/build/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$root/build/ubsan"
rm -f "$root"/build/asan.* "$root"/build/ubsan.*
cd "$src_copy"
status=0
LD_PRELOAD="$preload" R_LIBS="$san_lib:$lib" NOT_CRAN=true \
  Rscript --no-init-file tools/run_r_tests.R "$root/build/sanitize-counts" || status=1
make --no-print-directory -C tests/native RLIB="$san_lib:$lib" \
  CXXFLAGS_EXTRA="-fsanitize=address,undefined" > "$root/build/sanitize-native.log" 2>&1 || status=1
LD_PRELOAD="$preload" tests/native/core_tests --gtest_brief=1 || status=1
R_HOME="$(R RHOME)" R_LIBS="$san_lib:$lib" LD_PRELOAD="$preload" \
  tests/native/r_tests --gtest_brief=1 || status=1
reports=$(ls "$root"/build/asan.* "$root"/build/ubsan.* 2>/dev/null || true)
if [ -n "$reports" ]; then
  echo "Sanitizer reports:"; cat $reports; status=1
fi
echo "R tests under sanitizers (passed failed): $(cat "$root/build/sanitize-counts" 2>/dev/null)"
[ "$status" -eq 0 ] && echo "No sanitizer report." 
exit $status
