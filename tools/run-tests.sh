#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UBSan) and runs every test.
# Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_TEST_BUILD_DIR:-$REPO/build/test}"
# Every phase's time is printed when it ends and again at the end of the run,
# so that a run's figure comes with its breakdown: seconds, and from when to
# when in seconds since the run began (the side builds overlap the others).
RUN_START=$(date +%s)
PHASE_TIMES=()
phase_done() {  # name start-epoch [end-epoch]
  local end=${3:-$(date +%s)}
  PHASE_TIMES+=("$(printf '[time] %-15s %5d s   (%d to %d s into the run)' "$1" $((end - $2)) $(($2 - RUN_START)) $((end - RUN_START)))")
  echo "${PHASE_TIMES[-1]}"
}
# The include arrows first: a second, and no set-up or build for a tree that breaks them.
python3 "$REPO/tools/check-layers.py"
# Every race and task start through the core helpers, so none runs on the bare pool.
python3 "$REPO/tools/check-tasks.py"
bash "$REPO/tools/setup.sh"
phase_done set-up "$RUN_START"
# Clones in other folders share compiled objects.
export CCACHE_BASEDIR="$REPO" CCACHE_NOHASHDIR=1
# A CI machine checks out at the same path every time, where the direct mode
# finds every object; the depend mode drops the preprocessor run that each
# miss otherwise costs (about 8 % of a cold build's compile time). Clones at
# other paths, which find the unity objects only through that run, keep it.
if [ "${CI:-}" = true ]; then
  export CCACHE_DEPEND=1
fi
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
# The front end is built first (when it changed): its dist/ is what the executable embeds.
t=$(date +%s)
bash "$REPO/tools/build-ui.sh"
phase_done "UI build" "$t"
# The benchmarks are built by the warnings build below, optimised as they run.
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_SHARED_LIB=ON \
  -DCORVANE_BENCH=OFF -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null
# The largest sanitizer objects take up to 3.1 GB each: on a machine with
# many cores the test build alone could run out of memory, so its jobs are
# capped at one per 3.2 GB of memory. Where memory is what bounds them, each
# of the two side builds (warnings, fuzz) gets a third of that.
mem_kb=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
jobs=$(( mem_kb / 3355443 ))
[ "$jobs" -ge 1 ] || jobs=1
side_jobs=$(nproc)
memory_bound=false
if [ "$jobs" -lt "$(nproc)" ]; then
  memory_bound=true
  side_jobs=$(( jobs / 3 ))
  [ "$side_jobs" -ge 1 ] || side_jobs=1
else
  jobs=$(nproc)
fi
# Two side builds check what the tests do not: the warnings build (the
# optimised library, the program and the benchmarks, with -Werror, so that a
# new warning turns the run red) and the fuzz build (every fuzz binary, with
# clang 14 and libFuzzer: built, not run; their seeds run in the tests). Both
# run beside the test build, the front-end tests and the tests at the lowest
# priority, so they take the time those leave idle (links, a target's lone
# last object, the waits on the peers). Both start with the test build, so
# that on a machine with few processors, where little is left idle, neither is
# left for the end; where memory bounds the jobs, the fuzz build waits for the
# test build's memory. Their output is shown after the tests' so that the
# tests' results show first.
WARN_BUILD="${CORVANE_WARNINGS_BUILD_DIR:-$REPO/build/warnings}"
mkdir -p "$WARN_BUILD"
WARN_LOG="$WARN_BUILD/warnings-build.log"
FUZZ_LOG="$BUILD/fuzz-build.log"
# Each in a process group of its own, so that a failed test build or an
# interrupt takes it down with the run instead of leaving it compiling. Its
# own session is also its own scheduling group where the kernel groups
# sessions (autogroup): that group is lowered too, or it would take half of
# the cores. Each writes when it began and ended, for the phase times.
side_build() {  # name times-file log command...
  local name=$1 times=$2 log=$3
  shift 3
  rm -f "$times"
  setsid -w bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true
    times=$1; shift
    start=$(date +%s); status=0
    nice -n 19 "$@" || status=$?
    echo "$start $(date +%s)" >"$times"
    exit "$status"' "$name" "$times" "$@" >"$log" 2>&1 &
}
side_build warnings "$WARN_BUILD/phase-times" "$WARN_LOG" bash -c '
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_TEST_APP=ON \
    -DCORVANE_WERROR=ON -DCORVANE_BENCH=ON -DCORVANE_DEPS_PATHS="$3" >/dev/null && exec cmake --build "$2" -j"$4"' \
  warnings "$REPO" "$WARN_BUILD" "$DEPS/paths.cmake" "$side_jobs"
warn_pid=$!
trap 'kill -- -"$warn_pid" 2>/dev/null || true' EXIT
# The fuzz build reads the generated sources of the test build's configuration.
start_fuzz_build() {
  side_build fuzz "$BUILD/fuzz-phase-times" "$FUZZ_LOG" \
    env CORVANE_GENERATED_DIR="$BUILD/generated" CORVANE_FUZZ_JOBS="$side_jobs" bash "$REPO/tools/build-fuzz.sh"
  fuzz_pid=$!
  trap 'kill -- -"$warn_pid" -"$fuzz_pid" 2>/dev/null || true' EXIT
}
[ "$memory_bound" = true ] || start_fuzz_build
t=$(date +%s)
cmake --build "$BUILD" -j"$jobs"
phase_done "test build" "$t"
[ "$memory_bound" = false ] || start_fuzz_build
t=$(date +%s)
if [ -f "$REPO/ui/package.json" ]; then
  (cd "$REPO/ui" && npm test --silent)
fi
phase_done "UI tests" "$t"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# halt_on_error=1 stays: GCC's UBSan beside ASan writes its reports to
# standard error whatever log_path says, and in the window program that is
# its own log, which no check reads; a report that halts the program is heard
# by its exit status (tests/support/program_end.h).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Each test process and the sanitized processes it starts (the window
# program, their children) write their reports into its folder here, which
# outlives the logs a passing test deletes (tools/with-report-folder.sh).
export CORVANE_SANITIZER_REPORTS="$BUILD/sanitizer-reports"
rm -rf "$CORVANE_SANITIZER_REPORTS"
mkdir -p "$CORVANE_SANITIZER_REPORTS"
# Keys and certificates the tests only read are made once for the run (a set
# of RSA keys took 6 CPU-seconds in every test process that read it).
export CORVANE_TEST_SHARED_DIR="$BUILD/shared-fixtures"
rm -rf "$CORVANE_TEST_SHARED_DIR"
status=0
# One retry for a failing shard: on a loaded machine two checks against the
# real peers have each failed once and passed alone (a conversation head
# read before its second participant was stored, a live-watch notice late);
# every retry is printed in the log, so a fault that comes back is seen.
# Twice as many test processes as cores (while each has 1.5 GB of memory): a
# test process mostly waits on its peers, its window or its timers (the
# tests took 0.4 CPU seconds per second of their run), so with one per core
# most of a small machine stayed idle under them.
test_jobs=$(( 2 * $(nproc) ))
mem_jobs=$(( mem_kb / 1572864 ))
[ "$test_jobs" -le "$mem_jobs" ] || test_jobs=$mem_jobs
[ "$test_jobs" -ge 1 ] || test_jobs=1
t=$(date +%s)
(cd "$BUILD" && ctest --output-on-failure --repeat until-pass:2 -j"$test_jobs" "$@") || status=$?
phase_done tests "$t"
# A retry that passed hides its first attempt from ctest's verdict, not from
# its log or its report folder: a sanitizer report in any attempt fails the
# run, and is printed.
sanitizer_status=0
python3 "$REPO/tools/check-sanitizer-reports.py" "$BUILD/Testing/Temporary/LastTest.log" \
  "$CORVANE_SANITIZER_REPORTS" || sanitizer_status=$?
[ "$sanitizer_status" -eq 0 ] || [ "$status" -ne 0 ] || status=$sanitizer_status

echo "[warnings] optimised library, program and benchmarks with -Werror"
warn_status=0
wait "$warn_pid" || warn_status=$?
cat "$WARN_LOG"
if [ "$warn_status" -ne 0 ]; then
  echo "[warnings] failed (exit status $warn_status)"
  [ "$status" -ne 0 ] || status=$warn_status
else
  # The engine's allocator checks its own frees in the optimised program
  # too: the page road's answers and keys run once more against the
  # optimised test program the warnings build made (the keys' fault showed
  # on that program alone).
  echo "[optimised] the page's answers and keys against the optimised test program"
  t=$(date +%s)
  opt_status=0
  (cd "$BUILD" && CORVANE_TEST_PROGRAM="$WARN_BUILD/corvane-test" ./tests/test_e2e_e2e \
    --gtest_filter='PageRoadAnswers.*:PageRoadKeys.*') || opt_status=$?
  phase_done "optimised e2e" "$t"
  [ "$opt_status" -eq 0 ] || { echo "[optimised] failed (exit status $opt_status)"; [ "$status" -ne 0 ] || status=$opt_status; }
fi
echo "[fuzz] fuzz binaries with clang 14"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
tail -n 20 "$FUZZ_LOG"
if [ "$fuzz_status" -ne 0 ]; then
  echo "[fuzz] failed (exit status $fuzz_status)"
  [ "$status" -ne 0 ] || status=$fuzz_status
fi
# The side builds' own spans, then every phase together.
for side in "warnings build|$WARN_BUILD/phase-times" "fuzz build|$BUILD/fuzz-phase-times"; do
  if read -r from to <"${side#*|}" 2>/dev/null; then phase_done "${side%%|*}" "$from" "$to" >/dev/null; fi
done
echo "[times] each phase's seconds; the side builds ran beside the test build, the UI tests and the tests"
printf '%s\n' "${PHASE_TIMES[@]}"
printf '[time] %-15s %5d s\n' "whole run" $(( $(date +%s) - RUN_START ))
# The failed shards, their cases and messages, and the first lines of every
# sanitizer report (a run whose only fault is a report in a report folder
# names it too) come last, so a log cut in the middle still shows them.
if [ "$status" -ne 0 ]; then
  echo "[failures] failed shards, their cases and messages, and sanitizer reports"
  python3 "$REPO/tools/check-sanitizer-reports.py" --failures "$BUILD/Testing/Temporary/LastTest.log" \
    "$CORVANE_SANITIZER_REPORTS" | head -n 200 || true
fi
exit "$status"
