#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks: Rcpp into
# the project library, GoogleTest from Debian's packages.
set -euo pipefail
lib="$1"
mkdir -p "$lib"
if ! R_LIBS="$lib" Rscript --no-init-file -e 'quit(status = !requireNamespace("Rcpp", quietly = TRUE))' ; then
  echo "Installing Rcpp into $lib"
  R_LIBS="$lib" Rscript --no-init-file -e 'install.packages("Rcpp", lib = commandArgs(TRUE)[1], quiet = TRUE)' "$lib"
fi
if [ ! -f /usr/include/gtest/gtest.h ]; then
  echo "Installing GoogleTest (libgtest-dev)"
  sudo_cmd=""
  if [ "$(id -u)" != "0" ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get install -y -q libgtest-dev > /dev/null 2>&1 || {
    $sudo_cmd apt-get update -q > /dev/null && $sudo_cmd apt-get install -y -q libgtest-dev > /dev/null; }
fi
