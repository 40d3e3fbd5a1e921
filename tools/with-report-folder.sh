#!/usr/bin/env bash
# Runs a test program with its sanitizers' reports, and those of every
# sanitized process it starts, written into a folder of its own under
# $CORVANE_SANITIZER_REPORTS, named after the test and this process, whose
# path the output names first: the test command reads the folder and ties its
# reports to the test and attempt by that line. Without the variable the
# program runs as it is.
# usage: tools/with-report-folder.sh test-name program [arguments...]
set -euo pipefail
name=$1
shift
if [ -n "${CORVANE_SANITIZER_REPORTS:-}" ]; then
  dir="$(mktemp -d "$CORVANE_SANITIZER_REPORTS/$name.$$.XXXX")"
  echo "[sanitizer reports] $dir"
  # A child given options of its own adds them after these (a later flag
  # wins). UBSan beside ASan writes its own reports to standard error, which
  # the test command reads too, whatever its log_path says; once it has, ASan
  # writes to that log_path.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$dir/asan"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$dir/ubsan"
fi
exec "$@"
