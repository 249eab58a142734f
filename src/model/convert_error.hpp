#pragma once
// The single error value of the engine: a kind and at most one payload, shown as a
// fixed prefix followed by the detail.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvex::model {

enum class ErrorKind {
    Io,
    SwfParse,
    SwfRuntime,
    Render,
    Audio,
    Encoder,
    FfmpegNotFound,
    Pipeline,
    Job,
    Config,
    System,
    Other,
};

class ConvertError {
public:
    ConvertError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    static ConvertError io(std::error_code ec);
    static ConvertError io_errno(int err) { return io(std::error_code(err, std::system_category())); }
    static ConvertError io_text(std::string text);  // an I/O error raised without a system code
    // An I/O error about one file or folder: "<what> <path>: <reason> (os error N)".
    static ConvertError io_at(std::string_view what, const std::filesystem::path& path, std::error_code ec);
    static ConvertError swf_parse(std::string d) { return {ErrorKind::SwfParse, std::move(d)}; }
    static ConvertError swf_runtime(std::string d) { return {ErrorKind::SwfRuntime, std::move(d)}; }
    static ConvertError render(std::string d) { return {ErrorKind::Render, std::move(d)}; }
    static ConvertError audio(std::string d) { return {ErrorKind::Audio, std::move(d)}; }
    static ConvertError encoder(std::string d) { return {ErrorKind::Encoder, std::move(d)}; }
    // `detail`: where the program was looked for (the whole text); without it a text that
    // names the places in general.
    static ConvertError ffmpeg_not_found(std::string detail = {}) { return {ErrorKind::FfmpegNotFound, std::move(detail)}; }
    static ConvertError pipeline(std::string d) { return {ErrorKind::Pipeline, std::move(d)}; }
    static ConvertError job(std::string d) { return {ErrorKind::Job, std::move(d)}; }
    static ConvertError config(std::string d) { return {ErrorKind::Config, std::move(d)}; }
    static ConvertError system(std::string d) { return {ErrorKind::System, std::move(d)}; }
    static ConvertError other(std::string d) { return {ErrorKind::Other, std::move(d)}; }
    // A run that stopped because the user cancelled it. The display text stays the
    // caller's; the flag is what tells a cancellation apart, never the text.
    static ConvertError cancelled(ErrorKind kind, std::string detail) {
        ConvertError e(kind, std::move(detail));
        e.cancelled_ = true;
        return e;
    }

    // Adds "; " and `note` to the detail (nothing for an empty note); the kind, the system
    // code and the cancelled flag stay.
    void add_note(std::string_view note) {
        if (note.empty()) return;
        detail_ += "; ";
        detail_ += note;
    }

    ErrorKind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // The operating system's error code of an Io error (empty otherwise).
    std::error_code io_code() const { return code_; }
    bool is_cancelled() const { return cancelled_; }
    // The display text: prefix + detail.
    std::string message() const;

private:
    ErrorKind kind_;
    std::string detail_;
    std::error_code code_;
    bool cancelled_ = false;
};

// The one form of a system error in texts that reach the user: "<reason> (os error N)".
std::string os_error_text(std::error_code ec);

template <class T>
using Result = std::expected<T, ConvertError>;
using Status = std::expected<void, ConvertError>;

inline std::unexpected<ConvertError> fail(ConvertError e) { return std::unexpected(std::move(e)); }

}  // namespace orvex::model
