#!/usr/bin/env bash
# The keys benchmark in one command: builds the optimised program and the
# launch benchmark's profile maker (into build/app, as bench/launch-bench.sh
# does), then times the page's pace on keys, each opening an 80 KB mail,
# beside its opening of one mail alone, the first change after a key and a
# held key's settling, 100 keys 10 ms apart and the list's search from its last
# key to the drawn rows, with Geary (the peer) on the same mails in the same run
# (bench/keys/keys_bench.py; extra arguments go there, for example --keys 200
# --key-ms 5, --body-bytes 400 for short mail, --newsletter for HTML newsletters
# of 40 to 80 KB, --mails 100000 --only-search).
# CORVANE_LAUNCH_BUILD_DIR picks the build folder (default build/app),
# CORVANE_BUILD_JOBS the parallel jobs (default 2).
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_LAUNCH_BUILD_DIR:-$REPO/build/app}"
JOBS="${CORVANE_BUILD_JOBS:-2}"
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
# The anchor, Geary 43 from Debian 12, and the Dovecot it syncs from; installed only when missing.
source "$REPO/bench/geary-install.sh"
for tool in Xvfb dbus-daemon dbus-send gnome-keyring-daemon secret-tool WebKitWebDriver xdotool geary; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
export CCACHE_BASEDIR="$REPO" CCACHE_NOHASHDIR=1
bash "$REPO/tools/build-ui.sh"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON \
  -DCORVANE_DEPS_PATHS="$DEPS/paths.cmake" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target corvane corvane_launch_profile corvane_frame_watch
exec python3 "$REPO/bench/keys/keys_bench.py" --program "$BUILD/corvane" \
  --profile-maker "$BUILD/bench/corvane_launch_profile" --frame-watch "$BUILD/bench/corvane_frame_watch" \
  --geary "$(command -v geary)" "$@"
