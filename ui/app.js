// Page controller: one App object drives every control of the page.
// The backend is reached only through window.__ORVEX__ (invoke, dialog, event).
'use strict';

// ---------------------------------------------------------------------------
// Page-wide constants and small helpers
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// Controller state, start-up, job list and polling
// ---------------------------------------------------------------------------

class App {
    constructor() {
        this.jobs = [];
        this.selectedJobId = null;
        this.checkedJobs = new Set();
        this.previewInfo = null;
        this.currentPreviewFrame = 0;
        this.previewPlaying = false;
        this.previewPlaybackToken = 0;
        this.previewLoading = false;
        this.settings = null;
        this.outputFormats = [];
        this.currentTheme = this.readStoredTheme();
        this.watermarkPath = null;
        this.jobOutputDir = null;
        this.swfImportDefaultPath = null;
        this.lastPreviewFrame = null;
        this.cropDrag = null;
        this._applyingPreset = false;
        this.updateInfo = null;
        this.updateChecking = false;
        this.updateInstalling = false;
        this.updateError = null;
        this.updateCheckDone = false;
        this._idlePollSkip = false;
        // The jobs converted together, for the overall progress (summariseOverall).
        this.run = null;
        // Sequence numbers: a reply to an older request never replaces a newer one.
        this._jobsRequestSeq = 0;
        this._jobsAppliedSeq = 0;
        this._previewLoadSeq = 0;

        i18n.apply();
        this.init();
    }

    readStoredTheme() {
        try {
            return localStorage.getItem('theme') || 'light';
        } catch {
            return 'light';
        }
    }

    async init() {
        try {
            this.settings = await invoke('get_settings');
            this.updateOutputDirLabel();
            await this.refreshSwfImportDir();
        } catch (e) {
            console.error('Failed to load settings:', e);
        }
        try {
            this.outputFormats = await invoke('get_output_formats');
        } catch (e) {
            console.error('Failed to load formats:', e);
        }
        this.applyTheme();
        this.updateThemeMenuState();
        $('lbl-watermark').textContent = i18n.t('watermark.none');
        for (const item of document.querySelectorAll('.lang-option')) {
            item.classList.toggle('checked', item.dataset.lang === i18n.locale);
        }
        this.setupDragDrop();
        this.setupCropDrag();
        this.setupMenus();
        setInterval(() => this.pollTick(), 1000);
        this.refreshJobs();
        this.checkForUpdate();
    }

    // Every second while a job is active, every second tick otherwise.
    pollTick() {
        const busy = this.jobs.some((j) => ACTIVE_STATUSES.includes(j.status));
        if (busy) {
            this._idlePollSkip = false;
            this.refreshJobs();
        } else if (!this._idlePollSkip) {
            this._idlePollSkip = true;
            this.refreshJobs();
        } else {
            this._idlePollSkip = false;
        }
    }

    async refreshJobs() {
        const seq = ++this._jobsRequestSeq;
        try {
            const jobs = await invoke('get_jobs');
            if (seq < this._jobsAppliedSeq) return;
            this._jobsAppliedSeq = seq;
            this.jobs = Array.isArray(jobs) ? jobs : [];
            this.renderJobList();
            this.updateOverallProgress();
            if (this.selectedJobId !== null) this.updatePreviewCompatInfo(this.findJob(this.selectedJobId));
        } catch (e) {
            console.error('Failed to refresh jobs:', e);
        }
    }

    findJob(jobId) {
        return this.jobs.find((j) => j.job_id === jobId) || null;
    }

    renderJobList() {
        const body = $('file-list');
        body.replaceChildren();
        if (this.jobs.length === 0) {
            setDisplay('empty-state', 'flex');
            $('file-count').textContent = i18n.t('fileCount.zero');
        } else {
            setDisplay('empty-state', 'none');
            $('file-count').textContent = i18n.fileCount(this.jobs.length);
            for (const job of this.jobs) body.appendChild(this.buildJobRow(job));
        }
        this.updateCheckAllBox();
    }

    updateCheckAllBox() {
        const box = $('check-all');
        const total = this.jobs.length;
        const checked = this.checkedJobs.size;
        box.checked = total > 0 && checked === total;
        box.indeterminate = checked > 0 && checked < total;
    }

    buildJobRow(job) {
        const id = job.job_id;
        const status = String(job.status || 'Pending');
        const row = el('tr', 'status-' + status.toLowerCase());
        if (id === this.selectedJobId) row.classList.add('selected');
        row.dataset.jobId = id ?? '';
        row.addEventListener('click', () => this.selectJob(id));
        row.addEventListener('dblclick', () => this.loadPreview(id));

        const box = el('input');
        box.type = 'checkbox';
        box.checked = this.checkedJobs.has(id);
        box.addEventListener('click', (e) => {
            e.stopPropagation();
            this.toggleJob(id, box);
        });
        row.appendChild(this.buildCell('col-check', box));

        const name = job.file_name ? String(job.file_name) : String(id ?? '').slice(0, 8) + '...';
        row.appendChild(this.buildCell('col-name', name, name));
        row.appendChild(this.buildCell('col-size', job.file_size ? this.formatFileSize(job.file_size) : '-'));
        row.appendChild(this.buildCell('col-dims', job.width && job.height ? `${job.width}x${job.height}` : '-'));
        row.appendChild(this.buildCell('col-frames', job.total_frames ? String(job.total_frames) : '-'));
        row.appendChild(this.buildCell('col-fps', job.fps ? Number(job.fps).toFixed(1) : '-'));
        row.appendChild(this.buildCell('col-compat', this.renderCompatCell(job)));
        row.appendChild(this.buildCell('col-status', this.renderStatusBadge(status)));
        row.appendChild(this.buildCell('col-progress', this.renderMiniProgress(job)));
        return row;
    }

    // A table cell holding a node or plain text; texts never pass through markup.
    buildCell(className, content, title) {
        const cell = el('td', className);
        if (content instanceof Node) cell.appendChild(content);
        else cell.textContent = content;
        if (title !== undefined) cell.title = title;
        return cell;
    }

    renderStatusBadge(status) {
        const name = String(status || 'Pending');
        return el('span', 'status-badge ' + name.toLowerCase(), i18n.status(name));
    }

    compatLevel(job) {
        const score = typeof job.compat_score === 'number' ? job.compat_score : 0;
        if (job.is_convertible === true && score >= 70) return 'recommend';
        if (job.is_convertible === true) return 'maybe';
        return 'bad';
    }

    renderCompatCell(job) {
        const level = this.compatLevel(job);
        const key = { recommend: 'compat.recommended', maybe: 'compat.tryAnyway', bad: 'compat.notRecommended' }[level];
        const badge = el('span', `compat-badge compat-${level}`, i18n.t(key));
        badge.title = `${this.formatContentType(job.content_type)} | ${job.compat_summary ?? ''}`;
        return badge;
    }

    renderMiniProgress(job) {
        const p = typeof job.progress === 'number' ? job.progress : 0;
        switch (job.status) {
            case 'Running':
                return this.buildMiniBar(p, `${p}%`);
            case 'Paused':
                return this.buildMiniBar(p, i18n.t('progress.paused', { progress: p }));
            case 'Cancelled':
                return this.coloredText(i18n.t('progress.cancelled'), '--warning');
            case 'Completed': {
                const out = job.output_path ? String(job.output_path) : '';
                const text = out ? lastPathPart(out) : i18n.t('progress.done');
                return this.coloredText(text, '--success', out);
            }
            case 'Failed':
                return this.coloredText(i18n.t('progress.error'), '--error', job.error ? String(job.error) : '');
            default:
                return document.createTextNode('-');
        }
    }

    buildMiniBar(percent, text) {
        const bar = el('div', 'mini-progress');
        const track = el('div', 'mini-progress-track');
        const fill = el('div', 'mini-progress-fill');
        fill.style.width = `${percent}%`;
        track.appendChild(fill);
        bar.append(track, el('span', 'mini-progress-text', text));
        return bar;
    }

    coloredText(text, colorVar, title) {
        const span = el('span', 'mini-progress-text', text);
        span.style.color = `var(${colorVar})`;
        if (title !== undefined) span.title = title;
        return span;
    }

    formatContentType(contentType) {
        return i18n.contentType(contentType);
    }

    updatePreviewCompatInfo(job) {
        const line = $('preview-compat-info');
        if (!job) {
            line.style.display = 'none';
            line.textContent = '';
            line.title = '';
            return;
        }
        const advice = {
            recommend: 'compat.adviceRecommended',
            maybe: 'compat.adviceMaybe',
            bad: 'compat.adviceNotRecommended',
        }[this.compatLevel(job)];
        line.textContent = `${this.formatContentType(job.content_type)} \u00B7 ${i18n.t(advice)}`;
        line.title = job.compat_summary ?? '';
        line.style.display = 'block';
    }

    async selectJob(jobId) {
        this.selectedJobId = jobId;
        this.renderJobList();
        const job = this.findJob(jobId);
        this.updatePreviewCompatInfo(job);
        this.updateFrameRangeLimits(job ? job.total_frames : 0, { clampValues: false });
        await this.loadPreview(jobId);
    }

    toggleAll(box) {
        this.checkedJobs = box.checked ? new Set(this.jobs.map((j) => j.job_id)) : new Set();
        this.renderJobList();
    }

    toggleJob(jobId, box) {
        if (box.checked) this.checkedJobs.add(jobId);
        else this.checkedJobs.delete(jobId);
        this.updateCheckAllBox();
    }

    formatFileSize(bytes) {
        const size = Number(bytes);
        if (!(size > 0)) return '0 B';
        const units = ['B', 'KB', 'MB', 'GB'];
        let i = 0;
        while (i < 3 && Math.pow(1024, i + 1) <= size) i++;
        const value = size / Math.pow(1024, i);
        return `${i === 0 ? value.toFixed(0) : value.toFixed(1)} ${units[i]}`;
    }

    // The overall bar follows the current run and never goes back while it goes on.
    updateOverallProgress() {
        this.adoptActiveJobs();
        if (this.run) {
            for (const id of this.run.stale) {
                const job = this.findJob(id);
                if (!job || !FINISHED_STATUSES.includes(job.status)) this.run.stale.delete(id);
            }
        }
        const summary = summariseOverall(this.jobs, this.run);
        let percent = summary.percent;
        if (summary.ongoing) {
            percent = Math.max(percent, this.run.floor);
            this.run.floor = percent;
        }
        $('overall-status').textContent = i18n.t(summary.key, summary.params);
        $('overall-percent').textContent = percent > 0 ? `${percent}%` : '';
        $('overall-progress-fill').style.width = `${percent}%`;
    }

    runIsOngoing() {
        return this.run !== null && summariseOverall(this.jobs, this.run).ongoing;
    }

    // Jobs started together join one run; a start while none goes on begins a new one. A job
    // finished before this start counts as waiting until the list shows it started again.
    beginRun(ids) {
        if (!this.runIsOngoing()) this.run = { ids: new Set(), starting: 0, floor: 0, stale: new Set() };
        for (const id of ids) {
            this.run.ids.add(id);
            const job = this.findJob(id);
            if (job && FINISHED_STATUSES.includes(job.status)) this.run.stale.add(id);
        }
        return this.run;
    }

    // Jobs running that no start of this page began (the page was loaded again meanwhile)
    // are taken into the run.
    adoptActiveJobs() {
        const active = this.jobs.filter((j) => ACTIVE_STATUSES.includes(j.status)).map((j) => j.job_id);
        if (active.some((id) => this.run === null || !this.run.ids.has(id))) this.beginRun(active);
    }

    // Sends a start command for jobs of the run; they count as waiting for a slot until it answers.
    async startRun(ids, command, args) {
        const run = this.beginRun(ids);
        run.starting++;
        this.updateOverallProgress();
        try {
            await invoke(command, args);
        } finally {
            this.startAnswered(run);
        }
    }

    // Every job of a start request has been started (or refused) once it answers.
    startAnswered(run) {
        if (--run.starting === 0) run.stale.clear();
    }

    // The menus open on hover through the style sheet. Choosing an item shuts its menu
    // (class `menu-closed`) until the pointer has left the menu, so it is not left open
    // behind the dialog the item opened, nor after that dialog closes.
    setupMenus() {
        for (const menu of document.querySelectorAll('.menu-bar > .menu-item')) {
            menu.addEventListener('click', (e) => {
                const item = e.target.closest('.dropdown-item');
                if (item && !item.classList.contains('submenu-parent')) menu.classList.add('menu-closed');
            });
            menu.addEventListener('mouseleave', () => menu.classList.remove('menu-closed'));
        }
    }
}

// ---------------------------------------------------------------------------
// Adding media, running jobs, menus, toolbar and drops
// ---------------------------------------------------------------------------

Object.assign(App.prototype, {
    getInputExtension(nameOrUrl) {
        const text = String(nameOrUrl ?? '').split(/[?#]/)[0];
        const fileName = lastPathPart(text);
        const dot = fileName.lastIndexOf('.');
        return dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase();
    },

    isHiddenFlashInput(nameOrUrl) {
        return HIDDEN_FLASH_EXTENSIONS.has(this.getInputExtension(nameOrUrl));
    },

    filterUiMediaPaths(paths) {
        return paths.filter((p) => UI_MEDIA_EXTENSIONS.includes(this.getInputExtension(p)));
    },

    currentJobIds() {
        return new Set(this.jobs.map((j) => j.job_id));
    },

    newJobs(previousIds) {
        return this.jobs.filter((j) => !previousIds.has(j.job_id));
    },

    getTargetJobIds() {
        if (this.checkedJobs.size > 0) return [...this.checkedJobs];
        return this.selectedJobId !== null ? [this.selectedJobId] : [];
    },

    getJobsWithStatus(statuses) {
        return this.getTargetJobIds().filter((id) => {
            const job = this.findJob(id);
            return job !== null && statuses.includes(job.status);
        });
    },

    getSwfImportDefaultPath() {
        const p = this.swfImportDefaultPath;
        return typeof p === 'string' && p !== '' ? p : undefined;
    },

    async refreshSwfImportDir() {
        try {
            this.swfImportDefaultPath = await invoke('get_swf_import_dir');
        } catch {
            this.swfImportDefaultPath = null;
        }
    },

    // Add command, fresh settings and list, then drop flash inputs and pick the selection.
    async runImport(command, args, failText) {
        const previousIds = this.currentJobIds();
        try {
            await invoke(command, args);
            this.settings = await invoke('get_settings');
            await this.refreshSwfImportDir();
            await this.refreshJobs();
            await this.removeNewHiddenFlashJobs(previousIds);
            await this.afterJobsAdded(previousIds);
        } catch (e) {
            console.error(failText, e);
        }
    },

    async addFiles() {
        let chosen;
        try {
            chosen = await openDialog({
                multiple: true,
                defaultPath: this.getSwfImportDefaultPath(),
                filters: [{ name: i18n.t('dialog.mediaFiles'), extensions: [...UI_MEDIA_EXTENSIONS] }],
            });
        } catch (e) {
            console.error('Failed to add files:', e);
            return;
        }
        const paths = this.filterUiMediaPaths(chosen ? [].concat(chosen) : []);
        if (paths.length === 0) return;
        await this.runImport('add_files', { paths }, 'Failed to add files:');
    },

    async addFolder() {
        let folder;
        try {
            folder = await openDialog({ directory: true, defaultPath: this.getSwfImportDefaultPath() });
        } catch (e) {
            console.error('Failed to add folder:', e);
            return;
        }
        if (Array.isArray(folder)) folder = folder[0];
        if (!folder) return;
        await this.runImport('add_folder', { path: folder }, 'Failed to add folder:');
    },

    setupDragDrop() {
        const events = window.__ORVEX__ && window.__ORVEX__.event;
        if (!events) return;
        const container = $('file-list-container');
        const listen = (name, handler) =>
            Promise.resolve(events.listen(name, handler)).catch((e) => console.error('Failed to listen for drops:', e));
        listen('drag-enter', () => container.classList.add('drag-over'));
        listen('drag-leave', () => container.classList.remove('drag-over'));
        listen('drag-drop', (event) => {
            container.classList.remove('drag-over');
            const dropped = event && event.payload && Array.isArray(event.payload.paths) ? event.payload.paths : [];
            const paths = this.filterUiMediaPaths(dropped);
            if (paths.length > 0) this.runImport('add_files', { paths }, 'Failed to add dropped files:');
        });
    },

    async removeNewHiddenFlashJobs(previousIds) {
        const flash = this.newJobs(previousIds).filter((j) => this.isHiddenFlashInput(j.file_name));
        for (const job of flash) {
            await invoke('remove_job', { jobId: job.job_id });
            this.checkedJobs.delete(job.job_id);
        }
        if (flash.length > 0) await this.refreshJobs();
        return flash.length;
    },

    async afterJobsAdded(previousIds) {
        for (const job of this.newJobs(previousIds)) this.checkedJobs.add(job.job_id);
        if (this.jobs.length === 0) {
            this.selectedJobId = null;
            this.updateFrameRangeLimits(0, { resetValues: true });
            this.renderJobList();
        } else if (this.jobs.length === 1) {
            await this.selectJob(this.jobs[0].job_id);
        } else if (this.selectedJobId === null || !this.findJob(this.selectedJobId)) {
            await this.selectJob(this.jobs[0].job_id);
        } else {
            this.renderJobList();
            this.updateFrameRangeLimits(this.getSelectedTotalFrames());
        }
    },

    addFromUrl() {
        $('inp-media-url').value = '';
        this.setUrlStatus('');
        $('btn-url-import').disabled = false;
        setDisplay('modal-url', 'flex');
        setTimeout(() => $('inp-media-url').focus(), 50);
    },

    setUrlStatus(text) {
        const status = $('url-status');
        status.textContent = text;
        status.style.display = text ? 'block' : 'none';
    },

    async confirmAddFromUrl() {
        const url = $('inp-media-url').value.trim();
        if (url === '') {
            this.setUrlStatus(i18n.t('url.failed'));
            return;
        }
        if (this.isHiddenFlashInput(url)) {
            this.setUrlStatus(i18n.t('url.unsupportedFormat'));
            return;
        }
        this.setUrlStatus(i18n.t('url.downloading'));
        const button = $('btn-url-import');
        button.disabled = true;
        try {
            const previousIds = this.currentJobIds();
            await invoke('add_media_from_url', { url });
            await this.refreshJobs();
            if ((await this.removeNewHiddenFlashJobs(previousIds)) > 0) {
                this.setUrlStatus(i18n.t('url.unsupportedFormat'));
            } else {
                this.closeModal('modal-url');
                await this.afterJobsAdded(previousIds);
            }
        } catch (e) {
            console.error('Failed to add from URL:', e);
            this.setUrlStatus(`${i18n.t('url.failed')}: ${e}`);
        } finally {
            button.disabled = false;
        }
    },

    async removeSelected() {
        const ids = this.getTargetJobIds();
        if (ids.length === 0) return;
        const selectedRemoved = ids.includes(this.selectedJobId);
        try {
            for (const id of ids) {
                await invoke('remove_job', { jobId: id });
                this.checkedJobs.delete(id);
            }
        } catch (e) {
            console.error('Failed to remove job:', e);
            return;
        }
        if (selectedRemoved) this.selectedJobId = null;
        await this.refreshJobs();
        if (this.selectedJobId === null && this.jobs.length > 0) {
            await this.selectJob(this.jobs[0].job_id);
        } else if (this.selectedJobId === null) {
            this.updateFrameRangeLimits(0, { resetValues: true });
            this.resetPreview();
        } else {
            this.renderJobList();
        }
    },

    async clearAll() {
        try {
            await invoke('clear_all_jobs');
        } catch (e) {
            console.error('Failed to clear:', e);
            return;
        }
        this.checkedJobs.clear();
        this.selectedJobId = null;
        this.run = null;
        this.updateFrameRangeLimits(0, { resetValues: true });
        this.resetPreview();
        this.refreshJobs();
    },

    // Sends each job its settings; a job whose settings the backend refused is left
    // out of the start and named in the header's status line.
    async sendJobSettings(ids) {
        const accepted = [];
        const refused = [];
        for (const id of ids) {
            try {
                await invoke('update_job_settings', { jobId: id, settings: this.getSettingsForJob(id) });
                accepted.push(id);
            } catch (e) {
                console.error(`Failed to update settings for ${id}:`, e);
                const job = this.findJob(id);
                refused.push(`${job && job.file_name ? job.file_name : id}: ${e}`);
            }
        }
        this.showStartRefusals(refused);
        return accepted;
    },

    showStartRefusals(lines) {
        const status = $('start-status');
        status.textContent = lines.join('; ');
        status.title = lines.join('\n');
        status.style.display = lines.length > 0 ? '' : 'none';
    },

    async startSelected() {
        if (this.checkedJobs.size === 0) return;
        const accepted = await this.sendJobSettings([...this.checkedJobs]);
        if (accepted.length === 0) return;
        try {
            await this.startRun(accepted, 'start_jobs', { jobIds: accepted });
        } catch (e) {
            console.error('Failed to start jobs:', e);
            return;
        }
        this.refreshJobs();
    },

    async startAll() {
        const inactive = this.jobs.filter((j) => !ACTIVE_STATUSES.includes(j.status)).map((j) => j.job_id);
        for (const id of inactive) this.checkedJobs.add(id);
        const accepted = await this.sendJobSettings(inactive);
        try {
            if (accepted.length === inactive.length) await this.startRun(accepted, 'start_all_jobs');
            else if (accepted.length > 0) await this.startRun(accepted, 'start_jobs', { jobIds: accepted });
            else return;
        } catch (e) {
            console.error('Failed to start jobs:', e);
            return;
        }
        this.refreshJobs();
    },

    async runOnTargets(statuses, command, failText) {
        const ids = this.getJobsWithStatus(statuses);
        if (ids.length === 0) return;
        try {
            for (const id of ids) await invoke(command, { jobId: id });
        } catch (e) {
            console.error(failText, e);
            return;
        }
        this.refreshJobs();
    },

    pauseSelected() {
        return this.runOnTargets(['Running'], 'pause_job', 'Failed to pause:');
    },

    resumeSelected() {
        return this.runOnTargets(['Paused'], 'resume_job', 'Failed to resume:');
    },

    cancelSelected() {
        return this.runOnTargets(ACTIVE_STATUSES, 'cancel_job', 'Failed to cancel:');
    },

    exit() {
        window.close();
    },
});

// ---------------------------------------------------------------------------
// Output settings panel
// ---------------------------------------------------------------------------

Object.assign(App.prototype, {
    getSelectedTotalFrames() {
        const job = this.selectedJobId !== null ? this.findJob(this.selectedJobId) : null;
        if (job && job.total_frames > 0) return job.total_frames;
        if (this.previewInfo && this.previewInfo.total_frames > 0) return this.previewInfo.total_frames;
        return 0;
    },

    updateFrameRangeLimits(totalFrames, { resetValues = false, clampValues = true } = {}) {
        const count = Math.max(0, Math.trunc(Number(totalFrames) || 0));
        const start = $('inp-start-frame');
        const end = $('inp-end-frame');
        const hint = $('lbl-frame-range-hint');
        if (count > 0) {
            const max = Math.max(count, parseWholeNumber(start.value) || 0, parseWholeNumber(end.value) || 0);
            const text = i18n.t('frame.rangeHint', { max: count });
            for (const field of [start, end]) {
                field.min = '1';
                field.max = String(max);
                field.title = text;
            }
            hint.textContent = text;
            hint.title = text;
        } else {
            for (const field of [start, end]) {
                field.removeAttribute('max');
                field.title = '';
            }
            hint.textContent = i18n.t('frame.rangeHintEmpty');
            hint.title = '';
        }
        if (resetValues) {
            start.value = '';
            end.value = '';
        } else if (clampValues) {
            this.clampFrameRangeInputs();
        }
    },

    clampFrameRangeInputs() {
        const count = this.getSelectedTotalFrames();
        if (count === 0) return;
        const start = $('inp-start-frame');
        const end = $('inp-end-frame');
        for (const field of [start, end]) {
            if (field.value.trim() === '' && field.validity.valid) continue;
            const n = parseWholeNumber(field.value);
            field.value = Number.isNaN(n) ? '' : String(clamp(n, 1, count));
        }
        const s = parseWholeNumber(start.value);
        const e = parseWholeNumber(end.value);
        if (!Number.isNaN(s) && !Number.isNaN(e) && s > e) {
            if (document.activeElement === start) end.value = String(s);
            else start.value = String(e);
        }
    },

    onFrameRangeChange() {
        this.clampFrameRangeInputs();
    },

    readFrameRangeFromUi() {
        const read = (id) => {
            const n = parseWholeNumber($(id).value.trim());
            return Number.isNaN(n) ? null : n;
        };
        return { start: read('inp-start-frame'), end: read('inp-end-frame') };
    },

    frameRangeToBackend(range, totalFrames) {
        const limit = totalFrames > 0 ? totalFrames : null;
        const fit = (n) => (limit === null ? n : clamp(n, 1, limit));
        return {
            start_frame: range.start === null ? null : Math.max(0, fit(range.start) - 1),
            end_frame: range.end === null ? null : Math.max(0, fit(range.end)),
        };
    },

    readSizeFromUi() {
        const choice = $('sel-resolution').value;
        if (choice === 'original') return { width: null, height: null };
        if (choice === 'custom') {
            // Sizes below 1 are never sent: the backend refuses them.
            const read = (id) => {
                const n = parseWholeNumber($(id).value);
                return Number.isNaN(n) || n < 1 ? null : n;
            };
            return { width: read('inp-width'), height: read('inp-height') };
        }
        const [w, h] = choice.split('x').map((t) => parseInt(t, 10));
        return { width: w, height: h };
    },

    getBatchSettings() {
        const format = $('sel-format').value;
        const fps = $('sel-fps').value;
        const size = this.readSizeFromUi();
        return {
            output_format: format,
            video_codec: null,
            width: size.width,
            height: size.height,
            fps: fps === 'original' ? null : Number(fps),
            quality: parseInt($('rng-quality').value, 10),
            start_frame: null,
            end_frame: null,
            watermark: this.readWatermarkFromUi(),
            crop: this.readCropFromUi(),
            alpha_channel: format === 'avi_alpha',
            output_dir: this.jobOutputDir ?? null,
            background_color: this.readBgColorFromUi(),
            export_audio_sidecar: !NO_AUDIO_SIDECAR_FORMATS.has(format) && $('chk-export-audio-sidecar').checked,
            text_watermark: this.readTextWatermarkFromUi(),
        };
    },

    getSettingsForJob(jobId) {
        const settings = this.getBatchSettings();
        const job = this.findJob(jobId);
        const range = this.frameRangeToBackend(this.readFrameRangeFromUi(), job ? job.total_frames || 0 : 0);
        settings.start_frame = range.start_frame;
        settings.end_frame = range.end_frame;
        return settings;
    },

    onPresetChange() {
        const chosen = $('sel-preset').value;
        const preset = PRESETS[chosen];
        if (!preset) return;
        this._applyingPreset = true;
        try {
            $('sel-format').value = preset.format;
            $('sel-resolution').value = preset.resolution;
            if (preset.resolution === 'custom') {
                setDisplay('custom-res', 'flex');
                $('inp-width').value = String(preset.width);
                $('inp-height').value = String(preset.height);
            } else {
                setDisplay('custom-res', 'none');
            }
            $('sel-fps').value = preset.fps;
            this.onFormatChange();
        } finally {
            this._applyingPreset = false;
            $('sel-preset').value = chosen;
        }
    },

    onFormatChange() {
        const noSidecar = NO_AUDIO_SIDECAR_FORMATS.has($('sel-format').value);
        setDisplay('row-export-audio-sidecar', noSidecar ? 'none' : '');
        if (noSidecar) $('chk-export-audio-sidecar').checked = false;
        if (!this._applyingPreset) $('sel-preset').value = 'custom';
        this.updateTextWatermarkUi();
    },

    onResolutionChange() {
        setDisplay('custom-res', $('sel-resolution').value === 'custom' ? 'flex' : 'none');
        if (!this._applyingPreset) $('sel-preset').value = 'custom';
    },

    onFpsChange() {
        if (!this._applyingPreset) $('sel-preset').value = 'custom';
    },

    onBgColorToggle() {
        $('inp-bg-color').disabled = !$('chk-bg-color').checked;
    },

    readBgColorFromUi() {
        if (!$('chk-bg-color').checked) return null;
        return ($('inp-bg-color').value || '#000000').toLowerCase();
    },

    onCropToggle() {
        const on = $('chk-crop').checked;
        setDisplay('crop-options', on ? '' : 'none');
        if (on && this.lastPreviewFrame) {
            const c = this.readCropFromUi();
            if (c.x === 0 && c.y === 0 && c.width === 100 && c.height === 100) {
                this.applyCropRectToUi({ x: 0, y: 0, width: this.lastPreviewFrame.width, height: this.lastPreviewFrame.height });
            }
        }
        this.paintPreview();
        this.updateCropModeUi();
    },

    onCropInputsChange() {
        if ($('chk-crop').checked) this.paintPreview();
    },

    // Crop values in source pixels; x and y never below 0, sizes never below 1,
    // so the backend never receives a crop it refuses.
    readCropFromUi() {
        if (!$('chk-crop').checked) return null;
        const read = (id, fallback, min) => {
            const n = parseWholeNumber($(id).value);
            if (Number.isNaN(n) || (min === 1 && n === 0)) return fallback;
            return Math.max(min, n);
        };
        return {
            x: read('inp-crop-x', 0, 0),
            y: read('inp-crop-y', 0, 0),
            width: read('inp-crop-w', 1, 1),
            height: read('inp-crop-h', 1, 1),
        };
    },

    updateTextWatermarkUi() {
        const hasText = $('inp-text-watermark').value.trim() !== '';
        setDisplay('text-watermark-options', hasText ? 'flex' : 'none');
        this.updateWatermarkUi();
    },

    readTextWatermarkFromUi() {
        const text = $('inp-text-watermark').value.trim();
        if (text === '') return null;
        const size = parseWholeNumber($('rng-text-watermark-size').value);
        return {
            text,
            position: $('sel-text-watermark-position').value,
            opacity: Number($('rng-text-watermark-opacity').value) / 100,
            font_size: Number.isNaN(size) ? 36 : size,
            color: $('inp-text-watermark-color').value.toLowerCase(),
            outline_color: $('inp-text-watermark-outline').value.toLowerCase(),
        };
    },

    readWatermarkFromUi() {
        if (this.watermarkPath === null) return null;
        return {
            image_path: this.watermarkPath,
            position: $('sel-watermark-position').value,
            opacity: Number($('rng-watermark-opacity').value) / 100,
            scale: Number($('rng-watermark-scale').value) / 100,
        };
    },

    async selectWatermark() {
        let chosen;
        try {
            chosen = await openDialog({
                multiple: false,
                filters: [{ name: i18n.t('dialog.images'), extensions: ['png', 'jpg', 'jpeg', 'gif'] }],
            });
        } catch (e) {
            console.error('Failed to select watermark:', e);
            return;
        }
        if (Array.isArray(chosen)) chosen = chosen[0];
        if (!chosen) return;
        this.watermarkPath = chosen;
        $('lbl-watermark').textContent = lastPathPart(chosen);
        this.updateWatermarkUi();
    },

    clearWatermark() {
        this.watermarkPath = null;
        $('lbl-watermark').textContent = i18n.t('watermark.none');
        this.updateWatermarkUi();
    },

    updateWatermarkUi() {
        const shown = this.watermarkPath !== null;
        setDisplay('btn-clear-watermark', shown ? '' : 'none');
        for (const id of ['watermark-options', 'watermark-opacity-row', 'watermark-scale-row']) {
            setDisplay(id, shown ? '' : 'none');
        }
    },

    updateOutputDirLabel() {
        const folder = this.jobOutputDir || (this.settings && this.settings.output_dir) || '';
        const label = $('lbl-output-dir');
        if (folder) {
            label.textContent = lastPathPart(folder) || folder;
            label.title = folder;
        } else {
            label.textContent = i18n.t('output.default');
            label.removeAttribute('title');
        }
    },

    async selectOutputDir() {
        let folder;
        try {
            folder = await openDialog({
                directory: true,
                defaultPath: this.jobOutputDir || (this.settings && this.settings.output_dir) || undefined,
            });
        } catch (e) {
            console.error('Failed to select output dir:', e);
            return;
        }
        if (Array.isArray(folder)) folder = folder[0];
        if (!folder) return;
        this.jobOutputDir = folder;
        this.updateOutputDirLabel();
    },

    parentDir(filePath) {
        if (!filePath) return undefined;
        const m = /^(.*)[\\/][^\\/]+$/s.exec(filePath);
        return m ? m[1] : filePath;
    },

    updateQualityLabel() {
        $('lbl-quality').textContent = `${$('rng-quality').value}%`;
    },

    updateTextWmOpacityLabel() {
        $('lbl-text-watermark-opacity').textContent = `${$('rng-text-watermark-opacity').value}%`;
    },

    updateWatermarkOpacityLabel() {
        $('lbl-watermark-opacity').textContent = `${$('rng-watermark-opacity').value}%`;
    },

    updateWatermarkScaleLabel() {
        $('lbl-watermark-scale').textContent = `${$('rng-watermark-scale').value}%`;
    },

    updateTextWmSizeLabel() {
        $('lbl-text-watermark-size').textContent = $('rng-text-watermark-size').value;
    },
});

// ---------------------------------------------------------------------------
// Preview panel: loading, playback, crop overlay and crop drag
// ---------------------------------------------------------------------------

Object.assign(App.prototype, {
    async loadPreview(jobId) {
        if (!this.findJob(jobId)) return;
        const seq = ++this._previewLoadSeq;
        const current = () => seq === this._previewLoadSeq;
        this.stopPreviewPlayback();
        this.previewLoading = true;
        this.showPreviewLoading();
        try {
            const detail = await invoke('get_job_detail', { jobId });
            const path = detail && detail.swf_info && detail.swf_info.file_path;
            if (!path) throw new Error('Missing media path for preview');
            if (!current()) return;
            const info = await invoke('load_preview', { path });
            if (!current()) return;
            this.previewInfo = info;
            this.currentPreviewFrame = 0;
            this.showPreviewControls(info);
            this.updateFrameRangeLimits(info.total_frames > 0 ? info.total_frames : this.getSelectedTotalFrames());
            await this.refreshPreviewFrame();
        } catch (e) {
            if (!current()) return;
            console.error('Failed to load preview:', e);
            this.resetPreview();
        } finally {
            if (current()) this.previewLoading = false;
        }
    },

    // A frame from `command` (get_preview_frame or advance_preview_frame) with its picture.
    // The backend answers the frame's size and index and where it serves the picture: as a
    // JPEG (jpeg_url), a tenth of the raw bytes (raw pictures cross the window's page
    // scheme ten times slower), or, for a picture with transparency, which a JPEG cannot
    // hold, as its raw RGBA bytes. A reply that carries its pixels itself (rgba) is used
    // as it is.
    async fetchPreviewFrame(command) {
        const frame = await invoke(command, { rgbaUrl: true });
        if (frame && typeof frame.rgba_url === 'string') {
            // Which form came is known from the URL asked for: the window's page scheme
            // answers without a Content-Type header the page can read.
            const jpeg = typeof frame.jpeg_url === 'string';
            const response = await fetch(jpeg ? frame.jpeg_url : frame.rgba_url, { cache: 'no-store' });
            if (!response.ok) throw new Error(`${response.status} ${await response.text()}`);
            if (jpeg) {
                const options = { colorSpaceConversion: 'none', premultiplyAlpha: 'none' };
                frame.bitmap = await createImageBitmap(await response.blob(), options);
            } else {
                frame.rgba = new Uint8ClampedArray(await response.arrayBuffer());
            }
        }
        return frame;
    },

    async refreshPreviewFrame() {
        const seq = this._previewLoadSeq;
        try {
            const frame = await this.fetchPreviewFrame('get_preview_frame');
            if (seq === this._previewLoadSeq && this.previewInfo) this.updatePreviewFrameDisplay(frame);
        } catch (e) {
            console.error('Failed to render preview frame:', e);
        }
    },

    updatePreviewFrameDisplay(frame) {
        this.currentPreviewFrame = frame.frame;
        this.drawPreviewFrame(frame);
        const total = this.previewInfo && this.previewInfo.total_frames > 0 ? this.previewInfo.total_frames : frame.frame + 1;
        $('frame-info').textContent = `${frame.frame + 1} / ${total}`;
    },

    drawPreviewFrame(frame) {
        const previous = this.lastPreviewFrame;
        this.lastPreviewFrame = frame;
        this.paintPreview();
        // A playback picture's decoded memory goes as soon as another one replaces it.
        if (previous && previous !== frame && previous.bitmap) previous.bitmap.close();
    },

    paintPreview() {
        const frame = this.lastPreviewFrame;
        if (!frame) return;
        const canvas = $('preview-canvas');
        // A new drawing size reallocates the canvas: only when the size changes. Otherwise
        // the picture below replaces every pixel, the last overlay included.
        if (canvas.width !== frame.width) canvas.width = frame.width;
        if (canvas.height !== frame.height) canvas.height = frame.height;
        setDisplay('preview-stage', 'inline-flex');
        canvas.style.display = 'block';
        const ctx = canvas.getContext('2d');
        const image = frame.bitmap ? null : this.previewImage(frame);
        if (frame.bitmap) {
            ctx.clearRect(0, 0, canvas.width, canvas.height);
            ctx.drawImage(frame.bitmap, 0, 0);
        } else if (image) {
            ctx.putImageData(image, 0, 0);
        } else {
            ctx.clearRect(0, 0, canvas.width, canvas.height);
        }
        this.drawCropOverlay(ctx, frame.width, frame.height);
        this.updateCropModeUi();
    },

    // The frame's pixels as an image, made once per frame (repaints for the crop overlay
    // reuse it); null when the frame carries no whole picture.
    previewImage(frame) {
        if (frame.image) return frame.image;
        const bytes = frame.width * frame.height * 4;
        const rgba = frame.rgba;
        if (!(bytes > 0) || !rgba || rgba.length !== bytes) return null;
        const pixels = rgba instanceof Uint8ClampedArray ? rgba : new Uint8ClampedArray(rgba);
        frame.image = new ImageData(pixels, frame.width, frame.height);
        return frame.image;
    },

    // Source pixels per shown frame pixel: frames larger than 960 px arrive scaled down,
    // while the crop fields hold source pixels.
    previewScale() {
        const info = this.previewInfo;
        const frame = this.lastPreviewFrame;
        if (!info || !frame || !(info.width > 0) || !(info.height > 0) || !(frame.width > 0) || !(frame.height > 0)) {
            return { sx: 1, sy: 1 };
        }
        return { sx: info.width / frame.width, sy: info.height / frame.height };
    },

    getActiveCropRect(frameW, frameH) {
        if (this.cropDrag) {
            const d = this.cropDrag;
            const left = Math.max(0, Math.min(d.x0, d.x1));
            const top = Math.max(0, Math.min(d.y0, d.y1));
            return {
                x: left,
                y: top,
                width: Math.max(1, Math.min(frameW, Math.max(d.x0, d.x1)) - left),
                height: Math.max(1, Math.min(frameH, Math.max(d.y0, d.y1)) - top),
            };
        }
        const crop = this.readCropFromUi();
        if (!crop) return null;
        const { sx, sy } = this.previewScale();
        const x = Math.round(crop.x / sx);
        const y = Math.round(crop.y / sy);
        return {
            x: Math.min(x, Math.max(0, frameW - 1)),
            y: Math.min(y, Math.max(0, frameH - 1)),
            width: Math.max(1, Math.min(Math.round(crop.width / sx), frameW)),
            height: Math.max(1, Math.min(Math.round(crop.height / sy), frameH)),
        };
    },

    drawCropOverlay(ctx, frameW, frameH) {
        const r = this.getActiveCropRect(frameW, frameH);
        if (!r) return;
        ctx.save();
        ctx.fillStyle = 'rgba(0, 0, 0, 0.45)';
        ctx.fillRect(0, 0, frameW, r.y);
        ctx.fillRect(0, r.y + r.height, frameW, Math.max(0, frameH - r.y - r.height));
        ctx.fillRect(0, r.y, r.x, r.height);
        ctx.fillRect(r.x + r.width, r.y, Math.max(0, frameW - r.x - r.width), r.height);
        ctx.strokeStyle = 'rgba(255, 220, 80, 0.95)';
        ctx.setLineDash([6, 4]);
        ctx.lineWidth = Math.max(1, Math.round(Math.min(frameW, frameH) / 240));
        ctx.strokeRect(r.x + 0.5, r.y + 0.5, Math.max(0, r.width - 1), Math.max(0, r.height - 1));
        ctx.restore();
    },

    updateCropModeUi() {
        const on = $('chk-crop').checked && this.lastPreviewFrame !== null;
        $('preview-canvas').classList.toggle('crop-mode', on);
        const hint = $('preview-crop-hint');
        hint.classList.toggle('visible', on);
        hint.textContent = i18n.t('preview.cropHint');
    },

    frameCoordsFromEvent(e) {
        if (!this.lastPreviewFrame) return null;
        const canvas = $('preview-canvas');
        const box = canvas.getBoundingClientRect();
        if (!(box.width > 0) || !(box.height > 0)) return null;
        const x = Math.round((e.clientX - box.left) * (canvas.width / box.width));
        const y = Math.round((e.clientY - box.top) * (canvas.height / box.height));
        return { x: clamp(x, 0, canvas.width), y: clamp(y, 0, canvas.height) };
    },

    setupCropDrag() {
        const canvas = $('preview-canvas');
        if (canvas.dataset.cropBound === '1') return;
        canvas.dataset.cropBound = '1';
        canvas.addEventListener('mousedown', (e) => {
            if (e.button !== 0 || !$('chk-crop').checked || !this.lastPreviewFrame) return;
            e.preventDefault();
            const p = this.frameCoordsFromEvent(e);
            if (!p) return;
            this.stopPreviewPlayback();
            this.cropDrag = { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
            this.paintPreview();
        });
        window.addEventListener('mousemove', (e) => {
            if (!this.cropDrag) return;
            const p = this.frameCoordsFromEvent(e);
            if (p) Object.assign(this.cropDrag, { x1: p.x, y1: p.y });
            this.paintPreview();
        });
        window.addEventListener('mouseup', (e) => {
            if (!this.cropDrag || e.button !== 0) return;
            const p = this.frameCoordsFromEvent(e);
            if (p) Object.assign(this.cropDrag, { x1: p.x, y1: p.y });
            const frame = this.lastPreviewFrame;
            const rect = frame ? this.getActiveCropRect(frame.width, frame.height) : null;
            this.cropDrag = null;
            if (rect && rect.width >= 2 && rect.height >= 2) this.applyCropRectToUi(rect);
            this.paintPreview();
        });
    },

    // Writes a rectangle given in shown-frame pixels into the crop fields as source pixels.
    applyCropRectToUi(rect) {
        const { sx, sy } = this.previewScale();
        const info = this.previewInfo;
        const maxW = info && info.width > 0 ? info.width : Infinity;
        const maxH = info && info.height > 0 ? info.height : Infinity;
        const x = Math.round(rect.x * sx);
        const y = Math.round(rect.y * sy);
        const w = Math.max(1, Math.min(Math.round(rect.width * sx), maxW - x));
        const h = Math.max(1, Math.min(Math.round(rect.height * sy), maxH - y));
        $('chk-crop').checked = true;
        setDisplay('crop-options', '');
        $('inp-crop-x').value = String(x);
        $('inp-crop-y').value = String(y);
        $('inp-crop-w').value = String(w);
        $('inp-crop-h').value = String(h);
        this.updateCropModeUi();
    },

    previewPlay() {
        if (!this.previewInfo || this.previewLoading) return;
        if (this.previewPlaying) this.stopPreviewPlayback();
        else this.startPreviewPlayback();
    },

    async startPreviewPlayback() {
        if (this.previewPlaying || !this.previewInfo) return;
        this.previewPlaying = true;
        this.updatePlayButton(true);
        const token = ++this.previewPlaybackToken;
        const fps = this.previewInfo.fps > 0 ? this.previewInfo.fps : 12;
        const delay = Math.max(16, Math.round(1000 / fps));
        const running = () => this.previewPlaying && token === this.previewPlaybackToken && this.previewInfo;
        let started = performance.now();
        for (;;) {
            // The next request starts one frame interval after the previous one started (at
            // once when that one took longer), so quick replies keep the file's rate and slow
            // ones are never queued.
            await new Promise((resolve) => setTimeout(resolve, Math.max(0, delay - (performance.now() - started))));
            if (!running()) return;
            started = performance.now();
            try {
                const frame = await this.fetchPreviewFrame('advance_preview_frame');
                if (!running()) return;
                this.updatePreviewFrameDisplay(frame);
            } catch (e) {
                if (!running()) return;
                console.error('Failed to advance preview:', e);
                this.stopPreviewPlayback();
                return;
            }
        }
    },

    stopPreviewPlayback() {
        this.previewPlaying = false;
        this.previewPlaybackToken++;
        this.updatePlayButton(false);
    },

    updatePlayButton(playing) {
        const button = $('btn-play');
        button.textContent = playing ? '\u25AE\u25AE' : '\u25B6';
        button.title = i18n.t(playing ? 'preview.pause' : 'preview.play');
        button.disabled = this.previewInfo === null;
    },

    async seekPreview(frame) {
        if (!this.previewInfo) return;
        this.stopPreviewPlayback();
        try {
            await invoke('seek_preview', { frame });
        } catch (e) {
            console.error('Failed to seek:', e);
            return;
        }
        await this.refreshPreviewFrame();
    },

    previewFirst() {
        return this.seekPreview(0);
    },

    previewPrev() {
        if (this.currentPreviewFrame > 0) return this.seekPreview(this.currentPreviewFrame - 1);
    },

    previewNext() {
        if (this.previewInfo && this.currentPreviewFrame < this.previewInfo.total_frames - 1) {
            return this.seekPreview(this.currentPreviewFrame + 1);
        }
    },

    previewLast() {
        if (this.previewInfo && this.previewInfo.total_frames >= 1) return this.seekPreview(this.previewInfo.total_frames - 1);
    },

    hidePreviewPicture(placeholderKey) {
        setDisplay('preview-placeholder', '');
        $('preview-placeholder-text').textContent = i18n.t(placeholderKey);
        setDisplay('preview-stage', 'none');
        $('preview-canvas').style.display = 'none';
        setDisplay('preview-controls', 'none');
    },

    showPreviewLoading() {
        this.stopPreviewPlayback();
        this.lastPreviewFrame = null;
        this.cropDrag = null;
        this.hidePreviewPicture('preview.loading');
        this.updatePlayButton(false);
        this.updateCropModeUi();
    },

    showPreviewControls(info) {
        setDisplay('preview-placeholder', 'none');
        setDisplay('preview-controls', 'flex');
        $('frame-info').textContent = `1 / ${info.total_frames ?? 0}`;
        this.updatePlayButton(this.previewPlaying);
    },

    resetPreview() {
        this.stopPreviewPlayback();
        this.previewInfo = null;
        this.lastPreviewFrame = null;
        this.cropDrag = null;
        this.currentPreviewFrame = 0;
        this.hidePreviewPicture('preview.selectFile');
        this.updatePlayButton(false);
        this.updatePreviewCompatInfo(null);
        this.updateCropModeUi();
    },
});

// ---------------------------------------------------------------------------
// Settings, About and update dialogs
// ---------------------------------------------------------------------------

Object.assign(App.prototype, {
    closeModal(id) {
        setDisplay(id, 'none');
    },

    // Selects a value in a list; a value the list lacks is added as its own entry,
    // so a stored setting is still shown and saved unchanged.
    selectOrAddOption(select, value) {
        for (const extra of select.querySelectorAll('option[data-extra]')) extra.remove();
        select.value = value;
        if (select.value === value) return;
        const option = el('option', '', value);
        option.value = value;
        option.dataset.extra = '1';
        select.appendChild(option);
        select.value = value;
    },

    openSettings() {
        const s = this.settings;
        if (s) {
            $('set-output-dir').value = s.output_dir ?? '';
            if (s.default_format !== undefined && s.default_format !== null) {
                const format = typeof s.default_format === 'string' ? s.default_format.toLowerCase() : 'mp4';
                this.selectOrAddOption($('set-default-format'), format);
            }
            $('set-default-quality').value = String(s.default_quality || 80);
            this.selectOrAddOption($('set-max-concurrent'), String(s.max_concurrent_jobs || 1));
            $('set-ffmpeg-path').value = s.ffmpeg_path ?? '';
        }
        setDisplay('modal-settings', 'flex');
    },

    async saveSettings() {
        const ffmpeg = $('set-ffmpeg-path').value;
        const settings = {
            output_dir: $('set-output-dir').value,
            default_format: $('set-default-format').value,
            default_quality: parseInt($('set-default-quality').value, 10),
            max_concurrent_jobs: parseInt($('set-max-concurrent').value, 10),
            ffmpeg_path: ffmpeg === '' ? null : ffmpeg,
            recent_files: this.settings && Array.isArray(this.settings.recent_files) ? this.settings.recent_files : [],
            last_import_dir: this.settings ? this.settings.last_import_dir ?? null : null,
        };
        try {
            await invoke('save_settings', { settings });
        } catch (e) {
            console.error('Failed to save settings:', e);
            return;
        }
        this.settings = settings;
        if (this.jobOutputDir === null) this.updateOutputDirLabel();
        this.closeModal('modal-settings');
    },

    async browseOutputDir() {
        const start = $('set-output-dir').value || (this.settings && this.settings.output_dir) || undefined;
        try {
            let folder = await openDialog({ directory: true, defaultPath: start });
            if (Array.isArray(folder)) folder = folder[0];
            if (folder) $('set-output-dir').value = folder;
        } catch {
            // A failing dialog changes nothing.
        }
    },

    async browseFfmpeg() {
        const typed = $('set-ffmpeg-path').value;
        const stored = this.settings && this.settings.ffmpeg_path;
        const start = this.parentDir(typed) ?? this.parentDir(stored) ?? (this.settings && this.settings.output_dir);
        // The program has no extension outside Windows, so no filter is offered there.
        const filters = isWindowsHost() ? [{ name: i18n.t('dialog.ffmpeg'), extensions: ['exe'] }] : undefined;
        try {
            let file = await openDialog({ multiple: false, defaultPath: start || undefined, filters });
            if (Array.isArray(file)) file = file[0];
            if (file) $('set-ffmpeg-path').value = file;
        } catch {
            // A failing dialog changes nothing.
        }
    },

    // Opens the folder the selected job wrote to, else the panel's output folder, else
    // (no argument) the saved one.
    async openOutputFolder() {
        try {
            await invoke('open_output_folder', this.outputFolderChoice());
        } catch (e) {
            console.error('Failed to open output folder:', e);
        }
    },

    outputFolderChoice() {
        const job = this.selectedJobId !== null ? this.findJob(this.selectedJobId) : null;
        if (job && job.output_path && job.status !== 'Pending') return { jobId: job.job_id };
        if (this.jobOutputDir) return { folder: this.jobOutputDir };
        return {};
    },

    showAbout() {
        setDisplay('modal-about', 'flex');
        if (!this.updateChecking && !this.updateInstalling) this.checkForUpdate();
        else this.renderUpdatePanel();
    },

    async checkForUpdate() {
        if (this.updateChecking || this.updateInstalling) return;
        this.updateChecking = true;
        this.updateError = null;
        this.renderUpdatePanel();
        try {
            this.updateInfo = await invoke('check_app_update_cmd');
            this.updateCheckDone = true;
        } catch (e) {
            this.updateError = String(e);
            console.error('Update check failed:', e);
        } finally {
            this.updateChecking = false;
            this.renderUpdatePanel();
        }
    },

    async installUpdate() {
        const info = this.updateInfo;
        if (!info || !info.updateAvailable || this.updateInstalling) return;
        if (!window.confirm(i18n.t('appUpdate.confirm', { version: info.latestVersion }))) return;
        this.updateInstalling = true;
        this.updateError = null;
        this.renderUpdatePanel();
        try {
            await invoke('install_app_update', { downloadUrl: info.downloadUrl });
        } catch (e) {
            this.updateError = String(e);
            console.error('Update install failed:', e);
            this.updateInstalling = false;
            this.renderUpdatePanel();
        }
    },

    renderUpdatePanel() {
        if (!$('app-update-panel')) return;
        const info = this.updateInfo;
        const busy = this.updateChecking || this.updateInstalling;
        const available = !!(info && info.updateAvailable);
        const current = info && info.currentVersion ? String(info.currentVersion) : EM_DASH;
        $('update-current-version').textContent = current;
        $('about-current-version').textContent = current;
        $('update-latest-version').textContent = this.updateChecking
            ? i18n.t('appUpdate.checking')
            : info && info.latestVersion
              ? String(info.latestVersion)
              : EM_DASH;
        setDisplay('update-available-msg', available ? '' : 'none');
        const upToDate = this.updateCheckDone && !this.updateChecking && !available && !this.updateError;
        setDisplay('update-uptodate-msg', upToDate ? '' : 'none');
        const error = $('update-error-msg');
        error.textContent = this.updateError ?? '';
        error.className = this.updateError ? 'app-update-message error' : '';
        error.style.display = this.updateError ? '' : 'none';
        const check = $('btn-check-update');
        check.disabled = busy;
        check.textContent = i18n.t(this.updateChecking ? 'appUpdate.checking' : 'appUpdate.check');
        const install = $('btn-install-update');
        install.style.display = available ? '' : 'none';
        install.disabled = busy;
        install.textContent = i18n.t(this.updateInstalling ? 'appUpdate.installing' : 'appUpdate.install');
    },
});

// ---------------------------------------------------------------------------
// Language and theme
// ---------------------------------------------------------------------------

Object.assign(App.prototype, {
    setLanguage(locale) {
        const watermarkName = this.watermarkPath !== null ? lastPathPart(this.watermarkPath) : null;
        i18n.setLocale(locale);
        this.updateThemeMenuState();
        this.updateOutputDirLabel();
        $('lbl-watermark').textContent = watermarkName ?? i18n.t('watermark.none');
        this.renderJobList();
        this.updateOverallProgress();
        if (this.selectedJobId !== null) this.updatePreviewCompatInfo(this.findJob(this.selectedJobId));
        if (this.previewLoading) $('preview-placeholder-text').textContent = i18n.t('preview.loading');
        else if (!this.previewInfo) $('preview-placeholder-text').textContent = i18n.t('preview.selectFile');
        this.updatePlayButton(this.previewPlaying);
        this.renderUpdatePanel();
        this.updateFrameRangeLimits(this.getSelectedTotalFrames());
        this.updateCropModeUi();
        this.updateTextWatermarkUi();
    },

    setTheme(theme) {
        if (theme !== 'dark' && theme !== 'light') return;
        this.currentTheme = theme;
        try {
            localStorage.setItem('theme', theme);
        } catch {
            // Storage may be unavailable; the choice then lasts for this page only.
        }
        this.applyTheme();
        this.updateThemeMenuState();
    },

    toggleTheme() {
        this.setTheme(this.currentTheme === 'dark' ? 'light' : 'dark');
    },

    applyTheme() {
        document.body.classList.toggle('light-theme', this.currentTheme === 'light');
    },

    updateThemeMenuState() {
        for (const item of document.querySelectorAll('.theme-option')) {
            item.classList.toggle('checked', item.dataset.theme === this.currentTheme);
        }
    },
});

const app = new App();
window.app = app;
