#!/usr/bin/env bash
# Sets up, builds the optimised application and runs it.
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_APP_BUILD_DIR:-$REPO/build/app}"
bash "$REPO/tools/setup.sh"
# Clones in other folders share compiled objects.
export CCACHE_BASEDIR="$REPO" CCACHE_NOHASHDIR=1
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
# The front end is built first (when it changed): its dist/ is what the executable embeds.
bash "$REPO/tools/build-ui.sh"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
  -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target corvane
exec "$BUILD/corvane" "$@"
