#!/usr/bin/env bash
# Builds the front end into ui/dist, which the executable embeds, only when its
# inputs changed since the last build: every file of ui/ but node_modules and
# dist (sources, configuration, lock file), hashed with its path. An unchanged
# front end is left as it is, so the assets are not embedded again and the
# program is not relinked.
set -euo pipefail
UI="$(cd "$(dirname "${BASH_SOURCE[0]}")/../ui" && pwd)"
[ -f "$UI/package.json" ] || exit 0
stamp="$UI/node_modules/.corvane-build-sha"
want="$(cd "$UI" && find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -print0 \
  | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
if [ -f "$UI/dist/index.html" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
(cd "$UI" && npm run build --silent >/dev/null)
echo "$want" >"$stamp"
