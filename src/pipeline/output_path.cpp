#include "pipeline/output_path.hpp"

#include "model/format_catalogue.hpp"

#include <system_error>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

fs::path output_folder(const model::ConvertSettings& settings, const model::AppSettings& app) {
    if (settings.output_dir && !settings.output_dir->empty()) return *settings.output_dir;
    return app.output_dir;
}

model::Status ensure_output_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return model::fail(ConvertError::io(ec));
    if (!fs::is_directory(folder, ec)) {
        return model::fail(ConvertError::io_text("Output folder is not a directory: " + folder.string()));
    }
    return {};
}

std::string name_stem(std::string_view stem) { return stem.empty() ? std::string("output") : std::string(stem); }

fs::path output_file_path(const fs::path& folder, std::string_view stem, model::OutputFormat format,
                          const std::optional<fs::path>& output_path) {
    if (output_path && !output_path->empty()) return *output_path;
    return folder / (name_stem(stem) + "." + std::string(model::extension_of(format)));
}

namespace {

fs::path normalised(const fs::path& p) {
    std::error_code ec;
    auto abs = fs::absolute(p, ec);
    if (ec) abs = p;
    auto canon = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

}  // namespace

model::Status refuse_output_equal_to_input(const fs::path& output, const fs::path& input) {
    if (output.empty() || input.empty()) return {};
    std::error_code ec;
    const bool same = fs::exists(output, ec) && fs::exists(input, ec) ? fs::equivalent(output, input, ec)
                                                                      : normalised(output) == normalised(input);
    if (same && !ec) {
        return model::fail(ConvertError::config("Output path is the input file: " + output.string()));
    }
    return {};
}

std::optional<std::string> remove_previous_output(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    if (fs::is_directory(st)) return std::string("a folder is in the way");
    if (!fs::remove(path, ec) && ec) return ec.message();
    return std::nullopt;
}

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace orvex::pipeline
