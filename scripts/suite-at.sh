#!/usr/bin/env bash
# Runs the built suite of a build folder with the clock of every test process moved to one moment.
#
#   scripts/suite-at.sh 'YYYY-MM-DD HH:MM:SS' BUILD_DIR     (the moment in UTC)
#
# Debian's libfaketime moves the clock by a relative offset, so it goes on at real speed. CTest
# itself keeps the real clock (its own time-outs stay right) and the whole run has an outer time
# limit. Monotonic clocks are not moved: waits on them would stall. Each process keeps its own
# libfaketime semaphore (FAKETIME_FLSHM): a shared one, held by a process that a test ends with
# SIGKILL, would hang every other. The page test runs apart on the
# real clock, because Chromium does not run under libfaketime; it sets one moment for its host,
# worker and browser itself, so the machine's date never reaches it.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 'YYYY-MM-DD HH:MM:SS' BUILD_DIR" >&2; exit 2; }
moment=$1
build=$2
if ! lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1) || [ -z "$lib" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends faketime >/dev/null
  lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 | head -n 1)
fi
target=$(date -u -d "$moment UTC" +%s)
offset=$((target - $(date -u +%s)))
[ "$offset" -ge 0 ] && offset="+$offset"
jobs=$(nproc)
cd "$build"
echo "== the tests at $moment UTC (offset $offset s)"
status=0
# The AddressSanitizer runtime refuses a library loaded before it unless told not to check.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  timeout --kill-after=60 45m \
  env LD_PRELOAD="$lib" FAKETIME="$offset" FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_FLSHM=1 \
  FAKETIME_SKIP_CMDS=ctest ctest --output-on-failure -j "$jobs" -E '^e2e_page$' || status=$?
# The semaphores and shared memory of the processes that were killed stay behind.
for f in /dev/shm/sem.faketime_sem_* /dev/shm/faketime_shm_*; do
  [ -e "$f" ] || continue
  pid=${f##*_}
  kill -0 "$pid" 2>/dev/null || rm -f "$f"
done
echo "== the page test, on the real clock"
timeout --kill-after=60 20m ctest --output-on-failure -R '^e2e_page$' || status=$?
exit "$status"
