import { describe, expect, it } from "vitest";
import { applySignatureFold, htmlSignature, textLines, transformHtml, TEXT_LINES_NODE_CAP } from "./quoteHtml";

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

const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");
const fold = (body: string, o: Parameters<typeof transformHtml>[1] = { hint: "reply", labels }) =>
  parse(transformHtml(`<html><head></head><body>${body}</body></html>`, o));

describe("quote folds", () => {
  it("folds a trailing gmail_quote with its attribution behind the pill", () => {
    const doc = fold('<div>New text</div><div class="gmail_quote"><div>On Mon, Ann wrote:</div><blockquote>old</blockquote></div>');
    const details = doc.querySelector("details.vq-quote")!;
    expect(details.querySelector("summary.vq-dots")!.getAttribute("title")).toBe("Show quoted text");
    expect(details.querySelector(".vq-dots-txt")!.textContent).toBe("···");
    expect(details.querySelector(".gmail_quote")).not.toBeNull();
    expect(doc.body.firstElementChild!.textContent).toBe("New text");
    expect(doc.head.querySelector("style")!.textContent).toContain(".vq-quote{margin:10px 0}");
  });

  it("folds a blockquote preceded by an attribution line", () => {
    const doc = fold("<p>Yes.</p><p>On Mon, 3 Mar 2024, Ann wrote:</p><blockquote><p>Shall we?</p></blockquote>");
    const details = doc.querySelector("details.vq-quote")!;
    expect(details.textContent).toContain("On Mon, 3 Mar 2024, Ann wrote:");
    expect(details.querySelector("blockquote")).not.toBeNull();
  });

  it.each([
    ["a reply that is only a gmail_quote", '<div class="gmail_quote"><blockquote>old</blockquote></div>'],
    ["an interleaved reply", '<p>a</p><blockquote type="cite">q1</blockquote><p>my answer</p>'],
  ])("folds nothing in %s", (_n, body) => {
    expect(fold(body).querySelector("details.vq-quote")).toBeNull();
  });

  it("returns an untouched document unchanged, without the style element", () => {
    const html = "<!DOCTYPE html><html><head></head><body><p>Just text -- really</p></body></html>";
    expect(transformHtml(html, { hint: null, labels })).toBe(html);
  });

  it("keeps the doctype when it changes the document", () => {
    const out = transformHtml('<!DOCTYPE html><html><body><p>x</p><div class="gmail_quote">q</div></body></html>', { hint: null });
    expect(out.startsWith("<!DOCTYPE html><html>")).toBe(true);
  });
});

describe("signature marks", () => {
  it("marks a gmail signature, drops its dash line and its prefix, and names it", () => {
    const doc = fold('<div>Hi</div><span class="gmail_signature_prefix">-- </span><br><div class="gmail_signature">--<br>Bob</div>');
    const sig = doc.querySelector(".gmail_signature")!;
    expect(sig.classList.contains("vq-sig")).toBe(true);
    expect(sig.getAttribute("role")).toBe("group");
    expect(sig.getAttribute("aria-label")).toBe("Signature");
    expect(sig.textContent).toBe("Bob");
    expect(doc.querySelector(".gmail_signature_prefix")).toBeNull();
  });

  it("turns a lone \"--\" paragraph into a signature block after it", () => {
    const doc = fold("<p>Hello</p><p>--</p><p>Bob Smith</p><p>ACME</p>");
    const sig = doc.querySelector("div.vq-sig")!;
    expect(sig.textContent).toBe("Bob SmithACME");
    expect(doc.body.textContent).not.toContain("--");
  });

  it("splits a pre text at its dash line", () => {
    const doc = fold("<pre>Hello\n-- \nBob</pre>");
    expect(doc.querySelector(".vq-sig")!.textContent).toBe("Bob");
    expect(doc.querySelector("pre")!.textContent!.startsWith("Hello\n")).toBe(true);
  });

  it("a \"--\" inside a table cell is no separator", () => {
    const html = "<html><head></head><body><table><tr><td>--</td><td>5</td></tr></table></body></html>";
    expect(transformHtml(html, { hint: null, labels })).toBe(html);
  });

  it("folds signatures when the conversation view asks, and applies a later state", () => {
    const doc = fold('<p>Hi</p><div class="moz-signature">Bob</div>', { hint: null, labels, signatureFold: "closed" });
    const details = doc.querySelector<HTMLDetailsElement>("details.vq-sigfold")!;
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")!.title).toBe("Show signature");
    expect(applySignatureFold(doc, "open")).toBe(1);
    expect(details.open).toBe(true);
    expect(applySignatureFold(doc, "open")).toBe(0);
  });

  it("gives the message's own signature, not one inside the quote", () => {
    const html = '<p>Hi</p><div class="gmail_signature">Bob<br>ACME</div><div class="gmail_quote">On Mon, Ann wrote:<blockquote>x<div class="gmail_signature">Ann</div></blockquote></div>';
    expect(htmlSignature(html, "reply")).toBe("Bob\nACME");
    expect(htmlSignature("<p>nothing</p>", null)).toBeNull();
  });
});

describe("forward cards", () => {
  it("turns a forwarded header block into a card with the rest as its body", () => {
    const doc = fold(
      "<div>See below</div><div>---------- Forwarded message ---------<br>From: Ann &lt;ann@x.org&gt;<br>Date: Mon, 3 Mar<br>Subject: Plans<br>To: Bob</div><div>The plan is ready.</div>",
      { hint: "forward", forwarder: "Carol", labels },
    );
    const card = doc.querySelector(".vq-fwd")!;
    expect(card.getAttribute("aria-label")).toBe("Forwarded message");
    expect(card.querySelector(".vq-fwd-from")!.textContent).toBe("Ann <ann@x.org>");
    expect(Array.from(card.querySelectorAll(".vq-fwd-meta")).map((m) => m.textContent)).toEqual(["Mon, 3 Mar", "Subject: Plans", "To: Bob"]);
    expect(card.querySelector(".vq-fwd-body")!.textContent).toBe("The plan is ready.");
    expect(doc.querySelector(".vq-fwd-by")!.textContent).toBe("Forwarded by Carol");
    expect(doc.body.textContent).not.toContain("Forwarded message ---");
  });

  it("does not take a separator inside a quote for a forward", () => {
    const doc = fold('<p>ok</p><div class="gmail_quote">---------- Forwarded message ---------<br>From: Ann</div>');
    expect(doc.querySelector(".vq-fwd")).toBeNull();
  });
});

describe("text lines", () => {
  it("splits by blocks and breaks, keeps pre lines, and gives up past the node cap", () => {
    const doc = parse("<div>a<br>b<p>c</p><table><tr><td>x</td><td>y</td></tr></table><pre>1\n2</pre><style>s</style></div>");
    expect(textLines(doc.body)).toEqual(["a", "b", "c", "x y", "1", "2"]);
    const big = parse(`<div>${"<span>w</span>".repeat(TEXT_LINES_NODE_CAP)}</div>`);
    expect(textLines(big.body)).toBeNull();
  });
});
