#!/usr/bin/env bash
# Debian's package checker on the .deb of one machine: no error may remain. Its warnings,
# notes, and pedantic and experimental remarks are shown for the log.
#   lintian_test.sh PACKAGE_DIR VERSION MACHINE
# It reports Skipped (77) where lintian is not installed.
set -euo pipefail
packages=$1 version=$2 machine=$3
case $machine in
  x86_64) deb_arch=amd64 ;;
  i686) deb_arch=i386 ;;
  arm64) deb_arch=arm64 ;;
  *) echo "FAIL: no packages for the machine $machine" >&2; exit 1 ;;
esac
command -v lintian >/dev/null ||
  { echo "SKIP: lintian not found (Debian: apt-get install lintian)"; exit 77; }
deb=$packages/csvfilters_${version}_$deb_arch.deb
# Its package test, which runs first, fails where the package build made no .deb; it skips
# only where it cannot build or check one.
[ -f "$deb" ] || { echo "skipped: no $deb (its package test was skipped)"; exit 77; }
lintian --display-info --display-experimental --pedantic --fail-on error "$deb" ||
  { echo "FAIL: lintian finds errors in $deb" >&2; exit 1; }
echo "ok: lintian finds no error in $(basename "$deb")"
