#!/usr/bin/env bash
# The tests of another build's programs, configured before that build, stop at configure with
# a message that says what to build first:
#   configure_test.sh SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER
# Once for an empty folder anywhere, once for a preset's folder under build/ (named after no
# preset, so that no build of the source tree can be there).
set -euo pipefail
src=$1 work=$2 generator=$3 cxx=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/empty"
cases=(
  "$work/empty|$work/empty holds no takefield.exe: build the programs there first"
  "$src/build/no-such-preset/bin|build/no-such-preset/bin holds no takefield.exe: run \`cmake --workflow --preset no-such-preset\` first"
)
for c in "${cases[@]}"; do
  bin=${c%%|*} want=${c#*|}
  rm -rf "$work/build"
  if cmake -S "$src" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCSV_TEST_BIN_DIR="$bin" -DCSV_TEST_EXE_SUFFIX=.exe >"$work/out" 2>&1; then
    fail "configure with the programs in $bin went on"
    continue
  fi
  # CMake wraps a long message over lines.
  got=$(tr -s ' \n' '  ' <"$work/out")
  [[ $got == *"$want"* ]] || { cat "$work/out"; fail "configure with $bin did not say: $want"; }
done
[ "$failures" = 0 ] || exit 1
echo "ok: configure stops and names what to build first"
