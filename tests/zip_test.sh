#!/usr/bin/env bash
# Checks a Windows release zip as a user meets it:
#   CSV_PROGRAMS="NAME..." zip_test.sh ZIP BITS LAUNCHER WORK_DIR
# SHA256SUMS beside it must give its checksum. It must hold one folder with the programs of
# CSV_PROGRAMS (stripped, for the right machine), the licence, the README and the manual pages
# as CR LF text, in their Windows form; unpacked, the programs must work when run from that
# folder through LAUNCHER (wine, or the 32-bit route's script). Where the launcher is missing the programs cannot run, and the test reports itself
# skipped (status 77) once the rest has passed.
set -euo pipefail
zip=$1 bits=$2 launcher=$3 work=$4
read -ra programs <<<"${CSV_PROGRAMS:?the programs, as cmake/Programs.cmake lists them}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
source "$(dirname "$0")/check_sum.sh"
check_sum "$zip"

rm -rf "$work/win$bits"
mkdir -p "$work/win$bits"
unzip -q "$zip" -d "$work/win$bits"
folder=$work/win$bits/$(basename "$zip" .zip)
[ -d "$folder" ] || { echo "FAIL: no folder $(basename "$zip" .zip) in $zip" >&2; exit 1; }

want=$(printf '%s\n' LICENSE.txt README.txt "${programs[@]/%/.exe}" "${programs[@]/%/.txt}" |
  LC_ALL=C sort | paste -sd' ')
got=$(cd "$folder" && ls | LC_ALL=C sort | paste -sd' ')
[ "$got" = "$want" ] || fail "the folder holds '$got', not '$want'"

format=pei-x86-64 && [ "$bits" = 32 ] && format=pei-i386
for p in "${programs[@]}"; do
  exe=$folder/$p.exe
  objdump -f "$exe" | grep -q "file format $format" || fail "$p.exe is not $format"
  if objdump -h "$exe" | grep -q '\.debug'; then fail "$p.exe is not stripped"; fi
  grep -q "^NAME"$'\r'"\$" "$folder/$p.txt" || fail "$p.txt has no NAME heading"
  grep -q "%ERRORLEVEL%" "$folder/$p.txt" || fail "$p.txt is the Unix page, not the Windows text"
done
for text in "$folder"/*.txt; do
  if grep -q $'\(^\|[^\r]\)$' "$text"; then fail "$(basename "$text") has a line without CR LF"; fi
done
grep -q "MIT License" "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

[ "$failures" = 0 ] || exit 1

skip() { echo "SKIPPED: the zip's programs not run: $*"; exit 77; }
if [ "$launcher" = wine ]; then
  command -v wine >/dev/null || skip "no wine (Debian: apt-get install wine wine64)"
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || { wine wineboot </dev/null >/dev/null 2>&1; wineserver -w; }
elif [ ! -x "$launcher" ]; then
  skip "no $launcher (run cmake --workflow --preset windows-x86-test first)"
fi
cd "$folder"
got=$(printf 'a,b,c\nd,e\n' | "$launcher" takefield.exe 1 | od -An -c | tr -s ' ')
[ "$got" = " b \r \n e \r \n" ] || fail "takefield.exe 1 wrote '$got'"
got=$(printf 'a,b,c,d\n' | "$launcher" flipfields.exe 3 1 | tr -d '\r')
[ "$got" = "a,d,c,b" ] || fail "flipfields.exe 3 1 wrote '$got'"
printf 'ann\nbob\n' >names.tmp
printf '7\n9\n' >scores.tmp
got=$("$launcher" joinlines.exe names.tmp scores.tmp </dev/null | tr -d '\r' | paste -sd' ')
rm -f names.tmp scores.tmp
[ "$got" = "ann,7 bob,9" ] || fail "joinlines.exe wrote '$got'"
[ "$failures" = 0 ] || exit 1
echo "win$bits zip: all checks passed"
