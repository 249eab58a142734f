// Page controller against a scripted backend: helper rules, the settings it sends,
// and the replies it must ignore or refuse. Flows against the real backend live in
// the other browser tests; here each backend answer (and its timing) is chosen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { browser as sharedBrowser, closeBrowser } from './harness.mjs';

const uiDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');

let server;
let browser;
let baseUrl;

before(async () => {
    server = http.createServer((req, res) => {
        const name = req.url === '/' ? 'index.html' : req.url.slice(1);
        const file = path.join(uiDir, path.basename(name));
        if (!existsSync(file)) {
            res.statusCode = 404;
            res.end();
            return;
        }
        res.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    baseUrl = `http://127.0.0.1:${server.address().port}/`;
    browser = await sharedBrowser();
});

after(async () => {
    await closeBrowser();
    server?.close();
});

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `check()` holds; the limit only ends a hang, so it is generous.
async function until(check, what, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    while (!check()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await delay(10);
    }
}

// Lets the page finish what an answer it has just been given starts (its promise
// continuations and the timers they set at once).
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(() => setTimeout(resolve, 0), 0)));

// Waits until no backend call is unanswered and the page has done what the last answers
// started, without starting another call.
async function quiet(page, idle) {
    for (;;) {
        await until(idle, 'the backend calls to end');
        await settle(page);
        if (idle()) return;
    }
}

function mediaJob(n, extra = {}) {
    return {
        job_id: `00000000-0000-4000-8000-00000000000${n}`,
        file_name: `clip${n}.mp4`,
        file_size: 2048,
        width: 1920,
        height: 1080,
        fps: 25,
        status: 'Pending',
        progress: 0,
        current_frame: 0,
        total_frames: 250,
        error: null,
        output_path: null,
        compat_score: 100,
        is_convertible: true,
        content_type: 'MP4',
        compat_summary: 'Compatible',
        ...extra,
    };
}

// A small frame keeps the replies fast; the source is twice its size, as when the
// backend scales a large picture down for the preview.
const FRAME_W = 200;
const FRAME_H = 100;

function scaledFrame(frame = 0) {
    return { width: FRAME_W, height: FRAME_H, frame, rgba: new Array(FRAME_W * FRAME_H * 4).fill(90) };
}
const sourceInfo = (total) => ({ total_frames: total, fps: 25, width: FRAME_W * 2, height: FRAME_H * 2 });

// Opens the page over a scripted backend. `handlers` maps a command to a function of its
// arguments (sync or async); a thrown text rejects the call with that text.
async function openPage(handlers, { dialog = async () => null, viewport = { width: 1200, height: 780 } } = {}) {
    const calls = [];
    const dialogs = [];
    const backend = {
        get_settings: () => ({
            output_dir: '/home/u/Videos/Out',
            default_format: 'mp4',
            default_quality: 80,
            max_concurrent_jobs: 1,
            ffmpeg_path: null,
            recent_files: [],
            last_import_dir: null,
        }),
        get_output_formats: () => [],
        get_swf_import_dir: () => '/home/u/Videos',
        get_jobs: () => [],
        check_app_update_cmd: () => ({ currentVersion: '1.0.0', latestVersion: '1.0.0', updateAvailable: false, downloadUrl: '' }),
        ...handlers,
    };
    const page = await browser.newPage({ viewport });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    let pending = 0;
    await page.exposeFunction('__testBackend', async (command, args) => {
        calls.push({ command, args });
        const handler = backend[command];
        if (!handler) return { error: `unknown command ${command}` };
        pending += 1;
        try {
            return { value: (await handler(args)) ?? null };
        } catch (e) {
            return { error: String(e) };
        } finally {
            pending -= 1;
        }
    });
    await page.exposeFunction('__testDialog', async (options) => {
        dialogs.push(options);
        return dialog(options);
    });
    await page.addInitScript(() => {
        window.__ORVEX__ = {
            invoke: (command, args) =>
                window.__testBackend(command, args).then((r) => {
                    if ('error' in r) throw r.error;
                    return r.value;
                }),
            dialog: { open: (options) => window.__testDialog(options) },
            event: { listen: async () => () => {} },
        };
    });
    await page.goto(baseUrl);
    await page.waitForFunction(() => window.app && window.app.settings !== null);
    return { page, calls, dialogs, errors, callsOf: (name) => calls.filter((c) => c.command === name), idle: () => pending === 0 };
}

test('helper rules: sizes, extensions, frame ranges and parent folders', async () => {
    const { page, errors } = await openPage({});
    const results = await page.evaluate(() => ({
        sizes: [0, 1023, 1536, 1048575, 1048576, 5 * 1024 ** 3].map((n) => app.formatFileSize(n)),
        extensions: ['C:\\v\\Clip.MP4', 'https://h/movie.swf?x=1#top', '/a.b/file', '', 'x.webm#t=3'].map((p) => app.getInputExtension(p)),
        ranges: [
            [{ start: 50, end: 80 }, 40],
            [{ start: 50, end: 80 }, 200],
            [{ start: null, end: 10 }, 0],
            [{ start: 5, end: 5 }, 250],
            [{ start: 0, end: null }, 0],
            [{ start: null, end: null }, 100],
        ].map(([range, total]) => app.frameRangeToBackend(range, total)),
        parents: ['C:\\tools\\ffmpeg.exe', '/usr/bin/ffmpeg', 'ffmpeg', 'D:\\Out\\', ''].map((p) => app.parentDir(p)),
    }));
    assert.deepEqual(results.sizes, ['0 B', '1023 B', '1.5 KB', '1024.0 KB', '1.0 MB', '5.0 GB']);
    assert.deepEqual(results.extensions, ['mp4', 'swf', '', '', 'webm']);
    assert.deepEqual(results.ranges, [
        { start_frame: 39, end_frame: 40 },
        { start_frame: 49, end_frame: 80 },
        { start_frame: null, end_frame: 10 },
        { start_frame: 4, end_frame: 5 },
        { start_frame: 0, end_frame: null },
        { start_frame: null, end_frame: null },
    ]);
    assert.deepEqual(results.parents, ['C:\\tools', '/usr/bin', 'ffmpeg', 'D:\\Out\\', undefined]);
    assert.deepEqual(errors, []);
    await page.close();
});

test('values the backend refuses are never sent, and a refused job is left out of the start', async () => {
    const jobs = [mediaJob(1), mediaJob(2, { file_name: '<b>two</b>.mp4' })];
    const { page, callsOf, errors } = await openPage({
        get_jobs: () => jobs,
        update_job_settings: ({ jobId }) => {
            if (jobId === jobs[1].job_id) throw 'Job error: Cannot change settings while a job is running';
            return null;
        },
        start_jobs: () => null,
        start_all_jobs: () => null,
        get_job_detail: () => ({ swf_info: { file_path: '/v/clip.mp4' } }),
        load_preview: () => sourceInfo(250),
        get_preview_frame: () => scaledFrame(),
    });
    await page.waitForSelector('#file-list tr:nth-child(2)');
    await page.check('#check-all');
    await page.selectOption('#sel-resolution', 'custom');
    await page.fill('#inp-width', '-3');
    await page.fill('#inp-height', '0');
    await page.check('#chk-crop');
    await page.fill('#inp-crop-x', '-5');
    await page.fill('#inp-crop-y', '-1');
    await page.fill('#inp-crop-w', '');
    await page.click('#btn-start-convert');
    await page.waitForFunction(() => document.getElementById('start-status').style.display !== 'none');

    const sent = callsOf('update_job_settings');
    assert.equal(sent.length, 2);
    for (const { args } of sent) {
        assert.equal(args.settings.width, null);
        assert.equal(args.settings.height, null);
        assert.deepEqual(args.settings.crop, { x: 0, y: 0, width: 1, height: 100 });
    }
    await until(() => callsOf('start_jobs').length > 0, 'the start');
    assert.deepEqual(callsOf('start_jobs').map((c) => c.args.jobIds), [[jobs[0].job_id]]);
    const status = await page.textContent('#start-status');
    assert.equal(status, '<b>two</b>.mp4: Job error: Cannot change settings while a job is running');

    // Convert All with a refusal starts only the accepted jobs instead of every pending one.
    await page.click('#btn-convert-all');
    await until(() => callsOf('start_jobs').length + callsOf('start_all_jobs').length > 1, 'the second start');
    assert.equal(callsOf('start_all_jobs').length, 0);
    assert.deepEqual(callsOf('start_jobs').map((c) => c.args.jobIds).at(-1), [jobs[0].job_id]);
    assert.deepEqual(errors, []);
    await page.close();
});

test('a late job list or preview load never replaces a newer one', async () => {
    const a = mediaJob(1, { total_frames: 100 });
    const b = mediaJob(2, { total_frames: 40 });
    let listCalls = 0;
    const { page, errors, idle } = await openPage({
        get_jobs: async () => {
            listCalls += 1;
            if (listCalls === 2) {
                await delay(400);
                return [a];
            }
            return listCalls === 1 ? [a] : [a, b];
        },
        get_job_detail: ({ jobId }) => ({ swf_info: { file_path: jobId === a.job_id ? '/v/a.mp4' : '/v/b.mp4' } }),
        load_preview: async ({ path: p }) => {
            if (p === '/v/a.mp4') {
                await delay(400);
                return sourceInfo(100);
            }
            return sourceInfo(40);
        },
        get_preview_frame: () => scaledFrame(),
    });
    await page.waitForSelector('#file-list tr');
    await page.evaluate(() => {
        app.refreshJobs(); // answered late with the older list
        app.refreshJobs();
    });
    await page.waitForFunction(() => document.querySelectorAll('#file-list tr').length === 2, null, { timeout: 60000 });
    await quiet(page, idle);
    assert.equal(await page.locator('#file-list tr').count(), 2);

    await page.evaluate(([ida, idb]) => {
        app.selectJob(ida); // its load answers after the newer one
        app.selectJob(idb);
    }, [a.job_id, b.job_id]);
    await page.waitForFunction(() => document.getElementById('frame-info')?.textContent === '1 / 40', null, { timeout: 60000 });
    await quiet(page, idle);
    assert.equal(await page.evaluate(() => app.previewInfo.total_frames), 40);
    assert.equal(await page.textContent('#frame-info'), '1 / 40');
    assert.equal(await page.evaluate(() => app.previewLoading), false);
    assert.deepEqual(errors, []);
    await page.close();
});

test('a crop drawn on a scaled-down preview is written and drawn in source pixels', async () => {
    const job = mediaJob(1);
    const { page, errors } = await openPage({
        get_jobs: () => [job],
        get_job_detail: () => ({ swf_info: { file_path: '/v/clip.mp4' } }),
        load_preview: () => sourceInfo(250),
        get_preview_frame: () => scaledFrame(),
    }, { viewport: { width: 1600, height: 1200 } }); // room to show the frame unscaled
    await page.waitForSelector('#file-list tr');
    await page.click('#file-list tr td.col-name');
    await page.waitForFunction(() => app.lastPreviewFrame !== null);

    // Turning crop on with the start values takes the whole source picture.
    await page.check('#chk-crop');
    const whole = await page.evaluate(() => ['x', 'y', 'w', 'h'].map((k) => document.getElementById(`inp-crop-${k}`).value));
    assert.deepEqual(whole, ['0', '0', String(FRAME_W * 2), String(FRAME_H * 2)]);

    const canvas = page.locator('#preview-canvas');
    await canvas.scrollIntoViewIfNeeded();
    const box = await canvas.boundingBox();
    assert.equal(box.width, FRAME_W);
    // Pointer positions are whole screen pixels; pick the ones over the wanted frame pixels.
    const at = (fx, fy) => [Math.round(box.x + fx), Math.round(box.y + fy)];
    await page.mouse.move(...at(FRAME_W / 4, FRAME_H / 4));
    await page.mouse.down();
    await page.mouse.move(...at((FRAME_W * 3) / 4, (FRAME_H * 3) / 4), { steps: 4 });
    await page.mouse.up();
    const fields = await page.evaluate(() => ['x', 'y', 'w', 'h'].map((k) => Number(document.getElementById(`inp-crop-${k}`).value)));
    assert.deepEqual(fields, [FRAME_W / 2, FRAME_H / 2, FRAME_W, FRAME_H]);
    const drawn = await page.evaluate(([w, h]) => app.getActiveCropRect(w, h), [FRAME_W, FRAME_H]);
    assert.deepEqual(drawn, { x: FRAME_W / 4, y: FRAME_H / 4, width: FRAME_W / 2, height: FRAME_H / 2 });
    assert.deepEqual(errors, []);
    await page.close();
});

test('a stored format or job count the lists lack is shown and saved unchanged; FFmpeg browse has no .exe filter here', async () => {
    const { page, callsOf, dialogs, errors } = await openPage({
        get_settings: () => ({
            output_dir: '/home/u/Out',
            default_format: 'webm',
            default_quality: 0,
            max_concurrent_jobs: 5,
            ffmpeg_path: '/opt/ff/bin/ffmpeg',
            recent_files: ['/v/a.mp4'],
            last_import_dir: '/v',
        }),
        save_settings: () => null,
    });
    await page.click('#btn-settings');
    assert.equal(await page.inputValue('#set-default-format'), 'webm');
    assert.equal(await page.inputValue('#set-max-concurrent'), '5');
    assert.equal(await page.inputValue('#set-default-quality'), '80');
    await page.click('#btn-browse-ffmpeg');
    await page.click('#btn-settings-save');
    await page.waitForFunction(() => document.getElementById('modal-settings').style.display === 'none');
    assert.deepEqual(callsOf('save_settings')[0].args.settings, {
        output_dir: '/home/u/Out',
        default_format: 'webm',
        default_quality: 80,
        max_concurrent_jobs: 5,
        ffmpeg_path: '/opt/ff/bin/ffmpeg',
        recent_files: ['/v/a.mp4'],
        last_import_dir: '/v',
    });
    assert.equal(dialogs.length, 1);
    assert.equal(dialogs[0].defaultPath, '/opt/ff/bin');
    assert.equal(dialogs[0].filters, undefined);
    assert.deepEqual(errors, []);
    await page.close();
});
