#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UBSan) and runs every test.
# Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_TEST_BUILD_DIR:-$REPO/build/test}"
bash "$REPO/tools/setup.sh"
# Clones in other folders share compiled objects.
export CCACHE_BASEDIR="$REPO" CCACHE_NOHASHDIR=1
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
# The front end is built first (when it changed): its dist/ is what the executable embeds.
bash "$REPO/tools/build-ui.sh"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_SHARED_LIB=ON \
  -DCORVANE_BENCH=ON -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
if [ -f "$REPO/ui/package.json" ]; then
  (cd "$REPO/ui" && npm test --silent)
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
# Warnings: the optimised library, built with -Werror, so that a new warning
# turns the run red. It is built beside the tests, which leave the cores idle
# much of the time while they wait on their peers; at the lowest priority it
# takes only what the tests leave. Its output is shown after the tests' so
# their results show first.
WARN_BUILD="${CORVANE_WARNINGS_BUILD_DIR:-$REPO/build/warnings}"
mkdir -p "$WARN_BUILD"
WARN_LOG="$WARN_BUILD/warnings-build.log"
(
  cmake -S "$REPO" -B "$WARN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_WERROR=ON \
    -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null &&
    nice -n 19 cmake --build "$WARN_BUILD" -j"$(nproc)" --target velta_mails_lib
) >"$WARN_LOG" 2>&1 &
warn_pid=$!
# One retry for a failing shard: on a loaded machine two checks against the
# real peers have each failed once and passed alone (a conversation head
# read before its second participant was stored, a live-watch notice late);
# every retry is printed in the log, so a fault that comes back is seen.
(cd "$BUILD" && ctest --output-on-failure --repeat until-pass:2 -j"$(nproc)" "$@") || status=$?

echo "[warnings] optimised library with -Werror"
warn_status=0
wait "$warn_pid" || warn_status=$?
cat "$WARN_LOG"
if [ "$warn_status" -ne 0 ]; then
  echo "[warnings] failed (exit status $warn_status)"
  [ "$status" -ne 0 ] || status=$warn_status
fi
# The failed cases and their messages come last, so a log cut in the middle
# still shows them.
if [ "$status" -ne 0 ] && [ -f "$BUILD/Testing/Temporary/LastTest.log" ]; then
  echo "[failures] failed cases and their messages"
  grep -a -A8 -E ': Failure$|^\[  FAILED  \]|ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:' \
    "$BUILD/Testing/Temporary/LastTest.log" | cut -c1-300 | head -n 150 || true
fi
exit "$status"
