#!/usr/bin/env bash
# Fails when a product file (the program, the library it loads) holds the
# name of an environment variable through which the test program swaps the
# update plugin's configuration or the system tools it starts.
# Usage: tools/check-no-test-hooks.sh <file>...
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: $0 <file>..." >&2; exit 2; }
status=0
for file in "$@"; do
  [ -f "$file" ] || { echo "check-no-test-hooks: no file $file" >&2; exit 2; }
  names="$(LC_ALL=C grep -a -o -E 'CORVANE_TEST_[A-Z0-9_]+' "$file" | sort -u | tr '\n' ' ' || true)"
  if [ -n "$names" ]; then
    echo "check-no-test-hooks: $file holds $names"
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "check-no-test-hooks: no test hook in $*"
exit "$status"
