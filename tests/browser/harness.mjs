// Browser test harness: starts the test bridge under a private HOME, opens the page in headless
// Chromium with the page API object installed, records every command call, answers file dialogs
// from a queue the test fills and lets the test fire drag-and-drop events.
import { spawn, spawnSync } from 'node:child_process';
import http from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the browser tests through ctest -L browser)`);
  return value;
}

// First stdout line of a child process, or an error when it exits or stays silent.
function firstLine(child, what, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing in ${timeoutMs} ms`)), timeoutMs);
    lines.once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} exited with ${code}`)); });
  });
}

// One browser per test file.
let browserPromise = null;
export function browser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing (Debian package chromium; scripts/install-deps)`);
  browserPromise ??= chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
  return browserPromise;
}
export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

// A private home with the XDG folders the backend reads and writes.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'orvex-browser-'));
  const home = join(root, 'home');
  const dirs = {
    root,
    home,
    config: join(home, '.config'),
    data: join(home, '.local', 'share'),
    cache: join(home, '.cache'),
    videos: join(home, 'Videos'),
    documents: join(home, 'Documents'),
    media: join(root, 'media'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  dirs.settingsFile = join(dirs.config, 'orvexconverter', 'orvexconverter.json');
  return dirs;
}

export function readSettingsFile(dirs) {
  return JSON.parse(readFileSync(dirs.settingsFile, 'utf8'));
}

export function writeSettingsFile(dirs, settings) {
  mkdirSync(join(dirs.config, 'orvexconverter'), { recursive: true });
  writeFileSync(dirs.settingsFile, JSON.stringify(settings, null, 2));
}

// The init script: runs in the page before any of its own scripts, on every load.
function installPageApi({ base }) {
  const listeners = new Map();
  const loadId = `${Date.now()}-${Math.random()}`;
  window.__orvexTest = { listeners };
  window.__ORVEX__ = {
    async invoke(command, args) {
      await window.__orvexRecordCall(command, args === undefined ? null : args, loadId);
      let reply;
      try {
        const response = await fetch(`${base}invoke`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ cmd: command, args: args ?? {} }),
        });
        reply = await response.json();
      } catch (e) {
        throw String(e);
      }
      if (!reply.ok) throw typeof reply.value === 'string' ? reply.value : JSON.stringify(reply.value);
      return reply.value;
    },
    dialog: {
      open(options) {
        return window.__orvexDialogOpen(options ?? {});
      },
    },
    event: {
      async listen(name, callback) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(callback);
        return () => listeners.get(name).delete(callback);
      },
    },
  };
}

export class Session {
  constructor() {
    this.calls = [];          // every command call: { cmd, args, loadId (one per page load) }
    this.dialogAnswers = [];  // answers of the next dialog.open calls, in order
    this.dialogRequests = []; // the options of every dialog.open call
    this.consoleLines = [];
    this.pageErrors = [];
  }

  // Starts the bridge and opens the page. Options: dirs (a makeHome() result), settings (a
  // function of the folders giving the settings file's content, written before start), update
  // (see startBridge), env (more environment for the bridge, e.g. ORVEX_OPEN_COMMAND), viewport,
  // clock (default true: page timers run only when advanced).
  static async open(options = {}) {
    const s = new Session();
    s.dirs = options.dirs ?? makeHome();
    if (options.settings) writeSettingsFile(s.dirs, options.settings(s.dirs));
    await s.startBridge(options.update, options.env);
    const b = await browser();
    s.context = await b.newContext({ viewport: options.viewport ?? { width: 1200, height: 780 } });
    // Generous: the tests share the machine with the rest of the suite.
    s.context.setDefaultTimeout(20000);
    s.context.setDefaultNavigationTimeout(60000);
    s.page = await s.context.newPage();
    await s.page.exposeFunction('__orvexRecordCall', (cmd, args, loadId) => { s.calls.push({ cmd, args, loadId }); });
    await s.page.exposeFunction('__orvexDialogOpen', (opts) => {
      s.dialogRequests.push(opts);
      return s.dialogAnswers.length ? s.dialogAnswers.shift() : null;
    });
    s.page.on('console', (m) => s.consoleLines.push(m.text()));
    s.page.on('pageerror', (e) => s.pageErrors.push(String(e)));
    await s.page.addInitScript(installPageApi, { base: s.url });
    if (options.clock !== false) await s.page.clock.install();
    await s.load(() => s.page.goto(s.url));
    return s;
  }

  // `update`: { url, caBundle?, publicKey? } (publicKey: minisign public key text) points the update commands at a test host.
  async startBridge(update, extraEnv = {}) {
    const args = [];
    if (update?.url) args.push('--update-url', update.url);
    if (update?.publicKey) args.push('--update-key', update.publicKey);
    const env = {
      ...process.env,
      HOME: this.dirs.home,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CACHE_HOME: this.dirs.cache,
      ORVEX_OPEN_COMMAND: '/bin/true',
      ...extraEnv,
    };
    if (update?.caBundle) env.ORVEX_CA_BUNDLE = update.caBundle;
    this.bridge = spawn(required('ORVEX_TEST_BRIDGE'), args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.url = await firstLine(this.bridge, 'the test bridge');
    if (!/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/.test(this.url)) throw new Error(`bridge printed ${this.url}`);
  }

  async close() {
    await this.context?.close().catch(() => {});
    if (this.bridge && this.bridge.exitCode === null) {
      const exited = new Promise((resolve) => this.bridge.once('exit', resolve));
      this.bridge.stdin.end();
      const timer = setTimeout(() => this.bridge.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(this.dirs.root, { recursive: true, force: true });
  }

  // Loads the page and waits for its start-up to reach the first job list read (settings,
  // formats, theme and language are applied by then).
  async load(navigate) {
    const earlier = new Set(this.calls.map((c) => c.loadId));
    await navigate();
    await this.waitFor(() => this.callsOf('get_jobs').some((c) => !earlier.has(c.loadId)), 'the page start-up');
  }

  // Reloads the page (the bridge and its state stay).
  reload() {
    return this.load(() => this.page.reload());
  }

  // Polls `check` (real time) until it gives a truthy value; advances the page clock by
  // `tickMs` between tries so the page's timers (the job poll) keep running.
  async waitFor(check, what, { timeoutMs = 60000, tickMs = 0 } = {}) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await check();
        if (last) return last;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
      if (tickMs) await this.page.clock.runFor(tickMs);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // Advances the page's timers.
  tick(ms) {
    return this.page.clock.runFor(ms);
  }

  // Calls the backend directly (not recorded), e.g. to read the job list.
  async backend(cmd, args = {}) {
    const response = await fetch(`${this.url}invoke`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const reply = await response.json();
    if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  }

  jobs() {
    return this.backend('get_jobs');
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Fires a shell drag-and-drop event at the page's listeners.
  fire(name, paths = []) {
    return this.page.evaluate(({ name, paths }) => {
      for (const cb of window.__orvexTest.listeners.get(name) ?? []) cb({ payload: { paths } });
    }, { name, paths });
  }

  // Opens a menu by hovering its title (and a submenu row when given) and clicks an item,
  // both named by their translation keys.
  async menu(menuName, itemKey, submenuKey = null) {
    await this.page.hover(`.menu-item[data-menu="${menuName}"]`);
    if (submenuKey) await this.page.hover(`.menu-item[data-menu="${menuName}"] [data-i18n="${submenuKey}"]`);
    await this.page.click(`.menu-item[data-menu="${menuName}"] [data-i18n="${itemKey}"]`);
    // The menus stay open while the pointer is over them: move it away as a user would.
    await this.page.mouse.move(2, (this.page.viewportSize()?.height ?? 600) - 2);
  }

  // Adds files through the file dialog (the next dialog answers with `paths`).
  async addFilesByDialog(paths) {
    this.dialogAnswers.push(paths);
    await this.menu('file', 'menu.file.addFiles');
  }

  // Waits for the job table to show `count` rows.
  waitForRows(count, opts = {}) {
    return this.waitFor(async () => (await this.page.locator('#file-list tr').count()) === count,
      `${count} rows in the job table`, opts);
  }

  // Waits for row `i` of the job table to be checked and, with `selected`, the selected row.
  waitForRowState(i, { selected = false } = {}) {
    const row = this.page.locator('#file-list tr').nth(i);
    return this.waitFor(async () => (await row.locator('.col-check input').isChecked())
      && (!selected || /\bselected\b/.test(await row.getAttribute('class'))), `row ${i} checked${selected ? ' and selected' : ''}`);
  }

  text(selector) {
    return this.page.locator(selector).innerText();
  }

  async screenshot(name) {
    const dir = process.env.ORVEX_SCREENSHOT_DIR ?? join(tmpdir(), 'orvex-screenshots');
    mkdirSync(dir, { recursive: true });
    const path = join(dir, name);
    await this.page.screenshot({ path });
    return path;
  }
}

// Runs `fn` with a fresh session (options as Session.open), then checks the page threw
// nothing and closes the session.
export async function withSession(fn, options) {
  const s = await Session.open(options);
  try {
    await fn(s);
    if (s.pageErrors.length) throw new Error(`the page threw: ${s.pageErrors.join('; ')}`);
  } finally {
    await s.close();
  }
}

// Fixtures ---------------------------------------------------------------------------------

export function makeSwf(path) {
  const run = spawnSync(required('ORVEX_MAKE_TEST_SWF'), [path], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`make_test_swf failed: ${run.stderr}`);
  return path;
}

// A short H.264 clip of the FFmpeg test pattern.
export function makeClip(path, { size = '320x240', seconds = 1, rate = 10, repeat = 1 } = {}) {
  const ffmpeg = (args) => {
    const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  };
  const once = repeat > 1 ? `${path}.once.mp4` : path;
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', once]);
  if (repeat > 1) {
    // A long clip made cheaply: the short one played `repeat` times, copied without encoding.
    ffmpeg(['-stream_loop', String(repeat - 1), '-i', once, '-c', 'copy', path]);
    rmSync(once);
  }
  return path;
}

// A loopback HTTP server answering fixed routes: { '/path': { body, status?, type? } }.
// Resolves to { base, requests, stop }.
export async function serveRoutes(routes) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    requests.push(path);
    const route = routes[path];
    if (!route) {
      res.writeHead(404).end('missing');
      return;
    }
    const body = typeof route.body === 'function' ? route.body() : route.body;
    res.writeHead(route.status ?? 200, { 'Content-Type': route.type ?? 'application/octet-stream',
      'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}
