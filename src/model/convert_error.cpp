/*
 * Builds the engine's error values and the text shown for them. Errors made from a system code
 * keep that code beside the text, so callers can test it without reading the message.
 */
#include "model/convert_error.hpp"

namespace orvex::model {

// On Linux, ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(std::error_code ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

ConvertError ConvertError::io(std::error_code ec) {
    ConvertError e(ErrorKind::Io, os_error_text(ec));
    e.code_ = ec;
    return e;
}

ConvertError ConvertError::io_at(std::string_view what, const std::filesystem::path& path, std::error_code ec) {
    ConvertError e(ErrorKind::Io, std::string(what) + " " + path.string() + ": " + os_error_text(ec));
    e.code_ = ec;
    return e;
}

// No code is set, so io_code() stays empty.
ConvertError ConvertError::io_text(std::string text) { return {ErrorKind::Io, std::move(text)}; }

// The prefix is added only on display: a SwfParse error with the detail "Invalid SWF signature"
// reads "SWF parse error: Invalid SWF signature", while detail() stays bare.
std::string ConvertError::message() const {
    switch (kind_) {
        case ErrorKind::Io: return "IO error: " + detail_;
        case ErrorKind::SwfParse: return "SWF parse error: " + detail_;
        case ErrorKind::SwfRuntime: return "SWF runtime error: " + detail_;
        case ErrorKind::Render: return "Render error: " + detail_;
        case ErrorKind::Audio: return "Audio error: " + detail_;
        case ErrorKind::Encoder: return "Encoder error: " + detail_;
        case ErrorKind::FfmpegNotFound:
            if (!detail_.empty()) return detail_;
            return "FFmpeg not found: it is neither at the ffmpeg_path setting, in 3rd/ffmpeg beside the program, "
                   "under ORVEX_FFMPEG_DIR nor on PATH. Install FFmpeg (the Debian package ffmpeg) or set its path "
                   "in the settings.";
        case ErrorKind::Pipeline: return "Pipeline error: " + detail_;
        case ErrorKind::Job: return "Job error: " + detail_;
        case ErrorKind::Config: return "Config error: " + detail_;
        case ErrorKind::System: return "System error: " + detail_;
        case ErrorKind::Other: return detail_;
    }
    // Reached only by a value outside the enumerators.
    return detail_;
}

}  // namespace orvex::model
