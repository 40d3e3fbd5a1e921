#!/usr/bin/env bash
# A throw-away Dovecot on loopback for tests and benchmarks. It runs as the
# invoking user with all of its state under one directory:
#
#   dovecot-peer.sh certs DIR                 make the per-run CA and leaves in DIR/ssl
#   dovecot-peer.sh start DIR [options]       configure and start; writes DIR/peer.env
#       --introspection-url URL   oauth2 passdb introspection endpoint (POST)
#       --capability "CAPS"       what the IMAP server announces after sign-in
#       --leaf NAME               localhost (default), other-name, self-signed, expired
#       --rawlog                  keep every user's IMAP traffic in DIR/rawlog/USER
#       --certs DIR2              reuse the certificates of DIR2/ssl
#       --username-attribute NAME introspection member holding the user (default username)
#       --no-archive              no Archive mailbox until a client creates one
#       --special-use NAME=USE    one more mailbox, created with that special use (repeatable)
#   dovecot-peer.sh add-user DIR USER PASSWORD
#   dovecot-peer.sh set-leaf DIR NAME         serve another leaf from the next connection on
#   dovecot-peer.sh stop DIR
#
# peer.env holds IMAP_PORT (plain, STARTTLS), IMAPS_PORT, POP3_PORT (STLS),
# POP3S_PORT, LMTP_PORT, LMTP_SOCKET, AUTH_SOCKET (SASL for Postfix), CA_CERT,
# and DOVECOT_CONF for doveadm -c.
set -euo pipefail

die() { echo "dovecot-peer: $*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: $0 certs|start|add-user|set-leaf|stop DIR ..."
cmd=$1; dir=$(realpath -m "$2"); shift 2

free_ports() {  # N distinct free loopback ports
  python3 -c '
import socket, sys
ss = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in ss: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in ss))' "$1"
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

make_certs() {
  local ssl=$1
  mkdir -p "$ssl"
  cd "$ssl"
  local q="-loglevel error"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=Corvane Test CA" -keyout ca.key -out ca.crt \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  leaf() {  # name san
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
      -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$2" > "$1.ext"
  }
  leaf localhost "DNS:localhost,IP:127.0.0.1"
  openssl x509 -req -in localhost.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
    -extfile localhost.ext -out localhost.crt 2>/dev/null
  leaf other-name "DNS:other.example"
  openssl x509 -req -in other-name.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
    -extfile other-name.ext -out other-name.crt 2>/dev/null
  leaf self-signed "DNS:localhost,IP:127.0.0.1"
  openssl x509 -req -in self-signed.csr -signkey self-signed.key -days 30 \
    -extfile self-signed.ext -out self-signed.crt 2>/dev/null
  # Expired: signed through `openssl ca`, which takes explicit dates.
  leaf expired "DNS:localhost,IP:127.0.0.1"
  mkdir -p ca-db && : > ca-db/index.txt && echo 1000 > ca-db/serial
  cat > ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $ssl/ca-db/index.txt
serial = $ssl/ca-db/serial
new_certs_dir = $ssl/ca-db
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
  openssl ca -batch -config ca-db/ca.cnf -cert ca.crt -keyfile ca.key -in expired.csr \
    -startdate 20200101000000Z -enddate 20200201000000Z -extfile expired.ext \
    -out expired.crt -notext 2>/dev/null
  rm -f ./*.csr ./*.ext
  chmod 600 ./*.key
  cd - >/dev/null
}

write_conf() {
  local leaf=$1 caps=$2 rawlog=$3 introspection=$4 ssl=$5 user_attribute=${6:-username} archive=${7:-1}
  local user group uid gid
  user=$(id -un); group=$(id -gn); uid=$(id -u); gid=$(id -g)
  local login_user=$user internal_user=$user internal_group=$group
  # Postfix's smtpd runs as its own user; as root the socket is handed to it.
  local auth_owner=""
  if [ "$uid" = 0 ]; then
    # Dovecot refuses login processes as root: the package's own users then,
    # and a state directory they can traverse.
    # Mail is never kept as root either: the dovecot user owns it.
    login_user=dovenull; internal_user=dovecot; internal_group=dovecot
    if id postfix >/dev/null 2>&1; then auth_owner="user = postfix
    group = postfix"; fi
    uid=$(id -u dovecot); gid=$(id -g dovecot)
    chmod 755 "$dir"
    mkdir -p "$dir/mail"; chown "$uid:$gid" "$dir/mail"
  fi
  mkdir -p "$dir"/{run,state,log,mail,etc}
  [ -f "$dir/etc/passwd" ] || : > "$dir/etc/passwd"
  chmod 755 "$dir/etc"; chmod 644 "$dir/etc/passwd"
  cat > "$dir/etc/dovecot.conf" <<CONF
instance_name = corvane-peer-$IMAP_PORT
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/log/dovecot.log
info_log_path = $dir/log/dovecot.log
protocols = imap pop3 lmtp
listen = 127.0.0.1
default_internal_user = $internal_user
default_internal_group = $internal_group
default_login_user = $login_user
first_valid_uid = $uid
last_valid_uid = 0
first_valid_gid = 0
mail_uid = $uid
mail_gid = $gid
mail_location = maildir:$dir/mail/%u/Maildir
mail_privileged_group =
ssl = yes
ssl_cert = <$ssl/$leaf.crt
ssl_key = <$ssl/$leaf.key
ssl_dh = </usr/share/dovecot/dh.pem
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login xoauth2 oauthbearer
auth_username_format = %Lu
auth_cache_size = 0
log_timestamp = "%Y-%m-%d %H:%M:%S "
mailbox_list_index = yes
imap_capability = $caps
protocol imap {
  mail_plugins = \$mail_plugins
  $( [ "$rawlog" = 1 ] && echo "rawlog_dir = $dir/rawlog/%u" )
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
  mailbox Junk {
    special_use = \\Junk
    auto = subscribe
  }
  mailbox Archive {
    special_use = \\Archive
    $( [ "$archive" = 1 ] && echo "auto = subscribe" )
  }
$extra_mailboxes}
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%Lu $dir/etc/passwd
}
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $dir/etc/oauth2.conf.ext
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/mail/%u
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $IMAP_PORT
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $POP3_PORT
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $POP3S_PORT
    ssl = yes
  }
}
service lmtp {
  unix_listener lmtp-socket {
    mode = 0666
  }
  inet_listener lmtp {
    address = 127.0.0.1
    port = $LMTP_PORT
  }
}
service auth {
  # Sign-in for a private Postfix (smtpd_sasl_type = dovecot).
  unix_listener auth-postfix {
    mode = 0660
    $auth_owner
  }
}
service doveadm {
  unix_listener doveadm-server {
    mode = 0600
  }
}
protocol lmtp {
  postmaster_address = postmaster@localhost
}
CONF
  cat > "$dir/etc/oauth2.conf.ext" <<OAUTH
introspection_mode = post
introspection_url = $introspection
force_introspection = yes
username_attribute = $user_attribute
active_attribute = active
active_value = true
timeout_msecs = 5000
OAUTH
}

case "$cmd" in
  certs)
    make_certs "$dir/ssl"
    ;;
  start)
    introspection="http://127.0.0.1:9/introspect"; caps=""; leaf=localhost; rawlog=0; certs=""; user_attribute=username; archive=1
    extra_mailboxes=""
    while [ $# -gt 0 ]; do
      case "$1" in
        --introspection-url) introspection=$2; shift 2 ;;
        --capability) caps=$2; shift 2 ;;
        --leaf) leaf=$2; shift 2 ;;
        --rawlog) rawlog=1; shift ;;
        --certs) certs=$(realpath "$2"); shift 2 ;;
        --username-attribute) user_attribute=$2; shift 2 ;;
        --no-archive) archive=0; shift ;;
        --special-use)
          extra_mailboxes+="  mailbox \"${2%%=*}\" {
    special_use = ${2#*=}
    auto = subscribe
  }
"
          shift 2 ;;
        *) die "unknown option $1" ;;
      esac
    done
    mkdir -p "$dir"
    if [ -n "$certs" ]; then ssl="$certs/ssl"; else ssl="$dir/ssl"; [ -f "$ssl/ca.crt" ] || make_certs "$ssl"; fi
    read -r IMAP_PORT IMAPS_PORT POP3_PORT POP3S_PORT LMTP_PORT < <(free_ports 5)
    write_conf "$leaf" "$caps" "$rawlog" "$introspection" "$ssl" "$user_attribute" "$archive"
    [ "$rawlog" = 1 ] && mkdir -p "$dir/rawlog"
    # Dovecot's own default of announcing capabilities stays when none is given.
    [ -n "$caps" ] || sed -i '/^imap_capability = $/d' "$dir/etc/dovecot.conf"
    printf '%s\n' "leaf=$leaf" "ssl=$ssl" > "$dir/etc/peer.state"
    # The daemon keeps no descriptor of ours: callers wait for our output to end.
    dovecot -c "$dir/etc/dovecot.conf" </dev/null >"$dir/log/start.log" 2>&1 || { cat "$dir/log/start.log" "$dir/log/dovecot.log" >&2 2>/dev/null; die "dovecot did not start"; }
    for _ in $(seq 1 600); do
      listening "$IMAPS_PORT" && listening "$IMAP_PORT" && listening "$LMTP_PORT" && break
      sleep 0.05
    done
    cat > "$dir/peer.env" <<ENV
IMAP_PORT=$IMAP_PORT
IMAPS_PORT=$IMAPS_PORT
POP3_PORT=$POP3_PORT
POP3S_PORT=$POP3S_PORT
LMTP_PORT=$LMTP_PORT
LMTP_SOCKET=$dir/run/lmtp-socket
AUTH_SOCKET=$dir/run/auth-postfix
CA_CERT=$ssl/ca.crt
CERT_DIR=$ssl
DOVECOT_CONF=$dir/etc/dovecot.conf
MAIL_DIR=$dir/mail
ENV
    ;;
  add-user)
    [ $# -eq 2 ] || die "add-user DIR USER PASSWORD"
    user=$(printf '%s' "$1" | tr 'A-Z' 'a-z')
    case "$user$2" in *:*|*$'\n'*) die "user and password may not hold ':' or a line break" ;; esac
    printf '%s:{PLAIN}%s::::::\n' "$user" "$2" >> "$dir/etc/passwd"
    if [ -d "$dir/rawlog" ]; then
      mkdir -p "$dir/rawlog/$user"
      chown "$(stat -c %u:%g "$dir/mail")" "$dir/rawlog/$user"
    fi
    ;;
  set-leaf)
    [ $# -eq 1 ] || die "set-leaf DIR NAME"
    # shellcheck disable=SC1091
    . "$dir/etc/peer.state"
    sed -i "s#^ssl_cert = <.*#ssl_cert = <$ssl/$1.crt#; s#^ssl_key = <.*#ssl_key = <$ssl/$1.key#" "$dir/etc/dovecot.conf"
    doveadm -c "$dir/etc/dovecot.conf" reload
    # The login processes of the old configuration go once idle; wait until
    # a new connection gets the new leaf.
    . "$dir/peer.env"
    want=$(openssl x509 -in "$ssl/$1.crt" -noout -fingerprint -sha256)
    for _ in $(seq 1 200); do
      got=$(openssl s_client -connect "127.0.0.1:$IMAPS_PORT" </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>/dev/null || true)
      [ "$got" = "$want" ] && break
      sleep 0.05
    done
    ;;
  stop)
    if [ -f "$dir/etc/dovecot.conf" ]; then
      doveadm -c "$dir/etc/dovecot.conf" stop 2>/dev/null || true
    fi
    ;;
  *) die "unknown command $cmd" ;;
esac
