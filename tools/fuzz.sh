#!/usr/bin/env bash
# Runs tools/fuzz.R against the dev build, or with --sanitize against the
# AddressSanitizer + UBSan build of tools/sanitize.sh (built when missing or
# older than the sources); every other argument goes to tools/fuzz.R
# (--seed=, --cases=, --jobs=, --timeout=, --cold). Fails when a case
# crashed, hung or ran planted code, or when a sanitizer reported anything.
#   bash tools/fuzz.sh --seed=1 --cases=5000
#   bash tools/fuzz.sh --sanitize --seed=1 --cases=5000
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
lib="$root/.rlib"
sanitize=0
args=()
for a in "$@"; do
  if [ "$a" = "--sanitize" ]; then sanitize=1; else args+=("$a"); fi
done
mkdir -p build/fuzz
log="$root/build/fuzz/fuzz-$([ $sanitize -eq 1 ] && echo sanitize || echo plain).log"
if [ $sanitize -eq 0 ]; then
  make --no-print-directory install
  # A copy of the installed package, so that a later install cannot change
  # the files a running fuzz loads lazily.
  fuzz_lib="$root/build/fuzz/lib"
  rm -rf "$fuzz_lib" && mkdir -p "$fuzz_lib" && cp -r "$lib/vorbel" "$fuzz_lib/"
  # A call that asks for more memory than a child should take fails
  # instead of starving the machine.
  ulimit -v $((8 * 1024 * 1024))
  R_LIBS="$fuzz_lib:$lib" Rscript --no-init-file tools/fuzz.R "${args[@]}" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  reports=""
else
  san_lib="$root/build/sanitize-lib"
  newest=$(find R src -newer "$san_lib/vorbel/libs/vorbel.so" -type f \( -name '*.R' -o -name '*.cpp' -o -name '*.h' \) 2>/dev/null | head -n 1 || true)
  if [ ! -f "$san_lib/vorbel/libs/vorbel.so" ] || [ -n "$newest" ]; then
    bash tools/sanitize.sh --build-only
  fi
  preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
  # ASan reserves its shadow memory up front, so no ulimit here: its
  # allocator refuses the large requests instead, as malloc failing would.
  export ASAN_OPTIONS="detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=0:halt_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=8192:log_path=$root/build/fuzz/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$root/build/fuzz/ubsan"
  rm -f "$root"/build/fuzz/asan.* "$root"/build/fuzz/ubsan.*
  LD_PRELOAD="$preload" R_LIBS="$san_lib:$lib" Rscript --no-init-file tools/fuzz.R \
    --timeout=90 "${args[@]}" --out=build/fuzz/sanitize 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  reports=$(ls "$root"/build/fuzz/asan.* "$root"/build/fuzz/ubsan.* 2>/dev/null || true)
  if [ -n "$reports" ]; then
    echo "Sanitizer reports ($(echo "$reports" | wc -w)):"
    for r in $reports; do head -n 30 "$r"; done
  else
    echo "No sanitizer report."
  fi
fi
[ "$status" -eq 0 ] || exit "$status"
summary=$(tail -n 1 "$log")
fail=$(echo "$summary" | awk -F', ' '{ for (i = 2; i <= 4; i++) { split($i, f, " "); s += f[1] } print s }')
[ -z "$reports" ] && [ "$fail" = "0" ]
