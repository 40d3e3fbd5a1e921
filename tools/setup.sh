#!/usr/bin/env bash
# One-shot, idempotent set-up of everything Corvane builds against on Debian 12.
# Built dependencies are cached outside the repository, keyed by version, so a
# second run only checks that they are there.
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
JOBS="$(nproc)"
mkdir -p "$DEPS"

log() { printf '[setup] %s\n' "$*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# ---------------------------------------------------------------- packages
PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache lld pkg-config git dpkg-dev tcl python3 curl ca-certificates
  # libraries of the stack
  libboost1.81-dev libfmt-dev libssl-dev libcurl4-openssl-dev libgmime-3.0-dev libicu-dev
  libpcre2-dev libgumbo-dev libhowardhinnant-date-dev libpugixml-dev libarchive-dev zlib1g-dev libzstd-dev
  liblzma-dev libbz2-dev libbrotli-dev brotli librsvg2-dev libqrencode-dev libsecret-1-dev
  libnotify-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks (zstd and age: the transfer-package benchmark's anchors)
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev zstd age
  gnupg gnome-keyring dbus dbus-bin dbus-x11 libsecret-tools xvfb xauth webkit2gtk-driver xdotool
  python3-dbusmock notmuch
  # a stand-in window for the harness test of the window program's end (xmessage)
  x11-utils
  # reads the device-link QR images back in the tests
  zbar-tools
  # mail peers the tests start on loopback, and the desktop-file checks
  dovecot-core dovecot-imapd dovecot-pop3d dovecot-lmtpd postfix radicale openssl
  # the command-line sender the SMTP benchmark compares against
  msmtp
  # the POP3 and IMAP downloaders the mail benchmarks compare against
  mpop isync
  # the CardDAV synchroniser the contacts benchmark compares against
  vdirsyncer
  desktop-file-utils appstream
  # an independent TNEF reader for the container tests
  tnef
  # an independent calendar reader for the reply tests, and the calendar benchmark's anchor
  python3-icalendar libical-dev
  # the system proxy settings behind GIO's proxy resolver (HTTP client)
  glib-networking
  # the update tests' signed releases and patches
  minisign zstd
  # the fuzz binaries (tools/build-fuzz.sh)
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The machine image may bring its own Node.js with npm; Debian's only when none is there.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ "${#missing[@]}" -gt 0 ]; then
  log "installing packages: ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source packages of trixie (bookworm's SQLCipher and Botan are too old). Only a
# deb-src entry is added: no binary package ever comes from trixie.
TRIXIE_SRC=/etc/apt/sources.list.d/corvane-trixie-src.sources
ensure_trixie_src() {
  if ! grep -rqs 'trixie' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null \
     || ! grep -rqs 'deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    log "adding the trixie deb-src entry"
    $SUDO tee "$TRIXIE_SRC" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  fi
}

fetch_source() { # name version dir
  local name="$1" version="$2" dir="$3"
  ensure_trixie_src
  mkdir -p "$dir"; chmod 777 "$dir"  # apt downloads as _apt
  (cd "$dir" && apt-get source --download-only -qq "$name=$version" >/dev/null)
}

# ---------------------------------------------------------------- SQLCipher
SQLCIPHER_VERSION=4.6.1-2
SQLCIPHER_DIR="$DEPS/sqlcipher-$SQLCIPHER_VERSION-r2"  # -rN: the build recipe's revision
fetch_sqlcipher() {
  rm -rf "$SQLCIPHER_DIR"; mkdir -p "$SQLCIPHER_DIR/src"
  fetch_source sqlcipher "$SQLCIPHER_VERSION" "$SQLCIPHER_DIR/src"
}
build_sqlcipher() {
  if [ ! -f "$SQLCIPHER_DIR/lib/libsqlcipher.a" ]; then
    log "building SQLCipher $SQLCIPHER_VERSION"
    (
      cd "$SQLCIPHER_DIR/src"
      dpkg-source -x --no-check ./*.dsc tree >/dev/null
      cd tree
      ./configure --with-crypto-lib=openssl --enable-tempstore=always --disable-tcl \
        CFLAGS="-DSQLITE_HAS_CODEC" >/dev/null
      make -j"$JOBS" sqlite3.c >/dev/null
      mkdir -p "$SQLCIPHER_DIR/include" "$SQLCIPHER_DIR/lib"
      cp sqlite3.h "$SQLCIPHER_DIR/include/"
      gcc -O2 -fPIC -c sqlite3.c -o sqlite3.o \
        -DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL -DSQLITE_TEMP_STORE=3 \
        -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS4 \
        -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_DBSTAT_VTAB \
        -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_DEFAULT_FOREIGN_KEYS=0
      ar rcs "$SQLCIPHER_DIR/lib/libsqlcipher.a" sqlite3.o
    )
    rm -rf "$SQLCIPHER_DIR/src"
  fi
}

# ---------------------------------------------------------------- Botan
BOTAN_VERSION=3.7.1+dfsg-2
BOTAN_DIR="$DEPS/botan-$BOTAN_VERSION"
# Rebuilt in place (same folder, so the compiler's include paths and the
# objects cached under them stay) when an older recipe left out a module.
botan_built() {
  [ -f "$BOTAN_DIR/lib/libbotan-3.a" ] &&
    grep -q '^#define BOTAN_HAS_X509 ' "$BOTAN_DIR/include/botan-3/botan/build.h" 2>/dev/null
}
fetch_botan() {
  rm -rf "$BOTAN_DIR"; mkdir -p "$BOTAN_DIR/src"
  fetch_source botan "$BOTAN_VERSION" "$BOTAN_DIR/src"
}
build_botan() {
  if ! botan_built; then
    log "building Botan $BOTAN_VERSION (ML-KEM, ML-DSA and X.509 only)"
    (
      cd "$BOTAN_DIR/src"
      dpkg-source -x --no-check ./*.dsc tree >/dev/null
      cd tree
      python3 configure.py --minimized-build --enable-modules=ml_kem,ml_dsa,system_rng,sha3,shake,x509 \
        --amalgamation --disable-shared-library --without-documentation --build-targets=static \
        --prefix="$BOTAN_DIR" --cc=gcc --extra-cxxflags=-fPIC >/dev/null
      make -j"$JOBS" libs >/dev/null 2>&1
      make install >/dev/null
    )
    rm -rf "$BOTAN_DIR/src"
  fi
}

# The sources are fetched one after the other (apt), then the two are built
# side by side: each is one large file compiled by one compiler process, so on
# a machine with few cores the pair takes little longer than the larger alone.
[ -f "$SQLCIPHER_DIR/lib/libsqlcipher.a" ] || fetch_sqlcipher
botan_built || fetch_botan
build_sqlcipher & sqlcipher_pid=$!
build_botan & botan_pid=$!
wait "$sqlcipher_pid"
wait "$botan_pid"

# ---------------------------------------------------------------- sqlite-vec
VEC_VERSION=0.1.9
VEC_INTEGRITY='sha512-w3tCH8xK2finW8fQJ/m8uqKodXUZ9KAuAar2UIhz4BHILfpE0WM/MTGCRfa7RjYbrYim5Luk3guvMOGI7T7JQA=='
VEC_DIR="$DEPS/sqlite-vec-$VEC_VERSION"
if [ ! -f "$VEC_DIR/vec0.so" ]; then
  log "fetching sqlite-vec $VEC_VERSION"
  rm -rf "$VEC_DIR"; mkdir -p "$VEC_DIR/pack"
  (cd "$VEC_DIR/pack" && npm pack --silent "sqlite-vec-linux-x64@$VEC_VERSION" >/dev/null)
  tgz="$(ls "$VEC_DIR"/pack/*.tgz)"
  got="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
  if [ "$got" != "$VEC_INTEGRITY" ]; then
    echo "sqlite-vec archive does not match its registry integrity hash" >&2
    rm -rf "$VEC_DIR"; exit 1
  fi
  tar -xzf "$tgz" -C "$VEC_DIR/pack"
  cp "$VEC_DIR/pack/package/vec0.so" "$VEC_DIR/vec0.so"
  rm -rf "$VEC_DIR/pack"
fi

# ---------------------------------------------------------------- front end
if [ -f "$REPO/ui/package-lock.json" ]; then
  stamp="$REPO/ui/node_modules/.corvane-lock-sha"
  want="$(sha256sum "$REPO/ui/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    log "npm ci in ui/"
    (cd "$REPO/ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$stamp"
  fi
fi

# The independent tokenizer reader the tokenizer tests compare with.
ORACLE="$REPO/tests/search/tokenizer_oracle"
if [ -f "$ORACLE/package-lock.json" ]; then
  stamp="$ORACLE/node_modules/.corvane-lock-sha"
  want="$(sha256sum "$ORACLE/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    log "npm ci in tests/search/tokenizer_oracle/"
    (cd "$ORACLE" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$stamp"
  fi
fi

# The independent bridge web client the bridge host tests pair with.
WEB_CLIENT="$REPO/tests/bridge/web_client"
if [ -f "$WEB_CLIENT/package-lock.json" ]; then
  stamp="$WEB_CLIENT/node_modules/.corvane-lock-sha"
  want="$(sha256sum "$WEB_CLIENT/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    log "npm ci in tests/bridge/web_client/"
    (cd "$WEB_CLIENT" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$stamp"
  fi
fi

# Handed to CMake by the build scripts.
cat >"$DEPS/paths.cmake" <<EOF
set(SQLCIPHER_ROOT "$SQLCIPHER_DIR")
set(BOTAN_ROOT "$BOTAN_DIR")
set(SQLITE_VEC_SO "$VEC_DIR/vec0.so")
EOF
log "ready ($DEPS)"
