// Adding media from a web address, against a loopback HTTP server.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, closeBrowser, makeClip, makeSwf, serveRoutes } from './harness.mjs';

let s;
let server;
before(async () => {
  s = await Session.open();
  const clip = readFileSync(makeClip(join(s.dirs.media, 'served.mp4')));
  const swf = readFileSync(makeSwf(join(s.dirs.media, 'served.swf')));
  server = await serveRoutes({
    '/media/clip.mp4': { body: clip, type: 'video/mp4' },
    '/media/download': { body: swf },
  });
});
after(async () => {
  await s?.close();
  await server?.stop();
  await closeBrowser();
});

// Types an address into the dialog (opened from the menu unless a refusal left it open) and
// presses Add.
async function submit(address) {
  if (!(await s.page.locator('#modal-url').isVisible())) {
    await s.menu('file', 'menu.file.addUrl');
    await s.waitFor(() => s.page.locator('#modal-url').isVisible(), 'the address dialog');
  }
  await s.page.fill('#inp-media-url', address);
  await s.page.click('#btn-url-import');
}

const status = () => s.text('#url-status');

test('a video address is downloaded, listed, checked and selected', async () => {
  await submit(`  ${server.base}/media/clip.mp4 `);
  await s.waitForRows(1, { tickMs: 500 });
  await s.waitFor(async () => !(await s.page.locator('#modal-url').isVisible()), 'the dialog to close');
  assert.deepEqual(s.callsOf('add_media_from_url').map((c) => c.args), [{ url: `${server.base}/media/clip.mp4` }]);
  await s.waitForRowState(0, { selected: true });
  assert.match(await s.text('#file-list tr .col-name'), /clip\.mp4$/);
});

test('refusals keep the dialog open with a message and the Add button usable', async () => {
  const calls = () => s.callsOf('add_media_from_url').length;
  const before = calls();

  await submit('');
  await s.waitFor(async () => (await status()) === 'Failed to add from URL', 'the empty-address message');
  await submit(`${server.base}/anim.SWF?x=1#y`);
  await s.waitFor(async () => (await status()) === 'This format is not available in Video Converter.', 'the format message');
  assert.equal(calls(), before, 'nothing sent for an empty or swf address');

  // The server answers 404: the backend's error text follows the prefix.
  await submit(`${server.base}/media/missing.mp4`);
  await s.waitFor(async () => (await status()).startsWith('Failed to add from URL: '), 'the backend error');
  assert.ok(await s.page.locator('#modal-url').isVisible());
  assert.ok(await s.page.locator('#btn-url-import').isEnabled());

  // An address without an extension whose download is an swf: imported, then removed again.
  const rows = await s.page.locator('#file-list tr').count();
  await submit(`${server.base}/media/download`);
  await s.waitFor(async () => (await status()) === 'This format is not available in Video Converter.', 'the swf refusal',
    { tickMs: 500 });
  assert.ok(await s.page.locator('#modal-url').isVisible());
  await s.waitFor(async () => (await s.jobs()).length === rows, 'the swf job removed from the backend');
  assert.deepEqual(s.pageErrors, []);
});
