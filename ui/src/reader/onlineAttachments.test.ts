import { describe, expect, it } from "vitest";
import { collectOnlineAttachments, decodeEntities, recogniseService } from "./onlineAttachments";

describe("sharing-service links", () => {
  it.each([
    ["https://we.tl/t-abc", "wetransfer"],
    ["https://we.tl/", null],
    ["https://wetransfer.com/downloads/123/456", "wetransfer"],
    ["https://eu.wetransfer.com/downloads/1", "wetransfer"],
    ["https://wetransfer.com/pricing", null],
    ["https://drive.google.com/file/d/1x/view", "gdrive"],
    ["https://drive.google.com/drive/u/2/folders/abc", "gdrive"],
    ["https://drive.google.com/drive/u/x/folders/abc", null],
    ["https://drive.google.com/open?id=1x", "gdrive"],
    ["https://drive.google.com/open", null],
    ["https://docs.google.com/spreadsheets/d/1x/edit", "gdrive"],
    ["https://docs.google.com/forms/d/1x", null],
    ["https://1drv.ms/u/s!abc", "onedrive"],
    ["https://onedrive.live.com/?id=1", "onedrive"],
    ["https://onedrive.live.com/", null],
    ["https://corp.sharepoint.com/:W:/g/abc", "sharepoint"],
    ["https://corp-my.sharepoint.com/personal/ann/doc", "sharepoint"],
    ["https://corp.sharepoint.com/teams/x", null],
    ["https://www.dropbox.com/scl/fi/abc/file.pdf", "dropbox"],
    ["https://dropbox.com/s/abc/file.pdf", "dropbox"],
    ["https://www.dropbox.com/home", null],
    ["https://dl.dropboxusercontent.com/s/abc", "dropbox"],
    ["https://www.swisstransfer.com/d/abc", "swisstransfer"],
    ["ftp://we.tl/t-abc", null],
    ["https://we.tl.evil.com/t-abc", null],
    ["https://notdropbox.com/s/abc", null],
  ])("%s → %s", (url, service) => {
    expect(recogniseService(url)).toBe(service);
  });

  it("decodes the entities in order, never twice, capping code points", () => {
    expect(decodeEntities("a&amp;lt;b &#x41;&#66; &quot;&#39;&apos; &nbsp;&lt;&gt; &#x110000;")).toBe("a&lt;b AB \"'' \u00a0<> \u{10ffff}".replace("\u00a0", " "));
  });
});

describe("collecting online attachments", () => {
  const link = "https://we.tl/t-abc";
  it.each([
    ["an anchor and the same URL in the text give one card with the anchor's label", `<a href="${link}">Holiday photos</a>`, `See ${link}`, [[link, "Holiday photos"]]],
    ["an anchor whose text is the URL has no label", `<a href='${link}'>${link}</a>`, null, [[link, null]]],
    ["a label equal to the service's name is dropped", `<a href="${link}">wetransfer</a>`, null, [[link, null]]],
    ["a label starting www. is dropped", `<a href="${link}">www.we.tl</a>`, null, [[link, null]]],
    ["a link ending in ')' and '.' is taken without them", null, `(files: ${link}).`, [[link, null]]],
    ["an entity-encoded href is decoded", `<A HREF="https://drive.google.com/open?id=1&amp;x=2">Plan <b>v2</b></A>`, null, [["https://drive.google.com/open?id=1&x=2", "Plan v2"]]],
    ["a bare URL of the HTML is found with the tags read as spaces", `<p>${link}</p><p>next</p>`, null, [[link, null]]],
    ["unrecognised links are ignored", `<a href="https://example.com/f">File</a>`, "https://example.com/g", []],
  ])("%s", (_n, html, text, expected) => {
    expect(collectOnlineAttachments(html, text).map((a) => [a.url, a.label])).toEqual(expected);
  });

  it("keeps ten at most and ignores overlong URLs", () => {
    const text = Array.from({ length: 12 }, (_, i) => `https://we.tl/t-${i}`).join(" ");
    expect(collectOnlineAttachments(null, text)).toHaveLength(10);
    expect(collectOnlineAttachments(null, `https://we.tl/${"a".repeat(2100)}`)).toEqual([]);
  });

  it("reads no href from a start tag longer than 8192 characters", () => {
    const html = (title: number) => `<a title="${"x".repeat(title)}" href="${link}">big</a>`;
    expect(collectOnlineAttachments(html(100), null).map((a) => a.label)).toEqual(["big"]);
    expect(collectOnlineAttachments(html(8200), null)).toEqual([]);
  });
});
