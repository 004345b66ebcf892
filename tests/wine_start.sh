#!/bin/sh
# Readies wine for the end-to-end tests; $1 is the launcher (wine, or tests/wine.sh.in made
# for it), WINEPREFIX the prefix.
set -e
log=$PWD/wineboot.log
fail() { cat "$log"; exit 1; }

# The first start sets a new prefix up, and background work goes on after it returns: the
# server's end shows that all of it is done.
: >"$log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$1" wineboot </dev/null >>"$log" 2>&1 || fail
  wineserver -w
fi

# Otherwise the first program would start wine's background processes with its own standard
# streams, holding a test's pipes open. They start here instead, under a server that outlives
# each program by 20 seconds, so they keep running until the tests are done (a server still
# running from an earlier run is used as it is).
wineserver -p20 </dev/null >/dev/null 2>&1 || true
"$1" wineboot </dev/null >>"$log" 2>&1 || fail
