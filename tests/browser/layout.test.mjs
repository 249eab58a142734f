// Layout and styles of the page in headless Chromium: both themes and both
// languages at the default and the minimum window size, the responsive rule,
// row colours, menus and dialogs. The page is served from ui/ with a canned
// backend (a job in every status), so every badge and state is on screen.
// Screenshots go to $ORVEX_SCREENSHOT_DIR (the build folder under ctest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, mkdirSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
const shotDir = process.env.ORVEX_SCREENSHOT_DIR || path.join(os.tmpdir(), 'orvex-screenshots');
const chromiumPath = process.env.ORVEX_CHROMIUM || '/usr/bin/chromium';

let chromium = null;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  chromium = null;
}
const skip = !chromium ? 'playwright-core is not installed (npm ci in tests/browser)'
  : !existsSync(chromiumPath) ? `no Chromium at ${chromiumPath}` : false;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.ico': 'image/x-icon' };
let server;
let origin;
let browser;

before(async () => {
  if (skip) return;
  mkdirSync(shotDir, { recursive: true });
  server = createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname) || 'index.html';
    const file = path.join(uiDir, name);
    if (!existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// The canned backend, installed before the page's scripts run.
function cannedBackend({ theme, locale, jobs }) {
  // Storage is seeded on the first load only, so a reload sees what the page stored.
  if (window.name !== 'reloaded') {
    localStorage.clear();
    if (theme) localStorage.setItem('theme', theme);
    if (locale) localStorage.setItem('locale', locale);
  }
  const job = (i, name, status, progress, extra) => Object.assign({
    job_id: `0000000${i}-aaaa-bbbb-cccc-dddddddddddd`, file_name: name, file_size: 1572864 * (i + 1),
    width: 1920, height: 1080, fps: 29.97, status, progress, total_frames: 250 + i, output_path: null,
    error: null, compat_score: 100, is_convertible: true, content_type: 'MP4', compat_summary: 'Compatible',
  }, extra);
  const list = !jobs ? [] : [
    job(0, 'a holiday clip from the beach in the summer, final cut.mp4', 'Running', 45),
    job(1, 'intro.mov', 'Completed', 100, { output_path: '/home/user/Videos/out/intro.mp4' }),
    job(2, 'broken.avi', 'Failed', 12, { error: 'decoder failed', is_convertible: false, compat_score: 10 }),
    job(3, 'paused.mkv', 'Paused', 30, { compat_score: 50 }),
    job(4, 'waiting.webm', 'Pending', 0),
    job(5, 'stopped.flv', 'Cancelled', 5),
  ];
  const w = 192;
  const h = 108;
  const rgba = new Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      rgba[o] = (x * 255 / w) | 0;
      rgba[o + 1] = (y * 255 / h) | 0;
      rgba[o + 2] = 150;
      rgba[o + 3] = 255;
    }
  }
  const replies = {
    get_settings: {
      output_dir: '/home/user/Videos/Orvex Video Converter', default_format: 'mp4', default_quality: 80,
      max_concurrent_jobs: 2, ffmpeg_path: null, recent_files: [], last_import_dir: null,
    },
    get_output_formats: [],
    get_jobs: list,
    get_swf_import_dir: '/home/user',
    get_job_detail: { swf_info: { file_path: '/home/user/clip.mp4' } },
    load_preview: { total_frames: 250, fps: 25, width: w, height: h },
    get_preview_frame: { frame: 0, width: w, height: h, rgba },
    check_app_update_cmd: {
      currentVersion: '1.0.0', latestVersion: '1.1.0', updateAvailable: true, downloadUrl: 'https://updates.invalid/x',
    },
  };
  window.__ORVEX__ = {
    invoke: async (cmd) => (cmd in replies ? structuredClone(replies[cmd]) : null),
    dialog: { open: async () => '/home/user/Pictures/a rather long watermark image name.png' },
    event: { listen: async () => () => {} },
  };
}

// Waits until the page has laid out and painted what the last change did (two frames).
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Waits until the computed background of job row `n` is `want` (60 s at most), and says
// what it is then.
async function rowBackground(page, n, want) {
  await page.waitForFunction(([i, w]) =>
    getComputedStyle(document.querySelector(`#file-list tr:nth-child(${i})`)).backgroundColor === w, [n, want],
  { timeout: 60000 }).catch(() => {});
  return page.evaluate((i) => getComputedStyle(document.querySelector(`#file-list tr:nth-child(${i})`)).backgroundColor, n);
}

async function openPage({ width, height, theme, locale, jobs = true }) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(cannedBackend, { theme, locale, jobs });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/index.html`);
  // Colours and sizes are read at once after hovers and clicks: no transition may be half-way.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  if (jobs) await page.waitForSelector('#file-list tr');
  await page.waitForFunction(() => window.app && window.app.settings);
  if (jobs) {
    // On a busy machine the first click can land before the row's handlers are bound: click
    // again until the preview shows (a minute at most).
    for (let tries = 1; ; ++tries) {
      await page.click('#file-list tr:nth-child(1) td.col-size');
      try {
        await page.waitForSelector('#preview-stage:visible', { timeout: 5000 });
        break;
      } catch (e) {
        if (tries >= 12) throw e;
      }
    }
  }
  return { page, context, errors };
}

// Everything shown must lie inside the window and inside the boxes that clip
// it; texts must fit their element unless it ends them with an ellipsis; no
// two shown controls or texts may cover each other. Scrolling boxes (the job
// list, a scrolled settings form) are judged by their scroll area instead.
function layoutFaults(scope) {
  const faults = [];
  const rootEl = scope ? document.querySelector(scope) : document.body;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const root = document.scrollingElement;
  if (root.scrollWidth > vw || root.scrollHeight > vh) faults.push(`page scrolls: ${root.scrollWidth}x${root.scrollHeight}`);

  const shown = (el) => {
    if (el.closest('.dropdown, [style*="display: none"], [style*="display:none"]')) {
      const s = getComputedStyle(el);
      if (s.display === 'none' || el.getClientRects().length === 0) return false;
    }
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') return false;
    }
    return true;
  };
  const name = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}` +
    (el.textContent.trim() ? ` "${el.textContent.trim().slice(0, 24)}"` : '');
  const scrolls = (s) => /(auto|scroll)/.test(s.overflowX + s.overflowY);

  const leaves = [...rootEl.querySelectorAll('*')].filter((el) => {
    if (['SCRIPT', 'OPTION', 'svg', 'BR', 'HR'].includes(el.tagName) || el.closest('svg')) return false;
    const control = ['INPUT', 'SELECT', 'BUTTON', 'CANVAS'].includes(el.tagName);
    const text = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    return (control || text) && shown(el);
  });

  const boxes = [];
  for (const el of leaves) {
    const r = el.getBoundingClientRect();
    // `clip`: the boxes that cut what spills out; `view`: that and the
    // scrolling boxes, i.e. what of the element is on screen.
    let clip = { left: 0, top: 0, right: vw, bottom: vh };
    let view = { ...clip };
    const cut = (box, c) => ({
      left: Math.max(box.left, c.left), top: Math.max(box.top, c.top),
      right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom),
    });
    let scrolled = false;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      view = cut(view, c);
      // Inside a scrolling box, what lies beyond it is scrolled away, not cut.
      scrolled = scrolled || scrolls(s);
      if (!scrolled) clip = cut(clip, c);
    }
    const seen = cut(r, view);
    if (seen.right - seen.left <= 1 || seen.bottom - seen.top <= 1) continue;
    if (r.left < clip.left - 1 || r.top < clip.top - 1 || r.right > clip.right + 1 || r.bottom > clip.bottom + 1) {
      faults.push(`${name(el)} cut: ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
    const s = getComputedStyle(el);
    const ellipsis = s.textOverflow === 'ellipsis';
    if (!ellipsis && !['INPUT', 'SELECT', 'CANVAS'].includes(el.tagName) && el.scrollWidth > el.clientWidth + 1 && s.overflowX !== 'visible') {
      faults.push(`${name(el)} text cut: ${el.scrollWidth} > ${el.clientWidth}`);
    }
    if (!ellipsis && el.tagName !== 'CANVAS') {
      const range = document.createRange();
      range.selectNodeContents(el);
      const t = range.getBoundingClientRect();
      if (t.width > 0 && (t.right > r.right + 1 || t.left < r.left - 1)) faults.push(`${name(el)} text spills out`);
    }
    boxes.push({ el, r: seen });
  }

  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) faults.push(`${name(a.el)} overlaps ${name(b.el)}`);
    }
  }
  return faults;
}

async function expandSettings(page) {
  await page.selectOption('#sel-resolution', 'custom');
  await page.fill('#inp-text-watermark', 'Sample text');
  await page.check('#chk-crop');
  await page.click('button[onclick="app.selectWatermark()"]');
  await page.waitForSelector('#watermark-options:visible');
}

for (const theme of ['light', 'dark']) {
  for (const locale of ['en', 'zh']) {
    test(`main window ${theme} ${locale} at 1200x780 and 1000x650: nothing cut or overlapping`, { skip }, async () => {
      const { page, context, errors } = await openPage({ width: 1200, height: 780, theme, locale });
      try {
        assert.equal(await page.evaluate(() => document.body.classList.contains('light-theme')), theme === 'light');
        for (const [width, height] of [[1200, 780], [1000, 650]]) {
          await page.setViewportSize({ width, height });
          await painted(page);
          await page.screenshot({ path: path.join(shotDir, `main-${width}x${height}-${theme}-${locale}.png`) });
          assert.deepEqual(await page.evaluate(layoutFaults, null), [], `${width}x${height}`);
          // The Output Settings fit without scrolling, beside a usable job list.
          const m = await page.evaluate(() => {
            const form = document.getElementById('settings-form');
            return {
              formScroll: form.scrollHeight - form.clientHeight,
              top: document.querySelector('.workspace-top').getBoundingClientRect().height,
            };
          });
          assert.ok(m.formScroll <= 1, `settings form scrolls by ${m.formScroll} at ${width}x${height}`);
          assert.ok(m.top >= 150, `top band ${m.top}px at ${width}x${height}`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
}

test('every option shown at the minimum size: the job list keeps its room, the form scrolls', { skip }, async () => {
  for (const locale of ['en', 'zh']) {
    const { page, context } = await openPage({ width: 1000, height: 650, theme: 'dark', locale });
    try {
      await expandSettings(page);
      await page.screenshot({ path: path.join(shotDir, `expanded-1000x650-${locale}.png`) });
      assert.deepEqual(await page.evaluate(layoutFaults, null), []);
      const top = await page.evaluate(() => document.querySelector('.workspace-top').getBoundingClientRect().height);
      assert.ok(top >= 150, `top band ${top}px`);
      // The last field can be scrolled into view.
      await page.locator('#btn-select-output-dir').scrollIntoViewIfNeeded();
      assert.ok(await page.locator('#btn-select-output-dir').isVisible());
    } finally {
      await context.close();
    }
  }
});

// How many leading characters of a cell's text are shown before its ellipsis.
function shownCharacters(selector) {
  const cell = document.querySelector(selector);
  const text = cell.firstChild;
  const style = getComputedStyle(cell);
  const limit = cell.getBoundingClientRect().right - parseFloat(style.paddingRight) - parseFloat(style.fontSize);
  const range = document.createRange();
  range.setStart(text, 0);
  let shown = 0;
  for (let k = 1; k <= text.length; k++) {
    range.setEnd(text, k);
    if (range.getBoundingClientRect().right > limit) break;
    shown = k;
  }
  return shown;
}

// At the minimum size and between it and the default height.
test('small windows in both languages: names readable, a useful preview, the crop hint whole beside it', { skip }, async () => {
  for (const locale of ['en', 'zh']) {
    const { page, context } = await openPage({ width: 1000, height: 650, theme: 'light', locale });
    try {
      await page.check('#chk-crop');
      for (const [width, height] of [[1000, 650], [1100, 740]]) {
        const size = `${locale} ${width}x${height}`;
        await page.setViewportSize({ width, height });
        await painted(page);
        await page.screenshot({ path: path.join(shotDir, `crop-mode-${width}x${height}-${locale}.png`) });
        const m = await page.evaluate(() => {
          const box = (el) => el.getBoundingClientRect();
          const hint = document.getElementById('preview-crop-hint');
          const h = box(hint);
          const picture = box(document.querySelector('.preview-screen'));
          return {
            hintShown: getComputedStyle(hint).display !== 'none' && h.width > 0,
            hintWhole: hint.scrollWidth <= hint.clientWidth + 1,
            hintOverPicture: h.right > picture.left && h.left < picture.right && h.bottom > picture.top && h.top < picture.bottom,
            screen: { w: picture.width, h: picture.height },
            topBand: box(document.querySelector('.workspace-top')).height,
          };
        });
        assert.ok(m.hintShown && m.hintWhole, `${size}: crop hint ${JSON.stringify(m)}`);
        assert.equal(m.hintOverPicture, false, `${size}: the hint is not drawn over the picture`);
        assert.ok(m.screen.w >= 280 && m.screen.h >= 157, `${size}: preview ${m.screen.w}x${m.screen.h}`);
        assert.ok(m.topBand >= 280, `${size}: top band ${m.topBand}px`);
        const shown = await page.evaluate(shownCharacters, '#file-list tr:nth-child(1) td.col-name');
        assert.ok(shown >= 16, `${size}: ${shown} characters of the long file name shown`);
        assert.deepEqual(await page.evaluate(layoutFaults, null), [], size);
      }
    } finally {
      await context.close();
    }
  }
});

test('the 1180 px breakpoint and the preview limits', { skip }, async () => {
  const cases = [
    // width, settings columns, preview width
    [1181, 4, Math.round(1181 * 0.4)],
    [1180, 3, Math.round(1180 * 0.34)],
    [1700, 4, 640],
    [1400, 4, 560],
  ];
  const { page, context } = await openPage({ width: 1200, height: 780, theme: 'light', jobs: false });
  try {
    for (const [width, columns, preview] of cases) {
      await page.setViewportSize({ width, height: 780 });
      const m = await page.evaluate(() => ({
        columns: getComputedStyle(document.querySelector('.settings-grid')).gridTemplateColumns.split(' ').length,
        preview: document.querySelector('.panel-preview').getBoundingClientRect().width,
        files: document.querySelector('.panel-files').getBoundingClientRect().width,
      }));
      assert.equal(m.columns, columns, `columns at ${width}`);
      assert.ok(Math.abs(m.preview - preview) <= 1, `preview ${m.preview} at ${width}`);
      assert.ok(Math.abs(m.files + m.preview - width) <= 1, `file list takes the rest at ${width}`);
    }
  } finally {
    await context.close();
  }
});

test('preview screen is the largest 16:9 box and the frame fits inside it', { skip }, async () => {
  const { page, context } = await openPage({ width: 1200, height: 780, theme: 'dark' });
  try {
    const m = await page.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      return { area: box('#preview-area'), screen: box('.preview-screen'), canvas: box('#preview-canvas') };
    });
    const W = m.area.width - 20;
    const H = m.area.height - 20;
    assert.ok(Math.abs(m.screen.width - Math.min(W, H * 16 / 9)) <= 1);
    assert.ok(Math.abs(m.screen.height - Math.min(H, W * 9 / 16)) <= 1);
    assert.ok(m.canvas.width <= m.screen.width + 0.5 && m.canvas.height <= m.screen.height + 0.5);
    assert.ok(Math.abs(m.canvas.width / m.canvas.height - 16 / 9) < 0.02, 'aspect kept');
  } finally {
    await context.close();
  }
});

test('row colours: status tint over selection over hover, in both themes', { skip }, async () => {
  for (const theme of ['dark', 'light']) {
    const { page, context } = await openPage({ width: 1200, height: 780, theme });
    try {
      const hovered = (n) => page.waitForFunction((i) => document.querySelector(`#file-list tr:nth-child(${i})`).matches(':hover'),
        n, { timeout: 60000 });
      const running = theme === 'dark' ? 'rgba(108, 108, 240, 0.1)' : 'rgba(92, 92, 224, 0.06)';
      assert.equal(await rowBackground(page, 1, running), running, 'selected running row keeps its tint');
      await page.click('#file-list tr:nth-child(5) td.col-size');
      assert.equal(await rowBackground(page, 5, 'rgb(74, 74, 176)'), 'rgb(74, 74, 176)', 'selected pending row');
      await page.hover('#file-list tr:nth-child(4) td.col-size');
      await hovered(4);
      const hover = theme === 'dark' ? 'rgb(53, 53, 79)' : 'rgb(224, 224, 224)';
      assert.equal(await rowBackground(page, 4, hover), hover, 'hovered row');
      await page.hover('#file-list tr:nth-child(5) td.col-size');
      await hovered(5);
      await painted(page);
      assert.equal(await rowBackground(page, 5, 'rgb(74, 74, 176)'), 'rgb(74, 74, 176)', 'hover does not change a selected row');
    } finally {
      await context.close();
    }
  }
});

test('menus open under the pointer; the theme flyout only from its row', { skip }, async () => {
  const { page, context } = await openPage({ width: 1000, height: 650, theme: 'light', jobs: false });
  try {
    const visible = (sel) => page.locator(sel).isVisible();
    assert.equal(await visible('[data-menu="settings"] > .dropdown'), false);
    await page.hover('[data-menu="settings"] > span');
    assert.equal(await visible('[data-menu="settings"] > .dropdown'), true);
    assert.equal(await visible('#menu-theme-dark'), false);
    await page.hover('[data-menu="settings"] .submenu-parent');
    assert.equal(await visible('#menu-theme-dark'), true);
    const rows = await page.evaluate(() => {
      const row = document.querySelector('[data-menu="settings"] .submenu-parent').getBoundingClientRect();
      const fly = document.querySelector('[data-menu="settings"] .submenu-flyout').getBoundingClientRect();
      const menu = document.querySelector('[data-menu="settings"] > .dropdown').getBoundingClientRect();
      return { rowTop: row.top, flyTop: fly.top, flyLeft: fly.left, menuRight: menu.right };
    });
    assert.ok(Math.abs(rows.flyTop - rows.rowTop) <= 1, 'flyout level with its row');
    assert.ok(Math.abs(rows.flyLeft - (rows.menuRight - 2)) <= 1, 'flyout 2 px inside the menu edge');
    // The check mark shows on the current theme.
    const mark = await page.evaluate(() => getComputedStyle(document.getElementById('menu-theme-light'), '::before').content);
    assert.match(mark, /\u2713/);
    await page.mouse.move(900, 600);
    assert.equal(await visible('[data-menu="settings"] > .dropdown'), false);
  } finally {
    await context.close();
  }
});

test('dialogs fit the minimum window in both languages', { skip }, async () => {
  for (const locale of ['en', 'zh']) {
    const { page, context } = await openPage({ width: 1000, height: 650, theme: 'dark', locale, jobs: false });
    try {
      for (const [open, id] of [['showAbout', 'modal-about'], ['openSettings', 'modal-settings'], ['addFromUrl', 'modal-url']]) {
        await page.evaluate((method) => window.app[method](), open);
        await page.waitForSelector(`#${id}:visible`);
        await painted(page);
        await page.screenshot({ path: path.join(shotDir, `${id}-${locale}.png`) });
        const box = await page.evaluate((sel) => {
          const r = document.querySelector(`#${sel} .modal`).getBoundingClientRect();
          return { w: r.width, top: r.top, bottom: r.bottom };
        }, id);
        assert.ok(box.w >= 399 && box.w <= 501, `${id} ${box.w} px wide`);
        assert.ok(box.top >= 0 && box.bottom <= 650, `${id} inside the window`);
        assert.deepEqual(await page.evaluate(layoutFaults, `#${id} .modal`), [], id);
        await page.evaluate((sel) => window.app.closeModal(sel), id);
      }
    } finally {
      await context.close();
    }
  }
});

test('language and theme chosen in the menus apply at once and survive a reload', { skip }, async () => {
  const { page, context } = await openPage({ width: 1200, height: 780, jobs: false });
  try {
    const state = () => page.evaluate(() => ({
      lang: document.documentElement.lang,
      header: document.querySelector('[data-i18n="panel.fileList"]').textContent,
      placeholder: document.getElementById('inp-start-frame').placeholder,
      tooltip: document.getElementById('btn-add').title,
      checked: [...document.querySelectorAll('.lang-option.checked, .theme-option.checked')].map((e) => e.id),
      light: document.body.classList.contains('light-theme'),
      background: getComputedStyle(document.body).backgroundColor,
    }));
    const english = await state();
    assert.equal(english.lang, 'en');
    assert.equal(english.header, 'File List');
    assert.deepEqual(english.checked.sort(), ['menu-lang-en', 'menu-theme-light']);
    assert.equal(english.background, 'rgb(255, 255, 255)');

    await page.hover('[data-menu="help"] > span');
    await page.hover('[data-menu="help"] .submenu-parent');
    await page.click('#menu-lang-zh');
    await page.mouse.move(600, 400); // the menu closes when the pointer leaves it
    await page.click('#btn-theme');
    const chinese = await state();
    assert.deepEqual(
      { ...chinese, checked: chinese.checked.sort() },
      { lang: 'zh-CN', header: '文件列表', placeholder: '起始', tooltip: '添加媒体文件',
        checked: ['menu-lang-zh', 'menu-theme-dark'], light: false, background: 'rgb(30, 30, 46)' });

    await page.evaluate(() => { window.name = 'reloaded'; });
    await page.reload();
    await page.waitForFunction(() => window.app && window.app.settings);
    // The saved language and theme are applied once the page has read them back.
    const sorted = (s) => JSON.stringify({ ...s, checked: [...s.checked].sort() });
    let again = await state();
    for (const end = Date.now() + 60000; sorted(again) !== sorted(chinese) && Date.now() < end; again = await state()) {
      await painted(page);
    }
    assert.deepEqual({ ...again, checked: again.checked.sort() }, { ...chinese, checked: chinese.checked.sort() });
  } finally {
    await context.close();
  }
});

test('the frame range hint is shown whole at 1200x780 in both languages, and in its tooltip at 1000x650', { skip }, async () => {
  for (const locale of ['en', 'zh']) {
    const { page, context } = await openPage({ width: 1200, height: 780, theme: 'dark', locale });
    try {
      // A five-digit frame count: the longest hint a usual file gives.
      await page.evaluate(() => app.updateFrameRangeLimits(12345));
      for (const [width, height] of [[1200, 780], [1000, 650]]) {
        await page.setViewportSize({ width, height });
        const hint = await page.evaluate(() => {
          const el = document.getElementById('lbl-frame-range-hint');
          const range = document.createRange();
          range.selectNodeContents(el);
          const text = range.getBoundingClientRect();
          const box = el.getBoundingClientRect();
          return { text: el.textContent, title: el.title,
            cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1
              || text.right > box.right + 1 || text.bottom > box.bottom + 1 };
        });
        assert.match(hint.text, /12345/);
        assert.equal(hint.title, hint.text);
        if (width === 1200) assert.equal(hint.cut, false, `${locale} ${width}x${height}: "${hint.text}"`);
        assert.deepEqual(await page.evaluate(layoutFaults, null), [], `${locale} ${width}x${height}`);
        const formScroll = await page.evaluate(() => {
          const form = document.getElementById('settings-form');
          return form.scrollHeight - form.clientHeight;
        });
        assert.ok(formScroll <= 1, `settings form scrolls by ${formScroll} at ${width}x${height}`);
      }
    } finally {
      await context.close();
    }
  }
});
