#!/usr/bin/env bash
# Sets up, builds the optimised benchmarks and runs them; extra arguments go to
# Google Benchmark (for example --benchmark_filter=Json).
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_BENCH_BUILD_DIR:-$REPO/build/bench}"
bash "$REPO/tools/setup.sh"
# Clones in other folders share compiled objects.
export CCACHE_BASEDIR="$REPO" CCACHE_NOHASHDIR=1
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
  -DCORVANE_BENCH=ON -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target corvane_bench
# The front end's benchmarks (Vitest's bench mode under jsdom); CORVANE_BENCH_UI=0 skips them.
if [ "${CORVANE_BENCH_UI:-1}" != 0 ]; then (cd "$REPO/ui" && npx vitest bench --run); fi
exec "$BUILD/bench/corvane_bench" "$@"
