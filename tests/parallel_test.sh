#!/usr/bin/env bash
# The README's recipe for all the cores: GNU parallel splits a file at line ends and keeps the
# order, so takefield and flipfields (which keep no state from one line to the next) give the
# same bytes as one run over the whole file.
#   parallel_test.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$1 work=$2
command -v parallel >/dev/null ||
  { echo "skipped: parallel not found (Debian: apt-get install parallel)"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
# 40,000 lines of 1 to 12 fields, some with CR LF ends, empty fields and long lines.
awk 'BEGIN {
  srand(7)
  for (i = 0; i < 40000; i++) {
    n = 1 + int(rand() * 12); line = ""
    for (f = 0; f < n; f++) {
      len = int(rand() * (i % 997 == 0 ? 3000 : 9))
      field = ""
      for (c = 0; c < len; c++) field = field sprintf("%c", 97 + int(rand() * 26))
      line = line (f ? "," : "") field
    }
    printf "%s%s\n", line, (i % 5 == 0 ? "\r" : "")
  }
}' >"$work/big.csv"
failures=0
for cmd in "takefield 2" "takefield 0" "flipfields 1 3" "flipfields 4 0"; do
  read -r prog args <<<"$cmd"
  # shellcheck disable=SC2086
  "$bin/$prog" $args <"$work/big.csv" >"$work/one.out"
  for jobs in 2 3 7; do
    # shellcheck disable=SC2086
    parallel -j "$jobs" --pipepart -a "$work/big.csv" --block -1 -k "$bin/$prog" $args >"$work/split.out"
    if ! cmp -s "$work/one.out" "$work/split.out"; then
      echo "FAIL: $cmd split in $jobs parts differs from one run"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" = 0 ] && echo "ok: split runs equal one run"
[ "$failures" = 0 ]
