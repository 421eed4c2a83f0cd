#!/usr/bin/env bash
# valgrind memcheck over tools/valgrind.R; prints the error summary and the
# leak records that involve the package's library.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
make --no-print-directory install
mkdir -p build
R_LIBS="$root/.rlib" R -d "valgrind --leak-check=full --track-origins=yes --log-file=$root/build/valgrind.log" \
  --vanilla --slave -f tools/valgrind.R
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|Invalid (read|write)" build/valgrind.log
if grep -q "vorbel.so" build/valgrind.log && grep -B5 -A25 "definitely lost in" build/valgrind.log | grep -q "vorbel.so"; then
  echo "A definite leak involves vorbel.so."; exit 1
fi
if grep -qE "Invalid (read|write)" build/valgrind.log; then echo "Invalid memory access."; exit 1; fi
echo "No invalid access and no definite leak from the package."
