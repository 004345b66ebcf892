#!/usr/bin/env bash
# Renders one manual page the ways a reader meets it and fails on any warning:
#   man_test.sh PAGE VERSION
# groff with every warning on, for a printer and for a terminal; then man -l at 80 columns,
# whose lines must all fit. The page's .TH line must name the program and the version.
set -euo pipefail
page=$1 version=$2
name=$(basename "$page" .1)
fail() { echo "FAIL $name: $*" >&2; exit 1; }

for tool in groff man; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian: apt-get install groff-base man-db)"
done

upper=$(echo "$name" | tr a-z A-Z)
grep -q "^\.TH $upper 1 [0-9-]* \"csvfilters $version\" " "$page" ||
  fail ".TH line does not read: .TH $upper 1 DATE \"csvfilters $version\" ..."

for device in ps utf8; do
  warnings=$(groff -ww -z -T"$device" -man "$page" 2>&1) || fail "groff -T$device failed: $warnings"
  [ -z "$warnings" ] || fail "groff -ww -T$device warns:"$'\n'"$warnings"
done

shown=$(mktemp)
trap 'rm -f "$shown"' EXIT
warnings=$(LC_ALL=C MANWIDTH=80 man --warnings=all -l "$page" 2>&1 >"$shown") ||
  fail "man -l failed: $warnings"
[ -z "$warnings" ] || fail "man -l warns:"$'\n'"$warnings"
grep -q "^NAME" "$shown" || fail "man -l shows no NAME section"
wide=$(awk 'length($0) > 80 { printf "%d: %s\n", NR, $0 }' "$shown")
[ -z "$wide" ] || fail "lines wider than 80 columns:"$'\n'"$wide"
echo "ok $name: groff -ww and man -l show it without warnings"
