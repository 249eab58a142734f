// The application icon: ui/icon.ico as the page and the window use it, and
// the icon-theme PNGs the desktop install copies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Width, height, bit depth and colour type of a PNG; null when it is not one.
function pngHeader(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 33 || !bytes.subarray(0, 8).equals(signature)) return null;
  if (bytes.toString('latin1', 12, 16) !== 'IHDR') return null;
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    depth: bytes[24],
    colourType: bytes[25],
  };
}

test('icon.ico holds six 8-bit RGBA PNG images, 16 to 256 px in ascending order', () => {
  const ico = readFileSync(path.join(root, 'ui/icon.ico'));
  assert.equal(ico.readUInt16LE(0), 0);
  assert.equal(ico.readUInt16LE(2), 1, 'icon type');
  const count = ico.readUInt16LE(4);
  assert.equal(count, 6);
  const sizes = [];
  let end = 6 + 16 * count;
  for (let i = 0; i < count; i++) {
    const e = 6 + 16 * i;
    const side = ico[e] || 256;
    assert.equal(ico[e + 1] || 256, side, 'square');
    assert.equal(ico.readUInt16LE(e + 4), 1, 'planes');
    assert.equal(ico.readUInt16LE(e + 6), 32, 'bits per pixel');
    const length = ico.readUInt32LE(e + 8);
    const offset = ico.readUInt32LE(e + 12);
    assert.equal(offset, end, 'images follow each other without gaps');
    assert.ok(offset + length <= ico.length, 'image inside the file');
    const png = pngHeader(ico.subarray(offset, offset + length));
    assert.deepEqual(png, { width: side, height: side, depth: 8, colourType: 6 });
    sizes.push(side);
    end = offset + length;
  }
  assert.equal(end, ico.length);
  assert.deepEqual(sizes, [16, 32, 48, 64, 128, 256]);
});

test('icon-theme PNGs exist at their sizes and are not blank', () => {
  for (const size of [16, 22, 24, 32, 48, 64, 128, 256, 512]) {
    const bytes = readFileSync(path.join(root, `packaging/icons/${size}.png`));
    assert.deepEqual(pngHeader(bytes), { width: size, height: size, depth: 8, colourType: 6 }, `${size}`);
    assert.ok(bytes.length > 200, `${size} px image has content`);
  }
});
