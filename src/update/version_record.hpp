#pragma once
// Reading the update host's version record: version texts, installer file names, and the
// JSON and line forms of the record.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvex::update {

// The running version.
inline constexpr std::string_view kRunningVersion = "1.0.0";
// Installer file names: a prefix (compared in lower case), the version, the suffix.
inline constexpr std::string_view kInstallerSuffix = ".run";
inline constexpr std::array<std::string_view, 2> kInstallerPrefixes = {"orvexvideoconverter_setup_", "orvexconverter_setup_"};
// The installer name made from a bare version: this prefix, the version, the suffix.
inline constexpr std::string_view kBareVersionPrefix = "OrvexVideoConverter_Setup_";
// Keys of a record that is a JSON object, in the order they are tried.
inline constexpr std::array<std::string_view, 5> kProductKeys = {
    "OrvexVideoConverter", "Orvex Video Converter", "OrvexConverter", "orvexconverter", "Kelvaro OrvexConverter"};

// major, minor, patch; ordered component by component.
using VersionTriple = std::array<std::uint32_t, 3>;

struct Candidate {
    std::string version;         // as written in the record
    std::string installer_name;
};

// "1.2.3" -> {1,2,3}; "1.2" -> {1,2,0}; parts after the third are not read.
std::optional<VersionTriple> parse_version(std::string_view text);

// False for a name that could change what the download address or the saved file means:
// path or query characters, blanks and controls, escapes, markup.
bool is_plain_installer_name(std::string_view name);

// The version part of an installer file name, or nothing when the name has not the form.
std::optional<std::string> match_installer_name(std::string_view name);

// The first line that is an installer name, and the lines after it.
std::pair<std::optional<Candidate>, std::span<const std::string>> find_installer_line(std::span<const std::string> lines);
// The newest installer among `first` and the installer names in `rest` (equal: the later).
Candidate latest_installer_line(std::span<const std::string> rest, Candidate first);

// The installer a version record names, trying the JSON forms and then the lines.
std::optional<Candidate> find_candidate(std::string_view record);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace orvex::update
