// The Output Settings panel: each control and preset, worked in the page, gives the exact
// conversion settings that Start Convert sends to the backend.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, closeBrowser, makeClip } from './harness.mjs';

const DEFAULTS = {
  output_format: 'mp4',
  video_codec: null,
  width: null,
  height: null,
  fps: null,
  quality: 80,
  start_frame: null,
  end_frame: null,
  watermark: null,
  crop: null,
  alpha_channel: false,
  output_dir: null,
  background_color: null,
  export_audio_sidecar: false,
  text_watermark: null,
};

let s;
let jobId;
before(async () => {
  s = await Session.open();
  // Ten frames, so the typed frame range is cut to this job.
  await s.addFilesByDialog([makeClip(join(s.dirs.media, 'ten.mp4'), { seconds: 1, rate: 10 })]);
  await s.waitForRows(1);
  jobId = (await s.jobs())[0].job_id;
});
after(async () => {
  await s?.close();
  await closeBrowser();
});

// Sets a control's value the way a user's edit ends: input, then change.
function setValue(selector, value) {
  return s.page.evaluate(({ selector, value }) => {
    const el = document.querySelector(selector);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, { selector, value });
}

// Fresh page (the panel starts from its defaults), the job checked, `act`, Start Convert;
// gives the settings the page sent.
async function sentSettings(act) {
  await s.reload();
  await s.waitForRows(1, { tickMs: 1000 });
  await s.page.locator('#file-list tr .col-check input').check();
  await act();
  const before = s.callsOf('update_job_settings').length;
  await s.page.click('#btn-start-convert');
  await s.waitFor(() => s.callsOf('update_job_settings').length > before, 'update_job_settings');
  const call = s.callsOf('update_job_settings').at(-1);
  assert.equal(call.args.jobId, jobId);
  await s.waitFor(() => s.callsOf('start_jobs').length > 0, 'start_jobs');
  assert.deepEqual(s.callsOf('start_jobs').at(-1).args, { jobIds: [jobId] });
  return call.args.settings;
}

const CASES = [
  ['defaults', async () => {}, {}],
  ['format AVI with alpha', () => s.page.selectOption('#sel-format', 'avi_alpha'),
    { output_format: 'avi_alpha', alpha_channel: true }],
  ['listed resolution', () => s.page.selectOption('#sel-resolution', '1280x720'), { width: 1280, height: 720 }],
  ['custom width only', async () => {
    await s.page.selectOption('#sel-resolution', 'custom');
    await s.page.fill('#inp-width', '1000');
  }, { width: 1000, height: null }],
  ['custom width 0', async () => {
    await s.page.selectOption('#sel-resolution', 'custom');
    await s.page.fill('#inp-width', '0');
    await s.page.fill('#inp-height', '240');
  }, { width: null, height: 240 }],
  ['fps', () => s.page.selectOption('#sel-fps', '25'), { fps: 25 }],
  ['quality', () => setValue('#rng-quality', '55'), { quality: 55 }],
  ['frame range cut to the job', async () => {
    await s.page.fill('#inp-start-frame', '3');
    await s.page.fill('#inp-end-frame', '400');
  }, { start_frame: 2, end_frame: 10 }],
  ['frame range end only', () => s.page.fill('#inp-end-frame', '4'), { start_frame: null, end_frame: 4 }],
  ['export audio', () => s.page.check('#chk-export-audio-sidecar'), { export_audio_sidecar: true }],
  ['export audio cleared by an image format', async () => {
    await s.page.check('#chk-export-audio-sidecar');
    await s.page.selectOption('#sel-format', 'gif');
  }, { output_format: 'gif' }],
  ['background colour', async () => {
    await s.page.check('#chk-bg-color');
    await setValue('#inp-bg-color', '#12ab34');
  }, { background_color: '#12ab34' }],
  ['crop', async () => {
    await s.page.check('#chk-crop');
    await s.page.fill('#inp-crop-x', '10');
    await s.page.fill('#inp-crop-y', '20');
    await s.page.fill('#inp-crop-w', '30');
    await s.page.fill('#inp-crop-h', '');
  }, { crop: { x: 10, y: 20, width: 30, height: 1 } }],
  ['text mark', async () => {
    await s.page.fill('#inp-text-watermark', '  Hello  ');
    await s.page.selectOption('#sel-text-watermark-position', 'top_left');
    await setValue('#rng-text-watermark-size', '48');
  }, { text_watermark: { text: 'Hello', position: 'top_left', opacity: 0.9, font_size: 48, color: '#ff3333', outline_color: '#ffffff' } }],
  ['text mark of blanks only', () => s.page.fill('#inp-text-watermark', '   '), {}],
  ['image watermark', async () => {
    s.dialogAnswers.push('/srv/art/logo.png');
    await s.page.click('[data-i18n="settings.watermarkSelect"]');
    await s.waitFor(async () => (await s.text('#lbl-watermark')) === 'logo.png', 'the watermark label');
    await s.page.selectOption('#sel-watermark-position', 'center');
    await setValue('#rng-watermark-opacity', '40');
  }, { watermark: { image_path: '/srv/art/logo.png', position: 'center', opacity: 0.4, scale: 0.5 } }],
  ['output folder', async () => {
    s.dialogAnswers.push(join(s.dirs.home, 'Clips'));
    await s.page.click('.workspace-bottom [data-i18n="settings.browse"]');
    await s.waitFor(async () => (await s.text('#lbl-output-dir')) === 'Clips', 'the output folder label');
  }, () => ({ output_dir: join(s.dirs.home, 'Clips') })],
  ['preset iPhone', () => s.page.selectOption('#sel-preset', 'iphone'), { width: 1280, height: 720, fps: 30 }],
  ['preset iPod', () => s.page.selectOption('#sel-preset', 'ipod'), { width: 640, height: 360, fps: 30 }],
  ['preset PSP', () => s.page.selectOption('#sel-preset', 'psp'), { width: 480, height: 272, fps: 30 }],
  ['preset 3GP', () => s.page.selectOption('#sel-preset', '3gp'), { output_format: '3gp', width: 320, height: 240, fps: 15 }],
  ['preset MPEG DVD', () => s.page.selectOption('#sel-preset', 'mpeg_dvd'), { output_format: 'mpeg', width: 720, height: 480, fps: 30 }],
];

for (const [name, act, changes] of CASES) {
  test(`settings sent: ${name}`, async () => {
    const sent = await sentSettings(act);
    const expected = { ...DEFAULTS, ...(typeof changes === 'function' ? changes() : changes) };
    assert.deepEqual(sent, expected);
    assert.deepEqual(Object.keys(sent), Object.keys(DEFAULTS), 'key order');
  });
}

test('a preset keeps its name until format, size or fps change', async () => {
  await s.reload();
  await s.page.selectOption('#sel-preset', 'psp');
  assert.equal(await s.page.inputValue('#sel-preset'), 'psp');
  assert.equal(await s.page.inputValue('#sel-resolution'), 'custom');
  assert.ok(await s.page.locator('#custom-res').isVisible());
  assert.equal(await s.page.inputValue('#inp-width'), '480');
  await s.page.selectOption('#sel-fps', '25');
  assert.equal(await s.page.inputValue('#sel-preset'), 'custom');
  assert.equal(await s.page.inputValue('#inp-height'), '272');
});

test('values the backend would refuse are never sent', async () => {
  const sent = await sentSettings(async () => {
    await s.page.selectOption('#sel-resolution', 'custom');
    await s.page.fill('#inp-width', '-5');
    await s.page.fill('#inp-height', '-7');
    await s.page.check('#chk-crop');
    await s.page.fill('#inp-crop-x', '-3');
    await s.page.fill('#inp-crop-y', '-4');
  });
  for (const side of ['width', 'height']) assert.ok(sent[side] === null || sent[side] >= 1, `${side} ${sent[side]}`);
  assert.ok(sent.crop.x >= 0 && sent.crop.y >= 0, JSON.stringify(sent.crop));
  assert.deepEqual(s.pageErrors, []);
});
