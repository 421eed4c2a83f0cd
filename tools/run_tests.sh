#!/usr/bin/env bash
# Runs the R tests (testthat) and the native C++ tests and ends with one line
# "N passed, M failed".
set -uo pipefail
lib="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
counts=$(mktemp)
R_LIBS="$lib" Rscript --no-init-file tools/run_r_tests.R "$counts"
read -r r_passed r_failed < "$counts" || { r_passed=0; r_failed=1; }
native_log=$(mktemp)
# The core's tests run in a process that never loads R (the binary does not
# link it); the boundary's tests run inside an embedded R.
if make -j4 --no-print-directory -C tests/native RLIB="$lib" > "$native_log" 2>&1; then
  env -u R_HOME -u R_LIBS tests/native/core_tests --gtest_brief=1 2>&1 | tee -a "$native_log"
  R_HOME="$(R RHOME)" R_LIBS="$lib" tests/native/r_tests --gtest_brief=1 2>&1 | tee -a "$native_log"
  n_passed=$(grep -Eo '\[  PASSED  \] [0-9]+' "$native_log" | grep -Eo '[0-9]+$' | paste -sd+ | bc)
  # One line "[  FAILED  ] Suite.Test (N ms)" per failed test; the brief
  # output prints no count of them.
  n_failed=$(grep -Ec '^\[  FAILED  \] [^ ]+\.[^ ]+ \([0-9]+ ms\)' "$native_log")
  if [ "$(grep -c '\[  PASSED  \]' "$native_log")" -ne 2 ] && [ "$n_failed" -eq 0 ]; then
    n_failed=1
  fi
else
  cat "$native_log"
  echo "The native tests did not build."
  n_passed=0; n_failed=1
fi
rm -f "$counts" "$native_log"
passed=$((r_passed + n_passed))
failed=$((r_failed + n_failed))
echo "R tests: $r_passed passed, $r_failed failed; native tests: $n_passed passed, $n_failed failed"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
