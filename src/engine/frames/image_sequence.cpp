/*
 * Picks a name for the folder of an image sequence and claims it by creating the folder. The first
 * choice comes from the requested output path, or from the input stem and the image extension when
 * no path was given. If something already holds that name, the same name is tried with _1, _2 and
 * so on in the same parent folder. The result of each creation attempt decides whether to return
 * the folder, try the next number or stop with an encoder error.
 */
#include "engine/frames/image_sequence.hpp"

#include "model/format_catalogue.hpp"
#include "platform/logging.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

namespace orvex::engine {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::encoder");
    return logger;
}

// Bounds the search: the suffixes run from _1 to _10000 before the call gives up.
constexpr int kMaxNumberedFolders = 10000;

enum class Claim { Created, Taken, Failed };

// Creates `folder` (its parents as needed) only if nothing exists there yet; mkdir's
// refusal of an existing name is what makes the claim atomic.
Claim claim_folder(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    if (const fs::path parent = folder.parent_path(); !parent.empty()) {
        // Parents that exist already are not an error here; only the last component has to be new.
        fs::create_directories(parent, ec);
        if (ec) return Claim::Failed;
    }
    if (fs::create_directory(folder, ec)) return Claim::Created;
    // False without an error code means that a directory of this name was already there, so it
    // counts as taken just like file_exists.
    if (!ec || ec == std::errc::file_exists) {
        ec.clear();
        return Claim::Taken;  // a folder, a file or a dangling link holds the name
    }
    return Claim::Failed;
}

// The folder to try first, before any number is added.
fs::path first_choice(const fs::path& output_dir, const std::optional<fs::path>& output_path,
                      std::string_view input_stem, std::string_view ext) {
    std::string suffix(1, '_');  // appended, not "_" + string: GCC 12 warns falsely on that at -O3
    suffix += ext;
    if (!output_path) return output_dir / (std::string(input_stem) + suffix);
    fs::path p = *output_path;
    // A trailing separator leaves the filename empty, and the extension test and the numbered
    // names need a real last component.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();  // "frames/"
    std::error_code ec;
    // An existing directory keeps its whole name even with a dot in it, such as "shots.v2".
    // Otherwise a name with an extension is read as a file: "out/clip.gif" with ext "png" gives
    // "out/clip_png".
    if (fs::is_directory(p, ec) || !p.has_extension()) return p;
    const fs::path parent = p.has_parent_path() ? p.parent_path() : output_dir;
    const std::string stem = p.stem().empty() ? std::string(input_stem) : p.stem().string();
    return parent / (stem + suffix);
}

}  // namespace

model::Result<fs::path> create_image_sequence_folder(const fs::path& output_dir,
                                                     const std::optional<fs::path>& output_path,
                                                     std::string_view input_stem, model::OutputFormat format) {
    const std::string_view ext = model::extension_of(format);

    auto created = [&](const fs::path& folder) -> model::Result<fs::path> {
        log().info("[Encoder] Image sequence folder: {}", folder.string());
        return folder;
    };
    auto failed = [](const fs::path& folder, const std::error_code& ec) {
        return model::fail(model::ConvertError::encoder(
            fmt::format("Failed to create image sequence folder {}: {}", folder.string(), ec.message())));
    };

    const fs::path first = first_choice(output_dir, output_path, input_stem, ext);
    std::error_code ec;
    switch (claim_folder(first, ec)) {
        case Claim::Created: return created(first);
        case Claim::Failed: return failed(first, ec);
        case Claim::Taken: break;
    }

    const fs::path parent = first.has_parent_path() ? first.parent_path() : output_dir;
    // A root path has no filename to number, so the default name stands in for it.
    const std::string name = first.has_filename() ? first.filename().string()
                                              : std::string(input_stem) + "_" + std::string(ext);
    for (int i = 1; i <= kMaxNumberedFolders; ++i) {
        const fs::path candidate = parent / fmt::format("{}_{}", name, i);
        switch (claim_folder(candidate, ec)) {
            case Claim::Created: return created(candidate);
            // Only a taken name moves on to the next number; another error, such as missing write
            // permission, ends the search at once.
            case Claim::Failed: return failed(candidate, ec);
            case Claim::Taken: break;
        }
    }
    return model::fail(model::ConvertError::encoder("Could not allocate a unique image-sequence folder"));
}

}  // namespace orvex::engine
