// Draws the app's icons and theme images as PNG and ICO files.
// Usage: node draw-images.mjs OUT_DIR
import { mkdirSync, writeFileSync, renameSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { join } from "node:path";

const outDir = process.argv[2];
mkdirSync(outDir, { recursive: true });

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function png(image) {
  const { width, height, pixels } = image;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    pixels.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
function canvas(width, height) {
  return { width, height, pixels: Buffer.alloc(width * height * 4) };
}
function put(img, x, y, [r, g, b, a = 255]) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  const i = (y * img.width + x) * 4;
  const fa = a / 255;
  const ba = img.pixels[i + 3] / 255;
  const oa = fa + ba * (1 - fa);
  const mix = (f, bk) => (oa === 0 ? 0 : Math.round((f * fa + bk * ba * (1 - fa)) / oa));
  img.pixels[i] = mix(r, img.pixels[i]);
  img.pixels[i + 1] = mix(g, img.pixels[i + 1]);
  img.pixels[i + 2] = mix(b, img.pixels[i + 2]);
  img.pixels[i + 3] = Math.round(oa * 255);
}
function fill(img, fn) {
  for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) { const c = fn(x, y); if (c) put(img, x, y, c); }
}
const lerp = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));

// The product mark: an indigo rounded square with a light play triangle and two dots.
function icon(size) {
  const img = canvas(size, size);
  const r = size * 0.22;
  fill(img, (x, y) => {
    const cx = Math.min(Math.max(x + 0.5, r), size - r);
    const cy = Math.min(Math.max(y + 0.5, r), size - r);
    if ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > r * r) return null;
    return [...lerp([99, 102, 241], [168, 85, 247], (x + y) / (2 * size)), 255];
  });
  fill(img, (x, y) => {
    const u = (x + 0.5) / size, v = (y + 0.5) / size;
    const inTri = u > 0.34 && u < 0.74 && Math.abs(v - 0.5) < (0.74 - u) * 0.62;
    return inTri ? [248, 250, 252, 255] : null;
  });
  return img;
}

function themed(width, height, top, bottom, draw) {
  const img = canvas(width, height);
  fill(img, (x, y) => [...lerp(top, bottom, y / height), 255]);
  draw(img);
  return img;
}
function disc(img, cx, cy, rad, color) {
  for (let y = Math.floor(cy - rad); y <= cy + rad; y++)
    for (let x = Math.floor(cx - rad); x <= cx + rad; x++)
      if ((x - cx) ** 2 + (y - cy) ** 2 <= rad * rad) put(img, x, y, color);
}
function rect(img, x0, y0, w, h, color) {
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) put(img, x, y, color);
}
let seed = 7;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

const sprites = {
  sky: themed(1344, 560, [56, 189, 248], [186, 230, 253], (img) => {
    disc(img, 1120, 110, 60, [253, 224, 71, 255]);
    for (let i = 0; i < 9; i++) { const x = rand() * 1344, y = 60 + rand() * 300; for (let k = 0; k < 4; k++) disc(img, x + k * 34, y + (k % 2) * 10, 34, [255, 255, 255, 220]); }
  }),
  school: themed(1344, 560, [254, 243, 199], [253, 186, 116], (img) => {
    rect(img, 120, 80, 1100, 300, [22, 101, 52, 255]);
    rect(img, 110, 70, 1120, 12, [120, 53, 15, 255]);
    rect(img, 110, 378, 1120, 16, [120, 53, 15, 255]);
    rect(img, 0, 470, 1344, 90, [180, 83, 9, 255]);
  }),
  hallvora: themed(1344, 560, [49, 46, 129], [124, 58, 237], (img) => {
    for (let i = 0; i < 120; i++) disc(img, rand() * 1344, rand() * 380, 1 + rand() * 2, [255, 255, 255, 230]);
    for (let x = 0; x < 1344; x += 96) rect(img, x + 20, 300, 56, 260, [30, 27, 75, 255]);
  }),
  underwater: themed(1344, 560, [14, 165, 233], [12, 74, 110], (img) => {
    for (let i = 0; i < 60; i++) disc(img, rand() * 1344, rand() * 560, 3 + rand() * 8, [224, 242, 254, 120]);
    rect(img, 0, 500, 1344, 60, [250, 204, 21, 255]);
  }),
  "living-room": themed(672, 80, [120, 53, 15], [68, 32, 10], (img) => {
    for (let x = 0; x < 672; x += 48) rect(img, x, 0, 2, 80, [41, 20, 6, 255]);
  }),
};

function write(name, bytes) {
  const path = join(outDir, name);
  writeFileSync(path + ".tmp", bytes);
  renameSync(path + ".tmp", path);
}

// An icon file whose entries are PNG images, smallest first.
function ico(sizes) {
  const images = sizes.map((s) => png(icon(s)));
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach((data, i) => {
    const e = 6 + 16 * i;
    header[e] = sizes[i] >= 256 ? 0 : sizes[i];
    header[e + 1] = sizes[i] >= 256 ? 0 : sizes[i];
    header.writeUInt16LE(1, e + 4);
    header.writeUInt16LE(32, e + 6);
    header.writeUInt32LE(data.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...images]);
}

write("favicon.ico", ico([16, 24, 32, 48, 64, 256]));
write("apple-touch-icon.png", png(icon(180)));
for (const [name, img] of Object.entries(sprites)) write(`${name}.png`, png(img));
