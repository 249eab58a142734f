// Settings dialog, theme and language (both kept across a reload), screenshots of the main
// window in both themes and languages, and the layout at the smallest window size.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { closeBrowser, withSession, makeClip, readSettingsFile } from './harness.mjs';

after(closeBrowser);


async function openSettingsDialog(s) {
  await s.menu('settings', 'menu.settings.preferences');
  await s.waitFor(() => s.page.locator('#modal-settings').isVisible(), 'the settings dialog');
}

const saveButton = '#modal-settings [data-i18n="prefs.save"]';

test('settings dialog save rewrites the settings file', () => withSession(async (s) => {
  await openSettingsDialog(s);
  const out = join(s.dirs.home, 'Rendered');
  s.dialogAnswers.push(out);
  await s.page.click('#modal-settings .input-group:has(#set-output-dir) [data-i18n="settings.browse"]');
  await s.waitFor(async () => (await s.page.inputValue('#set-output-dir')) === out, 'the chosen output folder');
  await s.page.selectOption('#set-default-format', 'mkv');
  await s.page.evaluate(() => {
    const el = document.getElementById('set-default-quality');
    el.value = '61';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await s.page.selectOption('#set-max-concurrent', '2');
  await s.page.fill('#set-ffmpeg-path', '/usr/bin/ffmpeg');

  // The FFmpeg browse dialog offers no Windows program filter here.
  await s.page.click('#modal-settings .input-group:has(#set-ffmpeg-path) [data-i18n="settings.browse"]');
  await s.waitFor(() => s.dialogRequests.length === 2, 'the FFmpeg browse dialog');
  assert.doesNotMatch(JSON.stringify(s.dialogRequests[1]), /exe/i);

  await s.page.click(saveButton);
  await s.waitFor(async () => !(await s.page.locator('#modal-settings').isVisible()), 'the dialog to close');
  const file = readSettingsFile(s.dirs);
  assert.equal(file.output_dir, out);
  assert.equal(file.default_format, 'mkv');
  assert.equal(file.default_quality, 61);
  assert.equal(file.max_concurrent_jobs, 2);
  assert.equal(file.ffmpeg_path, '/usr/bin/ffmpeg');
  assert.equal(s.callsOf('save_settings').length, 1);
}));

test('a stored format and job count the lists lack are shown and saved unchanged', () => withSession(async (s) => {
  await openSettingsDialog(s);
  await s.page.click(saveButton);
  await s.waitFor(() => s.callsOf('save_settings').length === 1, 'save_settings');
  await s.waitFor(async () => !(await s.page.locator('#modal-settings').isVisible()), 'the dialog to close');
  const file = readSettingsFile(s.dirs);
  assert.equal(file.default_format, 'webm');
  assert.equal(file.max_concurrent_jobs, 5);
}, {
  settings: (dirs) => ({
    output_dir: join(dirs.videos, 'Out'), default_format: 'webm', default_quality: 80, max_concurrent_jobs: 5,
    ffmpeg_path: null, recent_files: [], last_import_dir: null,
  }),
}));

test('theme and language switch and survive a reload', () => withSession(async (s) => {
  const isLight = () => s.page.evaluate(() => document.body.classList.contains('light-theme'));
  assert.equal(await isLight(), true);
  await s.menu('settings', 'menu.settings.themeDark', 'menu.settings.theme');
  assert.equal(await isLight(), false);
  assert.match(await s.page.getAttribute('.theme-option[data-theme="dark"]', 'class'), /\bchecked\b/);

  await s.menu('help', 'menu.help.langZh', 'menu.help.language');
  const zhReady = await s.page.evaluate('I18N_STRINGS.zh["overall.ready"]');
  assert.notEqual(zhReady, 'Ready');
  await s.waitFor(async () => (await s.text('#overall-status')) === zhReady, 'the Chinese status text');

  await s.reload();
  assert.equal(await isLight(), false);
  await s.waitFor(async () => (await s.text('#overall-status')) === zhReady, 'Chinese after the reload');
  assert.match(await s.page.getAttribute('.lang-option[data-lang="zh"]', 'class'), /\bchecked\b/);

  await s.menu('settings', 'menu.settings.themeLight', 'menu.settings.theme');
  await s.menu('help', 'menu.help.langEn', 'menu.help.language');
  await s.reload();
  assert.equal(await isLight(), true);
  await s.waitFor(async () => (await s.text('#overall-status')) === 'Ready', 'English after the reload');
}));

test('screenshots of the main window in both themes and languages', () => withSession(async (s) => {
  const clips = ['intro.mp4', 'scene <2>.mkv'].map((n) => makeClip(join(s.dirs.media, n)));
  await s.addFilesByDialog(clips);
  await s.waitForRows(2);
  await s.waitFor(() => s.page.evaluate(() => !app.previewLoading && app.lastPreviewFrame !== null), 'the preview frame');
  for (const lang of ['en', 'zh']) {
    for (const theme of ['light', 'dark']) {
      await s.page.evaluate(({ lang, theme }) => { app.setLanguage(lang); app.setTheme(theme); }, { lang, theme });
      const path = await s.screenshot(`main-${theme}-${lang}.png`);
      assert.ok(path.endsWith('.png'));
    }
  }
}));

// Boxes of the main regions and of every visible control, for the layout checks.
function layoutReport() {
  const box = (el) => el.getBoundingClientRect();
  const regions = ['.menu-bar', '.toolbar', '#panel-files, .panel-files', '.panel-preview', '.workspace-bottom',
    '#overall-progress-bar'].map((sel) => {
    const el = document.querySelector(sel);
    if (!el) return { sel, missing: true };
    const r = box(el);
    return { sel, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });
  const cut = [];
  for (const el of document.querySelectorAll('.tool-btn, .menu-item, .panel-header, .action-btn, .preview-controls button')) {
    if (el.offsetParent === null) continue;
    const r = box(el);
    if (el.scrollWidth > el.clientWidth + 1 || r.right > innerWidth + 0.5 || r.left < -0.5) {
      cut.push(el.id || el.className || el.tagName);
    }
  }
  return { regions, cut, scrollWidth: document.documentElement.scrollWidth, innerWidth, innerHeight };
}

test('at 1000 x 650 nothing overlaps or is cut', () => withSession(async (s) => {
  await s.addFilesByDialog([makeClip(join(s.dirs.media, 'small.mp4'))]);
  await s.waitForRows(1);
  for (const lang of ['en', 'zh']) {
    await s.page.evaluate((lang) => app.setLanguage(lang), lang);
    const report = await s.page.evaluate(layoutReport);
    assert.ok(report.scrollWidth <= report.innerWidth, `page wider than the window (${lang})`);
    assert.deepEqual(report.cut, [], `controls cut (${lang})`);
    const byName = Object.fromEntries(report.regions.map((r) => [r.sel, r]));
    for (const r of report.regions) {
      assert.ok(!r.missing, `${r.sel} missing`);
      assert.ok(r.left >= -0.5 && r.right <= report.innerWidth + 0.5 && r.bottom <= report.innerHeight + 0.5,
        `${r.sel} outside the window (${lang}): ${JSON.stringify(r)}`);
    }
    const stack = ['.menu-bar', '.toolbar', '.panel-preview', '.workspace-bottom', '#overall-progress-bar'];
    for (let i = 1; i < stack.length; ++i) {
      assert.ok(byName[stack[i]].top >= byName[stack[i - 1]].bottom - 0.5,
        `${stack[i]} overlaps ${stack[i - 1]} (${lang})`);
    }
    const files = byName['#panel-files, .panel-files'];
    assert.ok(files.right <= byName['.panel-preview'].left + 0.5, `file list overlaps the preview (${lang})`);
  }
  await s.screenshot('main-1000x650.png');
}, { viewport: { width: 1000, height: 650 } }));
