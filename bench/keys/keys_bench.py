#!/usr/bin/env python3
"""The page's pace on keys: a person going down a mailbox with j, each key
opening the next mail, 80 KB of plain text, in the real program's window.

One profile of N cached mails (made by the launch benchmark's profile maker,
every body CORVANE_PROFILE_BODY_BYTES long) under Xvfb, a private session bus
and an unlocked Secret Service (bench/launch/launch_bench.py's Session); the
program is started by WebKitWebDriver, as the window tests start it, and the
keys are sent to the X display as a person's are (xdotool).

Four figures, all taken by the page on its own clock (performance.now()):

- opening: one key alone, the page idle before it, from the key's event to
  the first animation frame whose reader shows the next mail's body; the
  median of --openings keys.
- first change: for the same keys, from the key's event to the first frame in
  which the list's selected row (or the reader's body) changed.
- held key: --held keys --held-ms apart (a key repeat's pace), from the first
  and from the last key's event to the frame whose reader shows the body of
  the mail the selection stopped on; with the mails shown on the way.
- keys/s: --keys keys sent at once (xdotool, --key-ms apart, faster than the
  page takes them), the keys the page's shortcuts took over the time from the
  first key's event to the last one's taking; with the mails the reader
  showed on the way, and whether every key was taken once and in order.

usage: keys_bench.py --program corvane-test --profile-maker corvane_launch_profile
"""

import argparse
import base64
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "launch"))
from launch_bench import Session, load, profile_env  # noqa: E402

import geary_keys  # noqa: E402

# Every key's event, and the reader's body each animation frame: the page's
# own record of the keys its shortcuts took and of the mails it showed.
RECORDER = r"""
  const r = window.__keysBench = { keys: [], shown: [] };
  // The start of the reader's body: its text, or the text of an HTML mail's frame.
  const bodyHead = () => {
    const t = document.querySelector('[data-view=reader] [data-body=text]');
    if (t) return t.textContent.slice(0, 24);
    const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
    const body = f && f.contentDocument && f.contentDocument.body;
    // Complete once the frame is as high as its mail (the reader's first 120 px measured away).
    return body && f.style.height !== '120px' ? body.textContent.trimStart().slice(0, 24) : null;
  };
  window.addEventListener('keydown', (e) => {
    const at = e.timeStamp;
    setTimeout(() => r.keys.push({ key: e.key, taken: e.defaultPrevented, at, done: performance.now() }));
  }, true);
  r.moved = [];
  // When an HTML mail's frame entered the reader (the mail fetched, prepared and rendered),
  // before its document is parsed, laid out and measured.
  r.framed = [];
  let frame = null;
  new MutationObserver(() => {
    const f = document.querySelector('[data-view=reader] [data-body=html] iframe');
    if (f && f !== frame) r.framed.push(performance.now());
    frame = f;
  }).observe(document.body, { childList: true, subtree: true });
  let last = null;
  let row = null;
  const watch = () => {
    const head = bodyHead();
    const mile = head && /^Mile (\d+),/.exec(head);
    if (mile && mile[1] !== last) {
      last = mile[1];
      const shown = { mail: Number(mile[1]), at: performance.now() };
      r.shown.push(shown);
      // A task queued from the frame's callbacks runs once the frame's layout and paint are done.
      setTimeout(() => { shown.painted = performance.now(); });
    }
    // The first sign of a key: the list's selected row changed.
    const sel = document.querySelector('li[data-row-key] button[aria-current]');
    const key = sel ? sel.closest('li').getAttribute('data-row-key') : null;
    if (key !== row) {
      row = key;
      r.moved.push({ mail: key === null ? null : Number(key), at: performance.now() });
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  return null;
"""

# The search field's keys and, each animation frame, whether result rows are
# drawn: the frame that first draws them, after the last key.
SEARCH_RECORDER = r"""
  const r = window.__searchBench = { keys: [], rows: [], inserted: [] };
  const input = document.querySelector('[data-search-input]');
  input.addEventListener('keydown', (e) => r.keys.push({ key: e.key, at: e.timeStamp }), true);
  // When the rows entered the document (the answer taken and rendered), before the
  // frame that lays them out and paints them.
  let inDoc = 0;
  const seen = new MutationObserver(() => {
    const n = document.querySelectorAll('[data-search-results] > li').length;
    if (n !== inDoc) {
      inDoc = n;
      r.inserted.push({ n, at: performance.now() });
    }
  });
  seen.observe(document.body, { childList: true, subtree: true });
  r.stop = () => seen.disconnect();
  let had = 0;
  const watch = () => {
    const n = document.querySelectorAll('[data-search-results] > li').length;
    if (n !== had) {
      had = n;
      r.rows.push({ n, at: performance.now() });
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  return null;
"""

# The page's wait after the search field's last key before it asks.
SEARCH_WAIT_MS = 180

# Two queries taken from the rows shown: the first row's sender's family name, and
# the longest word of the first subject.
QUERIES = r"""
  const b = document.querySelector('li[data-row-key] button');
  const lines = [...b.querySelectorAll('span[dir=auto]')].map((x) => x.textContent.trim());
  const name = lines[0].split(/\s+/).pop();
  const word = lines[1].split(/[^\p{L}]+/u).sort((x, y) => y.length - x.length)[0];
  return [name, word];
"""

SCREEN_POINT = r"""
  const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length > 0);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];
"""


class Driver:
    def __init__(self, webdriver, program, env, log):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        self.proc = subprocess.Popen([webdriver, f"--port={port}", "--host=local"], env=env, stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                urllib.request.urlopen(self.base + "/status", timeout=2)
                break
            except OSError:
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": []}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            # The driver's own words (a script's error, a window gone) say more than the status.
            raise SystemExit(f"{method} {path}: {e.code} {e.read()[:2000].decode(errors='replace')}") from None

    def run(self, script, args=()):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def until(self, script, limit, args=(), shot=None):
        deadline = time.time() + limit
        while time.time() < deadline:
            v = self.run(script, args)
            if v:
                return v
            time.sleep(0.1)
        if shot:
            shot.write_bytes(base64.b64decode(self.request("GET", f"/session/{self.session}/screenshot")))
        raise SystemExit(f"not within {limit} s: {script.strip()[:80]}" + (f" (the window: {shot})" if shot else ""))

    def close(self):
        try:
            self.request("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        try:
            os.killpg(self.proc.pid, 15)
        except ProcessLookupError:
            pass
        self.proc.wait(10)



def program_env(session, work, profile_maker, mails, profile_env_extra):
    """A profile of `mails` cached mails made under `work`, and the environment that starts the program on it."""
    root = work / "profile"
    env = profile_env(session, root)
    db = root / "data" / "app.velta.mails" / "velta-mails.sqlite"
    made = subprocess.run([profile_maker, str(db), str(mails)], capture_output=True, text=True,
                          env=dict(env, **profile_env_extra))
    if made.returncode != 0:
        raise SystemExit(f"the profile maker failed: {made.stderr}")
    env.update({"DISPLAY": session.display, "GDK_BACKEND": "x11", "CORVANE_WEBDRIVER": "1",
                "NO_AT_BRIDGE": "1", "NO_COLOR": "1"})
    env.pop("WAYLAND_DISPLAY", None)
    return env


def open_program(args, env, log):
    """The program started through WebKitWebDriver, its page loaded."""
    driver = Driver(args.webdriver, args.program, env, log)
    driver.request("POST", f"/session/{driver.session}/url", {"url": "corvane://localhost/"})
    return driver

def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True, help="the program the driver starts (corvane or corvane-test)")
    p.add_argument("--profile-maker", required=True)
    p.add_argument("--webdriver", default="WebKitWebDriver")
    p.add_argument("--mails", type=int, default=200)
    p.add_argument("--body-bytes", type=int, default=80000,
                   help="plain bodies of N bytes; 0 for the corpus's short plain and HTML mails")
    p.add_argument("--newsletter", action="store_true",
                   help="HTML newsletters of 40 to 80 KB instead (tables, remote images never loaded)")
    p.add_argument("--openings", type=int, default=10, help="keys sent alone, the page idle before each")
    p.add_argument("--keys", type=int, default=100, help="keys sent at once")
    p.add_argument("--key-ms", type=int, default=10, help="ms between the keys sent at once")
    p.add_argument("--held", type=int, default=50, help="keys of the held key")
    p.add_argument("--held-ms", type=int, default=30, help="ms between the held key's repeats")
    p.add_argument("--limit", type=float, default=300.0, help="seconds the page may take to take the keys")
    p.add_argument("--geary", help="the peer, Geary, run beside on the same mails (needs --frame-watch)")
    p.add_argument("--frame-watch", help="corvane_frame_watch, the screen grabber of the launch benchmark")
    p.add_argument("--geary-sync-limit", type=float, default=900.0, help="seconds Geary may take to sync once")
    p.add_argument("--geary-start", type=float, default=10.0, help="seconds Geary's window is given to come up")
    p.add_argument("--still", type=float, default=1.0, help="seconds of a still screen that end a Geary opening")
    p.add_argument("--work", help="folder for the profile and logs (default: a new temporary one)")
    p.add_argument("--searches", type=int, default=5, help="searches timed per query (0: none)")
    p.add_argument("--search-ms", type=int, default=60, help="ms between the search's keys")
    p.add_argument("--queries", nargs="*", help="the search's texts (default: a sender's name and a subject word of the rows)")
    p.add_argument("--only-search", action="store_true", help="time the searches alone (no keys through the list)")
    args = p.parse_args()

    work = Path(args.work or tempfile.mkdtemp(prefix="corvane-keys-bench-"))
    session = Session(work)
    driver = None
    try:
        env = program_env(session, work, args.profile_maker, args.mails,
                          geary_keys.bodies_env(args.body_bytes, args.newsletter))
        with open(work / "program.log", "w") as log:
            driver = open_program(args, env, log)
            # The list's first rows (all of them in a small mailbox).
            driver.until("return document.querySelectorAll('li[data-row-key]').length >= arguments[0];", 120,
                         [min(20, args.mails)])
            # The first mail opened; the pointer rests on the list, where the
            # display (no window manager) sends the keys.
            driver.until("const b = document.querySelector('li[data-row-key] button'); if (b) b.click(); return !!b;", 30)
            at = driver.until(SCREEN_POINT, 30, ["li[data-row-key] button"])
            xdotool(session.display, "mousemove", str(at[0]), str(at[1]))
            driver.until("return !!document.querySelector('[data-view=reader] [data-body]');", 60,
                         shot=work / "no-reader.png")
            driver.run(RECORDER)
            driver.until("return window.__keysBench.shown.length > 0;", 30)
            queries = args.queries or driver.run(QUERIES)
            keys_figures = None if args.only_search else keys_phase(driver, session, args, work)
            searches = search_phase(driver, session, args, work, queries) if args.searches > 0 else {}
    finally:
        if driver:
            driver.close()
        session.close()

    if keys_figures:
        print_keys(args, keys_figures)
    for q, (times, hits, into_doc) in searches.items():
        print(f"search \"{q}\" typed {args.search_ms} ms apart, {args.mails} cached mails: from the last key's event to "
              f"the frame that draws the first result rows, median {statistics.median(times):.0f} ms (min "
              f"{min(times):.0f}, max {max(times):.0f}, {len(times)} searches; {hits} result rows); the rows in the "
              f"document (the answer taken and rendered) at {statistics.median(into_doc):.0f} ms, the page's wait "
              f"being {SEARCH_WAIT_MS} ms")
    if args.geary and args.frame_watch:
        g = geary_keys.run(args, work, queries, keys=not args.only_search)
        if g:
            med = statistics.median
            if keys_figures:
                openings = keys_figures["openings"]
                print(f"Geary, the same mails and keys (Down), from the screen: opening median {med(g['opening']) * 1000:.0f} ms "
                      f"(ours / Geary's: {med(openings) / (med(g['opening']) * 1000):.2f}); first change median "
                      f"{med(g['first']) * 1000:.0f} ms; {args.held} keys held {args.held_ms} ms apart: settled "
                      f"{g['held_first']:.2f} s after the first key, {g['held_last'] * 1000:.0f} ms after the last; "
                      f"{args.keys} keys {args.key_ms} ms apart: settled {g['burst_last'] * 1000:.0f} ms after the last")
            for q, times in g["searches"].items():
                ours = searches.get(q, ([0],))[0]
                print(f"Geary, search \"{q}\" typed {args.search_ms} ms apart (its search field, Ctrl+S): from the last "
                      f"key to the first change of its conversation list, median {med(times) * 1000:.0f} ms (min "
                      f"{min(times) * 1000:.0f}, max {max(times) * 1000:.0f}; ours / Geary's: "
                      f"{med(ours) / (med(times) * 1000):.2f})")
    print(f"profile and the program's log in {work}")


def keys_phase(driver, session, args, work):
    """The list's keys: openings one by one, a held key, keys sent at once."""
    openings, firsts, painted, framed = [], [], [], []
    for _ in range(args.openings):
        before = driver.run("return window.__keysBench.keys.length;")
        shown = driver.run("return window.__keysBench.shown.length;")
        moved = driver.run("return window.__keysBench.moved.length;")
        xdotool(session.display, "key", "j")
        driver.until("return window.__keysBench.shown.length > arguments[0] && "
                     "window.__keysBench.keys.length > arguments[1];", 60, [shown, before],
                     shot=work / "no-opening.png")
        r = driver.run("return window.__keysBench;")
        at = r["keys"][before]["at"]
        openings.append(r["shown"][-1]["at"] - at)
        painted.append(r["shown"][-1].get("painted", r["shown"][-1]["at"]) - at)
        framed.extend(t - at for t in r["framed"][-1:] if t > at)
        changes = [m["at"] for m in r["moved"][moved:]] + [r["shown"][-1]["at"]]
        firsts.append(min(changes) - at)
        time.sleep(0.5)

    def run_keys(count, delay):
        """`count` j `delay` ms apart, until the reader shows the mail the keys stopped on."""
        first = driver.run("return window.__keysBench.keys.length;")
        shown_before = driver.run("return window.__keysBench.shown.length;")
        # As Geary gets its keys: one key `delay` ms after the other.
        xdotool(session.display, "key", "--delay", str(delay), *(["j"] * count))
        driver.until("return window.__keysBench.keys.length >= arguments[0];", args.limit, [first + count])
        driver.until("const r = window.__keysBench; const m = r.moved[r.moved.length - 1];"
                     "return m && r.shown.length > arguments[0] && r.shown[r.shown.length - 1].mail === m.mail;",
                     args.limit, [shown_before])
        time.sleep(1.0)
        r = driver.run("return window.__keysBench;")
        keys = r["keys"][first:]
        ok = [k["key"] for k in keys] == ["j"] * count and all(k["taken"] for k in keys)
        settled = r["shown"][-1]["at"]
        return {"keys": keys, "ok": ok, "settle": (settled - keys[0]["at"], settled - keys[-1]["at"]),
                "shown": len(r["shown"]) - shown_before,
                "gaps": [b["at"] - a["at"] for a, b in zip(keys, keys[1:])],
                "lags": [k["done"] - k["at"] for k in keys]}

    held = run_keys(args.held, args.held_ms)
    load_before = load()
    burst = run_keys(args.keys, args.key_ms)
    return {"openings": openings, "painted": painted, "framed": framed, "firsts": firsts, "held": held, "burst": burst, "load": load_before}


def print_keys(args, f):
    openings, firsts, held, burst = f["openings"], f["firsts"], f["held"], f["burst"]
    keys = burst["keys"]
    span_ms = keys[-1]["done"] - keys[0]["at"]
    per_second = (len(keys) - 1) * 1000.0 / span_ms if span_ms > 0 else 0.0
    kind = "HTML newsletter (40 to 80 KB)" if args.newsletter else f"{args.body_bytes // 1000} KB" if args.body_bytes >= 1000 else (f"{args.body_bytes} B" if args.body_bytes else "short plain or HTML")
    print(f"opening of one {kind} mail, the page idle before: median "
          f"{statistics.median(openings):.0f} ms (min {min(openings):.0f}, max {max(openings):.0f}, "
          f"{len(openings)} keys): {1000.0 / statistics.median(openings):.1f} openings a second, one after the other; "
          f"that frame laid out and painted at {statistics.median(f['painted']):.0f} ms (median)"
          + (f"; an HTML mail's frame in the reader at {statistics.median(f['framed']):.0f} ms (median), the rest "
             f"its document's parse, layout and measure" if f["framed"] else ""))
    print(f"first change after one key (the list's selection or the reader): median {statistics.median(firsts):.0f} ms "
          f"(min {min(firsts):.0f}, max {max(firsts):.0f})")
    print(f"{args.held} keys held {args.held_ms} ms apart: settled {held['settle'][0] / 1000:.2f} s after the first key, "
          f"{held['settle'][1]:.0f} ms after the last; {held['shown']} mails shown on the way; every key taken once and "
          f"in order: {'yes' if held['ok'] else 'no'}; the keys' events {statistics.median(held['gaps']):.0f} ms apart "
          f"(median), each taken {statistics.median(held['lags']):.0f} ms after its event (median; the last "
          f"{held['lags'][-1]:.0f} ms)")
    print(f"{args.keys} keys sent {args.key_ms} ms apart: {per_second:.1f} keys/s taken over "
          f"{span_ms / 1000:.2f} s, settled {burst['settle'][1]:.0f} ms after the last key, {burst['shown']} mails "
          f"shown on the way, every key taken once and in order: {'yes' if burst['ok'] else 'no'}; the last taken "
          f"{burst['lags'][-1]:.0f} ms after its event; load {' '.join(f['load'])}")


def search_phase(driver, session, args, work, queries):
    """Each query typed into the list's search field --searches times: {query: (times in ms, result rows)}."""
    at = driver.until(SCREEN_POINT, 30, ["[data-search-input]"])
    out = {}
    for q in queries:
        times, into_doc, hits = [], [], 0
        for _ in range(args.searches):
            xdotool(session.display, "mousemove", str(at[0]), str(at[1]), "click", "1")
            xdotool(session.display, "key", "ctrl+a", "BackSpace")
            driver.until("return !document.querySelector('[data-search-results]');", 30)
            time.sleep(0.5)
            driver.run(SEARCH_RECORDER)
            xdotool(session.display, "type", "--delay", str(args.search_ms), "--", q)
            driver.until("const r = window.__searchBench; return r.keys.length >= arguments[0] && r.rows.some("
                         "(x) => x.n > 0 && x.at > r.keys[r.keys.length - 1].at);", 60, [len(q)],
                         shot=work / "no-results.png")
            time.sleep(0.5)
            r = driver.run("window.__searchBench.stop(); const r = window.__searchBench;"
                           "return { keys: r.keys, rows: r.rows, inserted: r.inserted };")
            last = r["keys"][-1]["at"]
            first = next(x for x in r["rows"] if x["n"] > 0 and x["at"] > last)
            entered = next((x for x in r["inserted"] if x["n"] > 0 and x["at"] > last), first)
            times.append(first["at"] - last)
            into_doc.append(entered["at"] - last)
            hits = driver.run("return document.querySelectorAll('[data-search-results] > li').length;")
        out[q] = (times, hits, into_doc)
    xdotool(session.display, "key", "ctrl+a", "BackSpace")
    return out


if __name__ == "__main__":
    main()
