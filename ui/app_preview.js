// The preview panel: loading, playback, the crop overlay and the crop drag.
// One Preview holds all of the panel's state; the rest of the page asks it through
// totalFrames, hasFrame, cropToWholeFrame, paint, repaint, retranslate, load and reset.
'use strict';

class Preview {
    // `app` answers what the preview needs of the rest of the page: the job list
    // (findJob), the selected job's frame count, the crop fields and the compatibility line.
    constructor(app) {
        this.app = app;
        this.info = null;
        this.currentFrame = 0;
        this.playing = false;
        this.playbackToken = 0;
        this.loading = false;
        this.lastFrame = null;
        this.cropDrag = null;
        // A reply to an older load never replaces a newer one.
        this.loadSeq = 0;
    }

    // The loaded file's frame count; 0 when nothing is loaded or the count is unknown.
    totalFrames() {
        return this.info && this.info.total_frames > 0 ? this.info.total_frames : 0;
    }

    hasFrame() {
        return this.lastFrame !== null;
    }

    // Writes the whole shown frame into the crop fields.
    cropToWholeFrame() {
        if (!this.lastFrame) return;
        this.applyCropRectToUi({ x: 0, y: 0, width: this.lastFrame.width, height: this.lastFrame.height });
    }

    // Paints the picture and the crop overlay again and updates the crop mode hint.
    repaint() {
        this.paint();
        this.updateCropModeUi();
    }

    // The panel's texts in the current language.
    retranslate() {
        if (this.loading) $('preview-placeholder-text').textContent = i18n.t('preview.loading');
        else if (!this.info) $('preview-placeholder-text').textContent = i18n.t('preview.selectFile');
        this.updatePlayButton(this.playing);
        this.updateCropModeUi();
    }

    async load(jobId) {
        if (!this.app.findJob(jobId)) return;
        const seq = ++this.loadSeq;
        const current = () => seq === this.loadSeq;
        this.stopPlayback();
        this.loading = true;
        this.showLoading();
        try {
            const detail = await invoke('get_job_detail', { jobId });
            const path = detail && detail.swf_info && detail.swf_info.file_path;
            if (!path) throw new Error('Missing media path for preview');
            if (!current()) return;
            const info = await invoke('load_preview', { path });
            if (!current()) return;
            this.info = info;
            this.currentFrame = 0;
            this.showControls(info);
            this.app.updateFrameRangeLimits(info.total_frames > 0 ? info.total_frames : this.app.getSelectedTotalFrames());
            await this.refreshFrame();
        } catch (e) {
            if (!current()) return;
            console.error('Failed to load preview:', e);
            this.reset();
        } finally {
            if (current()) this.loading = false;
        }
    }

    // A frame from `command` (get_preview_frame or advance_preview_frame) with its picture.
    // The backend answers the frame's size and index and where it serves the picture: as a
    // JPEG (jpeg_url), a tenth of the raw bytes (raw pictures cross the window's page
    // scheme ten times slower), or, for a picture with transparency, which a JPEG cannot
    // hold, as its raw RGBA bytes. A reply that carries its pixels itself (rgba) is used
    // as it is.
    async fetchFrame(command) {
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
    }

    async refreshFrame() {
        const seq = this.loadSeq;
        try {
            const frame = await this.fetchFrame('get_preview_frame');
            if (seq === this.loadSeq && this.info) this.showFrame(frame);
        } catch (e) {
            console.error('Failed to render preview frame:', e);
        }
    }

    showFrame(frame) {
        this.currentFrame = frame.frame;
        this.drawFrame(frame);
        const total = this.info && this.info.total_frames > 0 ? this.info.total_frames : frame.frame + 1;
        $('frame-info').textContent = `${frame.frame + 1} / ${total}`;
    }

    drawFrame(frame) {
        const previous = this.lastFrame;
        this.lastFrame = frame;
        this.paint();
        // A playback picture's decoded memory goes as soon as another one replaces it.
        if (previous && previous !== frame && previous.bitmap) previous.bitmap.close();
    }

    paint() {
        const frame = this.lastFrame;
        if (!frame) return;
        const canvas = $('preview-canvas');
        // A new drawing size reallocates the canvas: only when the size changes. Otherwise
        // the picture below replaces every pixel, the last overlay included.
        if (canvas.width !== frame.width) canvas.width = frame.width;
        if (canvas.height !== frame.height) canvas.height = frame.height;
        setDisplay('preview-stage', 'inline-flex');
        canvas.style.display = 'block';
        const ctx = canvas.getContext('2d');
        const image = frame.bitmap ? null : this.frameImage(frame);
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
    }

    // The frame's pixels as an image, made once per frame (repaints for the crop overlay
    // reuse it); null when the frame carries no whole picture.
    frameImage(frame) {
        if (frame.image) return frame.image;
        const bytes = frame.width * frame.height * 4;
        const rgba = frame.rgba;
        if (!(bytes > 0) || !rgba || rgba.length !== bytes) return null;
        const pixels = rgba instanceof Uint8ClampedArray ? rgba : new Uint8ClampedArray(rgba);
        frame.image = new ImageData(pixels, frame.width, frame.height);
        return frame.image;
    }

    // Source pixels per shown frame pixel: frames larger than 960 px arrive scaled down,
    // while the crop fields hold source pixels.
    scale() {
        const info = this.info;
        const frame = this.lastFrame;
        if (!info || !frame || !(info.width > 0) || !(info.height > 0) || !(frame.width > 0) || !(frame.height > 0)) {
            return { sx: 1, sy: 1 };
        }
        return { sx: info.width / frame.width, sy: info.height / frame.height };
    }

    activeCropRect(frameW, frameH) {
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
        const crop = this.app.readCropFromUi();
        if (!crop) return null;
        const { sx, sy } = this.scale();
        const x = Math.round(crop.x / sx);
        const y = Math.round(crop.y / sy);
        return {
            x: Math.min(x, Math.max(0, frameW - 1)),
            y: Math.min(y, Math.max(0, frameH - 1)),
            width: Math.max(1, Math.min(Math.round(crop.width / sx), frameW)),
            height: Math.max(1, Math.min(Math.round(crop.height / sy), frameH)),
        };
    }

    drawCropOverlay(ctx, frameW, frameH) {
        const r = this.activeCropRect(frameW, frameH);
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
    }

    updateCropModeUi() {
        const on = $('chk-crop').checked && this.lastFrame !== null;
        $('preview-canvas').classList.toggle('crop-mode', on);
        const hint = $('preview-crop-hint');
        hint.classList.toggle('visible', on);
        hint.textContent = i18n.t('preview.cropHint');
    }

    frameCoordsFromEvent(e) {
        if (!this.lastFrame) return null;
        const canvas = $('preview-canvas');
        const box = canvas.getBoundingClientRect();
        if (!(box.width > 0) || !(box.height > 0)) return null;
        const x = Math.round((e.clientX - box.left) * (canvas.width / box.width));
        const y = Math.round((e.clientY - box.top) * (canvas.height / box.height));
        return { x: clamp(x, 0, canvas.width), y: clamp(y, 0, canvas.height) };
    }

    setupCropDrag() {
        const canvas = $('preview-canvas');
        if (canvas.dataset.cropBound === '1') return;
        canvas.dataset.cropBound = '1';
        canvas.addEventListener('mousedown', (e) => {
            if (e.button !== 0 || !$('chk-crop').checked || !this.lastFrame) return;
            e.preventDefault();
            const p = this.frameCoordsFromEvent(e);
            if (!p) return;
            this.stopPlayback();
            this.cropDrag = { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
            this.paint();
        });
        window.addEventListener('mousemove', (e) => {
            if (!this.cropDrag) return;
            const p = this.frameCoordsFromEvent(e);
            if (p) Object.assign(this.cropDrag, { x1: p.x, y1: p.y });
            this.paint();
        });
        window.addEventListener('mouseup', (e) => {
            if (!this.cropDrag || e.button !== 0) return;
            const p = this.frameCoordsFromEvent(e);
            if (p) Object.assign(this.cropDrag, { x1: p.x, y1: p.y });
            const frame = this.lastFrame;
            const rect = frame ? this.activeCropRect(frame.width, frame.height) : null;
            this.cropDrag = null;
            if (rect && rect.width >= 2 && rect.height >= 2) this.applyCropRectToUi(rect);
            this.paint();
        });
    }

    // Writes a rectangle given in shown-frame pixels into the crop fields as source pixels.
    applyCropRectToUi(rect) {
        const { sx, sy } = this.scale();
        const info = this.info;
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
    }

    play() {
        if (!this.info || this.loading) return;
        if (this.playing) this.stopPlayback();
        else this.startPlayback();
    }

    async startPlayback() {
        if (this.playing || !this.info) return;
        this.playing = true;
        this.updatePlayButton(true);
        const token = ++this.playbackToken;
        const fps = this.info.fps > 0 ? this.info.fps : 12;
        const delay = Math.max(16, Math.round(1000 / fps));
        const running = () => this.playing && token === this.playbackToken && this.info;
        let started = performance.now();
        for (;;) {
            // The next request starts one frame interval after the previous one started (at
            // once when that one took longer), so quick replies keep the file's rate and slow
            // ones are never queued.
            await new Promise((resolve) => setTimeout(resolve, Math.max(0, delay - (performance.now() - started))));
            if (!running()) return;
            started = performance.now();
            try {
                const frame = await this.fetchFrame('advance_preview_frame');
                if (!running()) return;
                this.showFrame(frame);
            } catch (e) {
                if (!running()) return;
                console.error('Failed to advance preview:', e);
                this.stopPlayback();
                return;
            }
        }
    }

    stopPlayback() {
        this.playing = false;
        this.playbackToken++;
        this.updatePlayButton(false);
    }

    updatePlayButton(playing) {
        const button = $('btn-play');
        button.textContent = playing ? '\u25AE\u25AE' : '\u25B6';
        button.title = i18n.t(playing ? 'preview.pause' : 'preview.play');
        button.disabled = this.info === null;
    }

    async seek(frame) {
        if (!this.info) return;
        this.stopPlayback();
        try {
            await invoke('seek_preview', { frame });
        } catch (e) {
            console.error('Failed to seek:', e);
            return;
        }
        await this.refreshFrame();
    }

    first() {
        return this.seek(0);
    }

    prev() {
        if (this.currentFrame > 0) return this.seek(this.currentFrame - 1);
    }

    next() {
        if (this.info && this.currentFrame < this.info.total_frames - 1) {
            return this.seek(this.currentFrame + 1);
        }
    }

    last() {
        if (this.info && this.info.total_frames >= 1) return this.seek(this.info.total_frames - 1);
    }

    hidePicture(placeholderKey) {
        setDisplay('preview-placeholder', '');
        $('preview-placeholder-text').textContent = i18n.t(placeholderKey);
        setDisplay('preview-stage', 'none');
        $('preview-canvas').style.display = 'none';
        setDisplay('preview-controls', 'none');
    }

    showLoading() {
        this.stopPlayback();
        this.lastFrame = null;
        this.cropDrag = null;
        this.hidePicture('preview.loading');
        this.updatePlayButton(false);
        this.updateCropModeUi();
    }

    showControls(info) {
        setDisplay('preview-placeholder', 'none');
        setDisplay('preview-controls', 'flex');
        $('frame-info').textContent = `1 / ${info.total_frames ?? 0}`;
        this.updatePlayButton(this.playing);
    }

    reset() {
        this.stopPlayback();
        this.info = null;
        this.lastFrame = null;
        this.cropDrag = null;
        this.currentFrame = 0;
        this.hidePicture('preview.selectFile');
        this.updatePlayButton(false);
        this.app.updatePreviewCompatInfo(null);
        this.updateCropModeUi();
    }
}
