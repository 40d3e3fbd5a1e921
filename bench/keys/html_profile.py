#!/usr/bin/env python3
"""Where an HTML newsletter's opening goes, in the real web view: the reader's
preparation step by step (parse, inline images with active content and links,
folding, trackers, remote blocking, sanitising, policy, serialising) and the
frame (its srcdoc parsed to its load, then fitted and measured), each timed by
the page's own clock (performance.now()) inside the program's window.

The steps come from ui/bench/webkit/readerSteps.ts, bundled on its own with
esbuild and run through WebDriver, so nothing of it is in the product. The
bodies are the keys benchmark's newsletters (the profile maker's
CORVANE_PROFILE_NEWSLETTER=1), read back with "fetch_email".

usage: html_profile.py --program build/app/corvane --profile-maker build/app/bench/corvane_launch_profile
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "launch"))
from keys_bench import open_program, program_env  # noqa: E402
from launch_bench import Session, load  # noqa: E402

UI = HERE.parent.parent / "ui"

BODIES = r"""
  const done = arguments[arguments.length - 1];
  const ask = (uid) => window.__CORVANE_SHELL__.invoke("fetch_email", { accountId: "bench-account", folder: "INBOX", uid });
  Promise.all(arguments[0].map(ask)).then((mails) => done(mails.map((m) => m.bodyHtml)), (e) => done(String(e)));
"""

RUN = r"""
  const done = arguments[arguments.length - 1];
  __readerSteps.profile(arguments[0], arguments[1]).then(done, (e) => done(String(e && e.stack || e)));
"""


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True)
    p.add_argument("--profile-maker", required=True)
    p.add_argument("--webdriver", default="WebKitWebDriver")
    p.add_argument("--mails", type=int, default=6, help="newsletters profiled, each --rounds times")
    p.add_argument("--rounds", type=int, default=10)
    args = p.parse_args()

    bundle = Path(tempfile.mkdtemp(prefix="corvane-html-profile-")) / "steps.js"
    subprocess.run(["npx", "esbuild", "bench/webkit/readerSteps.ts", "--bundle", "--format=iife",
                    "--global-name=__readerSteps", "--jsx=automatic", "--target=es2022", f"--outfile={bundle}",
                    "--log-level=warning"], cwd=UI, check=True)
    work = bundle.parent
    session = Session(work)
    driver = None
    try:
        env = program_env(session, work, args.profile_maker, args.mails, {"CORVANE_PROFILE_NEWSLETTER": "1"})
        with open(work / "program.log", "w") as log:
            driver = open_program(args, env, log)
            driver.until("return document.querySelectorAll('li[data-row-key]').length >= arguments[0];", 120,
                         [args.mails])
            path = f"/session/{driver.session}/execute/async"
            bodies = driver.request("POST", path, {"script": BODIES, "args": [list(range(1, args.mails + 1))]})
            if not isinstance(bodies, list) or not all(bodies):
                raise SystemExit(f"no bodies: {str(bodies)[:200]}")
            driver.run(bundle.read_text() + "\nwindow.__readerSteps = __readerSteps; return null;")
            out = driver.request("POST", path, {"script": RUN, "args": [bodies, args.rounds]})
            if not isinstance(out, dict):
                raise SystemExit(f"the profile failed: {out}")
    finally:
        if driver:
            driver.close()
        session.close()
    print(f"{args.mails} newsletters of {out['bytes'] / 1000:.0f} KB on average, {args.rounds} rounds, load "
          f"{' '.join(load())}: the whole preparation {out['whole']:.1f} ms a body; its steps alone:")
    # The pipeline's order (the driver's answer keeps no order of its own).
    order = ["parse", "inline, active content, links", "fold", "trackers", "remote blocking", "sanitising", "policy",
             "serialise", "frame: srcdoc to load", "frame: fit (first layout)", "frame: measure (collapsed layout)",
             "frame: laid out at its height", "frame of one line: srcdoc to load"]
    split = out["split"]
    for name in sorted(split, key=lambda k: order.index(k) if k in order else len(order)):
        print(f"  {name}: {split[name]:.1f} ms")


if __name__ == "__main__":
    main()
