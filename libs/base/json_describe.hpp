#pragma once
// How a refused JSON value is named in an "invalid type" message ("integer
// `5`", "string \"a\"", "map"), in the words the record codec uses, so a
// hand-read value and a record's field are refused alike. Pure; any thread.

#include <string>

#include <nlohmann/json.hpp>

namespace velmarix::base::json {

std::string describe_value(const nlohmann::json& v);

}  // namespace velmarix::base::json
