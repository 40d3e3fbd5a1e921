#!/usr/bin/env bash
# The benchmarks' anchor, Geary 43 from Debian 12, and the Dovecot it syncs
# from; installed only when missing. Sourced by bench/launch-bench.sh and
# bench/keys-bench.sh.
SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
anchor=()
for p in geary dovecot-imapd; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || anchor+=("$p")
done
if [ "${#anchor[@]}" -gt 0 ]; then
  echo "installing ${anchor[*]}" >&2
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${anchor[@]}" >/dev/null
fi
