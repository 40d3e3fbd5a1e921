import { describe, expect, it } from "vitest";
import { prepareBody } from "./bodyPrepare";
import { DESKTOP_LINK_BASE, MAIL_LINK_HOST, newLinkNonce } from "./linkBase";
import { hasPolicyFirst, MAIL_BODY_POLICY, parseMail } from "./mailDocument";
import { prepareMail } from "./mailPipeline";
import { blockRemoteContent, remoteImageUrls, replaceByCachedCopies } from "./remoteContent";
import { markSearchTerms, splitByTerms } from "./searchMarks";
import { dropTrackingImages, trackerSummary, trackerText } from "./trackers";

const BASE = DESKTOP_LINK_BASE;
const NONCE = "0123456789abcdef01234567";

// Every way a body can carry script, navigate or load from the network.
const HOSTILE: [string, string][] = [
  ["unquoted src", `<p>x<img src=https://t.example/p.gif alt=x></p>`],
  ["srcset candidates", `<img srcset="https://a.example/1.png 1x, //b.example/2.png 2x">`],
  ["image-set", `<div style='background-image:image-set("https://a.example/i.png" 1x)'>x</div>`],
  ["@import string", `<style>@import "https://a.example/s.css"; p{color:red}</style><p>x</p>`],
  ["background attribute", `<table background="https://a.example/bg.png"><tr><td background=//b.example/c.png>x</td></tr></table>`],
  ["poster", `<video poster="https://a.example/p.jpg"></video>`],
  ["svg image href", `<svg><image href="https://a.example/i.svg"/><image xlink:href="https://a.example/j.svg"/></svg>`],
  ["embed", `<embed src="https://a.example/x.swf"><p>after</p>`],
  ["base", `<base href="https://evil.example/"><a href="page.html">rel</a>`],
  ["meta refresh", `<meta http-equiv=refresh content="0;url=https://evil.example/"><p>x</p>`],
  ["unquoted onerror", `<img src=x onerror=alert(1)><body onload=alert(2)>`],
  ["unclosed script", `<p>before</p><script>alert(1)`],
  ["unclosed iframe", `<p>before</p><iframe src="https://evil.example/">`],
  ["scheme in mixed case", `<a href="JaVaScRiPt:alert(1)">x</a><p>javascript:visible</p>`],
  ["scheme split by entities", `<a href="jav&#x61;script&colon;alert(1)">x</a><a href="java&#9;script:alert(2)">y</a>`],
  ["words before real links", `<abbr title="t">A</abbr><address>B</address><map><area href="https://c.example/" alt="Area"></map><aside>D</aside><a href="https://real.example/1">real</a>`],
  ["doctype", `<!DOCTYPE html><html><head><title>t</title></head><body><a href="https://x.example/">x</a></body></html>`],
  ["legacy doctype", `<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN"><p style="background:url(https://a.example/u.png)">x</p>`],
  ["form", `<form action="https://evil.example/"><button formaction="https://evil.example/b">go</button></form>`],
  ["svg script and handlers", `<svg onload="alert(1)"><script>alert(2)</script><a xlink:href="javascript:alert(3)"><text>x</text></a></svg>`],
  ["mathml", `<math><mtext><a href="https://m.example/">m</a></mtext></math>`],
  ["css escapes", `<div style="background:u\\72l(https://a.example/e.png)">x</div><style>p{background:url("\\68ttps://a.example/f.png")}</style>`],
  ["tracking pixels", `<img src="https://list-manage.com/track/open.php?u=1" width=1 height=1><img src="https://a.example/w.gif" width="1"><img src="https://a.example/h.gif" style="display:none">`],
  ["link element", `<link rel=stylesheet href="https://a.example/s.css"><p>x</p>`],
];

function remoteOutsideAllowed(doc: Document): string[] {
  const bad: string[] = [];
  for (const el of Array.from(doc.getElementsByTagName("*"))) {
    for (const a of Array.from(el.attributes)) {
      if (a.name.startsWith("data-blocked-")) continue;
      if (/^(?:https?:)?\/\//i.test(a.value.trim()) && !a.value.startsWith(`${BASE}/${NONCE}/`)) bad.push(`${el.localName}[${a.name}=${a.value}]`);
      if (a.name === "style" && /https?:|\/\//i.test(a.value)) bad.push(`${el.localName}[style=${a.value}]`);
    }
  }
  for (const s of Array.from(doc.getElementsByTagName("style"))) if (/https?:/i.test(s.textContent ?? "")) bad.push(`style: ${s.textContent}`);
  return bad;
}

describe("the hostile corpus through the whole preparation", () => {
  it.each(HOSTILE)("%s comes out inert", (_name, html) => {
    const out = prepareMail({ html, nonce: NONCE, linkBase: BASE });
    const doc = parseMail(out.html);
    const all = Array.from(doc.getElementsByTagName("*"));
    expect(all.filter((el) => Array.from(el.attributes).some((a) => a.name.toLowerCase().startsWith("on"))).map((e) => e.localName)).toEqual([]);
    expect(doc.querySelectorAll("script, iframe, object, embed, base, link, frame, applet").length).toBe(0);
    expect(doc.querySelector("meta[http-equiv=refresh i]")).toBeNull();
    expect(out.html.toLowerCase()).not.toContain("javascript:");
    expect(remoteOutsideAllowed(doc)).toEqual([]);
    for (const el of all)
      for (const name of ["href", "xlink:href", "action", "formaction"]) {
        const v = el.getAttribute(name);
        if (v !== null) expect(v.startsWith("#") || v.startsWith(`${BASE}/${NONCE}/`)).toBe(true);
      }
    expect(hasPolicyFirst(doc)).toBe(true);
    // The policy never stands before the doctype.
    if (/^<!doctype/i.test(html)) expect(out.html).toMatch(/^<!DOCTYPE [^>]*>\s*<html><head><meta http-equiv="Content-Security-Policy"/i);
  });

  it("keeps the real link after words that start like a link, areas included", () => {
    const out = prepareMail({ html: HOSTILE.find(([n]) => n === "words before real links")![1], nonce: NONCE, linkBase: BASE });
    expect(out.links).toEqual([
      { href: "https://real.example/1", text: "real" },
      { href: "https://c.example/", text: "Area" },
    ]);
    const doc = parseMail(out.html);
    expect(doc.querySelector("a")!.getAttribute("href")).toBe(`${BASE}/${NONCE}/0`);
    expect(doc.querySelector("area")!.getAttribute("href")).toBe(`${BASE}/${NONCE}/1`);
    expect(doc.querySelector("abbr")?.textContent).toBe("A");
  });

  it("finds every remote reference for the banner and the image cache", () => {
    const html = HOSTILE.filter(([n]) => ["unquoted src", "srcset candidates", "image-set", "@import string", "svg image href", "css escapes"].includes(n))
      .map(([, h]) => h)
      .join("");
    const out = prepareMail({ html, nonce: NONCE, linkBase: BASE });
    expect(out.hasRemote).toBe(true);
    expect(out.remoteUrls).toEqual([
      "https://t.example/p.gif",
      "https://a.example/1.png",
      "//b.example/2.png",
      "https://a.example/i.png",
      "https://a.example/i.svg",
      "https://a.example/j.svg",
      "https://a.example/e.png",
      "https://a.example/f.png",
    ]);
  });

  it("finishes on multi-megabyte bodies with thousands of unclosed tags", () => {
    const unclosed = "<tr><td>x<p>y<li>z<img src=https://a.example/i.png><a href=https://x.example/>".repeat(3000);
    const noise = `<p style="background:url(${"(".repeat(20000)}">${"url(".repeat(20000)}</p><style>${"@media{".repeat(5000)}${"/*".repeat(5000)}</style>`;
    const big = `<p>${"lorem ipsum dolor ".repeat(120000)} needle`;
    const out = prepareMail({ html: `<table>${unclosed}${noise}${big}`, nonce: NONCE, linkBase: BASE, terms: ["needle"] });
    expect(out.html.length).toBeGreaterThan(2_000_000);
    expect(out.links).toHaveLength(3000);
    expect(out.html).toContain("<mark>needle</mark>");
  }, 120000);
});

describe("body preparation steps", () => {
  it("inlines cid references by their normalised id, leaves unknown ones", () => {
    const { html } = prepareBody(
      `<img src="cid:Logo%40x"><img src='CID:<other>'><div style="background:url(cid:logo@x)">`,
      [{ contentId: "<LOGO@x>", contentBase64: "AAAA", mime: "image/png" }, { contentId: "empty", contentBase64: "" }],
      NONCE,
      BASE,
    );
    const doc = parseMail(html);
    const imgs = doc.querySelectorAll("img");
    expect(imgs[0].getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(imgs[1].getAttribute("src")).toBe("CID:<other>");
    expect(doc.querySelector("div")!.getAttribute("style")).toContain("data:image/png;base64,AAAA");
  });

  it("lists links with their visible text, keeps fragment links, drops targets", () => {
    const { html, links } = prepareBody(
      `<a href=" https://a.example/x?a=1&amp;b=2 " target="_blank">Go <b>now</b><i>!</i></a><a href="#top">top</a><a>none</a><div href="https://d.example/">d</div>`,
      [],
      NONCE,
      BASE,
    );
    expect(links).toEqual([{ href: "https://a.example/x?a=1&b=2", text: "Go now !" }]);
    const doc = parseMail(html);
    const as = doc.querySelectorAll("a");
    expect(as[0].getAttribute("target")).toBeNull();
    expect(as[1].getAttribute("href")).toBe("#top");
    expect(doc.querySelector("div")!.getAttribute("data-blocked-href")).toBe("https://d.example/");
  });

  it("gives every preparation its own 24-digit nonce", () => {
    const a = newLinkNonce();
    expect(a).toMatch(/^[0-9a-f]{24}$/);
    expect(newLinkNonce()).not.toBe(a);
    expect(MAIL_LINK_HOST).toBe("veltalink.invalid");
  });
});

describe("remote content", () => {
  it.each([
    ["nothing remote", `<p>hi</p><img src="data:image/png;base64,AA">`, false],
    ["quoted and unquoted", `<img src=https://a.example/x.png>`, true],
    ["protocol-relative css", `<p style="background:url( '//a.example/y.png' )">`, true],
  ])("%s: the policy is always there", (_n, html, remote) => {
    const { blockedHtml, hasRemote } = blockRemoteContent(html, BASE);
    expect(hasRemote).toBe(remote);
    expect(hasPolicyFirst(parseMail(blockedHtml))).toBe(true);
    expect(blockedHtml).toContain(MAIL_BODY_POLICY.replace(/'/g, "'"));
  });

  it("puts cached copies in place, longest URL first, and blocks what stays remote", () => {
    const html = `<img src="https://a.example/i.png"><img src="https://a.example/i.png2"><img srcset="https://a.example/i.png 1x"><p style="background:url(https://a.example/i.png)"></p><img src="https://a.example/other.png">`;
    expect(remoteImageUrls(html)).toEqual(["https://a.example/i.png", "https://a.example/i.png2", "https://a.example/other.png"]);
    const out = replaceByCachedCopies(html, [{ url: "https://a.example/i.png", dataUri: "data:image/png;base64,QQ" }], BASE);
    const doc = parseMail(out);
    const imgs = doc.querySelectorAll("img");
    expect(imgs[0].getAttribute("src")).toBe("data:image/png;base64,QQ");
    expect(imgs[1].getAttribute("data-blocked-src")).toBe("https://a.example/i.png2");
    expect(imgs[2].getAttribute("srcset")).toBe("data:image/png;base64,QQ 1x");
    expect(doc.querySelector("p")!.getAttribute("style")).toContain('url("data:image/png;base64,QQ")');
    expect(imgs[3].getAttribute("data-blocked-src")).toBe("https://a.example/other.png");
    expect(hasPolicyFirst(doc)).toBe(true);
  });
});

describe("trackers", () => {
  it.each([
    ["1×1 pixel", `<img src="https://a.example/p.gif" width="1" height="1">`, 1, []],
    ["width only", `<img src="https://a.example/p.gif" style="width:1px">`, 1, []],
    ["small but tall", `<img src="https://a.example/p.gif" width="1" height="40">`, 0, []],
    ["service path", `<img src="https://x.list-manage.com/track/open.php?u=1" width="600">`, 1, ["Mailchimp"]],
    ["hidden", `<img src="https://a.example/p.gif" style="display: none">`, 1, []],
    ["hidden, shown by a media query", `<style>@media (max-width:600px){ .m , .n{ display:block !important } }</style><img class="m" src="https://a.example/p.gif" style="display:none">`, 0, []],
    ["no web source", `<img src="data:image/gif;base64,AA" width="1" height="1">`, 0, []],
    ["blocked source read", `<img data-blocked-src="https://sendgrid.net/wf/open?x" width="1" height="1">`, 1, ["SendGrid"]],
  ])("%s", (_n, html, count, services) => {
    expect(trackerSummary(html)).toEqual({ count, services });
  });

  it("names the services in the notice and drops tracking images from the fetch list", () => {
    expect(trackerText({ count: 2, services: ["Mailchimp", "HubSpot"] })).toBe("2 trackers (Mailchimp, HubSpot)");
    expect(trackerText({ count: 1, services: [] })).toBe("1 tracker");
    const html = `<img src="https://a.example/p.gif?a=1&amp;b=2" width="1" height="1">`;
    expect(
      dropTrackingImages(["https://a.example/p.gif?a=1&b=2", "https://a.example/keep.png", "//google-analytics.com/x.gif", "https://rs6.net/on.jsp", "https://rs6.net/other.png"], html),
    ).toEqual(["https://a.example/keep.png", "https://rs6.net/other.png"]);
  });
});

describe("search-term marking", () => {
  it.each([
    ["accents and case folded, word extended", "Réunion demain", ["reu"], [["Réunion", true], [" demain", false]]],
    ["only at word starts", "bureau", ["reau"], [["bureau", false]]],
    ["overlapping ranges merged", "interview", ["inter", "interv"], [["interview", true]]],
    ["no terms", "text", [], [["text", false]]],
    ["syllables folding to several letters keep their positions", "대한민국 사람", ["대한"], [["대한민국", true], [" 사람", false]]],
  ] as [string, string, string[], [string, boolean][]][])("%s", (_n, text, terms, expected) => {
    expect(splitByTerms(text, terms).map((s) => [s.text, s.mark])).toEqual(expected);
  });

  it("marks text outside style and script and keeps the policy after the doctype", () => {
    const { html } = prepareBody(`<style>.ipsum{}</style><p>lorem ipsum</p>`, [], NONCE, BASE);
    const out = markSearchTerms(html, ["ipsum"], BASE);
    expect(out.startsWith("<!doctype html><html><head><meta")).toBe(true);
    const doc = parseMail(out);
    expect(doc.querySelectorAll("mark")).toHaveLength(1);
    expect(doc.querySelector("style")!.textContent).toBe(".ipsum{}");
    expect(markSearchTerms(html, ["absent"], BASE)).toBe(html);
  });
});
