// The output settings panel.
'use strict';

Object.assign(App.prototype, {
    getSelectedTotalFrames() {
        const job = this.selectedJobId !== null ? this.findJob(this.selectedJobId) : null;
        if (job && job.total_frames > 0) return job.total_frames;
        return this.preview.totalFrames();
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
        if (on && this.preview.hasFrame()) {
            const c = this.readCropFromUi();
            if (c.x === 0 && c.y === 0 && c.width === 100 && c.height === 100) this.preview.cropToWholeFrame();
        }
        this.preview.repaint();
    },

    onCropInputsChange() {
        if ($('chk-crop').checked) this.preview.paint();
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
        const chosen = await chooseOne({
            multiple: false,
            filters: [{ name: i18n.t('dialog.images'), extensions: ['png', 'jpg', 'jpeg', 'gif'] }],
        }, 'watermark');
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
        const folder = await chooseOne({
            directory: true,
            defaultPath: this.jobOutputDir || (this.settings && this.settings.output_dir) || undefined,
        }, 'output dir');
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
