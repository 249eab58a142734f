// The preview against the real backend on real timers: Last Frame shows the clip's last
// frame, and playback keeps up with a 30 fps clip (each step reads the next frame from the
// decoder the backend keeps running).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, closeBrowser, makeClip } from './harness.mjs';

let s;
before(async () => {
  s = await Session.open({ clock: false });
});
after(async () => {
  await s?.close();
  await closeBrowser();
});

const counter = () => s.text('#frame-info');
const control = (key) => s.page.locator(`#preview-controls [data-i18n-title="${key}"]`);

// Frames `first` to `last` of `clip` as the preview sends them: scaled by FFmpeg to
// `width` x `height`, RGBA, one buffer each.
function expectedFrames(clip, first, last, width, height) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', clip, '-vf',
    `select=between(n\\,${first}\\,${last}),scale=${width}:${height}`, '-fps_mode', 'passthrough',
    '-f', 'rawvideo', '-pix_fmt', 'rgba', 'pipe:1'], { maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  const size = width * height * 4;
  const frames = [];
  for (let at = 0; at + size <= run.stdout.length; at += size) frames.push(run.stdout.subarray(at, at + size));
  return frames;
}

// The mean difference per byte between the canvas's pixels and `want`.
function canvasDifference(want) {
  return s.page.evaluate((base64) => {
    const want = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const c = document.getElementById('preview-canvas');
    const got = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    if (got.length !== want.length) return Infinity;
    let sum = 0;
    for (let i = 0; i < got.length; i++) sum += Math.abs(got[i] - want[i]);
    return sum / got.length;
  }, Buffer.from(want).toString('base64'));
}

// Shows the job of row `index` in the preview (an import into an empty list selects it).
async function showRow(index, frames) {
  await s.waitForRows(index + 1);
  const row = s.page.locator('#file-list tr').nth(index);
  if (!/\bselected\b/.test(await row.getAttribute('class'))) await row.locator('td.col-size').click();
  await s.waitFor(async () => (await counter()) === `1 / ${frames}`, `the counter 1 / ${frames}`);
  await s.waitFor(() => s.page.evaluate(() => !app.previewLoading && app.lastPreviewFrame !== null), 'the first frame');
}

test('Last Frame on a 300-frame 1280x720 clip shows frame 300', async () => {
  const clip = makeClip(join(s.dirs.media, 'hd.mp4'), { size: '1280x720', seconds: 1, rate: 30, repeat: 10 });
  await s.addFilesByDialog([clip]);
  await showRow(0, 300);
  await control('preview.last').click();
  await s.waitFor(async () => (await counter()) === '300 / 300', 'the counter 300 / 300');
  await s.waitFor(() => s.page.evaluate(() => app.lastPreviewFrame?.frame === 299), 'frame 299 painted');
  const [frame299, frame300] = expectedFrames(clip, 298, 299, 960, 540);
  const last = await canvasDifference(frame300);
  const before = await canvasDifference(frame299);
  // The picture comes as a JPEG: near frame 300, and clearly nearer it than frame 299.
  assert.ok(last < 2 && last * 2 < before, `the canvas differs from frame 300 by ${last} per byte (from frame 299 by ${before})`);
});

test('two seconds of playback of a 30 fps clip advance at least 20 frames', async () => {
  const clip = makeClip(join(s.dirs.media, 'play.mp4'), { size: '160x120', seconds: 4, rate: 30 });
  await s.addFilesByDialog([clip]);
  await showRow(1, 120);
  // Note when each frame is shown.
  await s.page.evaluate(() => {
    window.__shown = [];
    const info = document.getElementById('frame-info');
    new MutationObserver(() => window.__shown.push(performance.now())).observe(info, { childList: true, characterData: true, subtree: true });
  });
  await s.page.click('#btn-play');
  // The most frames shown within any two seconds; a loaded machine gets several tries.
  const best = () => s.page.evaluate(() => {
    const t = window.__shown;
    let most = 0;
    for (let i = 0, j = 0; j < t.length; j++) {
      while (t[j] - t[i] > 2000) i++;
      most = Math.max(most, j - i);
    }
    return most;
  });
  await s.waitFor(async () => (await best()) >= 20, 'twenty frames within two seconds', { timeoutMs: 90000 });
  await s.page.click('#btn-play');
  await s.waitFor(async () => (await s.page.getAttribute('#btn-play', 'title')) === 'Play', 'the play face');
});
