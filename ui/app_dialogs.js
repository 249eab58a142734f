// The Settings, About and update dialogs.
'use strict';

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
