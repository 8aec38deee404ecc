#!/usr/bin/env bash
# Prints every sanitizer report that the processes of a run wrote below a folder (the log_path of
# the sanitizer options: one file per process that reported) and fails when there is one. Workers
# that a test ends with SIGKILL report only there, so a finding inside them still fails the run.
#
#   scripts/sanitizer-reports.sh DIR
set -uo pipefail
dir=$1
shopt -s nullglob
reports=("$dir"/*)
if [ ${#reports[@]} -eq 0 ]; then
  echo "sanitizers: no report"
  exit 0
fi
for f in "${reports[@]}"; do
  echo "==== sanitizer report $(basename "$f")"
  cat "$f"
done
echo "sanitizers: ${#reports[@]} report(s), printed above"
exit 1
