#include "pipeline/output_path.hpp"

#include "model/format_catalogue.hpp"

#include <system_error>

namespace orvex::pipeline {

namespace fs = std::filesystem;

model::Result<fs::path> prepare_output_folder(const model::ConvertSettings& settings,
                                              const model::AppSettings& app) {
    fs::path folder = settings.output_dir ? *settings.output_dir : app.output_dir;
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return model::fail(model::ConvertError::io_at("Cannot create output folder", folder, ec));
    return folder;
}

std::string output_stem(const fs::path& input) {
    std::string stem = input.stem().string();
    return stem.empty() ? std::string("output") : stem;
}

fs::path choose_output_path(const std::optional<fs::path>& given, const fs::path& folder, const std::string& stem,
                            model::OutputFormat format) {
    if (given && !given->empty()) return *given;
    return folder / (stem + "." + std::string(model::extension_of(format)));
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    auto norm = [](const fs::path& p) {
        std::error_code e;
        auto n = fs::weakly_canonical(fs::absolute(p, e), e);
        return e ? p.lexically_normal() : n;
    };
    return norm(a) == norm(b);
}

model::Status refuse_output_over_input(const fs::path& output, const fs::path& input) {
    if (!same_file(output, input)) return {};
    return model::fail(model::ConvertError::config("Output path is the input file: " + output.string() +
                                                   " (choose another output folder or format)"));
}

void remove_old_output(const fs::path& output) {
    std::error_code ec;
    if (fs::is_regular_file(output, ec)) fs::remove(output, ec);
}

}  // namespace orvex::pipeline
