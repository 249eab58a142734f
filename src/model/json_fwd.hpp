#pragma once
// The JSON value type by name only, for headers that declare readers and writers of records;
// sources that build or read values include model/json.hpp. Keeps nlohmann's full header out
// of the many sources that never touch JSON.
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>

namespace orvex::model {

using Json = nlohmann::ordered_json;

// Compact ("{...}" without blanks) or two-space indented text. A byte that is not UTF-8 is
// written as U+FFFD; the error is the writer's message should writing fail otherwise.
std::expected<std::string, std::string> dump_json(const Json& value, bool indented = false);

}  // namespace orvex::model
