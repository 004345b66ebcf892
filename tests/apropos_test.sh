#!/usr/bin/env bash
# The pages' NAME lines are what apropos searches: installed from the build into a scratch
# prefix and indexed there by mandb, the page of each program of CSV_PROGRAMS must be found by
# "csv" and by "comma".
#   CSV_PROGRAMS="NAME..." apropos_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
read -ra programs <<<"${CSV_PROGRAMS:?the programs, as cmake/Programs.cmake lists them}"
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in mandb apropos; do
  command -v "$tool" >/dev/null ||
    { echo "skipped: $tool not found (Debian: apt-get install man-db)"; exit 77; }
done
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install $build failed"
man=$work/prefix/share/man
mandb -q "$man" || fail "mandb could not index $man"
for word in csv comma; do
  found=$(apropos -M "$man" "$word" || true)
  echo "apropos $word:"$'\n'"$found"
  for p in "${programs[@]}"; do
    grep -q "^$p (1) " <<<"$found" || fail "apropos $word does not find $p"
  done
done
echo "ok: apropos finds the pages of ${programs[*]} by csv and by comma"
