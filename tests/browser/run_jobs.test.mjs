// Running jobs from the page: Convert All to completion, then pause, resume and cancel with the
// overall progress of the run.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Session, closeBrowser, makeClip } from './harness.mjs';

after(closeBrowser);

const statusOf = (s, i) => s.page.locator('#file-list tr').nth(i).locator('.col-status .status-badge').innerText();

test('Convert All brings every row to Completed with its output file name', async () => {
  const s = await Session.open();
  try {
    const clips = ['first.mp4', 'second.mkv'].map((n) => makeClip(join(s.dirs.media, n), { seconds: 1 }));
    await s.addFilesByDialog(clips);
    await s.waitForRows(2);
    await s.page.click('#btn-convert-all');
    await s.waitFor(async () => (await statusOf(s, 0)) === 'Completed' && (await statusOf(s, 1)) === 'Completed',
      'both rows Completed', { timeoutMs: 120000, tickMs: 1000 });

    assert.equal(s.callsOf('start_all_jobs').length, 1);
    assert.equal(s.callsOf('update_job_settings').length, 2);
    const jobs = await s.jobs();
    for (const [i, job] of jobs.entries()) {
      assert.ok(existsSync(job.output_path), `output of ${job.file_name} exists`);
      const cell = s.page.locator('#file-list tr').nth(i).locator('.col-progress');
      assert.equal(await cell.innerText(), job.output_path.split('/').pop());
    }
    assert.equal(await s.text('#overall-status'), 'All 2 files converted successfully');
    assert.equal(await s.text('#overall-percent'), '100%');
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});

test('pause, resume and cancel act on the running job; the overall bar counts it alone and never goes back', async () => {
  const s = await Session.open();
  try {
    // Five minutes at this size: far longer than the clicks through the menu take, even on
    // a fast machine, so the job is still running when each command arrives.
    const clip = makeClip(join(s.dirs.media, 'long.mp4'), { size: '1280x720', seconds: 10, rate: 30, repeat: 30 });
    const idle = makeClip(join(s.dirs.media, 'idle.mp4'), { size: '64x48', seconds: 1 });
    await s.addFilesByDialog([clip, idle]);
    await s.waitForRows(2);
    await s.waitForRowState(1);
    // Only the long clip is started; the other stays out of the run. A text mark makes every
    // frame pass through the program's own frame work, so the run cannot end as a quick copy.
    await s.page.locator('#file-list tr').nth(1).locator('.col-check input').uncheck();
    await s.page.fill('#inp-text-watermark', 'Orvex');
    await s.page.click('#btn-start-convert');
    await s.waitFor(async () => (await statusOf(s, 0)) === 'Running', 'Running', { timeoutMs: 60000, tickMs: 1000 });

    const overall = async () => ({ text: await s.text('#overall-status'), percent: parseInt(await s.text('#overall-percent'), 10) || 0 });
    const seen = [];
    const watch = async () => { const o = await overall(); seen.push(o); return o; };
    await s.waitFor(async () => (await watch()).percent > 0, 'some overall progress', { tickMs: 1000 });
    assert.equal(seen.at(-1).text, 'Converting... 0/1 completed');

    await s.menu('convert', 'menu.convert.pause');
    await s.waitFor(async () => (await statusOf(s, 0)) === 'Paused', 'Paused', { tickMs: 1000 });
    assert.equal((await s.jobs())[0].status, 'Paused');
    assert.match(await s.page.locator('#file-list tr .col-progress').first().innerText(), /^Paused \d+%$/);
    assert.equal((await watch()).text, '0/1 completed');

    await s.menu('convert', 'menu.convert.resume');
    await s.waitFor(async () => (await statusOf(s, 0)) === 'Running', 'Running again', { tickMs: 1000 });
    for (let i = 0; i < 3; i++) {
      await s.tick(1000);
      await watch();
    }
    const percents = seen.map((o) => o.percent);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `the bar went back: ${percents.join(', ')}`);

    await s.menu('convert', 'menu.convert.cancel');
    await s.waitFor(async () => (await statusOf(s, 0)) === 'Cancelled', 'Cancelled', { timeoutMs: 30000, tickMs: 1000 });
    assert.equal(await s.page.locator('#file-list tr .col-progress').first().innerText(), 'Cancelled');

    const jobId = (await s.jobs())[0].job_id;
    assert.deepEqual(s.callsOf('start_jobs').map((c) => c.args), [{ jobIds: [jobId] }]);
    for (const cmd of ['pause_job', 'resume_job', 'cancel_job']) {
      assert.deepEqual(s.callsOf(cmd).map((c) => c.args), [{ jobId }], cmd);
    }
    assert.equal(await statusOf(s, 1), 'Pending');
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});
