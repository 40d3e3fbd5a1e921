#!/usr/bin/env python3
"""Launch benchmark: from the program's start to the first painted rows of a
large cached inbox.

For each size a profile of that many cached mails in INBOX (bodies, full-text
entries, embeddings; the account's server is never reachable) is made once in
a private session bus with its own Secret Service. Then the optimised program
is launched several times on it under Xvfb while corvane_frame_watch grabs the
screen about every 10 ms; the first frame in which the message list shows its
rows is compared with the launch instant and with the program's own log lines
(window, store, start-up steps, each page call and its answer, connection
waits).

Run through bench/launch-bench.sh, which builds the helpers first.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone
from pathlib import Path

LOG_FILTER = ("info,velta_mails_lib=debug,velta_mails_lib::app::commands=trace,"
              "velta_mails_lib::app::db_open=trace,velta_mails_lib::storage::connection=trace")
SCREEN = (1440, 900)
LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z\s+(\w+)\s+(\S+?):?\s+(.*)$")


def log_time(stamp):
    return datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp()


def read_log(path):
    """(seconds since the epoch, target, message) of each line of the program's log."""
    out = []
    for line in Path(path).read_text(errors="replace").splitlines():
        m = LINE.match(line)
        if m:
            out.append((log_time(m.group(1)), m.group(3), m.group(4)))
    return out


def read_pgm(path):
    data = path.read_bytes()
    parts = data.split(b"\n", 3)
    w, h = (int(v) for v in parts[1].split())
    return w, h, parts[3]


def list_ink(pixels, w, h, box):
    """Dark pixels (text) in the message list's box of a half-size grey frame."""
    x0, y0, x1, y1 = (int(box[0] * w), int(box[1] * h), int(box[2] * w), int(box[3] * h))
    ink = 0
    for y in range(y0, y1):
        row = pixels[y * w + x0:y * w + x1]
        ink += sum(1 for v in row if v < 120)
    return ink


def rows_frame(frames_dir, box, share):
    """The wall-clock time of the first frame whose list box holds at least
    `share` of the text of the last frame, with the last frame's ink."""
    frames = sorted(frames_dir.glob("*.pgm"), key=lambda p: int(p.stem))
    if not frames:
        return None, 0
    w, h, last = read_pgm(frames[-1])
    final = list_ink(last, w, h, box)
    if final == 0:
        return None, 0
    # The first frame is the bare root window, black before the program maps its own.
    for f in frames[1:]:
        fw, fh, px = read_pgm(f)
        if list_ink(px, fw, fh, box) >= share * final:
            return int(f.stem) / 1e6, final
    return None, final


def first_frame_change(frames_dir):
    """When the screen first changed from the empty root (the window is mapped)."""
    frames = sorted(frames_dir.glob("*.pgm"), key=lambda p: int(p.stem))
    return int(frames[1].stem) / 1e6 if len(frames) > 1 else None


def load():
    return Path("/proc/loadavg").read_text().split()[:3]


class Session:
    """Xvfb, a private session bus and an unlocked Secret Service."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        home = work / "home"
        home.mkdir(parents=True, exist_ok=True)  # a kept work folder keeps its keyring and profiles
        self.env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                        XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
        for k in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(k, None)
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                 "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        self.display = ":" + os.read(r, 32).decode().strip()
        os.close(r)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=self.env)
        keyring.stdin.write(b"\n")
        keyring.stdin.close()
        self.procs.append(keyring)
        deadline = time.time() + 20
        while time.time() < deadline:
            # Asked only once the daemon owns the name: a call before would let the bus start another, locked one.
            owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
            if "boolean true" not in owner.stdout:
                time.sleep(0.05)
                continue
            r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                                "string:default"], env=self.env, capture_output=True, text=True)
            if r.returncode == 0 and re.search(r'object path "/org', r.stdout):
                return
            time.sleep(0.05)
        raise SystemExit("the Secret Service did not come up")

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def profile_env(session, root):
    env = dict(session.env, XDG_DATA_HOME=str(root / "data"), XDG_CACHE_HOME=str(root / "cache"),
               XDG_CONFIG_HOME=str(root / "config"), XDG_RUNTIME_DIR=str(root / "runtime"))
    (root / "runtime").mkdir(parents=True, exist_ok=True)
    os.chmod(root / "runtime", 0o700)
    return env


def launch_once(args, session, env, run_dir):
    shutil.rmtree(run_dir, ignore_errors=True)  # an earlier run in a kept work folder
    frames = run_dir / "frames"
    frames.mkdir(parents=True)
    stop = run_dir / "stop"
    watch_env = dict(env, DISPLAY=session.display)
    watcher = subprocess.Popen([args.frame_watch, str(frames), str(stop), str(args.limit + 5)], env=watch_env,
                               stdout=subprocess.PIPE, text=True)
    while not any(frames.iterdir()):
        time.sleep(0.005)
    app_env = dict(watch_env, GDK_BACKEND="x11", NO_AT_BRIDGE="1", NO_COLOR="1", CORVANE_LOG=LOG_FILTER)
    app_env.update(kv.split("=", 1) for kv in args.env)
    log_path = run_dir / "corvane.log"
    with open(log_path, "w") as log:
        started = time.time()
        app = subprocess.Popen([args.program], env=app_env, stdout=log, stderr=subprocess.STDOUT)
        answered = None
        deadline = started + args.limit
        while time.time() < deadline and app.poll() is None:
            time.sleep(0.1)
            if answered is None and "réponse : cached_emails" in log_path.read_text(errors="replace"):
                answered = time.time()
            if answered and time.time() > answered + args.settle:
                break
    stop.touch()
    grabbed = watcher.communicate(timeout=10)[0].strip()
    app.send_signal(signal.SIGTERM)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    rows, ink = rows_frame(frames, args.list_box, args.share)
    lines = read_log(log_path)

    def first(pred):
        return next((t - started for t, target, msg in lines if pred(target, msg)), None)

    marks = {
        "window": first(lambda t, m: m.startswith("fenêtre principale ouverte")),
        "store": first(lambda t, m: m.startswith("démarrage : base prête")),
        "catch-up": first(lambda t, m: m.startswith("démarrage : mails sans index cherchés")),
        "ready": first(lambda t, m: m == "démarrage : prêt"),
        "ui language": first(lambda t, m: m == "appel : set_ui_language"),
        "cached_folders asked": first(lambda t, m: m == "appel : cached_folders"),
        "cached_folders answered": first(lambda t, m: m.startswith("réponse : cached_folders")),
        "cached_emails asked": first(lambda t, m: m == "appel : cached_emails"),
        "cached_emails answered": first(lambda t, m: m.startswith("réponse : cached_emails")),
        "screen change": (first_frame_change(frames) - started) if first_frame_change(frames) else None,
        "rows": (rows - started) if rows else None,
    }
    waits = [(t - started, m) for t, target, m in lines if m.startswith("connexion attendue")]
    if not args.keep:
        shutil.rmtree(frames)
    return marks, waits, ink, grabbed


def fmt_s(v):
    return "   -   " if v is None else f"{v:6.3f}s"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True)
    p.add_argument("--profile-maker", required=True)
    p.add_argument("--frame-watch", required=True)
    p.add_argument("--sizes", default="1000,10000,100000")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--limit", type=float, default=30.0, help="seconds a launch may take to answer the page")
    p.add_argument("--settle", type=float, default=2.0, help="seconds watched after the page's answer")
    # The message list's column in the 1280x820 window at the screen's top left, as fractions of the screen.
    p.add_argument("--list-box", default="0.19,0.12,0.43,0.90")
    p.add_argument("--share", type=float, default=0.5, help="share of the final list text that counts as rows")
    p.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program's environment")
    p.add_argument("--keep", action="store_true", help="keep the frames, logs and profiles")
    p.add_argument("--work", help="folder for profiles and runs (default: a new temporary one)")
    args = p.parse_args()
    args.list_box = [float(v) for v in args.list_box.split(",")]
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="corvane-launch-"))
    work.mkdir(parents=True, exist_ok=True)
    session = Session(work / "session")
    print(f"work folder {work}, display {session.display}")
    summary = []
    try:
        for size in (int(s) for s in args.sizes.split(",")):
            root = work / f"profile-{size}"
            env = profile_env(session, root)
            db = root / "data" / "app.velta.mails" / "velta-mails.sqlite"
            made = time.time()
            r = subprocess.run([args.profile_maker, str(db), str(size)], env=env, capture_output=True, text=True)
            sys.stdout.write(r.stderr if r.returncode else "")
            if r.returncode != 0:
                raise SystemExit(f"profile of {size} mails failed")
            print(f"profile of {size} mails ready in {time.time() - made:.1f} s")
            sys.stdout.write("".join(l + "\n" for l in r.stdout.splitlines() if l.startswith("store round")))
            results = []
            for n in range(args.runs):
                marks, waits, ink, grabbed = launch_once(args, session, env, root / f"run-{n + 1}")
                results.append(marks)
                print(f"{size:>7} run {n + 1}: " + ", ".join(f"{k} {fmt_s(v)}" for k, v in marks.items())
                      + f" (list ink {ink}, {grabbed}, load {' '.join(load())})")
                for t, m in waits:
                    print(f"          +{t:6.3f}s {m}")
            summary.append((size, results, load()))
    finally:
        session.close()
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)

    print("\nmails     launch to rows (min / median / max)   window to rows (min / median / max)   load (1/5/15 min)")
    for size, results, ld in summary:
        rows = [r["rows"] for r in results if r["rows"] is not None]
        gaps = [r["rows"] - r["window"] for r in results if r["rows"] is not None and r["window"] is not None]
        missed = len(results) - len(rows)

        def three(v):
            return (f"{min(v):5.3f} / {statistics.median(v):5.3f} / {max(v):5.3f} s" if v else "no rows seen".ljust(26))

        print(f"{size:>7}   {three(rows)}            {three(gaps)}            {' '.join(ld)}"
              + (f"   ({missed} runs without rows)" if missed else ""))


if __name__ == "__main__":
    main()
