// Page-wide constants and small helpers shared by every part of the page.
// The backend is reached only through window.__ORVEX__ (invoke, dialog, event).
'use strict';

const UI_MEDIA_EXTENSIONS = Object.freeze(['flv', 'avi', 'mp4', 'm4v', 'webm', 'mkv', 'mov', 'wmv']);
const HIDDEN_FLASH_EXTENSIONS = new Set(['swf', 'exe']);
const ACTIVE_STATUSES = ['Running', 'Paused'];
const NO_AUDIO_SIDECAR_FORMATS = new Set(['mp3', 'wav', 'gif', 'png_seq', 'bmp_seq', 'jpg_seq', 'tiff_seq']);
const EM_DASH = '\u2014';

const PRESETS = {
    iphone: { format: 'mp4', resolution: '1280x720', fps: '30' },
    ipod: { format: 'mp4', resolution: '640x360', fps: '30' },
    psp: { format: 'mp4', resolution: 'custom', width: 480, height: 272, fps: '30' },
    '3gp': { format: '3gp', resolution: 'custom', width: 320, height: 240, fps: '15' },
    mpeg_dvd: { format: 'mpeg', resolution: 'custom', width: 720, height: 480, fps: '30' },
};

function invoke(command, args) {
    return window.__ORVEX__.invoke(command, args || {});
}

// One file dialog at a time: while one is open (a second click on Add, Return on it), a
// further request opens nothing and answers as a cancelled dialog does.
let fileDialogOpen = false;
async function openDialog(options) {
    if (fileDialogOpen) return null;
    fileDialogOpen = true;
    try {
        return await window.__ORVEX__.dialog.open(options);
    } finally {
        fileDialogOpen = false;
    }
}

// The one path a dialog gave, the first when it gave a list, or null; a dialog that failed
// is logged as the selection of `what`.
async function chooseOne(options, what) {
    let chosen;
    try {
        chosen = await openDialog(options);
    } catch (e) {
        console.error(`Failed to select ${what}:`, e);
        return null;
    }
    if (Array.isArray(chosen)) chosen = chosen[0];
    return chosen || null;
}

function $(id) {
    return document.getElementById(id);
}

function setDisplay(id, value) {
    const el = $(id);
    if (el) el.style.display = value;
}

function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

// The last component of a path, split at both separators.
function lastPathPart(path) {
    const parts = String(path).split(/[\\/]/);
    return parts[parts.length - 1];
}

// The whole number a text begins with ("12.7" -> 12); NaN when it begins with none.
function parseWholeNumber(text) {
    const m = /^\s*([+-]?\d+)/.exec(String(text ?? ''));
    return m ? parseInt(m[1], 10) : NaN;
}

function clamp(value, lo, hi) {
    return Math.min(Math.max(value, lo), hi);
}

const FINISHED_STATUSES = ['Completed', 'Failed', 'Cancelled'];

// The overall progress of a run. `run` holds the ids of the jobs started together (and of
// those started while it went on), `starting`, the number of start requests still under way,
// and `stale`, its jobs whose finished state is still that of an earlier run. A job of the
// run counts while it runs, is paused or has finished, and while it waits for a slot during
// its start; a finished job counts whole, so pausing or a failure never takes the share
// back. Without a run the whole list is summed up. Returns the percentage, the text's key
// and parameters, and whether the run is still going on.
function summariseOverall(jobs, run) {
    const statusOf = (j) => (run && run.stale.has(j.job_id) ? 'Pending' : j.status);
    const members = run ? jobs.filter((j) => run.ids.has(j.job_id) && (run.starting > 0 || statusOf(j) !== 'Pending')) : [];
    const counted = members.length > 0 ? members : jobs;
    const total = counted.length;
    const count = (status) => counted.filter((j) => statusOf(j) === status).length;
    const completed = count('Completed');
    const failed = count('Failed');
    const running = count('Running');
    const progress = (j) => (typeof j.progress === 'number' ? j.progress : 0);
    const mean = (share) => Math.round(counted.reduce((sum, j) => sum + share(j), 0) / total);
    if (total === 0) return { percent: 0, key: 'overall.ready', params: {}, ongoing: false };
    if (members.length > 0 && (run.starting > 0 || running + count('Paused') > 0)) {
        const share = (j) => {
            const status = statusOf(j);
            if (FINISHED_STATUSES.includes(status)) return 100;
            return ACTIVE_STATUSES.includes(status) ? progress(j) : 0;
        };
        const key = running > 0 || run.starting > 0 ? 'overall.converting' : 'overall.partialCompleted';
        return { percent: mean(share), key, params: { completed, total }, ongoing: true };
    }
    if (running > 0) return { percent: mean(progress), key: 'overall.converting', params: { completed, total }, ongoing: false };
    if (failed > 0) return { percent: 100, key: 'overall.completedFailed', params: { completed, failed }, ongoing: false };
    if (completed === total) return { percent: 100, key: 'overall.allSuccess', params: { total }, ongoing: false };
    return { percent: Math.round((completed / total) * 100), key: 'overall.partialCompleted', params: { completed, total }, ongoing: false };
}

function isWindowsHost() {
    return /Windows/i.test(navigator.userAgent || '');
}
