#!/usr/bin/env bash
# A private Postfix instance for the tests: all its state in one directory,
# only 127.0.0.1 and the given ports, mail for the test domain delivered into
# Dovecot over LMTP, sign-in through Dovecot's auth socket.
#
#   postfix-peer.sh start DIR BASE_PORT DOMAIN RECIPIENTS AUTH_SOCKET LMTP_SOCKET \
#                   CERT KEY SELF_CERT SELF_KEY OTHER_CERT OTHER_KEY
#   postfix-peer.sh stop DIR
#
# Ports: BASE submission (STARTTLS required, AUTH), BASE+1 implicit TLS,
# BASE+2 STARTTLS without DSN, BASE+3 STARTTLS without SMTPUTF8 and 8BITMIME,
# BASE+4 a self-signed certificate, BASE+5 a certificate for another host.
# RECIPIENTS is an extended regular expression for the whole address; mail to
# DOMAIN that does not match it gets 550 5.1.1 at RCPT. A pattern rather than
# a list, so that users made while the instance runs are known at once.
set -euo pipefail

cmd=${1:?start or stop}
dir=${2:?directory}

if [ "$cmd" = stop ]; then
  if [ -f "$dir/etc/main.cf" ]; then
    postfix -c "$dir/etc" stop >/dev/null 2>&1 || true
    # The master may take a moment to let its children go.
    for _ in $(seq 1 50); do
      [ -f "$dir/queue/pid/master.pid" ] || break
      pid=$(tr -d ' ' < "$dir/queue/pid/master.pid" 2>/dev/null || true)
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  exit 0
fi

[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR ..." >&2; exit 2; }
base=${3:?base port}; domain=${4:?domain}; recipients=${5:?recipients}
auth_socket=${6:?auth socket}; lmtp_socket=${7:?lmtp socket}
cert=${8:?}; key=${9:?}; self_cert=${10:?}; self_key=${11:?}; other_cert=${12:?}; other_key=${13:?}
# Optional: a second domain accepted for any recipient and handed to
# Dovecot's LMTP, which refuses unknown users: Postfix then bounces for real.
refusing=${14:-}

mkdir -p "$dir/etc" "$dir/queue" "$dir/data"
case "$recipients" in */*|*$'\n'*) echo "RECIPIENTS may not hold '/' or a line break" >&2; exit 2 ;; esac
printf '/^%s$/ OK\n' "$recipients" > "$dir/etc/vmailbox"
case "$refusing" in *[!a-z0-9.-]*) echo "REFUSING must be a plain domain" >&2; exit 2 ;; esac
if [ -n "$refusing" ]; then
  printf '/@%s$/ OK\n' "${refusing//./\\.}" >> "$dir/etc/vmailbox"
  domains="$domain, $refusing"
else
  domains="$domain"
fi
# Postfix checks that its files belong to it.
chown -R postfix:postfix "$dir/data"

cat > "$dir/etc/main.cf" <<CONF
compatibility_level = 3.6
config_directory = $dir/etc
queue_directory = $dir/queue
data_directory = $dir/data
meta_directory = /etc/postfix
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
shlib_directory = no
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $dir
maillog_file = $dir/maillog
myhostname = mx.$domain
mydomain = $domain
myorigin = $domain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
biff = no
smtputf8_enable = yes
virtual_mailbox_domains = $domains
virtual_mailbox_maps = regexp:$dir/etc/vmailbox
virtual_transport = lmtp:unix:$lmtp_socket
smtpd_tls_cert_file = $cert
smtpd_tls_key_file = $key
smtpd_tls_security_level = encrypt
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $auth_socket
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_recipient_restrictions = reject_unlisted_recipient, permit_sasl_authenticated, reject
smtpd_client_restrictions =
smtpd_helo_restrictions =
smtpd_sender_restrictions =
unknown_virtual_mailbox_reject_code = 550
smtpd_reject_unlisted_recipient = yes
disable_dns_lookups = yes
smtp_dns_support_level = disabled
lmtp_host_lookup = native
delay_warning_time = 0
bounce_queue_lifetime = 0
maximal_queue_lifetime = 1h
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 5s
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 1000
smtpd_hard_error_limit = 1000
smtpd_client_connection_rate_limit = 0
anvil_rate_time_unit = 60s
CONF

cat > "$dir/etc/master.cf" <<CONF
127.0.0.1:$base inet n - n - - smtpd
127.0.0.1:$((base + 1)) inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
127.0.0.1:$((base + 2)) inet n - n - - smtpd -o smtpd_discard_ehlo_keywords=dsn
127.0.0.1:$((base + 3)) inet n - n - - smtpd -o smtpd_discard_ehlo_keywords=smtputf8,8bitmime
127.0.0.1:$((base + 4)) inet n - n - - smtpd -o smtpd_tls_cert_file=$self_cert -o smtpd_tls_key_file=$self_key
127.0.0.1:$((base + 5)) inet n - n - - smtpd -o smtpd_tls_cert_file=$other_cert -o smtpd_tls_key_file=$other_key
pickup    unix  n       -       n       1       1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CONF

# The master keeps none of our descriptors: callers wait for our output to end.
postfix -c "$dir/etc" start </dev/null >"$dir/start.log" 2>&1 || { cat "$dir/start.log" "$dir/maillog" >&2 2>/dev/null; exit 1; }

# Ready when every port answers and the master still runs: a port taken by
# someone else makes the master give up, and that must not pass for ready.
ready=0
for _ in $(seq 1 200); do
  up=1
  for p in $(seq "$base" $((base + 5))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { up=0; break; }
  done
  if [ "$up" = 1 ]; then ready=1; break; fi
  sleep 0.05
done
pid=$(tr -d ' ' < "$dir/queue/pid/master.pid" 2>/dev/null || true)
if [ "$ready" = 1 ] && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && ! grep -q 'fatal:' "$dir/maillog" 2>/dev/null; then
  exit 0
fi
echo "postfix did not open 127.0.0.1:$base-$((base + 5))" >&2
cat "$dir/maillog" >&2 2>/dev/null || true
postfix -c "$dir/etc" stop >/dev/null 2>&1 || true
exit 1
