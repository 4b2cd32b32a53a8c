#pragma once
// The raw JSON value field of a record: a field of type nlohmann::json reads
// any JSON value and writes it back as it is. Only a record that holds such a
// value (or code that builds one) includes this header, since nlohmann's full
// header costs every object file that sees it; base/json.hpp needs only its
// forward declarations. Pure; any thread.

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velmarix::base::json::detail {

class ValueFrame final : public Frame {
 public:
  ValueFrame(nlohmann::json* v, bool object) : Frame(object), v_(v) {}
  bool key(Reader& r, std::string& key) override;
  Slot element(Reader&) override;

 private:
  nlohmann::json* v_;
};

template <>
struct Codec<nlohmann::json> {
  using J = nlohmann::json;
  static std::string expecting() { return "any value"; }
  static bool null(Reader&, J& v) {
    v = nullptr;
    return true;
  }
  static bool boolean(Reader&, J& v, bool b) {
    v = b;
    return true;
  }
  static bool uint(Reader&, J& v, std::uint64_t n) {
    v = n;
    return true;
  }
  static bool sint(Reader&, J& v, std::int64_t n) {
    v = n;
    return true;
  }
  static bool real(Reader&, J& v, double d, const std::string&) {
    v = d;
    return true;
  }
  static bool string(Reader&, J& v, std::string& s) {
    v = std::move(s);
    return true;
  }
  static bool object(Reader& r, J& v) {
    v = J::object();
    return r.push(std::make_unique<ValueFrame>(&v, true));
  }
  static bool array(Reader& r, J& v) {
    v = J::array();
    return r.push(std::make_unique<ValueFrame>(&v, false));
  }
  static void write(Writer& w, const J& v) { w.value(v); }
  static bool empty(const J& v) { return v.is_null() || (v.is_structured() && v.empty()); }
};

}  // namespace velmarix::base::json::detail

namespace velmarix::base::json {

// A declared value as an untyped one, for a payload that is assembled as a
// JSON value (an event's): the same keys and values write() gives.
template <class T>
nlohmann::json to_value(const T& value) {
  return nlohmann::json::parse(write(value));
}

}  // namespace velmarix::base::json
