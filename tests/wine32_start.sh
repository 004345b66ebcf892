#!/bin/sh
# Readies the 32-bit wine route for the tests ($1 is its launcher, $2 its folder): starts the
# boot-event helper in the background, with streams of its own so that it holds no test's
# pipes, and waits until the event is set. "stop" as $3 ends the helper instead.
set -e
launcher=$1
dir=$2
if [ "$3" = stop ]; then
  [ -f "$dir/boot_event.pid" ] && kill "$(cat "$dir/boot_event.pid")" 2>/dev/null || true
  rm -f "$dir/boot_event.pid"
  exit 0
fi
: >"$dir/boot_event.out"
"$launcher" "$dir/wine_boot_event.exe" --stay </dev/null >"$dir/boot_event.out" 2>&1 &
echo $! >"$dir/boot_event.pid"
for _ in $(seq 300); do
  grep -q '^set' "$dir/boot_event.out" && exit 0
  kill -0 "$(cat "$dir/boot_event.pid")" 2>/dev/null || break
  sleep 0.1
done
cat "$dir/boot_event.out"
exit 1
