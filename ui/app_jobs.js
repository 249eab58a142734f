// The page controller: its state, start-up, the job list and polling.
// The other app_*.js scripts add their methods to App; app.js makes the one instance.
'use strict';

class App {
    constructor() {
        this.jobs = [];
        this.selectedJobId = null;
        this.checkedJobs = new Set();
        this.preview = new Preview(this);
        this.settings = null;
        this.outputFormats = [];
        this.currentTheme = this.readStoredTheme();
        this.watermarkPath = null;
        this.jobOutputDir = null;
        this.swfImportDefaultPath = null;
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
        this.preview.setupCropDrag();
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
        row.addEventListener('dblclick', () => this.preview.load(id));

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
        await this.preview.load(jobId);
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
