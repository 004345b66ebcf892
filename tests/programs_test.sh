#!/usr/bin/env bash
# The check that each program has its pieces (cmake/check_programs.cmake) fails on a scratch
# copy of the sources with one piece of a program taken away, and names that piece alone:
#   CSV_PROGRAMS="NAME..." programs_test.sh SOURCE_DIR CMAKE WORK_DIR
set -euo pipefail
src=$1 cmake=$2 work=$3
read -ra programs <<<"${CSV_PROGRAMS:?the programs, as cmake/Programs.cmake lists them}"
p=${programs[0]}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What to take away|what the check must then say. The README's section goes by its heading.
cases=(
  "|"
  "$p/CMakeLists.txt|$p: no $p/CMakeLists.txt (its build)"
  "$p/$p.cpp|$p: no $p/$p.cpp (its source)"
  "$p/usage.h|$p: no $p/usage.h (its usage header)"
  "man/$p.1|$p: no man/$p.1 (its manual page)"
  "tests/${p}_test.cpp|$p: no tests/${p}_test.cpp (its test file)"
  "fuzz/${p}_fuzz.cpp|$p: no fuzz/${p}_fuzz.cpp (its fuzz harness)"
  "fuzz/corpus/$p/*|$p: no input in fuzz/corpus/$p/ (its fuzz corpus)"
  "## $p|$p: no section \"## $p\" in README.md"
)
for c in "${cases[@]}"; do
  piece=${c%%|*} want=${c#*|}
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$src" && cp -r "${programs[@]}" man tests fuzz README.md "$work")
  if [[ $piece == "## "* ]]; then
    sed -i "/^$piece\$/d" "$work/README.md"
  elif [ -n "$piece" ]; then
    # shellcheck disable=SC2086
    (cd "$work" && rm -r $piece)
  fi
  status=0
  "$cmake" -DSOURCE_DIR="$work" -P "$src/cmake/check_programs.cmake" >"$work.out" 2>&1 || status=$?
  named=$(grep -c ': no ' "$work.out" || true)
  if [ -z "$piece" ]; then
    [ "$status" = 0 ] || { cat "$work.out"; fail "the check fails on a whole copy"; }
  elif [ "$status" = 0 ]; then
    fail "without $piece the check passes"
  elif ! grep -qF "$want" "$work.out" || [ "$named" != 1 ]; then
    cat "$work.out"
    fail "without $piece the check does not name it alone: $want"
  fi
done
rm -rf "$work" "$work.out"
[ "$failures" = 0 ] || exit 1
echo "ok: the check names each piece of $p that is taken away"
