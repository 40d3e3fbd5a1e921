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
import struct
import tempfile
import time
import zlib
from datetime import datetime, timezone
from pathlib import Path

import geary_anchor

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


def write_png(path, w, h, pixels):
    """An 8-bit grey PNG of a half-size frame, for a person to look at."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    raw = b"".join(b"\0" + pixels[y * w:(y + 1) * w] for y in range(h))
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


# Grey levels under 120 are text (sender, subject, dates); the canvas, the
# skeleton rows and the selection are far lighter.
INK = bytes(1 if v < 120 else 0 for v in range(256))


def box_px(box, w, h):
    return int(box[0] * w), int(box[1] * h), int(box[2] * w), int(box[3] * h)


def box_lines(pixels, w, h, box):
    """The pixel rows of a box of a frame, top to bottom."""
    x0, y0, x1, y1 = box_px(box, w, h)
    return [pixels[y * w + x0:y * w + x1] for y in range(y0, y1)]


def text_lines(lines):
    """(dark pixels, runs of pixel rows holding text) of a box: a list with rows
    shows one run per sender, subject and preview line; a flat dark area (the
    bare root window, a dark splash) shows one long run and no gaps."""
    ink, runs, inside, longest, run = 0, 0, False, 0, 0
    for line in lines:
        n = line.translate(INK).count(1)
        ink += n
        has = n >= 3
        if has and not inside:
            runs += 1
            run = 0
        run = run + 1 if has else 0
        longest = max(longest, run)
        inside = has
    return ink, runs, longest


def displacement(before, after, reach):
    """How far the content of a box moved between two frames, in half-size
    pixel rows (0: in place), from the rows that are alike at each offset."""
    index = {}
    for y, line in enumerate(before):
        if line.translate(INK).count(1) >= 3:
            index.setdefault(bytes(line), []).append(y)
    if not index:
        return 0

    def alike(dy):
        return sum(1 for y, line in enumerate(after) if 0 <= y - dy < len(before) and bytes(line) == bytes(before[y - dy])
                   and bytes(line) in index)

    here = alike(0)
    best, moved = here, 0
    for dy in range(-reach, reach + 1):
        if dy and (n := alike(dy)) > best:
            best, moved = n, dy
    return moved if best > max(4, 2 * here) else 0


class Frames:
    """The frames of one launch, in order, each read once."""

    def __init__(self, folder):
        self.paths = sorted(folder.glob("*.pgm"), key=lambda p: int(p.stem))
        self.cache = {}

    def __len__(self):
        return len(self.paths)

    def at(self, i):
        return int(self.paths[i].stem) / 1e6

    def px(self, i):
        if i not in self.cache:
            self.cache[i] = read_pgm(self.paths[i])
        return self.cache[i]


def decide(frames, box, share, settle, band=24):
    """The first frame that shows the list's rows (and the frame before it), and
    the first later frame, within `settle` seconds, whose list moved.

    Rows are text lines in the list's column, at least `share` of the dark
    pixels the last frame holds there, laid out as lines (a frame whose column
    is one dark area, such as the black root before the window's first paint,
    is not rows: no dark run may be taller than `band` half-size pixel rows)."""
    out = {"rows": None, "before": None, "moved": None, "moved_by": 0, "final_ink": 0}
    if len(frames) < 2:
        return out
    w, h, last = frames.px(len(frames) - 1)
    final, final_runs, _ = text_lines(box_lines(last, w, h, box))
    out["final_ink"] = final
    if final == 0:
        return out
    x0, y0, x1, y1 = box_px(box, w, h)
    for i in range(1, len(frames)):
        fw, fh, px = frames.px(i)
        ink, runs, longest = text_lines(box_lines(px, fw, fh, box))
        # A text line is at most ~20 half-size rows high; the rows keep gaps between lines.
        if ink >= share * final and runs >= max(3, final_runs // 2) and longest <= band:
            out["rows"], out["before"] = i, i - 1
            break
    if out["rows"] is None:
        return out
    rows_at = frames.at(out["rows"])
    base = box_lines(frames.px(out["rows"])[2], w, h, box)
    for j in range(out["rows"] + 1, len(frames)):
        if frames.at(j) - rows_at > settle:
            break
        later = box_lines(frames.px(j)[2], w, h, box)
        dy = displacement(base, later, 60)
        if dy:
            out["moved"], out["moved_by"] = j, dy
            break
    out["watched_after_rows"] = frames.at(len(frames) - 1) - rows_at
    return out


def cpu_times():
    """Per core (busy, total) jiffies from /proc/stat."""
    out = {}
    for line in Path("/proc/stat").read_text().splitlines():
        name, *v = line.split()
        if name.startswith("cpu") and name != "cpu":
            v = [int(x) for x in v]
            idle = v[3] + v[4]
            out[int(name[3:])] = (sum(v[:8]) - idle, sum(v[:8]))
    return out


def busy_share(before, after, cores):
    """The busy share of each core between two readings."""
    share = {}
    for c in cores:
        if c in before and c in after:
            total = after[c][1] - before[c][1]
            share[c] = (after[c][0] - before[c][0]) / total if total else 0.0
    return share


def load():
    return Path("/proc/loadavg").read_text().split()[:3]


class Session:
    """Xvfb, a private session bus and an unlocked Secret Service."""

    def __init__(self, work, cpus=None):
        self.work = work
        self.procs = []
        home = work / "home"
        home.mkdir(parents=True, exist_ok=True)  # a kept work folder keeps its keyring and profiles
        self.env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                        XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
        for k in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(k, None)
        r, w = os.pipe()
        xvfb = subprocess.Popen((["taskset", "-c", cpus] if cpus else []) + ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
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


def pinned(args, argv):
    return ["taskset", "-c", args.cpus] + argv if args.cpus else argv


def launch_once(args, program, session, env, run_dir, shots, name, box=None, watch=None, band=24):
    """One launch; `watch` (seconds) replaces the program's log as the stop rule
    for a client that does not write ours (the anchor)."""
    shutil.rmtree(run_dir, ignore_errors=True)  # an earlier run in a kept work folder
    frames_dir = run_dir / "frames"
    frames_dir.mkdir(parents=True)
    stop = run_dir / "stop"
    watch_env = dict(env, DISPLAY=session.display)
    watcher = subprocess.Popen([args.frame_watch, str(frames_dir), str(stop), str(args.limit + args.settle + 5)],
                               env=watch_env, stdout=subprocess.PIPE, text=True)
    while not any(frames_dir.iterdir()):
        time.sleep(0.005)
    # The accessibility bridge stays on, as on a desktop: leaving it out hid about 0.1 s of the launch.
    app_env = dict(watch_env, GDK_BACKEND="x11", NO_COLOR="1", CORVANE_LOG=LOG_FILTER)
    app_env.update(kv.split("=", 1) for kv in args.env)
    for var in args.unset:
        app_env.pop(var, None)
    log_path = run_dir / "corvane.log"
    cores = sorted(cpu_times())
    if args.cpus:
        cores = sorted({int(c) for part in args.cpus.split(",") for c in
                        (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    idle_from = cpu_times()
    time.sleep(0.5)
    idle_to = cpu_times()
    with open(log_path, "w") as log:
        started = time.time()
        wrap = args.wrap.replace("{run}", str(run_dir)).split() if args.wrap else []
        app = subprocess.Popen(pinned(args, wrap + [program]), env=app_env, stdout=log, stderr=subprocess.STDOUT)
        answered = None
        deadline = started + args.limit
        while time.time() < deadline and app.poll() is None:
            time.sleep(0.1)
            if watch is not None:
                if time.time() > started + watch:
                    break
                continue
            if answered is None and "réponse : cached_emails" in log_path.read_text(errors="replace"):
                answered = time.time()
            # Watched long enough after the answer for its paint and the layout's settling.
            if answered and time.time() > answered + args.settle + 1.5:
                break
    during = cpu_times()
    stop.touch()
    grabbed = watcher.communicate(timeout=10)[0].strip()
    app.send_signal(signal.SIGTERM)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    frames = Frames(frames_dir)
    seen = decide(frames, box or args.list_box, args.share, args.settle, band)
    lines = read_log(log_path)

    def first(pred):
        return next((t - started for t, target, msg in lines if pred(target, msg)), None)

    def frame_time(i):
        return None if i is None else frames.at(i) - started

    marks = {
        "window": first(lambda t, m: m.startswith("fenêtre principale ouverte")),
        "store": first(lambda t, m: m.startswith("démarrage : base prête")),
        "catch-up": first(lambda t, m: m.startswith("démarrage : mails sans index cherchés")),
        "ready": first(lambda t, m: m == "démarrage : prêt"),
        "ui language": first(lambda t, m: m == "appel : set_ui_language"),
        "startup_status asked": first(lambda t, m: m == "appel : startup_status"),
        "cached_folders asked": first(lambda t, m: m == "appel : cached_folders"),
        "cached_folders answered": first(lambda t, m: m.startswith("réponse : cached_folders")),
        "cached_emails asked": first(lambda t, m: m == "appel : cached_emails"),
        "cached_emails answered": first(lambda t, m: m.startswith("réponse : cached_emails")),
        "screen change": frame_time(1 if len(frames) > 1 else None),
        "before rows": frame_time(seen["before"]),
        "rows": frame_time(seen["rows"]),
        "moved": frame_time(seen["moved"]),
    }
    # The frames the decision rests on, kept for a person to look at.
    for label, i in (("before", seen["before"]), ("rows", seen["rows"]), ("moved", seen["moved"]),
                     ("last", len(frames) - 1 if len(frames) else None)):
        if i is not None:
            fw, fh, px = frames.px(i)
            write_png(shots / f"{name}-{label}.png", fw, fh, px)
    waits = [(t - started, m) for t, target, m in lines if m.startswith("connexion attendue")]
    info = {
        "ink": seen["final_ink"], "grabbed": grabbed, "moved_by": 2 * seen["moved_by"],
        "watched": seen.get("watched_after_rows"),
        "idle before": busy_share(idle_from, idle_to, cores), "busy during": busy_share(idle_to, during, cores),
        "load": load(),
    }
    if not args.keep:
        shutil.rmtree(frames_dir)
    return marks, waits, info


def fmt_s(v):
    return "   -   " if v is None else f"{v:6.3f}s"


def cores_text(share):
    return " ".join(f"{c}:{100 * v:.0f}%" for c, v in sorted(share.items())) if len(share) <= 4 else \
        f"mean {100 * statistics.mean(share.values()):.0f}%, busiest {100 * max(share.values()):.0f}%"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", action="append", required=True,
                   help="the program; given several times, their launches alternate under the same load")
    p.add_argument("--profile-maker", required=True)
    p.add_argument("--frame-watch", required=True)
    p.add_argument("--sizes", default="1000,10000,100000")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--warmup", type=int, default=1, help="launches per size before the timed ones")
    p.add_argument("--limit", type=float, default=30.0, help="seconds a launch may take to answer the page")
    p.add_argument("--settle", type=float, default=2.0,
                   help="seconds after the rows frame in which nothing in the list may move")
    # The message list's column in the 1280x820 window at the screen's top left, as fractions of the screen.
    p.add_argument("--list-box", default="0.19,0.12,0.43,0.90")
    p.add_argument("--share", type=float, default=0.5, help="share of the final list text that counts as rows")
    p.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program's environment")
    p.add_argument("--wrap", help="a command the program runs under, {run} naming the launch's folder "
                   "(e.g. 'perf record -g -o {run}/perf.data --')")
    p.add_argument("--unset", action="append", default=[], help="NAME left out of the program's environment")
    p.add_argument("--cpus", help="cores for the X server and the program (taskset list, e.g. 0,1)")
    p.add_argument("--shots", help="folder for the frames each decision rests on (default: <work>/shots)")
    p.add_argument("--keep", action="store_true", help="keep the frames, logs and profiles")
    p.add_argument("--work", help="folder for profiles and runs (default: a new temporary one)")
    p.add_argument("--geary", help="the anchor, Geary, launched beside the program at --geary-sizes")
    # At 10,000 its first sync stopped at 5,829 messages here and went no further in minutes.
    p.add_argument("--geary-sizes", default="1000")
    # The senders and subjects of Geary's conversation list, its 1034x778 window centred on the screen.
    p.add_argument("--geary-box", default="0.37,0.13,0.62,0.86")
    p.add_argument("--geary-watch", type=float, default=8.0, help="seconds each Geary launch is watched")
    p.add_argument("--geary-sync-limit", type=float, default=900.0, help="seconds Geary may take to sync once")
    args = p.parse_args()
    args.list_box = [float(v) for v in args.list_box.split(",")]
    args.geary_box = [float(v) for v in args.geary_box.split(",")]
    geary_sizes = {int(v) for v in args.geary_sizes.split(",")} if args.geary else set()
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="corvane-launch-"))
    work.mkdir(parents=True, exist_ok=True)
    shots = Path(args.shots) if args.shots else work / "shots"
    shots.mkdir(parents=True, exist_ok=True)
    session = Session(work / "session", args.cpus)
    # The anchor gets a session of its own (display, bus, Secret Service) and one Dovecot for all sizes.
    gsession = Session(work / "geary-session", args.cpus) if geary_sizes else None
    dovecot = geary_anchor.Dovecot(work / "dovecot") if geary_sizes else None
    print(f"work folder {work}, display {session.display}, frames kept in {shots}"
          + (f", X server and program on cores {args.cpus}" if args.cpus else ""))
    summary = []
    try:
        for size in (int(s) for s in args.sizes.split(",")):
            root = work / f"profile-{size}"
            env = profile_env(session, root)
            db = root / "data" / "app.velta.mails" / "velta-mails.sqlite"
            made = time.time()
            user = f"bench{size}"
            maildir = [str(dovecot.add_user(user))] if size in geary_sizes else []
            r = subprocess.run([args.profile_maker, str(db), str(size)] + maildir, env=env, capture_output=True,
                               text=True)
            sys.stdout.write(r.stderr if r.returncode else "")
            if r.returncode != 0:
                raise SystemExit(f"profile of {size} mails failed")
            print(f"profile of {size} mails ready in {time.time() - made:.1f} s")
            sys.stdout.write("".join(l + "\n" for l in r.stdout.splitlines() if l.startswith("store round")))
            clients = [(p, session, env, None, None, 24) for p in args.program]
            if size in geary_sizes:
                dovecot.give(user)
                genv = profile_env(gsession, work / f"geary-{size}")
                geary_anchor.write_account(genv, user, dovecot.env["IMAP_PORT"])
                took, count = geary_anchor.sync_once(args.geary, genv, gsession.display, size, args.geary_sync_limit)
                print(f"Geary synced {count} of {size} mails"
                      + (f" in {took:.1f} s" if took is not None else f", gave up after {args.geary_sync_limit:.0f} s"))
                # Geary's selected row is a dark band of a row's height (about 42 half-size pixel rows).
                clients.append((args.geary, gsession, genv, args.geary_box, args.geary_watch, 64))
            results = {c[0]: [] for c in clients}
            for n in range(args.warmup + args.runs):
                for program, csession, cenv, box, watch, band in clients:
                    tag = Path(program).name
                    label = f"{size}-warmup-{n + 1}" if n < args.warmup else f"{size}-run-{n + 1 - args.warmup}"
                    if len(clients) > 1:
                        label = f"{tag}-{label}"
                    run_root = root if csession is session else work / f"geary-{size}"
                    marks, waits, info = launch_once(args, program, csession, cenv, run_root / label, shots, label,
                                                     box, watch, band)
                    if n >= args.warmup:
                        results[program].append((marks, info))
                    moved = (f", MOVED {info['moved_by']:+d} px at rows {marks['moved'] - marks['rows']:+.3f}s"
                             if marks["moved"] is not None and marks["rows"] is not None else "")
                    print(f"{label:>16}: " + ", ".join(f"{k} {fmt_s(v)}" for k, v in marks.items() if k != "moved")
                          + moved + f" (list ink {info['ink']}, {info['grabbed']}, watched "
                          + (f"{info['watched']:.1f} s after rows" if info["watched"] is not None else "-")
                          + f"; load {' '.join(info['load'])}; cores busy before {cores_text(info['idle before'])},"
                          + f" during {cores_text(info['busy during'])})")
                    for t, m in waits:
                        print(f"          +{t:6.3f}s {m}")
            summary.append((size, results))
    finally:
        session.close()
        if gsession:
            gsession.close()
        if dovecot:
            dovecot.close()
        if not args.keep and not args.work:
            for f in work.iterdir():
                if f != shots:
                    shutil.rmtree(f, ignore_errors=True)

    print(f"\nframes kept in {shots}")
    print("mails     launch to rows (min / median / max)   window map to rows (min / median / max)"
          "   moved after rows   load (1 min)   cores busy before launch")
    for size, by_program in summary:
        for program, results in by_program.items():
            rows = [m["rows"] for m, _ in results if m["rows"] is not None]
            gaps = [m["rows"] - m["screen change"] for m, _ in results
                    if m["rows"] is not None and m["screen change"] is not None]
            moved = sum(1 for m, _ in results if m["moved"] is not None)
            missed = len(results) - len(rows)
            loads = [float(i["load"][0]) for _, i in results]
            before = [v for _, i in results for v in i["idle before"].values()]

            def three(v):
                return (f"{min(v):5.3f} / {statistics.median(v):5.3f} / {max(v):5.3f} s" if v
                        else "no rows seen".ljust(26))

            name = f"  {Path(program).name}" if len(by_program) > 1 else ""
            if args.geary and program != args.geary and args.geary in by_program:
                anchor = [m["rows"] for m, _ in by_program[args.geary] if m["rows"] is not None]
                if rows and anchor:
                    name += f"  (median / Geary's median: {statistics.median(rows) / statistics.median(anchor):.2f})"
            print(f"{size:>7}   {three(rows)}            {three(gaps)}                {moved} of {len(results)}"
                  f"             {min(loads):.1f}–{max(loads):.1f}"
                  f"        {100 * statistics.mean(before):.0f}% mean, {100 * max(before):.0f}% busiest"
                  + (f"   ({missed} runs without rows)" if missed else "") + name)


if __name__ == "__main__":
    main()
