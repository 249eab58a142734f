// Translation tables and the `i18n` object, run in node against ui/i18n.js
// as the page loads it (a classic script evaluated in its own global scope).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const i18nSource = readFileSync(path.join(uiDir, 'i18n.js'), 'utf8');

function fakeStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
  };
}

// A document with just what the translation pass touches.
function fakeElement(attrs = {}, classes = []) {
  const cls = new Set(classes);
  return {
    attrs: { ...attrs },
    textContent: 'markup text',
    title: '',
    getAttribute(name) { return Object.hasOwn(this.attrs, name) ? this.attrs[name] : null; },
    setAttribute(name, value) { this.attrs[name] = String(value); },
    classList: {
      contains: (c) => cls.has(c),
      toggle: (c, on) => { if (on) cls.add(c); else cls.delete(c); return on; },
    },
  };
}

function fakeDocument(elements) {
  const matches = (el, sel) => {
    if (sel.startsWith('.')) return el.classList.contains(sel.slice(1));
    const attr = sel.slice(1, -1);
    return el.getAttribute(attr) !== null;
  };
  return {
    title: '',
    documentElement: { lang: 'en' },
    querySelectorAll: (sel) => elements.filter((el) => matches(el, sel)),
  };
}

function loadPage({ stored = {}, elements = [] } = {}) {
  const localStorage = fakeStorage(stored);
  const document = fakeDocument(elements);
  const context = vm.createContext({ localStorage, document });
  vm.runInContext(i18nSource, context, { filename: 'i18n.js' });
  const { I18N_STRINGS, CONTENT_TYPE_MAP, i18n } = context;
  return { I18N_STRINGS, CONTENT_TYPE_MAP, i18n, localStorage, document };
}

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort();
const ALLOWED_PLACEHOLDERS = new Set(['count', 'completed', 'total', 'failed', 'max', 'progress', 'version']);

test('both tables hold the same 200 keys with texts and matching placeholders', () => {
  const { I18N_STRINGS } = loadPage();
  assert.deepEqual(Object.keys(I18N_STRINGS).sort(), ['en', 'zh']);
  const en = I18N_STRINGS.en;
  const zh = I18N_STRINGS.zh;
  assert.equal(Object.keys(en).length, 200);
  assert.deepEqual(Object.keys(zh).sort(), Object.keys(en).sort());
  for (const key of Object.keys(en)) {
    for (const [name, table] of [['en', en], ['zh', zh]]) {
      assert.equal(typeof table[key], 'string', `${name} ${key}`);
      assert.notEqual(table[key].trim(), '', `${name} ${key} is empty`);
      assert.ok(!/[<>]/.test(table[key]), `${name} ${key} holds markup`);
    }
    assert.deepEqual(placeholders(zh[key]), placeholders(en[key]), `placeholders of ${key}`);
    for (const p of placeholders(en[key])) assert.ok(ALLOWED_PLACEHOLDERS.has(p), `${key}: {${p}}`);
  }
  // Texts that read the same in both languages.
  for (const key of ['app.title', 'menu.help.langEn', 'menu.help.langZh', 'url.placeholder']) {
    assert.equal(zh[key], en[key], key);
  }
  assert.equal(en['menu.help.langZh'], '中文');
  assert.match(en['url.placeholder'], /^https:\/\/example\.(com|org|net)\/\S+\.mp4$/);
  // Every Chinese text is actually translated, apart from names and numbers.
  const untranslated = Object.keys(en).filter((k) => zh[k] === en[k] && /[a-z]{3}/.test(en[k]));
  const names = ['about.heading', 'app.title', 'dialog.ffmpeg', 'format.avi', 'menu.help.langEn',
    'preset.iphone', 'preset.ipod', 'url.placeholder'];
  assert.deepEqual(untranslated.sort(), names.sort());
});

test('every key the page names exists, and every run-time key group is complete', () => {
  const { I18N_STRINGS, CONTENT_TYPE_MAP } = loadPage();
  const en = I18N_STRINGS.en;
  const used = new Set();
  const scripts = readdirSync(uiDir).filter((f) => /^app_\w+\.js$/.test(f));
  assert.ok(scripts.length > 0, 'the page scripts ui/app_*.js');
  for (const file of ['index.html', 'app.js', ...scripts]) {
    const p = path.join(uiDir, file);
    if (!existsSync(p)) continue;
    const text = readFileSync(p, 'utf8');
    for (const m of text.matchAll(/data-i18n(?:-title|-placeholder)?="([^"]+)"/g)) used.add(m[1]);
    for (const m of text.matchAll(/\bi18n\.t\(\s*['"]([^'"]+)['"]/g)) used.add(m[1]);
  }
  const missing = [...used].filter((k) => !Object.hasOwn(en, k));
  assert.deepEqual(missing, []);

  for (const s of ['Pending', 'Running', 'Paused', 'Completed', 'Failed', 'Cancelled']) {
    assert.ok(Object.hasOwn(en, `status.${s}`), s);
  }
  for (const key of Object.values(CONTENT_TYPE_MAP)) assert.ok(Object.hasOwn(en, key), key);
});

test('t looks up, falls back and fills placeholders exactly', () => {
  const { i18n } = loadPage();
  const cases = [
    [['no.such.key'], 'no.such.key'],
    [['fileCount.one'], '{count} file'],
    [['fileCount.one', { count: 1 }], '1 file'],
    [['overall.converting', { completed: 2, total: 5 }], 'Converting... 2/5 completed'],
    [['overall.converting', { completed: 2 }], 'Converting... 2/{total} completed'],
    [['overall.ready', { unused: 7 }], 'Ready'],
    // Values go in as they read: no "$" patterns, no second substitution.
    [['appUpdate.confirm', { version: '$&$1 {version}' }],
      'Download and install Orvex Video Converter $&$1 {version} now? The app will close during installation.'],
    [['constructor'], 'constructor'],
  ];
  for (const [args, want] of cases) assert.equal(i18n.t(...args), want, JSON.stringify(args));

  // The same placeholder twice gets the value at both places.
  const { I18N_STRINGS, i18n: other } = loadPage();
  I18N_STRINGS.en['fileCount.many'] = '{count} of {count}';
  assert.equal(other.fileCount(4), '4 of 4');
});

test('derived lookups in both languages', () => {
  const { i18n } = loadPage();
  const english = [
    [() => i18n.fileCount(0), '0 files'],
    [() => i18n.fileCount(1), '1 file'],
    [() => i18n.fileCount(2), '2 files'],
    [() => i18n.contentType('Video-based SWF'), 'Video-based media'],
    [() => i18n.contentType(''), 'Unknown'],
    [() => i18n.contentType(undefined), 'Unknown'],
    [() => i18n.contentType('MP4'), 'MP4'],
    [() => i18n.contentType('video-based swf'), 'video-based swf'],
    [() => i18n.status('Running'), 'Running'],
    [() => i18n.status('Exploded'), 'Exploded'],
  ];
  for (const [f, want] of english) assert.equal(f(), want, f.toString());

  const zh = loadPage({ stored: { locale: 'zh' } }).i18n;
  assert.equal(zh.locale, 'zh');
  assert.equal(zh.fileCount(3), '3 个文件');
  assert.equal(zh.contentType('MP4'), 'MP4');
  assert.equal(zh.contentType('Unknown'), '未知');
  assert.equal(zh.status('Completed'), '已完成');
});

test('locale choice: stored value, ignored values and the translation pass', () => {
  const title = fakeElement({ 'data-i18n-title': 'toolbar.addTitle' });
  const label = fakeElement({ 'data-i18n': 'panel.preview' });
  const field = fakeElement({ 'data-i18n-placeholder': 'frame.start' });
  const en = fakeElement({ 'data-lang': 'en', 'data-i18n': 'menu.help.langEn' }, ['lang-option']);
  const zh = fakeElement({ 'data-lang': 'zh', 'data-i18n': 'menu.help.langZh' }, ['lang-option', 'checked']);
  const page = loadPage({ elements: [title, label, field, en, zh] });
  const { i18n, localStorage, document } = page;

  assert.equal(i18n.locale, 'en');
  i18n.apply();
  assert.equal(label.textContent, 'Preview');
  assert.equal(title.title, 'Add Media Files');
  assert.equal(field.getAttribute('placeholder'), 'Start');
  assert.equal(document.documentElement.lang, 'en');
  assert.equal(document.title, 'Orvex Video Converter');
  assert.ok(en.classList.contains('checked') && !zh.classList.contains('checked'));
  assert.equal(localStorage.data.size, 0, 'a pass stores nothing');

  for (const bad of ['fr', '', null, '__proto__']) {
    i18n.setLocale(bad);
    assert.equal(i18n.locale, 'en');
  }
  assert.equal(localStorage.data.size, 0);

  i18n.setLocale('zh');
  assert.equal(localStorage.getItem('locale'), 'zh');
  assert.equal(label.textContent, '预览');
  assert.equal(title.title, '添加媒体文件');
  assert.equal(field.getAttribute('placeholder'), '起始');
  assert.equal(en.textContent, 'English');
  assert.equal(zh.textContent, '中文');
  assert.equal(document.documentElement.lang, 'zh-CN');
  assert.ok(zh.classList.contains('checked') && !en.classList.contains('checked'));

  // A stored locale without a table: English texts, no item checked, value kept.
  for (const stored of ['de', 'toString', '__proto__']) {
    const other = fakeElement({ 'data-lang': 'en' }, ['lang-option']);
    const odd = loadPage({ stored: { locale: stored }, elements: [other] });
    odd.i18n.apply();
    assert.equal(odd.i18n.t('overall.ready'), 'Ready', stored);
    assert.equal(odd.document.documentElement.lang, 'en');
    assert.ok(!other.classList.contains('checked'));
    assert.equal(odd.localStorage.getItem('locale'), stored);
  }
});

test('a page without usable storage still runs in English', () => {
  const broken = {
    getItem() { throw new Error('denied'); },
    setItem() { throw new Error('denied'); },
  };
  const context = vm.createContext({ localStorage: broken, document: fakeDocument([]) });
  vm.runInContext(i18nSource, context);
  assert.equal(context.i18n.locale, 'en');
  context.i18n.setLocale('zh');
  assert.equal(context.i18n.t('overall.ready'), '就绪');
});
