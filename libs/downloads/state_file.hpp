#pragma once
// Reading a small JSON state file of the download manager whole. Pure
// functions; any thread.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmarix::downloads {

// The file's one JSON value (white space around it allowed), or none when it
// is missing, unreadable or not JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

}  // namespace velmarix::downloads
