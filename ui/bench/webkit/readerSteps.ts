// The reader's HTML path step by step in the real web view: bundled on its own (never part
// of the product) and run inside the program's window through WebDriver by
// bench/keys/html_profile.py. Each step on its own parse of the same body, as the
// pipeline runs it, then the frame: its document parsed from srcdoc and laid out.
import { prepareBodyDocument } from "../../src/mail/bodyPrepare";
import { linkBase, newLinkNonce } from "../../src/mail/linkBase";
import { insertPolicy, parseMail, sanitizeMail, serializeMail } from "../../src/mail/mailDocument";
import { prepareMail } from "../../src/mail/mailPipeline";
import { blockRemoteDocumentWithUrls } from "../../src/mail/remoteContent";
import { findTrackers } from "../../src/mail/trackers";
import { fitFrame, measureFrame } from "../../src/reader/BodyView";
import { foldDocument } from "../../src/reader/quoteHtml";

type Split = Record<string, number>;

const fold = (doc: Document) => void foldDocument(doc, { hint: null, forwarder: "Harbour letters", signatureFold: null });

function timed<T>(split: Split, name: string, f: () => T): T {
  const t = performance.now();
  const v = f();
  split[name] = (split[name] ?? 0) + performance.now() - t;
  return v;
}

/** The preparation's steps, each timed, in the pipeline's order. */
export function steps(html: string, split: Split): string {
  const base = linkBase();
  const doc = timed(split, "parse", () => parseMail(html));
  timed(split, "inline, active content, links", () => prepareBodyDocument(doc, [], newLinkNonce(), base, false));
  timed(split, "fold", () => fold(doc));
  timed(split, "trackers", () => findTrackers(doc));
  timed(split, "remote blocking", () => blockRemoteDocumentWithUrls(doc));
  timed(split, "sanitising", () => sanitizeMail(doc, base));
  timed(split, "policy", () => insertPolicy(doc));
  return timed(split, "serialise", () => serializeMail(doc));
}

/** The frame as the reader shows it: srcdoc parsed to its load, then measured and fitted. */
function frame(doc: string, split: Split, host: HTMLElement): Promise<void> {
  return new Promise((done) => {
    const f = document.createElement("iframe");
    f.setAttribute("sandbox", "allow-same-origin");
    f.style.cssText = "display:block;width:556px;height:120px;border:0";
    const t = performance.now();
    f.onload = () => {
      split["frame: srcdoc to load"] = (split["frame: srcdoc to load"] ?? 0) + performance.now() - t;
      timed(split, "frame: fit (first layout)", () => fitFrame(f));
      timed(split, "frame: measure (collapsed layout)", () => measureFrame(f));
      timed(split, "frame: laid out at its height", () => {
        f.style.height = `${measureFrame(f)}px`;
        return f.contentDocument?.documentElement.scrollWidth;
      });
      f.remove();
      done();
    };
    f.srcdoc = doc;
    host.appendChild(f);
  });
}

export async function profile(bodies: string[], rounds: number): Promise<{ split: Split; whole: number; bytes: number }> {
  const split: Split = {};
  let whole = 0;
  const host = document.body;
  // One round unmeasured: the engine's first compile of each step.
  for (const html of bodies) await frame(steps(html, {}), {}, host);
  for (let r = 0; r < rounds; r++)
    for (const html of bodies) {
      const t = performance.now();
      const out = prepareMail({ html, nonce: newLinkNonce(), linkBase: linkBase(), fold });
      whole += performance.now() - t;
      steps(html, split);
      await frame(out.html, split, host);
      // The frame's own cost, whatever it shows: a new frame with one line.
      const empty: Split = {};
      await frame("<!DOCTYPE html><p>Mile 0</p>", empty, host);
      split["frame of one line: srcdoc to load"] = (split["frame of one line: srcdoc to load"] ?? 0) + empty["frame: srcdoc to load"];
    }
  const n = rounds * bodies.length;
  for (const k of Object.keys(split)) split[k] /= n;
  return { split, whole: whole / n, bytes: bodies.reduce((a, b) => a + b.length, 0) / bodies.length };
}
