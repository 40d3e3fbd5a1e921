#!/usr/bin/env bash
# The launch benchmark in one command: builds the optimised program and the
# benchmark's helpers, then times launches on generated profiles of cached
# mails (default 1,000, 10,000 and 100,000; five launches each) from the start
# to the first painted rows of the inbox, beside Geary (the anchor; at 1,000
# mails unless --geary-sizes says otherwise), synced once from a loopback
# Dovecot. Extra arguments go to
# bench/launch/launch_bench.py (for example --sizes 100000 --runs 3 --keep).
# The frames each decision rests on (the one before the rows, the rows, and the
# one where the list moved, if it did) are kept as PNG under
# build/app/launch-frames/<time of the run>/ for a person to look at.
# CORVANE_LAUNCH_BUILD_DIR picks the build folder (default build/app),
# CORVANE_BUILD_JOBS the parallel jobs (default 2).
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_LAUNCH_BUILD_DIR:-$REPO/build/app}"
JOBS="${CORVANE_BUILD_JOBS:-2}"
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
# The anchor, Geary 43 from Debian 12, and the Dovecot it syncs from; installed only when missing.
source "$REPO/bench/geary-install.sh"
for tool in Xvfb dbus-daemon dbus-send gnome-keyring-daemon secret-tool geary; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
export CCACHE_BASEDIR="$REPO" CCACHE_NOHASHDIR=1
bash "$REPO/tools/build-ui.sh"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON \
  -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target corvane corvane_launch_profile corvane_frame_watch
exec python3 "$REPO/bench/launch/launch_bench.py" --program "$BUILD/corvane" \
  --profile-maker "$BUILD/bench/corvane_launch_profile" --frame-watch "$BUILD/bench/corvane_frame_watch" \
  --geary "$(command -v geary)" --shots "$BUILD/launch-frames/$(date -u +%Y%m%dT%H%M%SZ)" "$@"
