// Adding media, running jobs, menus, toolbar and drops.
'use strict';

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
            this.preview.reset();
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
        this.preview.reset();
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
