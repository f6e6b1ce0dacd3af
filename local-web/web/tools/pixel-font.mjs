// Builds the app's pixel font: printable ASCII drawn on a 5 by 7 grid, every
// lit pixel one square, written as a TrueType file.
// Usage: node pixel-font.mjs OUT.ttf
import { writeFileSync, renameSync } from "node:fs";

// Columns left to right, bit 0 the top row; characters 0x20 to 0x7e.
const columns = `
00000000 00005f00 00070007 147f147f 242a7f2a 23130864 36495522 00050300 001c2241 0041221c 082a1c2a 08083e08
00503000 08080808 00606000 20100804 3e514945 00427f40 42615149 21414541 1814127f 27454545 3c4a4949 01710905
36494949 06494929 00363600 00563600 08142241 14141414 41221408 02015109 3249793e 7e111111 7f494949 3e414141
7f414122 7f494949 7f090901 3e414151 7f080808 00417f41 2040413f 7f081422 7f404040 7f020402 7f040810 3e414141
7f090909 3e415121 7f091929 46494949 01017f01 3f404040 1f204020 7f201820 63140814 03047804 61514945 00007f41
02040810 41417f00 04020102 40404040 00010204 20545454 7f484444 38444444 38444448 38545454 087e0901 08145454
7f080404 00447d40 2040443d 007f1028 00417f40 7c041804 7c080404 38444444 7c141414 08141418 7c080404 48545454
043f4440 3c404020 1c204020 3c403040 44281028 0c505050 44645454 00083641 00007f00 00413608 02010204`;
const fifth = `00 00 00 14 12 62 50 00 00 00 08 08 00 08 00 02 3e 00 46 31 10 39 30 03 36 1e 00 00 41 14 00 06 3e 7e 36 22
1c 41 01 32 7f 00 01 41 40 7f 7f 3e 06 5e 46 31 01 3f 1f 7f 63 03 43 41 20 00 04 40 00 78 38 20 7f 18 02 3c 78 00 00
44 00 78 78 38 08 7c 08 20 20 7c 1c 3c 44 3c 44 00 00 00 02`.trim().split(/\s+/);

const glyphBits = columns.trim().split(/\s+/).map((word, i) => {
  const cols = [0, 2, 4, 6].map((k) => parseInt(word.slice(k, k + 2), 16));
  cols.push(parseInt(fifth[i], 16));
  return cols;
});

const unitsPerEm = 1024;
const px = 128;
const advance = 6 * px;
const ascent = 7 * px;
const descent = 2 * px;

function glyphFor(cols) {
  if (!cols) return { data: Buffer.alloc(0), xMin: 0, yMin: 0, xMax: 0, yMax: 0, points: 0, contours: 0 };
  const squares = [];
  cols.forEach((bits, x) => {
    for (let row = 0; row < 8; row++) if (bits & (1 << row)) squares.push([x, row]);
  });
  if (squares.length === 0) return { data: Buffer.alloc(0), xMin: 0, yMin: 0, xMax: 0, yMax: 0, points: 0, contours: 0 };
  const pts = [];
  for (const [x, row] of squares) {
    const x0 = x * px, x1 = x0 + px;
    const y1 = (7 - row) * px, y0 = y1 - px;
    // Clockwise: outer contours of TrueType glyphs go that way.
    pts.push([x0, y0], [x0, y1], [x1, y1], [x1, y0]);
  }
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  const box = { xMin: Math.min(...xs), yMin: Math.min(...ys), xMax: Math.max(...xs), yMax: Math.max(...ys) };
  const n = squares.length;
  const head = Buffer.alloc(10 + 2 * n + 2);
  head.writeInt16BE(n, 0);
  head.writeInt16BE(box.xMin, 2);
  head.writeInt16BE(box.yMin, 4);
  head.writeInt16BE(box.xMax, 6);
  head.writeInt16BE(box.yMax, 8);
  for (let i = 0; i < n; i++) head.writeUInt16BE(i * 4 + 3, 10 + 2 * i);
  head.writeUInt16BE(0, 10 + 2 * n);
  const flags = Buffer.alloc(pts.length, 0x01);
  const coords = Buffer.alloc(pts.length * 4);
  let px0 = 0, py0 = 0;
  pts.forEach(([x], i) => { coords.writeInt16BE(x - px0, i * 2); px0 = x; });
  pts.forEach(([, y], i) => { coords.writeInt16BE(y - py0, pts.length * 2 + i * 2); py0 = y; });
  let data = Buffer.concat([head, flags, coords]);
  if (data.length % 2) data = Buffer.concat([data, Buffer.alloc(1)]);
  return { data, ...box, points: pts.length, contours: n };
}

// Glyph 0 is the missing-glyph box, then one glyph per character.
const notdef = glyphFor([0x7f, 0x41, 0x41, 0x41, 0x7f]);
const glyphs = [notdef, ...glyphBits.map(glyphFor)];
const numGlyphs = glyphs.length;

const u16 = (v) => { const b = Buffer.alloc(2); b.writeUInt16BE(v); return b; };
const i16 = (v) => { const b = Buffer.alloc(2); b.writeInt16BE(v); return b; };
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v >>> 0); return b; };

const glyf = Buffer.concat(glyphs.map((g) => g.data));
const offsets = [0];
for (const g of glyphs) offsets.push(offsets[offsets.length - 1] + g.data.length);
const loca = Buffer.concat(offsets.map(u32));

const all = glyphs.filter((g) => g.contours > 0);
const xMin = Math.min(...all.map((g) => g.xMin)), yMin = Math.min(...all.map((g) => g.yMin));
const xMax = Math.max(...all.map((g) => g.xMax)), yMax = Math.max(...all.map((g) => g.yMax));

const head = Buffer.concat([
  u32(0x00010000), u32(0x00010000), u32(0), u32(0x5f0f3cf5), u16(0x000b), u16(unitsPerEm),
  u32(0), u32(0), u32(0), u32(0), i16(xMin), i16(yMin), i16(xMax), i16(yMax),
  u16(0), u16(8), i16(2), i16(1), i16(0),
]);
const hhea = Buffer.concat([
  u32(0x00010000), i16(ascent), i16(-descent), i16(0), u16(advance), i16(0), i16(0), i16(xMax), i16(1), i16(0), i16(0),
  i16(0), i16(0), i16(0), i16(0), i16(0), u16(numGlyphs),
]);
const maxPoints = Math.max(...glyphs.map((g) => g.points));
const maxContours = Math.max(...glyphs.map((g) => g.contours));
const maxp = Buffer.concat([
  u32(0x00010000), u16(numGlyphs), u16(maxPoints), u16(maxContours), u16(0), u16(0), u16(2), u16(0), u16(0), u16(0),
  u16(0), u16(0), u16(0), u16(0), u16(0),
]);
const hmtx = Buffer.concat(glyphs.flatMap((g) => [u16(advance), i16(g.xMin)]));
const os2 = Buffer.concat([
  u16(4), i16(advance), u16(400), u16(5), u16(0), i16(px * 5), i16(px * 5), i16(0), i16(px * 2), i16(px * 5), i16(px * 5),
  i16(0), i16(px * 4), i16(px), i16(px * 3), i16(0), Buffer.alloc(10), u32(1), u32(0), u32(0), u32(0),
  Buffer.from("VELV", "ascii"), u16(0x0040), u16(0x20), u16(0x7e), i16(ascent), i16(-descent), i16(0),
  u16(ascent), u16(descent), u32(1), u32(0), i16(px * 5), i16(px * 7), u16(0), u16(0x20), u16(0),
]);
// cmap format 4: one segment for 0x20..0x7e, then the closing segment.
const sub = Buffer.concat([
  u16(4), u16(32), u16(0), u16(4), u16(4), u16(1), u16(0),
  u16(0x7e), u16(0xffff), u16(0), u16(0x20), u16(0xffff), i16(1 - 0x20), i16(1), u16(0), u16(0),
]);
const cmap = Buffer.concat([u16(0), u16(1), u16(3), u16(1), u32(12), sub]);
const names = [[1, "Velvary Pixel"], [2, "Regular"], [4, "Velvary Pixel"], [6, "VelvaryPixel-Regular"]];
const strings = names.map(([, s]) => Buffer.from(s, "utf16le").swap16());
let offset = 0;
const records = names.map(([id], i) => { const r = Buffer.concat([u16(3), u16(1), u16(0x409), u16(id), u16(strings[i].length), u16(offset)]); offset += strings[i].length; return r; });
const name = Buffer.concat([u16(0), u16(names.length), u16(6 + 12 * names.length), ...records, ...strings]);
const post = Buffer.concat([u32(0x00030000), u32(0), i16(-px), i16(px), u32(1), u32(0), u32(0), u32(0), u32(0)]);

const tables = { "OS/2": os2, cmap, glyf, head, hhea, hmtx, loca, maxp, name, post };
const tags = Object.keys(tables).sort();
const checksum = (buf) => { let sum = 0; const p = Buffer.concat([buf, Buffer.alloc((4 - (buf.length % 4)) % 4)]); for (let i = 0; i < p.length; i += 4) sum = (sum + p.readUInt32BE(i)) >>> 0; return sum; };
const count = tags.length;
let search = 1, selector = 0;
while (search * 2 <= count) { search *= 2; selector++; }
const dir = [u32(0x00010000), u16(count), u16(search * 16), u16(selector), u16(count * 16 - search * 16)];
let at = 12 + 16 * count;
const bodies = [];
for (const tag of tags) {
  const t = tables[tag];
  dir.push(Buffer.from(tag, "ascii"), u32(checksum(t)), u32(at), u32(t.length));
  const padded = Buffer.concat([t, Buffer.alloc((4 - (t.length % 4)) % 4)]);
  bodies.push(padded);
  at += padded.length;
}
const font = Buffer.concat([...dir, ...bodies]);
const headAt = 12 + 16 * count + bodies.slice(0, tags.indexOf("head")).reduce((n, b) => n + b.length, 0);
font.writeUInt32BE((0xb1b0afba - checksum(font)) >>> 0, headAt + 8);
const out = process.argv[2];
writeFileSync(out + ".tmp", font);
renameSync(out + ".tmp", out);
