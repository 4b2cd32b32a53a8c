/*
 * Turns a JSON value into the words an "invalid type" message uses. Scalars carry their text, and
 * arrays and objects are named only by kind.
 */
#include "base/json_describe.hpp"

namespace velmarix::base::json {

std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      // For example, the integer 5 gives integer `5`.
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string:
      // dump() keeps the quotes and escapes, so the string 5 gives string "5".
      return "string " + v.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace velmarix::base::json
