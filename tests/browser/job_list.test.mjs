// Job list flows: start-up, adding media (dialog, folder, drop), removal, clearing and
// the literal display of names from the backend.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { closeBrowser, withSession, makeClip, makeSwf } from './harness.mjs';

after(closeBrowser);


test('opens empty and ready', () => withSession(async (s) => {
  assert.equal(await s.text('#file-count'), '0 files');
  assert.equal(await s.text('#overall-status'), 'Ready');
  assert.equal(await s.text('#overall-percent'), '');
  assert.ok(await s.page.locator('#empty-state').isVisible());
  assert.equal(await s.page.locator('#file-list tr').count(), 0);
  assert.deepEqual(s.callsOf('get_settings').map((c) => c.args), [{}]);
}));

test('add files through the dialog keeps the video only, checked, selected and previewed', () => withSession(async (s) => {
  const swf = makeSwf(join(s.dirs.media, 'movie.swf'));
  const clip = makeClip(join(s.dirs.media, 'clip.mp4'), { seconds: 1, rate: 10 });
  await s.addFilesByDialog([swf, clip]);
  await s.waitForRows(1);

  const [request] = s.dialogRequests;
  assert.equal(request.multiple, true);
  assert.deepEqual(request.filters, [{ name: 'Media Files', extensions: ['flv', 'avi', 'mp4', 'm4v', 'webm', 'mkv', 'mov', 'wmv'] }]);
  assert.deepEqual(s.callsOf('add_files').map((c) => c.args), [{ paths: [clip] }]);

  await s.waitForRowState(0, { selected: true });
  assert.equal(await s.text('#file-list tr .col-name'), 'clip.mp4');
  assert.equal(await s.text('#file-count'), '1 file');
  await s.waitFor(async () => (await s.text('#frame-info')) === '1 / 10', 'the preview counter 1 / 10');

  // A choice of one swf alone sends nothing.
  await s.addFilesByDialog([swf]);
  await s.waitFor(() => s.dialogRequests.length === 2, 'the second dialog');
  await s.tick(1000);
  assert.equal(s.callsOf('add_files').length, 1);
}));

test('add folder lists only its videos', () => withSession(async (s) => {
  const folder = join(s.dirs.media, 'folder');
  mkdirSync(folder);
  makeSwf(join(folder, 'anim.swf'));
  makeClip(join(folder, 'take.avi'));
  s.dialogAnswers.push(folder);
  await s.menu('file', 'menu.file.addFolder');
  await s.waitFor(() => s.callsOf('add_folder').length === 1, 'add_folder');
  assert.equal(s.dialogRequests[0].directory, true);
  assert.deepEqual(s.callsOf('add_folder')[0].args, { path: folder });
  // The swf job the scan brings in is removed again by the page.
  await s.waitFor(async () => {
    const jobs = await s.jobs();
    return jobs.length === 1 && jobs[0].file_name === 'take.avi';
  }, 'only the avi job in the backend', { tickMs: 1000 });
  await s.waitForRows(1, { tickMs: 1000 });
  assert.equal(await s.page.locator('#file-list tr .col-name').innerText(), 'take.avi');
  await s.waitForRowState(0);
}));

test('drag and drop highlights and adds the dropped videos only', () => withSession(async (s) => {
  const a = makeClip(join(s.dirs.media, 'a.mp4'));
  const b = makeClip(join(s.dirs.media, 'b.mkv'));
  const note = join(s.dirs.media, 'notes.txt');
  writeFileSync(note, 'hello');
  await s.waitFor(() => s.page.evaluate(() => (window.__orvexTest.listeners.get('drag-drop')?.size ?? 0) > 0),
    'the page listening to drops');

  await s.fire('drag-enter', [a]);
  assert.match(await s.page.locator('#file-list-container').getAttribute('class'), /\bdrag-over\b/);
  await s.fire('drag-leave');
  assert.doesNotMatch(await s.page.locator('#file-list-container').getAttribute('class'), /\bdrag-over\b/);

  await s.fire('drag-drop', [note]);
  await s.tick(1000);
  assert.equal(s.callsOf('add_files').length, 0, 'a text file is not sent');

  await s.fire('drag-enter', [a, b]);
  await s.fire('drag-drop', [a, b, note]);
  await s.waitForRows(2);
  assert.doesNotMatch(await s.page.locator('#file-list-container').getAttribute('class'), /\bdrag-over\b/);
  assert.deepEqual(s.callsOf('add_files').map((c) => c.args), [{ paths: [a, b] }]);
  await s.waitForRowState(0, { selected: true });
  await s.waitForRowState(1);
  assert.equal(await s.page.locator('#file-list tr').nth(0).locator('.col-name').innerText(), 'a.mp4');
}));

test('remove selected and clear all', () => withSession(async (s) => {
  const clips = ['one.mp4', 'two.mp4', 'three.mp4'].map((n) => makeClip(join(s.dirs.media, n)));
  await s.addFilesByDialog(clips);
  await s.waitForRows(3);

  // Untick everything, then select the second row alone: Remove acts on the selected job.
  // The import ends by ticking the new jobs; a click before then would race that tick.
  await s.waitFor(async () => s.page.locator('#check-all').isChecked(), 'the added jobs ticked');
  await s.page.locator('#check-all').check();
  await s.page.locator('#check-all').uncheck();
  await s.page.locator('#file-list tr').nth(1).locator('.col-name').click();
  await s.menu('file', 'menu.file.removeSelected');
  await s.waitForRows(2);
  const names = await s.page.locator('#file-list tr .col-name').allInnerTexts();
  assert.deepEqual(names, ['one.mp4', 'three.mp4']);
  assert.equal((await s.jobs()).length, 2);
  // The first remaining job becomes the selected one.
  await s.waitFor(async () => /\bselected\b/.test(await s.page.locator('#file-list tr').first().getAttribute('class')),
    'the first row selected');

  await s.menu('file', 'menu.file.clearAll');
  await s.waitForRows(0);
  assert.equal(await s.text('#file-count'), '0 files');
  assert.deepEqual(await s.jobs(), []);
  assert.ok(await s.page.locator('#preview-controls').isHidden());
}));

test('a file name with markup shows literally', () => withSession(async (s) => {
  const name = `<img src=x onerror="window.__pwned=1">&'q'.mp4`;
  const clip = makeClip(join(s.dirs.media, name));
  await s.addFilesByDialog([clip]);
  await s.waitForRows(1);
  const cell = s.page.locator('#file-list tr .col-name');
  assert.equal(await cell.innerText(), name);
  assert.equal(await cell.getAttribute('title'), name);
  assert.equal(await s.page.locator('#file-list img').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  await s.tick(2000);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
}));
