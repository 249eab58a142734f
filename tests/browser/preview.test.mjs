// The preview panel on a Full HD clip: frame stepping, playback and a crop drawn on the
// scaled-down picture that lands in the crop fields in source pixels.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, closeBrowser, makeClip } from './harness.mjs';

const FRAMES = 12;
let s;
before(async () => {
  s = await Session.open();
  await s.addFilesByDialog([makeClip(join(s.dirs.media, 'full_hd.mp4'), { size: '1920x1080', seconds: 1.2, rate: 10 })]);
  await s.waitForRows(1);
  await s.waitFor(async () => (await s.text('#frame-info')) === `1 / ${FRAMES}`, `the counter 1 / ${FRAMES}`);
  await settled();
});
after(async () => {
  await s?.close();
  await closeBrowser();
});

const counter = () => s.text('#frame-info');

// A Full HD frame travels as a large reply: wait until the shown frame is painted and no
// load or seek is under way.
function settled() {
  return s.waitFor(() => s.page.evaluate(() => !app.previewLoading && app.lastPreviewFrame !== null
    && document.getElementById('preview-canvas').offsetParent !== null), 'the frame painted', { timeoutMs: 60000 });
}
const control = (key) => s.page.locator(`#preview-controls [data-i18n-title="${key}"]`);

async function expectCounter(text) {
  await s.waitFor(async () => (await counter()) === text, `the counter ${text}`, { timeoutMs: 60000 });
  await settled();
}

test('first, previous, next and last step through the frames', async () => {
  assert.ok(await s.page.locator('#preview-placeholder').isHidden());
  await control('preview.next').click();
  await expectCounter(`2 / ${FRAMES}`);
  await control('preview.next').click();
  await expectCounter(`3 / ${FRAMES}`);
  await control('preview.prev').click();
  await expectCounter(`2 / ${FRAMES}`);
  await control('preview.last').click();
  await expectCounter(`${FRAMES} / ${FRAMES}`);
  await control('preview.first').click();
  await expectCounter(`1 / ${FRAMES}`);
  // The canvas holds the reduced frame: at most 960 px on its longer side, source aspect kept.
  const size = await s.page.evaluate(() => {
    const c = document.getElementById('preview-canvas');
    return [c.width, c.height];
  });
  assert.ok(size[0] <= 960 && Math.abs(size[0] / size[1] - 16 / 9) < 0.01, `canvas ${size}`);
  // The test pattern is drawn, not a blank canvas: most sampled pixels are opaque and not black.
  const lit = await s.page.evaluate(() => {
    const c = document.getElementById('preview-canvas');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4 * 997) if (data[i + 3] === 255 && data[i] + data[i + 1] + data[i + 2] > 60) ++count;
    return count / Math.ceil(data.length / (4 * 997));
  });
  assert.ok(lit > 0.5, `only ${lit} of the sampled pixels show the picture`);
});

test('frames reach the canvas through the frame route', async () => {
  await control('preview.first').click();
  await expectCounter(`1 / ${FRAMES}`);
  assert.deepEqual(s.callsOf('get_preview_frame').at(-1).args, { rgbaUrl: true });
  const shown = await s.page.evaluate(() => {
    const f = app.lastPreviewFrame;
    return { raw: f.rgba_url, jpeg: f.jpeg_url, width: f.width, height: f.height, bitmap: f.bitmap instanceof ImageBitmap };
  });
  assert.ok(shown.bitmap && /^preview-frame\/\d+$/.test(shown.raw) && shown.jpeg === `${shown.raw}.jpg`,
    JSON.stringify(shown));
  const jpeg = await fetch(new URL(shown.jpeg, s.url));
  assert.equal(jpeg.status, 200);
  assert.equal(jpeg.headers.get('content-type'), 'image/jpeg');
  const response = await fetch(new URL(shown.raw, s.url));
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'application/octet-stream');
  const bytes = Buffer.from(await response.arrayBuffer());
  assert.equal(bytes.length, shown.width * shown.height * 4);
  // The canvas holds that picture (an opaque one, no crop overlay), as close as a JPEG is.
  const error = await s.page.evaluate((base64) => {
    const want = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const c = document.getElementById('preview-canvas');
    const got = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < got.length; i++) sum += Math.abs(got[i] - want[i]);
    return sum / got.length;
  }, bytes.toString('base64'));
  assert.ok(error < 3, `mean difference ${error}`);
  // A few pictures later that one is no longer kept; a number no picture had never was.
  for (let i = 2; i <= 5; i++) {
    await control('preview.next').click();
    await expectCounter(`${i} / ${FRAMES}`);
  }
  assert.equal((await fetch(new URL(shown.raw, s.url))).status, 404);
  assert.equal((await fetch(new URL('preview-frame/999999', s.url))).status, 404);
});

test('play advances on the page clock and pause stops it', async () => {
  await control('preview.first').click();
  await expectCounter(`1 / ${FRAMES}`);
  await s.page.click('#btn-play');
  await s.waitFor(async () => (await s.page.getAttribute('#btn-play', 'title')) === 'Pause', 'the pause face');
  await s.waitFor(async () => (await counter()) !== `1 / ${FRAMES}`, 'playback to advance', { tickMs: 100, timeoutMs: 60000 });
  await s.page.click('#btn-play');
  await s.waitFor(async () => (await s.page.getAttribute('#btn-play', 'title')) === 'Play', 'the play face');
  const stopped = await counter();
  await s.tick(1000);
  assert.equal(await counter(), stopped);
});

test('a crop dragged on the scaled preview is written in source pixels', async () => {
  await s.page.check('#chk-crop');
  const canvas = s.page.locator('#preview-canvas');
  await s.waitFor(async () => /\bcrop-mode\b/.test(await canvas.getAttribute('class') ?? ''), 'crop mode');
  const box = await canvas.boundingBox();
  // From a quarter to three quarters of the picture: half the source in each direction.
  await s.page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
  await s.page.mouse.down();
  await s.page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
  await s.page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75, { steps: 4 });
  await s.page.mouse.up();

  const read = async (id) => Number(await s.page.inputValue(id));
  const got = { x: await read('#inp-crop-x'), y: await read('#inp-crop-y'), w: await read('#inp-crop-w'), h: await read('#inp-crop-h') };
  const want = { x: 480, y: 270, w: 960, h: 540 };
  for (const k of Object.keys(want)) {
    assert.ok(Math.abs(got[k] - want[k]) <= 6, `crop ${k}: got ${got[k]}, want about ${want[k]} (${JSON.stringify(got)})`);
  }
  assert.ok(await s.page.locator('#crop-options').isVisible());
});
