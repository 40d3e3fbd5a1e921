// The reader's whole pipeline (preparation with its quote, forward and signature folding,
// term marking and remote blocking) against one plain sanitising pass of the same text,
// on newsletter bodies and on long reply chains.
import DOMPurify from "dompurify";
import { bench, describe } from "vitest";
import { prepareMail } from "../src/mail/mailPipeline";
import { foldDocument } from "../src/reader/quoteHtml";

const BLOCK = `<table width="600" style="background:url(https://cdn.news.example/bg.png)"><tr><td>
<a href="https://news.example/article?id=42&utm_source=newsletter&utm_medium=email" target="_blank"><img src="https://cdn.news.example/hero.jpg" srcset="https://cdn.news.example/hero@2x.jpg 2x" width="560" alt="Hero"></a>
<h2 style="font-family:Arial">Spring sale: everything must go</h2>
<p style="color:#333">Lorem ipsum dolor sit amet, consectetur adipiscing elit. Sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.
<a href="https://click.list-manage.com/track/click?u=1&id=2">Read more</a> or <a href="mailto:shop@news.example?subject=Hi">write to us</a>.</p>
<img src="https://news.list-manage.com/track/open.php?u=1" width="1" height="1"></td></tr></table>`;

function newsletter(bytes: number): string {
  const head = `<!DOCTYPE html><html><head><style>td{padding:8px}</style></head><body>`;
  let body = "";
  while (body.length + head.length < bytes) body += BLOCK;
  return `${head}${body}</body></html>`;
}

/** A reply chain: each level new text, a signature, and the earlier one quoted; forwards inside. */
function replyChain(depth: number): string {
  let inner = "<p>The original question about the spring budget.</p>";
  for (let i = depth; i >= 1; i--) {
    const sig = `<div class="gmail_signature">--<br>Person ${i}<br>ACME Corp, +1 555 0100</div>`;
    const forward =
      i % 5 === 0
        ? `<div>---------- Forwarded message ---------<br>From: Fwd ${i} &lt;f${i}@x.example&gt;<br>Date: Mon, 3 Mar 2024<br>Subject: Fwd: budget<br>To: team@x.example</div><div>${inner}</div>`
        : `<div class="gmail_quote"><div>On Mon, 3 Mar 2024 at 10:0${i % 10}, Person ${i + 1} &lt;p${i + 1}@x.example&gt; wrote:</div><blockquote class="gmail_quote">${inner}</blockquote></div>`;
    inner = `<div>Reply number ${i}: agreed on the spring numbers, see below.</div>${sig}${forward}`;
  }
  return `<!DOCTYPE html><html><head></head><body>${inner}</body></html>`;
}

const labels = {
  showQuoted: "Show quoted text",
  hideQuoted: "Hide quoted text",
  forwardedBy: (n: string) => `Forwarded by ${n}`,
  forwardedMessage: "Forwarded message",
  subject: "Subject:",
  to: "To:",
  cc: "Cc:",
  signature: "Signature",
  showSignature: "Show signature",
  hideSignature: "Hide signature",
};

const CASES: [string, string, number][] = [
  ["newsletter 30 KB", newsletter(30_000), 5],
  ["newsletter 300 KB", newsletter(300_000), 1],
  ["reply chain, 20 levels", replyChain(20), 5],
];

for (const [label, html, iterations] of CASES) {
  const opts = { iterations, time: 0, warmupIterations: iterations > 1 ? 2 : 0 };
  describe(label, () => {
    bench("reader pipeline", () => {
      prepareMail({
        html,
        nonce: "0123456789abcdef01234567",
        linkBase: "https://veltalink.invalid",
        terms: ["spring"],
        fold: (doc) => void foldDocument(doc, { hint: "reply", forwarder: "Ann", signatureFold: null, labels }),
      });
    }, opts);
    bench("preparation without folding", () => {
      prepareMail({ html, nonce: "0123456789abcdef01234567", linkBase: "https://veltalink.invalid", terms: ["spring"] });
    }, opts);
    bench("anchor: one DOMPurify.sanitize", () => {
      DOMPurify.sanitize(html, { WHOLE_DOCUMENT: true });
    }, opts);
  });
}
