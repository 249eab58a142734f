// Tools > Open Output Folder picks the folder the user means, and file dialogs open one at a
// time, against the real backend (its folder opener is a script that records what it gets).
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Session, closeBrowser, makeClip, makeHome } from './harness.mjs';

after(closeBrowser);

// A folder opener that writes its one argument to `record`.
function recordingOpener(dirs) {
  const record = join(dirs.root, 'opened.txt');
  const opener = join(dirs.root, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s' "$1" > '${record}.tmp' && mv '${record}.tmp' '${record}'\n`);
  chmodSync(opener, 0o755);
  return { record, env: { ORVEX_OPEN_COMMAND: opener } };
}

test('Open Output Folder: the selected job\'s folder, else the panel\'s, else the saved one', async () => {
  const dirs = makeHome();
  const { record, env } = recordingOpener(dirs);
  const s = await Session.open({ dirs, env });
  try {
    const openFolder = async () => {
      rmSync(record, { force: true });
      const before = s.callsOf('open_output_folder').length;
      await s.menu('tools', 'menu.tools.openOutputFolder');
      await s.waitFor(() => existsSync(record), 'the folder opener');
      return { args: s.callsOf('open_output_folder')[before].args, opened: decodeURI(readFileSync(record, 'utf8')) };
    };
    const saved = (await s.backend('get_settings')).output_dir;
    assert.deepEqual(await openFolder(), { args: {}, opened: `file://${saved}` });

    // A pending job has written nothing: the panel's folder is the one meant.
    const first = join(dirs.root, 'first choice');
    const second = join(dirs.root, 'second choice');
    mkdirSync(first);
    mkdirSync(second);
    await s.addFilesByDialog([makeClip(join(dirs.media, 'clip.mp4'), { size: '64x48', seconds: 1 })]);
    await s.waitForRowState(0, { selected: true });
    s.dialogAnswers.push(first);
    await s.page.click('#btn-select-output-dir');
    await s.waitFor(async () => (await s.text('#lbl-output-dir')) === 'first choice', 'the panel folder');
    assert.deepEqual(await openFolder(), { args: { folder: first }, opened: `file://${first}` });

    // Converted into the first folder, then another chosen: the job's own folder opens.
    await s.page.click('#btn-convert-all');
    const badge = s.page.locator('#file-list tr .col-status .status-badge');
    await s.waitFor(async () => (await badge.innerText()) === 'Completed', 'the conversion', { timeoutMs: 120000, tickMs: 1000 });
    s.dialogAnswers.push(second);
    await s.page.click('#btn-select-output-dir');
    await s.waitFor(async () => (await s.text('#lbl-output-dir')) === 'second choice', 'the second panel folder');
    const jobId = (await s.jobs())[0].job_id;
    assert.deepEqual(await openFolder(), { args: { jobId }, opened: `file://${first}` });
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});

test('a file dialog opens once: Add, Return on Add and the other dialogs wait until it is closed', async () => {
  const s = await Session.open();
  try {
    let close;
    s.dialogAnswers.push(new Promise((resolve) => { close = resolve; }));
    await s.page.click('#btn-add');
    await s.waitFor(() => s.dialogRequests.length === 1, 'the first dialog');

    await s.page.click('#btn-add');
    await s.page.focus('#btn-add');
    await s.page.keyboard.press('Enter');
    await s.menu('file', 'menu.file.addFolder');
    await s.page.click('#btn-select-output-dir');
    await s.page.evaluate(() => Promise.all([app.selectWatermark(), app.browseOutputDir(), app.browseFfmpeg()]));
    assert.equal(s.dialogRequests.length, 1, 'no second dialog while one is open');

    close(null);
    await s.waitFor(async () => !(await s.page.evaluate('fileDialogOpen')), 'the dialog to close');
    await s.page.evaluate(() => app.addFolder());
    assert.equal(s.dialogRequests.length, 2, 'a dialog opens again once the first has closed');
    assert.ok(s.dialogRequests[1].directory);
    assert.deepEqual(s.callsOf('add_files'), []);
    assert.deepEqual(s.consoleLines.filter((l) => /Failed to (add|select)/.test(l)), []);
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});
