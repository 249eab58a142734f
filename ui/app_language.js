// Language and theme.
'use strict';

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
        this.preview.retranslate();
        this.renderUpdatePanel();
        this.updateFrameRangeLimits(this.getSelectedTotalFrames());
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
