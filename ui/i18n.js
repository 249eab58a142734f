// Page translations: the English and Chinese text tables, the content-type
// labels and the page-wide `i18n` object (lookup, translation pass, stored locale).
// Loaded before app.js; the three names below are page globals.
'use strict';

var I18N_STRINGS = {
  en: {
    'app.title': 'Orvex Video Converter',

    'menu.file': 'File',
    'menu.convert': 'Convert',
    'menu.tools': 'Tools',
    'menu.settings': 'Settings',
    'menu.help': 'Help',
    'menu.file.addFiles': 'Add Media Files...',
    'menu.file.addFolder': 'Add Folder...',
    'menu.file.addUrl': 'Add from URL...',
    'menu.file.removeSelected': 'Remove Selected',
    'menu.file.clearAll': 'Clear All',
    'menu.file.exit': 'Exit',
    'menu.convert.convertAll': 'Convert All',
    'menu.convert.pause': 'Pause',
    'menu.convert.resume': 'Resume',
    'menu.convert.cancel': 'Cancel',
    'menu.tools.openOutputFolder': 'Open Output Folder',
    'menu.settings.preferences': 'Preferences...',
    'menu.settings.theme': 'Theme',
    'menu.settings.themeDark': 'Dark',
    'menu.settings.themeLight': 'Light',
    'menu.help.language': 'Language',
    'menu.help.langEn': 'English',
    'menu.help.langZh': '中文',
    'menu.help.about': 'About',

    'toolbar.add': 'Add',
    'toolbar.remove': 'Remove',
    'toolbar.clear': 'Clear',
    'toolbar.convertAll': 'Convert All',
    'toolbar.theme': 'Theme',
    'toolbar.settings': 'Settings',
    'toolbar.addTitle': 'Add Media Files',
    'toolbar.removeTitle': 'Remove Selected',
    'toolbar.clearTitle': 'Clear All',
    'toolbar.convertAllTitle': 'Convert All',
    'toolbar.themeTitle': 'Toggle Light/Dark Theme',
    'toolbar.settingsTitle': 'Settings',

    'panel.fileList': 'File List',
    'panel.preview': 'Preview',
    'panel.outputSettings': 'Output Settings',

    'table.fileName': 'File Name',
    'table.size': 'Size',
    'table.dimensions': 'Dimensions',
    'table.frames': 'Frames',
    'table.fps': 'FPS',
    'table.compat': 'Compat',
    'table.status': 'Status',
    'table.progress': 'Progress',

    'fileCount.zero': '0 files',
    'fileCount.one': '{count} file',
    'fileCount.many': '{count} files',

    'empty.dragDrop': 'Drag and drop media files here, or click Add',

    'overall.ready': 'Ready',
    'overall.converting': 'Converting... {completed}/{total} completed',
    'overall.completedFailed': '{completed} completed, {failed} failed',
    'overall.allSuccess': 'All {total} files converted successfully',
    'overall.partialCompleted': '{completed}/{total} completed',

    'preview.selectFile': 'Select a file to preview',
    'preview.loading': 'Loading preview...',
    'preview.cropHint': 'Drag on preview to set crop',
    'preview.first': 'First Frame',
    'preview.prev': 'Previous Frame',
    'preview.play': 'Play',
    'preview.pause': 'Pause',
    'preview.next': 'Next Frame',
    'preview.last': 'Last Frame',

    'settings.format': 'Format:',
    'settings.resolution': 'Resolution:',
    'settings.quality': 'Quality:',
    'settings.fps': 'FPS:',
    'settings.frameRange': 'Frame Range:',
    'settings.frameTo': 'to',
    'settings.preset': 'Preset:',
    'settings.exportAudio': 'Export Audio:',
    'settings.exportAudioSidecar': 'Also save MP3 track',
    'settings.background': 'Background:',
    'settings.backgroundEnable': 'Fill color',
    'settings.crop': 'Crop:',
    'settings.cropEnable': 'Enable',
    'settings.textWatermark': 'Text Mark:',
    'settings.textWatermarkPlaceholder': 'Optional text...',
    'settings.textSize': 'Size',
    'settings.textColor': 'Color',
    'settings.textOutlineColor': 'Outline',
    'settings.watermark': 'Watermark:',
    'settings.watermarkSelect': 'Select Image...',
    'settings.watermarkClear': 'Clear',
    'settings.position': 'Position:',
    'settings.opacity': 'Opacity:',
    'settings.size': 'Size:',
    'settings.outputFolder': 'Output Folder:',
    'settings.browse': 'Browse...',
    'settings.startConvert': 'Start Convert',

    'crop.x': 'X',
    'crop.y': 'Y',
    'crop.w': 'W',
    'crop.h': 'H',

    'format.mp4': 'MP4 (H.264)',
    'format.avi': 'AVI (Xvid)',
    'format.avi_alpha': 'AVI with Alpha (RGBA)',
    'format.mov': 'MOV (ProRes)',
    'format.flv': 'FLV',
    'format.wmv': 'WMV',
    'format.mkv': 'MKV (VP9)',
    'format.webm': 'WebM (VP9)',
    'format.gif': 'Animated GIF',
    'format.png_seq': 'PNG Sequence',
    'format.bmp_seq': 'BMP Sequence',
    'format.jpg_seq': 'JPG Sequence',
    'format.tiff_seq': 'TIFF Sequence',
    'format.mpeg': 'MPEG (DVD)',
    'format.3gp': '3GP (Mobile)',
    'format.mp3': 'MP3 (Audio)',
    'format.wav': 'WAV (Audio)',

    'preset.custom': 'Custom',
    'preset.iphone': 'iPhone / iPod (720p)',
    'preset.ipod': 'iPod Classic',
    'preset.psp': 'PSP Movie',
    'preset.3gp': '3GP Mobile',
    'preset.mpegDvd': 'MPEG DVD',

    'url.title': 'Add Media from URL',
    'url.label': 'Media URL:',
    'url.placeholder': 'https://example.com/video.mp4',
    'url.cancel': 'Cancel',
    'url.add': 'Add',
    'url.downloading': 'Downloading…',
    'url.failed': 'Failed to add from URL',
    'url.unsupportedFormat': 'This format is not available in Video Converter.',

    'resolution.original': 'Original',
    'resolution.1920x1080': '1920 x 1080 (Full HD)',
    'resolution.1280x720': '1280 x 720 (HD)',
    'resolution.854x480': '854 x 480 (SD)',
    'resolution.640x360': '640 x 360',
    'resolution.custom': 'Custom...',
    'resolution.width': 'Width',
    'resolution.height': 'Height',

    'fps.original': 'Original',

    'frame.start': 'Start',
    'frame.end': 'End',
    'frame.rangeHintEmpty': 'Select a file to see max frames',
    'frame.rangeHint': '1 – {max} for selected file (applies to all checked; clear both = all frames)',

    'watermark.none': 'None',
    'watermark.bottom_right': 'Bottom Right',
    'watermark.bottom_left': 'Bottom Left',
    'watermark.top_right': 'Top Right',
    'watermark.top_left': 'Top Left',
    'watermark.center': 'Center',

    'output.default': 'Default',

    'status.Pending': 'Pending',
    'status.Running': 'Running',
    'status.Paused': 'Paused',
    'status.Completed': 'Completed',
    'status.Failed': 'Failed',
    'status.Cancelled': 'Cancelled',

    'compat.recommended': 'Recommended',
    'compat.tryAnyway': 'Try anyway',
    'compat.notRecommended': 'Not recommended',
    'compat.adviceRecommended': 'Recommended for conversion',
    'compat.adviceMaybe': 'Conversion may work with visual differences',
    'compat.adviceNotRecommended': 'Not recommended for conversion',

    'contentType.staticBanner': 'Static Banner/Ad',
    'contentType.timelineAnimation': 'Timeline Animation',
    'contentType.courseware': 'Courseware/MG Animation',
    'contentType.game': 'ActionScript Game/App',
    'contentType.videoBased': 'Video-based media',
    'contentType.unknown': 'Unknown',

    'progress.paused': 'Paused {progress}%',
    'progress.cancelled': 'Cancelled',
    'progress.done': 'Done',
    'progress.error': 'Error',

    'about.title': 'About Orvex Video Converter',
    'about.heading': 'Orvex Video Converter',
    'about.versionPrefix': 'Version',
    'about.desc': 'Universal media converter for Linux — convert FLV, AVI, MP4, WebM, MKV, MOV, WMV and more to everyday video formats and image sequences.',

    'prefs.title': 'Settings',
    'prefs.outputDir': 'Output Directory:',
    'prefs.defaultFormat': 'Default Format:',
    'prefs.defaultQuality': 'Default Quality:',
    'prefs.maxConcurrent': 'Max Concurrent Jobs:',
    'prefs.ffmpegPath': 'FFmpeg Path:',
    'prefs.ffmpegAuto': 'Auto-detect',
    'prefs.cancel': 'Cancel',
    'prefs.save': 'Save',
    'prefs.format.mp4': 'MP4 (H.264)',
    'prefs.format.avi': 'AVI',
    'prefs.format.mov': 'MOV',
    'prefs.format.mkv': 'MKV',

    'appUpdate.title': 'Software Update',
    'appUpdate.current': 'Installed',
    'appUpdate.latest': 'Latest',
    'appUpdate.available': 'A new version is available.',
    'appUpdate.upToDate': 'You are using the latest version.',
    'appUpdate.check': 'Check for updates',
    'appUpdate.checking': 'Checking...',
    'appUpdate.install': 'Update now',
    'appUpdate.installing': 'Downloading and installing...',
    'appUpdate.confirm': 'Download and install Orvex Video Converter {version} now? The app will close during installation.',

    'dialog.mediaFiles': 'Media Files',
    'dialog.images': 'Images',
    'dialog.ffmpeg': 'FFmpeg',
  },

  zh: {
    'app.title': 'Orvex Video Converter',

    'menu.file': '文件',
    'menu.convert': '转换',
    'menu.tools': '工具',
    'menu.settings': '设置',
    'menu.help': '帮助',
    'menu.file.addFiles': '添加媒体文件...',
    'menu.file.addFolder': '添加文件夹...',
    'menu.file.addUrl': '从网址添加...',
    'menu.file.removeSelected': '移除所选',
    'menu.file.clearAll': '全部清除',
    'menu.file.exit': '退出',
    'menu.convert.convertAll': '全部转换',
    'menu.convert.pause': '暂停',
    'menu.convert.resume': '继续',
    'menu.convert.cancel': '取消',
    'menu.tools.openOutputFolder': '打开输出文件夹',
    'menu.settings.preferences': '首选项...',
    'menu.settings.theme': '主题',
    'menu.settings.themeDark': '深色',
    'menu.settings.themeLight': '浅色',
    'menu.help.language': '语言',
    'menu.help.langEn': 'English',
    'menu.help.langZh': '中文',
    'menu.help.about': '关于',

    'toolbar.add': '添加',
    'toolbar.remove': '移除',
    'toolbar.clear': '清空',
    'toolbar.convertAll': '全部转换',
    'toolbar.theme': '主题',
    'toolbar.settings': '设置',
    'toolbar.addTitle': '添加媒体文件',
    'toolbar.removeTitle': '移除所选',
    'toolbar.clearTitle': '全部清除',
    'toolbar.convertAllTitle': '全部转换',
    'toolbar.themeTitle': '切换浅色/深色主题',
    'toolbar.settingsTitle': '设置',

    'panel.fileList': '文件列表',
    'panel.preview': '预览',
    'panel.outputSettings': '输出设置',

    'table.fileName': '文件名',
    'table.size': '大小',
    'table.dimensions': '尺寸',
    'table.frames': '帧数',
    'table.fps': '帧率',
    'table.compat': '兼容性',
    'table.status': '状态',
    'table.progress': '进度',

    'fileCount.zero': '0 个文件',
    'fileCount.one': '{count} 个文件',
    'fileCount.many': '{count} 个文件',

    'empty.dragDrop': '将媒体文件拖放到此处，或点击“添加”',

    'overall.ready': '就绪',
    'overall.converting': '正在转换... 已完成 {completed}/{total}',
    'overall.completedFailed': '{completed} 个已完成，{failed} 个失败',
    'overall.allSuccess': '全部 {total} 个文件均已转换成功',
    'overall.partialCompleted': '已完成 {completed}/{total}',

    'preview.selectFile': '选择文件以预览',
    'preview.loading': '正在加载预览...',
    'preview.cropHint': '在预览画面上拖动以设置裁剪区域',
    'preview.first': '第一帧',
    'preview.prev': '上一帧',
    'preview.play': '播放',
    'preview.pause': '暂停',
    'preview.next': '下一帧',
    'preview.last': '最后一帧',

    'settings.format': '格式：',
    'settings.resolution': '分辨率：',
    'settings.quality': '质量：',
    'settings.fps': '帧率：',
    'settings.frameRange': '帧范围：',
    'settings.frameTo': '至',
    'settings.preset': '预设：',
    'settings.exportAudio': '导出音频：',
    'settings.exportAudioSidecar': '同时保存 MP3 音轨',
    'settings.background': '背景：',
    'settings.backgroundEnable': '填充颜色',
    'settings.crop': '裁剪：',
    'settings.cropEnable': '启用',
    'settings.textWatermark': '文字水印：',
    'settings.textWatermarkPlaceholder': '可选文字...',
    'settings.textSize': '字号',
    'settings.textColor': '颜色',
    'settings.textOutlineColor': '描边',
    'settings.watermark': '图片水印：',
    'settings.watermarkSelect': '选择图片...',
    'settings.watermarkClear': '清除',
    'settings.position': '位置：',
    'settings.opacity': '不透明度：',
    'settings.size': '大小：',
    'settings.outputFolder': '输出文件夹：',
    'settings.browse': '浏览...',
    'settings.startConvert': '开始转换',

    'crop.x': 'X',
    'crop.y': 'Y',
    'crop.w': '宽',
    'crop.h': '高',

    'format.mp4': 'MP4 (H.264)',
    'format.avi': 'AVI (Xvid)',
    'format.avi_alpha': 'AVI 带透明通道 (RGBA)',
    'format.mov': 'MOV (ProRes)',
    'format.flv': 'FLV',
    'format.wmv': 'WMV',
    'format.mkv': 'MKV (VP9)',
    'format.webm': 'WebM (VP9)',
    'format.gif': 'GIF 动画',
    'format.png_seq': 'PNG 图片序列',
    'format.bmp_seq': 'BMP 图片序列',
    'format.jpg_seq': 'JPG 图片序列',
    'format.tiff_seq': 'TIFF 图片序列',
    'format.mpeg': 'MPEG (DVD)',
    'format.3gp': '3GP (手机)',
    'format.mp3': 'MP3 (音频)',
    'format.wav': 'WAV (音频)',

    'preset.custom': '自定义',
    'preset.iphone': 'iPhone / iPod (720p)',
    'preset.ipod': 'iPod Classic',
    'preset.psp': 'PSP 视频',
    'preset.3gp': '3GP 手机',
    'preset.mpegDvd': 'MPEG DVD',

    'url.title': '从网址添加媒体',
    'url.label': '媒体网址：',
    'url.placeholder': 'https://example.com/video.mp4',
    'url.cancel': '取消',
    'url.add': '添加',
    'url.downloading': '正在下载…',
    'url.failed': '从网址添加失败',
    'url.unsupportedFormat': '视频转换器不支持此格式。',

    'resolution.original': '原始',
    'resolution.1920x1080': '1920 x 1080 (全高清)',
    'resolution.1280x720': '1280 x 720 (高清)',
    'resolution.854x480': '854 x 480 (标清)',
    'resolution.640x360': '640 x 360',
    'resolution.custom': '自定义...',
    'resolution.width': '宽度',
    'resolution.height': '高度',

    'fps.original': '原始',

    'frame.start': '起始',
    'frame.end': '结束',
    'frame.rangeHintEmpty': '选择文件后可查看最大帧数',
    'frame.rangeHint': '所选文件为 1 – {max} 帧（应用于所有勾选项；两项都留空 = 全部帧）',

    'watermark.none': '无',
    'watermark.bottom_right': '右下',
    'watermark.bottom_left': '左下',
    'watermark.top_right': '右上',
    'watermark.top_left': '左上',
    'watermark.center': '居中',

    'output.default': '默认',

    'status.Pending': '等待中',
    'status.Running': '转换中',
    'status.Paused': '已暂停',
    'status.Completed': '已完成',
    'status.Failed': '失败',
    'status.Cancelled': '已取消',

    'compat.recommended': '推荐',
    'compat.tryAnyway': '可以尝试',
    'compat.notRecommended': '不推荐',
    'compat.adviceRecommended': '推荐转换',
    'compat.adviceMaybe': '可以转换，但画面可能略有差异',
    'compat.adviceNotRecommended': '不推荐转换',

    'contentType.staticBanner': '静态横幅/广告',
    'contentType.timelineAnimation': '时间轴动画',
    'contentType.courseware': '课件/MG 动画',
    'contentType.game': 'ActionScript 游戏/应用',
    'contentType.videoBased': '视频类媒体',
    'contentType.unknown': '未知',

    'progress.paused': '已暂停 {progress}%',
    'progress.cancelled': '已取消',
    'progress.done': '完成',
    'progress.error': '出错',

    'about.title': '关于 Orvex Video Converter',
    'about.heading': 'Orvex Video Converter',
    'about.versionPrefix': '版本',
    'about.desc': '适用于 Linux 的全能媒体转换器——可将 FLV、AVI、MP4、WebM、MKV、MOV、WMV 等格式转换为常用视频格式和图片序列。',

    'prefs.title': '设置',
    'prefs.outputDir': '输出目录：',
    'prefs.defaultFormat': '默认格式：',
    'prefs.defaultQuality': '默认质量：',
    'prefs.maxConcurrent': '最大并行任务数：',
    'prefs.ffmpegPath': 'FFmpeg 路径：',
    'prefs.ffmpegAuto': '自动检测',
    'prefs.cancel': '取消',
    'prefs.save': '保存',
    'prefs.format.mp4': 'MP4 (H.264)',
    'prefs.format.avi': 'AVI',
    'prefs.format.mov': 'MOV',
    'prefs.format.mkv': 'MKV',

    'appUpdate.title': '软件更新',
    'appUpdate.current': '当前版本',
    'appUpdate.latest': '最新版本',
    'appUpdate.available': '有新版本可用。',
    'appUpdate.upToDate': '您使用的已是最新版本。',
    'appUpdate.check': '检查更新',
    'appUpdate.checking': '正在检查...',
    'appUpdate.install': '立即更新',
    'appUpdate.installing': '正在下载并安装...',
    'appUpdate.confirm': '现在下载并安装 Orvex Video Converter {version} 吗？安装期间应用将会关闭。',

    'dialog.mediaFiles': '媒体文件',
    'dialog.images': '图片',
    'dialog.ffmpeg': 'FFmpeg',
  },
};

// The backend's `content_type` texts that have a translated label.
var CONTENT_TYPE_MAP = {
  'Static Banner/Ad': 'contentType.staticBanner',
  'Timeline Animation': 'contentType.timelineAnimation',
  'Courseware/MG Animation': 'contentType.courseware',
  'ActionScript Game/App': 'contentType.game',
  'Video-based SWF': 'contentType.videoBased',
  'Unknown': 'contentType.unknown',
};

var i18n = (function () {
  const LOCALES = ['en', 'zh'];
  const PLACEHOLDER = /\{([A-Za-z]+)\}/g;
  const own = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

  // Local storage can be unavailable (opaque origins, storage disabled);
  // the page then runs in English and keeps nothing.
  function readStored(key) {
    try {
      return globalThis.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }
  function writeStored(key, value) {
    try {
      globalThis.localStorage.setItem(key, value);
    } catch (_) {
      /* not stored: the choice lasts until the page is reloaded */
    }
  }

  function lookup(locale, key) {
    const table = own(I18N_STRINGS, locale) ? I18N_STRINGS[locale] : I18N_STRINGS.en;
    if (own(table, key)) return table[key];
    if (own(I18N_STRINGS.en, key)) return I18N_STRINGS.en[key];
    return null;
  }

  const api = {
    locale: readStored('locale') || 'en',

    // Text of a key in the current locale (English, then the key itself, as
    // fallbacks). Placeholders are filled in one pass, so a value is inserted
    // exactly as it reads even when it holds braces or "$" sequences.
    t(key, params) {
      const text = lookup(this.locale, key);
      if (text === null) return String(key);
      if (params == null) return text;
      return text.replace(PLACEHOLDER, (whole, name) =>
        own(params, name) ? String(params[name]) : whole);
    },

    setLocale(locale) {
      if (!LOCALES.includes(locale)) return;
      this.locale = locale;
      writeStored('locale', locale);
      this.apply();
    },

    contentType(text) {
      if (text == null || text === '') return this.t('contentType.unknown');
      if (own(CONTENT_TYPE_MAP, text)) return this.t(CONTENT_TYPE_MAP[text]);
      return String(text);
    },

    status(name) {
      if (name == null) return '';
      const text = lookup(this.locale, 'status.' + name);
      return text === null ? String(name) : text;
    },

    fileCount(count) {
      const n = Number(count);
      if (n === 0) return this.t('fileCount.zero');
      if (n === 1) return this.t('fileCount.one', { count: n });
      return this.t('fileCount.many', { count: n });
    },

    // Translation pass over the whole document.
    apply() {
      const doc = globalThis.document;
      doc.querySelectorAll('[data-i18n]').forEach((el) => {
        el.textContent = this.t(el.getAttribute('data-i18n'));
      });
      doc.querySelectorAll('[data-i18n-title]').forEach((el) => {
        el.title = this.t(el.getAttribute('data-i18n-title'));
      });
      doc.querySelectorAll('[data-i18n-placeholder]').forEach((el) => {
        el.setAttribute('placeholder', this.t(el.getAttribute('data-i18n-placeholder')));
      });
      doc.documentElement.lang = this.locale === 'zh' ? 'zh-CN' : 'en';
      doc.title = this.t('app.title');
      doc.querySelectorAll('.lang-option').forEach((el) => {
        el.classList.toggle('checked', el.getAttribute('data-lang') === this.locale);
      });
    },
  };
  return api;
})();
