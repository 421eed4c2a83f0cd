#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks: the
# imported Rcpp and generics and the suggested future, future.apply and
# progressr into the project library (from the configured CRAN repository),
# GoogleTest from Debian's packages.
set -euo pipefail
lib="$1"
mkdir -p "$lib"
needed=$(R_LIBS="$lib" Rscript --no-init-file -e 'cat(Filter(function(p) !requireNamespace(p, quietly = TRUE), c("Rcpp", "generics")))')
if [ -n "$needed" ]; then
  echo "Installing $needed into $lib"
  R_LIBS="$lib" Rscript --no-init-file -e 'a <- commandArgs(TRUE); install.packages(a[-1], lib = a[1], quiet = TRUE)' "$lib" $needed
fi
missing=$(R_LIBS="$lib" Rscript --no-init-file -e 'cat(Filter(function(p) !requireNamespace(p, quietly = TRUE), c("future", "future.apply", "progressr")))')
if [ -n "$missing" ]; then
  echo "Installing $missing into $lib"
  R_LIBS="$lib" Rscript --no-init-file -e 'a <- commandArgs(TRUE); install.packages(a[-1], lib = a[1], quiet = TRUE)' "$lib" $missing
fi
if [ ! -f /usr/include/gtest/gtest.h ]; then
  echo "Installing GoogleTest (libgtest-dev)"
  sudo_cmd=""
  if [ "$(id -u)" != "0" ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get install -y -q libgtest-dev > /dev/null 2>&1 || {
    $sudo_cmd apt-get update -q > /dev/null && $sudo_cmd apt-get install -y -q libgtest-dev > /dev/null; }
fi
