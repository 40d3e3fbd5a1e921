// Draws the product logo (a white fold on the brand blue) as public/favicon.png
// (256 px), public/favicon.ico (16, 32 and 48 px PNG images) and the desktop
// icons under data/icons. Run: node scripts/make-icons.mjs
import { mkdirSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
};

function segDist(px, py, ax, ay, bx, by) {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)));
  return Math.hypot(px - ax - t * vx, py - ay - t * vy);
}

function draw(size) {
  const rows = [];
  const s = size / 256;
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const px = (x + 0.5) / s, py = (y + 0.5) / s;
      // Rounded square background.
      const r = 56, half = 120, cx = 128, cy = 128;
      const qx = Math.max(Math.abs(px - cx) - (half - r), 0), qy = Math.max(Math.abs(py - cy) - (half - r), 0);
      const bg = Math.hypot(qx, qy) - r;
      const bgA = Math.max(0, Math.min(1, 0.5 - bg * s));
      // Envelope outline and its fold (a V).
      const box = Math.abs(Math.max(Math.abs(px - 128) - 72, Math.abs(py - 132) - 50));
      const fold = Math.min(segDist(px, py, 58, 86, 128, 140), segDist(px, py, 128, 140, 198, 86));
      const stroke = Math.min(box, fold) - 9;
      const fgA = Math.max(0, Math.min(1, 0.5 - stroke * s));
      const o = 1 + x * 4;
      const mix = (a, b) => Math.round(a + (b - a) * fgA);
      row[o] = mix(0x16, 0xff);
      row[o + 1] = mix(0x68, 0xff);
      row[o + 2] = mix(0xc9, 0xff);
      row[o + 3] = Math.round(bgA * 255);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function ico(images) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = 6 + 16 * images.length;
  const dir = images.map(({ size, png }) => {
    const e = Buffer.alloc(16);
    e[0] = size;
    e[1] = size;
    e.writeUInt16LE(1, 4);
    e.writeUInt16LE(32, 6);
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    return e;
  });
  return Buffer.concat([head, ...dir, ...images.map((i) => i.png)]);
}

// The desktop's icon theme: the sizes the application bundle has, 128 px at scale 2 included.
const theme = new URL("../../data/icons/hicolor/", import.meta.url);
for (const [dir, size] of [32, 48, 64, 128, 256, 512].map((n) => [`${n}x${n}`, n]).concat([["128x128@2", 256]])) {
  const apps = new URL(`${dir}/apps/`, theme);
  mkdirSync(apps, { recursive: true });
  writeFileSync(new URL("corvane.png", apps), draw(size));
}

const here = new URL("../public/", import.meta.url);
writeFileSync(new URL("favicon.png", here), draw(256));
writeFileSync(new URL("favicon.ico", here), ico([16, 32, 48].map((size) => ({ size, png: draw(size) }))));
