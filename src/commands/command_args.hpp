#pragma once
// Strict reading of a command's arguments: one JSON object, keys in camelCase. A missing key,
// a null for a required value or a value of another type refuses the call before its body
// runs, with a text naming the command and the key.
#include "model/json.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::commands {

template <class T>
using ArgResult = std::expected<T, std::string>;

class CommandArgs {
public:
    CommandArgs(std::string_view command, const model::Json& args) : command_(command), args_(args) {}

    // True when the key is given with a value other than null (an optional argument).
    bool has(std::string_view key) const;
    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
    ArgResult<std::filesystem::path> path(std::string_view key) const;
    ArgResult<std::vector<std::filesystem::path>> path_list(std::string_view key) const;
    ArgResult<std::uint32_t> u32(std::string_view key) const;
    // An optional switch: false when the key is missing or null.
    ArgResult<bool> optional_flag(std::string_view key) const;
    ArgResult<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    ArgResult<model::ConvertSettings> convert_settings(std::string_view key) const;
    ArgResult<model::AppSettings> app_settings(std::string_view key) const;

private:
    ArgResult<const model::Json*> member(std::string_view key) const;
    std::string refuse(std::string_view key, std::string_view reason) const;
    template <class T>
    ArgResult<std::vector<T>> list_of(std::string_view key, std::expected<T, std::string> (*reader)(const model::Json&)) const;
    template <class T>
    ArgResult<T> read(std::string_view key, std::expected<T, std::string> (*reader)(const model::Json&)) const;

    std::string command_;
    const model::Json& args_;
};

}  // namespace orvex::commands
