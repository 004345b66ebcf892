#!/usr/bin/env bash
# Renders one manual page the ways a reader meets it and fails on any warning:
#   man_test.sh PAGE VERSION CMAKE RENDER_SCRIPT
# groff with every warning on, for a printer and for a terminal; then man -l at 80 columns,
# whose lines must all fit. The page's .TH line must name the program and the version. The
# Windows text is rendered as the zips get it (RENDER_SCRIPT, FORM=text); each form must say
# what holds on its own system and nothing of the other's.
set -euo pipefail
page=$1 version=$2 cmake=$3 render=$4
name=$(basename "$page" .1)
fail() { echo "FAIL $name: $*" >&2; exit 1; }

for tool in groff man; do
  command -v "$tool" >/dev/null ||
    { echo "skipped: $tool not found (Debian: apt-get install groff-base man-db)"; exit 77; }
done

upper=$(echo "$name" | tr a-z A-Z)
grep -q "^\.TH $upper 1 [0-9-]* \"csvfilters $version\" " "$page" ||
  fail ".TH line does not read: .TH $upper 1 DATE \"csvfilters $version\" ..."

for device in ps utf8; do
  warnings=$(groff -ww -z -T"$device" -man "$page" 2>&1) || fail "groff -T$device failed: $warnings"
  [ -z "$warnings" ] || fail "groff -ww -T$device warns:"$'\n'"$warnings"
done

shown=$(mktemp) windows=$(mktemp)
trap 'rm -f "$shown" "$windows"' EXIT
warnings=$(LC_ALL=C MANWIDTH=80 man --warnings=all -l "$page" 2>&1 >"$shown") ||
  fail "man -l failed: $warnings"
[ -z "$warnings" ] || fail "man -l warns:"$'\n'"$warnings"
grep -q "^NAME" "$shown" || fail "man -l shows no NAME section"
wide=$(awk 'length($0) > 80 { printf "%d: %s\n", NR, $0 }' "$shown")
[ -z "$wide" ] || fail "lines wider than 80 columns:"$'\n'"$wide"

# The render fails on a groff warning itself; the checks read the text without its CRs.
"$cmake" -DFORM=text -DGROFF="$(command -v groff)" -DPAGE="$page" -DOUT="$windows" -P "$render" ||
  fail "the Windows text does not render"
sed -i 's/\r$//' "$windows"
wide=$(awk 'length($0) > 80 { printf "%d: %s\n", NR, $0 }' "$windows")
[ -z "$wide" ] || fail "Windows text lines wider than 80 columns:"$'\n'"$wide"
grep -Eq '^ +-1 +The +usage +wait' "$windows" || fail "the Windows text gives no status -1"

# FORM FILE say|never WORD...: what the form must say, or must never say, read as one line
# with single spaces (a filled line is spread, and may break, between any two words).
words() {
  local form=$1 text rule=$3 word
  text=$(tr -s ' \n' '  ' <"$2")
  shift 3
  for word in "$@"; do
    if [[ $text == *"$word"* ]]; then
      [ "$rule" = say ] || fail "the $form page says '$word'"
    else
      [ "$rule" = never ] || fail "the $form page does not say '$word'"
    fi
  done
}
words Windows "$windows" say '%ERRORLEVEL% neq 0' 'if errorlevel 1' '$LASTEXITCODE' PowerShell '/?'
# (255 is the status of a refused CSVFILTERS_KERNEL on both systems; -1 is checked above.)
words Windows "$windows" never SIGPIPE printf 'od -c' 'tr -d' terminal
words Unix "$shown" say 255 SIGPIPE
words Unix "$shown" never ERRORLEVEL LASTEXITCODE PowerShell '/?' README.txt
echo "ok $name: groff -ww and man -l show it without warnings; the Windows text is its own"
