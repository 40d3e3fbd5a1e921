// The whole preparation of a mail body against one plain sanitising pass of the same
// document (one parse, one walk, one serialisation), at three newsletter sizes.
import DOMPurify from "dompurify";
import { bench, describe } from "vitest";
import { prepareMail } from "../src/mail/mailPipeline";

const BLOCK = `<table width="600" style="background:url(https://cdn.news.example/bg.png)"><tr><td>
<a href="https://news.example/article?id=42&utm_source=newsletter&utm_medium=email" target="_blank"><img src="https://cdn.news.example/hero.jpg" srcset="https://cdn.news.example/hero@2x.jpg 2x" width="560" alt="Hero"></a>
<h2 style="font-family:Arial">Spring sale: everything must go</h2>
<p style="color:#333">Lorem ipsum dolor sit amet, consectetur adipiscing elit. Sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.
<a href="https://click.list-manage.com/track/click?u=1&id=2">Read more</a> or <a href="mailto:shop@news.example?subject=Hi">write to us</a>.</p>
<img src="https://news.list-manage.com/track/open.php?u=1" width="1" height="1"></td></tr></table>`;

function newsletter(bytes: number): string {
  const head = `<!DOCTYPE html><html><head><style>@media (max-width:600px){.m{display:block!important}} td{padding:8px}</style></head><body>`;
  let body = "";
  while (body.length + head.length < bytes) body += BLOCK;
  return `${head}${body}</body></html>`;
}

const SIZES: [string, number][] = [
  ["30 KB", 30_000],
  ["300 KB", 300_000],
  ["2 MB", 2_000_000],
];

for (const [label, size] of SIZES) {
  const html = newsletter(size);
  describe(label, () => {
    bench("whole preparation", () => {
      prepareMail({ html, nonce: "0123456789abcdef01234567", linkBase: "https://veltalink.invalid", terms: ["spring"] });
    }, { iterations: size > 100_000 ? 1 : 5, time: 0, warmupIterations: size > 100_000 ? 0 : 2 });
    bench("anchor: one DOMPurify.sanitize", () => {
      DOMPurify.sanitize(html, { WHOLE_DOCUMENT: true });
    }, { iterations: size > 100_000 ? 1 : 5, time: 0, warmupIterations: size > 100_000 ? 0 : 2 });
  });
}
