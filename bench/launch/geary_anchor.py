"""The launch benchmark's anchor: Geary 43 (Debian 12) on a throwaway profile
whose IMAP account is a loopback Dovecot holding the same mails as the cached
inbox of our profile. Geary keeps no cache of its own until it has synced, so
it is launched once to sync before its timed launches."""

import os
import sqlite3
import subprocess
import time
from pathlib import Path

PEER = Path(__file__).resolve().parents[2] / "tools" / "dovecot-peer.sh"
PASSWORD = "bench-password"
ACCOUNT = "account_01"


class Dovecot:
    """One loopback Dovecot for every size, a user per size."""

    def __init__(self, folder):
        self.dir = folder
        # Under root Dovecot reads its files as its own users, who must get through a private temporary folder.
        folder.mkdir(parents=True, exist_ok=True)
        os.chmod(folder.parent, 0o755)
        subprocess.run(["bash", str(PEER), "start", str(folder)], check=True, stdout=subprocess.DEVNULL)
        self.env = dict(line.split("=", 1) for line in (folder / "peer.env").read_text().split())

    def add_user(self, user):
        subprocess.run(["bash", str(PEER), "add-user", str(self.dir), user, PASSWORD], check=True)
        return Path(self.env["MAIL_DIR"]) / user / "Maildir"

    def give(self, user):
        """The Maildir to the server's mail user (Dovecot keeps mail as its own user under root)."""
        mail = self.env["MAIL_DIR"]
        subprocess.run(["chown", "-R", f"--reference={mail}", str(Path(mail) / user)], check=True)

    def close(self):
        subprocess.run(["bash", str(PEER), "stop", str(self.dir)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def write_account(env, user, port):
    """Geary's account file and its password in the profile's Secret Service.
    Plain IMAP: Dovecot takes a password without TLS from loopback, and its
    per-run CA is not one Geary trusts."""
    folder = Path(env["XDG_CONFIG_HOME"]) / "geary" / ACCOUNT
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "geary.ini").write_text(f"""[Metadata]
version=1
status=enabled

[Account]
ordinal=1
label=bench
prefetch_days=-1
save_drafts=true
save_sent=false
sender_mailboxes=Bench <{user}@localhost>;
service_provider=other
use_signature=false
signature=

[Incoming]
login={user}
credentials=custom
host=127.0.0.1
port={port}
transport_security=none
remember_password=true

[Outgoing]
credentials=none
host=127.0.0.1
port=1
transport_security=none
remember_password=false
""")
    for proto in ("imap", "IMAP"):
        # Looked up under Geary's own schema name, which libsecret matches as an attribute.
        subprocess.run(["secret-tool", "store", "--label", f"Geary {proto} {user}", "xdg:schema", "org.gnome.Geary",
                        "proto", proto, "host", "127.0.0.1", "login", user], input=PASSWORD.encode(), env=env,
                       check=True)


def synced(env):
    """Messages Geary holds in its store (0 before its first sync has made it)."""
    db = Path(env["XDG_DATA_HOME"]) / "geary" / ACCOUNT / "geary.db"
    if not db.exists():
        return 0
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1) as c:
            return c.execute("SELECT count(*) FROM MessageLocationTable").fetchone()[0]
    except sqlite3.Error:
        return 0


def sync_once(program, env, display, want, limit):
    """Runs Geary until its store holds `want` messages (and a little longer for
    its writes to land); returns the seconds it took (None past `limit`) and
    the messages it held."""
    started = time.time()
    app = subprocess.Popen([program], env=dict(env, DISPLAY=display, GDK_BACKEND="x11"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took, count = None, 0
    while time.time() < started + limit and app.poll() is None:
        time.sleep(1)
        count = max(count, synced(env))
        if count >= want:
            took = time.time() - started
            time.sleep(5)
            break
    app.terminate()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    return took, count
