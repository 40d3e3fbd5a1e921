"""The keys benchmark's peer: Geary 43 (Debian 12) on a loopback Dovecot
holding the same mails as our profile (the profile maker writes both), synced
once, then driven with real keys on its own display while corvane_frame_watch
grabs the screen about every 10 ms. Geary keeps no clock a script can read, so
its figures are the screen's: a frame is written only when it differs from the
one before, named after its wall-clock time.

- first change: from a key sent alone to the first frame that differs;
- opening: from that key to the last frame that differs before the screen has
  been still for --still seconds;
- held key: from the last key of the held run to that same last frame.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "launch"))
import geary_anchor  # noqa: E402
from launch_bench import Session, profile_env  # noqa: E402

# Geary's first conversation row, its window centred on the 1440 x 900 screen.
FIRST_ROW = (0.45, 0.17)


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

    def close(self):
        self.stop.touch()
        self.proc.wait(30)
        return sorted(int(p.stem) / 1e6 for p in self.folder.iterdir() if p.stem.isdigit())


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


def run(args, work):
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
                       env=dict(env, CORVANE_PROFILE_BODY_BYTES=str(args.body_bytes)), capture_output=True)
        dovecot.give(user)
        geary_anchor.write_account(env, user, dovecot.env["IMAP_PORT"])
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
        watch = Watch(args.frame_watch, session.display, work / "geary-frames", 600)
        keys = []
        for _ in range(args.openings):
            keys.append(time.time())
            xdotool(session.display, "key", "Down")
            time.sleep(args.still + 1.0)
        held_start = time.time()
        xdotool(session.display, "key", "--delay", str(args.held_ms), *(["Down"] * args.held))
        held_last = time.time()
        time.sleep(args.still + 3.0)
        frames = watch.close()
        firsts = [next((t for t in frames if t > k), k) - k for k in keys]
        openings = [settled(frames, k, args.still) - k for k in keys]
        end = settled(frames, held_last, args.still)
        return {"first": firsts, "opening": openings, "held_first": end - held_start, "held_last": end - held_last}
    finally:
        if app:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
        dovecot.close()
        session.close()
