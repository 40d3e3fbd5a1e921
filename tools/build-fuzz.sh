#!/usr/bin/env bash
# Builds every fuzz binary with clang 14 (libFuzzer and AddressSanitizer)
# into build/fuzz/: the readers' sources once into an archive, then one
# binary per entry, named fuzz_<entry>. Needs Debian's clang-14 and
# libclang-rt-14-dev, and the set-up of tools/setup.sh (the generated
# sources of a configured build folder, build/test by default).
#   tools/build-fuzz.sh                 build every entry
#   tools/build-fuzz.sh --list          the entries and their seed folders
# Run one: build/fuzz/fuzz_imap_responses -max_total_time=600 tests/fuzz/seeds/imap_responses
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${CORVANE_FUZZ_BUILD_DIR:-$REPO/build/fuzz}"
GENERATED="${CORVANE_GENERATED_DIR:-$REPO/build/test/generated}"
DEPS="${CORVANE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-deps}"
CXX="${CXX_FUZZ:-clang++-14}"
JOBS="${CORVANE_FUZZ_JOBS:-2}"

# entry | header | function
ENTRIES=(
  "parse_and_extract|mail/mime/fuzz_entries.h|velta::mail::fuzz::parse_and_extract"
  "encoded_words|mail/mime/fuzz_entries.h|velta::mail::fuzz::encoded_words"
  "transfer_decoding|mail/mime/fuzz_entries.h|velta::mail::fuzz::transfer_decoding"
  "charsets|mail/mime/fuzz_entries.h|velta::mail::fuzz::charsets"
  "flowed|mail/mime/fuzz_entries.h|velta::mail::fuzz::flowed"
  "rtf|mail/mime/fuzz_entries.h|velta::mail::fuzz::rtf"
  "tnef|mail/mime/fuzz_entries.h|velta::mail::fuzz::tnef"
  "digest|mail/mime/fuzz_entries.h|velta::mail::fuzz::digest"
  "metadata|mail/mime/fuzz_entries.h|velta::mail::fuzz::metadata"
  "ical_reader|mail/calendar/fuzz_entries.h|velta::mail::fuzz::ical_reader"
  "cal_times|mail/calendar/fuzz_entries.h|velta::mail::fuzz::cal_times"
  "invitation|mail/calendar/fuzz_entries.h|velta::mail::fuzz::invitation"
  "imap_responses|mail/imap/fuzz_entries.h|velta::imap::fuzz::responses"
  "imap_modified_utf7|mail/imap/fuzz_entries.h|velta::imap::fuzz::modified_utf7"
  "pop3_status|mail/pop3/fuzz_entries.h|velta::pop3::fuzz::status_line"
  "pop3_uidl|mail/pop3/fuzz_entries.h|velta::pop3::fuzz::uidl"
  "smtp_replies|mail/smtp/fuzz_entries.h|velta::mail::fuzz::smtp_replies"
  "der|mail/security/fuzz_entries.h|velta::mail::fuzz::der"
  "x509|mail/security/fuzz_entries.h|velta::mail::fuzz::x509"
  "cms|mail/security/fuzz_entries.h|velta::mail::fuzz::cms"
  "pkcs8|mail/security/fuzz_entries.h|velta::mail::fuzz::pkcs8"
  "pkcs12|mail/security/fuzz_entries.h|velta::mail::fuzz::pkcs12"
  "pgp_packets|mail/security/fuzz_entries.h|velta::mail::fuzz::pgp_packets"
  "pgp_dearmor|mail/security/fuzz_entries.h|velta::mail::fuzz::pgp_dearmor"
  "gpg_status|mail/security/fuzz_entries.h|velta::mail::fuzz::gpg_status"
  "gpg_colons|mail/security/fuzz_entries.h|velta::mail::fuzz::gpg_colons"
  "vcard|carddav/fuzz_entries.h|velta::carddav::fuzz::vcard"
  "multistatus|carddav/fuzz_entries.h|velta::carddav::fuzz::multistatus"
  "url|http/fuzz_entries.h|velta::http::fuzz::url"
)

if [ "${1:-}" = "--list" ]; then
  for e in "${ENTRIES[@]}"; do echo "${e%%|*}"; done
  exit 0
fi

command -v "$CXX" >/dev/null || { echo "build-fuzz: $CXX is not installed" >&2; exit 1; }
[ -f "$GENERATED/meeting_hosts.cpp" ] || { echo "build-fuzz: configure a build first ($GENERATED)" >&2; exit 1; }
BOTAN_ROOT=$(sed -n 's/^set(BOTAN_ROOT "\(.*\)")$/\1/p' "$DEPS/paths.cmake")

# The readers and what they call; the archive hands each binary only the
# objects it needs.
SOURCES=$(cd "$REPO" && ls src/core/*.cpp src/json/*.cpp src/records/*.cpp src/http/url.cpp src/http/status_line.cpp src/http/fuzz_entries.cpp \
  src/mail/imap/{fuzz_entries,response_parser,modified_utf7}.cpp src/mail/pop3/{fuzz_entries,pop3_status}.cpp \
  src/mail/smtp/{fuzz_entries,reply,reply_reader,extensions,client_error}.cpp src/mail/mime/*.cpp src/mail/calendar/*.cpp \
  src/mail/security/*.cpp src/mail/security/*/*.cpp src/carddav/{fuzz_entries,vcard,multistatus,carddav_texts}.cpp \
  src/text/*.cpp src/message/{header_param,header_value,auth_results,own_provider_auth_results}.cpp \
  src/mail/outgoing/header_encoding.cpp src/storage/search_text.cpp)
PKGS="gmime-3.0 icu-uc icu-i18n fmt openssl libcurl pugixml"
# Line tables are what a crash's stack needs; full debug information cost a
# tenth of the compile.
FLAGS=(-std=c++20 -g1 -O1 -fsanitize=fuzzer-no-link,address -DBOOST_ASIO_HAS_CO_AWAIT -DBOOST_ASIO_NO_DEPRECATED
  '-DSQLITE_VEC_SO_NAME="vec0.so"' -I"$REPO/src" -I"$GENERATED" -I"$BOTAN_ROOT/include/botan-3")
read -r -a PKG_CFLAGS <<<"$(pkg-config --cflags $PKGS)"
read -r -a PKG_LIBS <<<"$(pkg-config --libs $PKGS)"

# lld links each binary in half the time of GNU ld.
LINK_FLAGS=()
command -v ld.lld >/dev/null && LINK_FLAGS=(-fuse-ld=lld)

mkdir -p "$OUT/obj" "$OUT/unity"
# The readers are compiled a few at a time in one translation unit, grouped as
# the CMake builds group the library (tools/unity_groups.py: only files whose
# private names cannot meet), so the standard, fmt, ICU and Botan headers are
# parsed once per group instead of once per file. Files on the CMake builds'
# skip list, and those the scan leaves alone, are compiled as themselves.
SKIP=" $(sed -n '/^set(CORVANE_UNITY_SKIP/,/^)/p' "$REPO/cmake/Unity.cmake" | grep -o 'src/[^ ]*\.cpp' | tr '\n' ' ')"
declare -A GROUP_FILES=()
grouped=" "
# shellcheck disable=SC2046,SC2086
while IFS='|' read -r group path; do
  rel=${path#"$REPO"/}
  case "$SKIP" in *" $rel "*) continue ;; esac
  GROUP_FILES[$group]+="$rel "
  grouped+="$rel "
done < <(python3 "$REPO/tools/unity_groups.py" "${CORVANE_FUZZ_UNITY_BATCH:-16}" "$REPO" $(printf "$REPO/%s " $SOURCES))
UNITS=()
for group in "${!GROUP_FILES[@]}"; do
  unit="$OUT/unity/group_$group.cpp"
  text=""
  for rel in ${GROUP_FILES[$group]}; do text+="#include \"$REPO/$rel\""$'\n'; done
  # Written only when its members changed, so that an unchanged group is not compiled again.
  if [ ! -f "$unit" ] || [ "$(cat "$unit")"$'\n' != "$text" ]; then printf '%s' "$text" >"$unit"; fi
  UNITS+=("$unit")
done
for src in $SOURCES; do
  case "$grouped" in *" $src "*) ;; *) UNITS+=("$REPO/$src") ;; esac
done
UNITS+=("$GENERATED/meeting_hosts.cpp")
obj_of() { local rel=${1#"$REPO"/}; rel=${rel#"$GENERATED"/}; echo "$OUT/obj/${rel//\//_}.o"; }
# Objects of an earlier grouping would stay in the archive beside their group's.
keep=" "
for unit in "${UNITS[@]}"; do keep+="$(obj_of "$unit") "; done
for obj in "$OUT"/obj/*.o; do
  case "$keep" in *" $obj "*) ;; *) rm -f "$obj" "$obj.d" ;; esac
done

# One object per unit, compiled again when it or a header it reads changed.
# Each function in a section of its own: a binary keeps only the members of a
# group that its entry reaches, as it did with an object per file.
export OUT REPO GENERATED CXX FLAGS_LINE="${FLAGS[*]} -ffunction-sections -fdata-sections ${PKG_CFLAGS[*]}"
compile() {
  local src=$1 rel obj
  rel=${src#"$REPO"/}; rel=${rel#"$GENERATED"/}
  obj="$OUT/obj/${rel//\//_}.o"
  if [ -f "$obj" ] && [ -f "$obj.d" ]; then
    local deps
    deps=$(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d")
    # shellcheck disable=SC2086
    [ -n "$(find $deps -newer "$obj" 2>/dev/null | head -n 1)" ] || return 0
  fi
  # shellcheck disable=SC2086
  "$CXX" $FLAGS_LINE -MMD -MF "$obj.d" -c "$src" -o "$obj"
}
export -f compile
printf '%s\n' "${UNITS[@]}" | xargs -P "$JOBS" -I{} bash -c 'compile "$1"' _ {}
rm -f "$OUT/libreaders.a"
ar rcs "$OUT/libreaders.a" "$OUT"/obj/*.o

# The binaries, as many at a time as the objects: one after another they were
# a serial tail of their own.
export BOTAN_ROOT LINK_LINE="${PKG_LIBS[*]} -ldate-tz -lpthread -ldl -Wl,--gc-sections ${LINK_FLAGS[*]}"
link_entry() {
  local name header function
  IFS='|' read -r name header function <<<"$1"
  # shellcheck disable=SC2086
  "$CXX" $FLAGS_LINE -fsanitize=fuzzer "-DFUZZ_HEADER=\"$header\"" "-DFUZZ_ENTRY=$function" \
    "$REPO/fuzz/entry_fuzzer.cpp" "$OUT/libreaders.a" "$BOTAN_ROOT/lib/libbotan-3.a" $LINK_LINE -o "$OUT/fuzz_$name"
}
export -f link_entry
printf '%s\n' "${ENTRIES[@]}" | xargs -P "$JOBS" -I{} bash -c 'link_entry "$1"' _ {}
echo "build-fuzz: ${#ENTRIES[@]} binaries in $OUT"
