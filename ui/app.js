// Page controller start: the app_*.js scripts define App (app_jobs.js), add its methods by
// section and define the Preview it holds; this script makes the one instance.
'use strict';

// Names the preview's state and calls had on the controller before it got its own object;
// page scripts run from outside (tests, the window's checks) still use them.
Object.defineProperties(App.prototype, {
    previewInfo: { get() { return this.preview.info; } },
    lastPreviewFrame: { get() { return this.preview.lastFrame; } },
    previewLoading: { get() { return this.preview.loading; } },
    previewPlaying: { get() { return this.preview.playing; } },
});
Object.assign(App.prototype, {
    seekPreview(frame) { return this.preview.seek(frame); },
    fetchPreviewFrame(command) { return this.preview.fetchFrame(command); },
    updatePreviewFrameDisplay(frame) { this.preview.showFrame(frame); },
    getActiveCropRect(frameW, frameH) { return this.preview.activeCropRect(frameW, frameH); },
});

const app = new App();
window.app = app;
