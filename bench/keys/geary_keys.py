"""The keys benchmark's peer: Geary 43 (Debian 12) on a loopback Dovecot
holding the same mails as our profile (the profile maker writes both), synced
once, then driven with real keys on its own display while corvane_frame_watch
grabs the screen about every 10 ms. Geary keeps no clock a script can read, so
its figures are the screen's: a frame is written only when it differs from the
one before, named after its wall-clock time.

- first change: from a key sent alone to the first frame that differs;
- opening: from that key to the last frame that differs before the screen has
  been still for --still seconds;
- held key: from the last key of the held run to that same last frame; the
  same for the keys sent at once (--keys, --key-ms);
- search: its search field (Ctrl+S), the query typed --search-ms apart, from
  the last key to the first frame in which its conversation list changed.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "launch"))
import geary_anchor  # noqa: E402
from launch_bench import Session, box_px, profile_env, read_pgm  # noqa: E402

# Geary's window as large as the screen, so that its folders, conversations and
# reader stand side by side (a narrower one folds into one pane at a time).
SETTINGS = """[org/gnome/Geary]
window-width=1440
window-height=900
window-maximize=false
"""
# Its first conversation row, in the middle column; the conversations and the
# reader beside them (the folder column's sync spinner turns all the while).
FIRST_ROW = (0.40, 0.16)
WATCHED = (0.21, 0.07, 1.0, 1.0)
# The conversation list alone, under its header bar (where the search field is).
CONVERSATIONS = (0.21, 0.08, 0.45, 1.0)


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Watch:
    """corvane_frame_watch on the display until stopped; the frames' times in seconds."""

    def __init__(self, frame_watch, display, folder, limit):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder, self.stop = folder, folder.parent / (folder.name + ".stop")
        self.proc = subprocess.Popen([frame_watch, str(folder), str(self.stop), str(limit)],
                                     env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL)
        while not any(folder.iterdir()):
            time.sleep(0.005)

    def close(self, box):
        """The times (seconds) of the frames in which `box` (fractions of the screen) changed."""
        self.stop.touch()
        self.proc.wait(30)
        out, before = [], None
        for p in sorted((p for p in self.folder.iterdir() if p.stem.isdigit()), key=lambda p: int(p.stem)):
            w, h, pixels = read_pgm(p)
            x0, y0, x1, y1 = box_px(box, w, h)
            region = b"".join(pixels[y * w + x0:y * w + x1] for y in range(y0, y1))
            if before is not None and region != before:
                out.append(int(p.stem) / 1e6)
            before = region
        return out


def settled(frames, since, still):
    """The last frame after `since` before the screen stayed still for `still` seconds."""
    last = since
    for t in frames:
        if t <= since:
            continue
        if t - last > still and last > since:
            break
        last = t
    return last


def bodies_env(body_bytes, newsletter=False):
    """The profile maker's choice of bodies: N bytes of plain text, (0) the corpus's
    short plain and HTML mails, or HTML newsletters of 40 to 80 KB, each marked with
    the mail it is."""
    if newsletter:
        return {"CORVANE_PROFILE_NEWSLETTER": "1"}
    if body_bytes > 0:
        return {"CORVANE_PROFILE_BODY_BYTES": str(body_bytes)}
    return {"CORVANE_PROFILE_MARK": "1"}


def run(args, work, queries=(), keys=True):
    """Geary's figures on the keys benchmark's mails: a dict, or None when it could not run."""
    session = Session(work / "geary-session")
    dovecot = geary_anchor.Dovecot(work / "dovecot")
    app = None
    try:
        user = "keys"
        maildir = dovecot.add_user(user)
        env = profile_env(session, work / "geary")
        scratch = work / "geary-scratch" / "velta-mails.sqlite"
        scratch.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([args.profile_maker, str(scratch), str(args.mails), str(maildir)], check=True,
                       env=dict(env, **bodies_env(args.body_bytes, args.newsletter)), capture_output=True)
        dovecot.give(user)
        geary_anchor.write_account(env, user, dovecot.env["IMAP_PORT"])
        keyfile = Path(env["XDG_CONFIG_HOME"]) / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        keyfile.write_text(SETTINGS)
        env["GSETTINGS_BACKEND"] = "keyfile"
        took, count = geary_anchor.sync_once(args.geary, env, session.display, args.mails, args.geary_sync_limit)
        if took is None:
            print(f"Geary synced {count} of {args.mails} mails; its figures are left out", file=sys.stderr)
            return None
        app = subprocess.Popen([args.geary], env=dict(env, DISPLAY=session.display, GDK_BACKEND="x11"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(args.geary_start)
        x, y = int(FIRST_ROW[0] * 1440), int(FIRST_ROW[1] * 900)
        xdotool(session.display, "mousemove", str(x), str(y), "click", "1")
        time.sleep(3)
        out = {"searches": {}}
        if keys:
            watch = Watch(args.frame_watch, session.display, work / "geary-frames", 600)
            print(f"Geary's frames in {work / 'geary-frames'}", file=sys.stderr)
            sent = []
            for _ in range(args.openings):
                sent.append(time.time())
                xdotool(session.display, "key", "Down")
                time.sleep(args.still + 1.0)
            held_start = time.time()
            xdotool(session.display, "key", "--delay", str(args.held_ms), *(["Down"] * args.held))
            held_last = time.time()
            time.sleep(args.still + 3.0)
            xdotool(session.display, "key", "--delay", str(args.key_ms), *(["Down"] * args.keys))
            burst_last = time.time()
            time.sleep(args.still + 3.0)
            frames = watch.close(WATCHED)
            out.update({"first": [next((t for t in frames if t > k), k) - k for k in sent],
                        "opening": [settled(frames, k, args.still) - k for k in sent],
                        "held_first": settled(frames, held_last, args.still) - held_start,
                        "held_last": settled(frames, held_last, args.still) - held_last,
                        "burst_last": settled(frames, burst_last, args.still) - burst_last})
        for n, q in enumerate(queries):
            times = []
            for i in range(args.searches):
                xdotool(session.display, "key", "ctrl+s")
                xdotool(session.display, "key", "ctrl+a", "BackSpace")
                time.sleep(args.still + 1.0)
                watch = Watch(args.frame_watch, session.display, work / f"geary-search-{n}-{i}", 60)
                xdotool(session.display, "type", "--delay", str(args.search_ms), "--", q)
                last = time.time()
                time.sleep(args.still + 1.0)
                frames = watch.close(CONVERSATIONS)
                changed = [t for t in frames if t > last]
                if changed:
                    times.append(changed[0] - last)
                xdotool(session.display, "key", "Escape")
            if times:
                out["searches"][q] = times
        return out
    finally:
        if app:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
        dovecot.close()
        session.close()
