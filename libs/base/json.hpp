#pragma once
// Strict JSON records: every JSON file and answer of the depot is read and
// written through the declarations in this header.
//
// A record type says once which keys it has; reading and writing both come
// from that one declaration:
//
//   enum class FileMode { File, Exec };
//   constexpr auto json_enum(FileMode) {   // found by argument-dependent lookup
//     return json::enumeration<FileMode>("FileMode", {{FileMode::File, "file"},
//                                                     {FileMode::Exec, "exec"}});
//   }
//
//   struct Launch {
//     std::string exe;
//     std::vector<std::string> args;
//     std::string cwd = ".";                  // the default when the key is absent
//     std::optional<std::string> note;        // may be null or absent
//
//     static constexpr auto json_record() {
//       return json::record("Launch",
//                           json::field("exe", &Launch::exe),
//                           json::field("args", &Launch::args, json::defaulted),
//                           json::field("cwd", &Launch::cwd, json::defaulted),
//                           json::field("note", &Launch::note, json::omit_if_empty));
//     }
//   };
//
//   Result: json::read<Launch>(R"({"exe":"game.exe"})") gives {exe "game.exe",
//   args [], cwd ".", note none}; json::write(launch) gives
//   {"exe":"game.exe","args":[],"cwd":"."} (keys in declaration order).
//
// Field types: std::string, bool, unsigned and signed integers, double,
// enums declared with json_enum, other records, std::optional<T>,
// std::vector<T>, std::map<std::string, T> and nlohmann::json (any value,
// kept as it is; a record with such a field includes base/json_value.hpp,
// the only header that brings in nlohmann's full header).
//
// Reading rules (the same for every record, at every level):
// - the text is one JSON value with only JSON white space around it; a byte
//   order mark is refused, nesting deeper than 128 levels is refused;
// - keys are matched exactly, in any order; keys the record does not declare
//   are skipped with their values (which must still be well-formed);
// - a declared key given twice fails "duplicate field `k`";
// - a required key that is absent fails "missing field `k`", naming the first
//   missing one in declaration order. A field is required unless it is marked
//   json::defaulted or json::omit_if_empty, or is a std::optional (which reads
//   as none when absent, unless marked json::required);
// - null is accepted only by std::optional (and nlohmann::json) fields;
// - integers only as plain JSON integers (no fraction, no exponent, not quoted)
//   within the field type's range; texts only as JSON strings;
// - enums only as one of their declared strings, matched exactly.
// Every fault is a ReadError whose text() ends with " at line L column C",
// the place where reading stopped. Callers wrap it in their own DepotError,
// e.g. invalid_manifest_error("JSON does not match format 1: " + e.text()).
// A record type must be default-constructible: reading starts from T{}, which
// is where the defaults of absent keys come from.
//
// Writing: compact JSON (no white space, no trailing newline), keys in
// declaration order, every key written (json::omit_if_empty leaves out a none,
// an empty text, list or map, a null). Texts escape only '"', '\' and control
// characters below 0x20 (\b \t \n \f \r, else \u00xx); everything else is
// written as UTF-8 unchanged. Bytes that are not UTF-8 are written as U+FFFD,
// so a written text always reads back. write_indented indents by two spaces.
// write_sorted writes an untyped value (a request body the client builds) with
// object keys in ascending byte order.
//
// All functions are pure and may be called from any thread.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmarix::base::json {

// ---------------------------------------------------------------------------
// Declarations

struct Options {
  unsigned bits = 0;
  constexpr Options operator|(Options o) const { return {bits | o.bits}; }
  constexpr bool has(Options o) const { return (bits & o.bits) == o.bits && o.bits != 0; }
};
// The key may be absent: the field keeps its default member initializer.
inline constexpr Options defaulted{1};
// The writer leaves the key out when the value is empty (none, [], {}, null);
// implies defaulted.
inline constexpr Options omit_if_empty{2};
// A std::optional field whose key must be present (it may still be null).
inline constexpr Options required{4};

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  Options options;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, Options options = {}) {
  return {name, member, options};
}

template <class C, class... M>
struct RecordSpec {
  std::string_view name;  // shown in faults as "struct Name"
  std::tuple<Field<C, M>...> fields;
};

template <class C, class... M>
constexpr RecordSpec<C, M...> record(std::string_view name, Field<C, M>... fields) {
  static_assert(sizeof...(M) <= 64, "a record has at most 64 fields");
  return {name, {fields...}};
}

template <class E, std::size_t N>
struct EnumSpec {
  std::string_view name;
  std::array<std::pair<E, std::string_view>, N> values;
};

template <class E, std::size_t N>
constexpr EnumSpec<E, N> enumeration(std::string_view name, const std::pair<E, std::string_view> (&values)[N]) {
  EnumSpec<E, N> spec{name, {}};
  for (std::size_t i = 0; i < N; ++i) spec.values[i] = values[i];
  return spec;
}

// ---------------------------------------------------------------------------
// Reading and writing

struct ReadError {
  std::string message;  // e.g. "missing field `id`"
  std::size_t line = 0;
  std::size_t column = 0;
  // "missing field `id` at line 1 column 2"
  std::string text() const;
};

template <class T>
std::expected<T, ReadError> read(std::string_view text);

template <class T>
std::string write(const T& value);

template <class T>
std::string write_indented(const T& value);

std::string write_sorted(const nlohmann::json& value);

// ---------------------------------------------------------------------------
// Implementation details below; record declarations need none of it.

namespace detail {

class Reader;

// How one kind of value takes the events of the JSON reader. `at` points at
// the value being filled.
struct Ops {
  std::string (*expecting)();
  bool (*null)(Reader&, void* at);
  bool (*boolean)(Reader&, void* at, bool);
  bool (*uint)(Reader&, void* at, std::uint64_t);
  bool (*sint)(Reader&, void* at, std::int64_t);
  bool (*real)(Reader&, void* at, double, const std::string& raw);
  bool (*string)(Reader&, void* at, std::string&);
  bool (*object)(Reader&, void* at);  // an object starts: push the frame that reads it
  bool (*array)(Reader&, void* at);
};

struct Slot {
  const Ops* ops;
  void* at;
};

// An open object or array being read.
class Frame {
 public:
  explicit Frame(bool object) : object_(object) {}
  virtual ~Frame() = default;
  bool is_object() const { return object_; }
  virtual bool key(Reader& r, std::string& key) = 0;  // objects: choose where the value goes
  virtual Slot element(Reader& r) = 0;                // arrays: where the next element goes
  virtual bool end(Reader&) { return true; }

 private:
  bool object_;
};

class Reader {
 public:
  // How the text is read. Only the counting pass keeps track of where it
  // stands, so only its faults carry their place; reading is deterministic,
  // so a fault met by another pass is met by it at the same event.
  enum class Pass {
    Plain,     // json_plain_scan.hpp: the plain form only, straight from memory
    Fast,      // nlohmann's parser straight from memory
    Counting,  // nlohmann's parser, handed one byte at a time
  };
  Reader(std::string_view text, Slot root, Pass pass) : text_(text), root_(root), pass_(pass) {}
  bool run();
  // The plain pass met something beyond the plain form (not a fault as such).
  bool left_plain_form() const { return left_plain_form_; }
  const ReadError& error() const { return error_; }

  // Used by the value readers.
  bool fail(std::string message);
  bool wrong_type(const std::string& found, const std::string& expecting) {
    return fail("invalid type: " + found + ", expected " + expecting);
  }
  bool wrong_value(const std::string& found, const std::string& expecting) {
    return fail("invalid value: " + found + ", expected " + expecting);
  }
  bool push(std::unique_ptr<Frame> frame);
  void next(Slot slot) { pending_ = slot; }

 private:
  friend class Sax;
  Slot take();
  std::size_t position() const;

  std::string_view text_;
  Slot root_;
  Pass pass_;
  Slot pending_{nullptr, nullptr};
  std::vector<std::unique_ptr<Frame>> frames_;
  std::size_t consumed_ = 0;  // bytes the parser has taken so far
  bool in_number_ = false;    // the parser has read one byte past a number
  bool root_done_ = false;
  bool expect_value_ = true;
  bool failed_ = false;
  bool left_plain_form_ = false;
  ReadError error_;
};

class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}
  void begin_object();
  void end_object();
  void key(std::string_view name);
  void begin_array();
  void end_array();
  void string(std::string_view text);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void real(double v);
  void boolean(bool v);
  void null();
  void value(const nlohmann::json& v);
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();
  std::string out_;
  int indent_;
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

std::string describe_string(const std::string& s);  // string "..."
std::string describe_real(const std::string& raw);  // floating point `1.5`

template <class T>
struct Codec;

template <class T>
concept Record = requires { T::json_record(); };
template <class T>
concept Enum = std::is_enum_v<T> && requires(T e) { json_enum(e); };

template <class T>
std::string expecting_of() {
  return Codec<T>::expecting();
}
template <class T>
bool on_null(Reader& r, void* at) {
  if constexpr (requires(T& v) { Codec<T>::null(r, v); })
    return Codec<T>::null(r, *static_cast<T*>(at));
  else
    return r.wrong_type("null", Codec<T>::expecting());
}
template <class T>
bool on_bool(Reader& r, void* at, bool b) {
  if constexpr (requires(T& v) { Codec<T>::boolean(r, v, b); })
    return Codec<T>::boolean(r, *static_cast<T*>(at), b);
  else
    return r.wrong_type(std::string("boolean `") + (b ? "true" : "false") + "`", Codec<T>::expecting());
}
template <class T>
bool on_uint(Reader& r, void* at, std::uint64_t n) {
  if constexpr (requires(T& v) { Codec<T>::uint(r, v, n); })
    return Codec<T>::uint(r, *static_cast<T*>(at), n);
  else
    return r.wrong_type("integer `" + std::to_string(n) + "`", Codec<T>::expecting());
}
template <class T>
bool on_sint(Reader& r, void* at, std::int64_t n) {
  if constexpr (requires(T& v) { Codec<T>::sint(r, v, n); })
    return Codec<T>::sint(r, *static_cast<T*>(at), n);
  else
    return r.wrong_type("integer `" + std::to_string(n) + "`", Codec<T>::expecting());
}
template <class T>
bool on_real(Reader& r, void* at, double d, const std::string& raw) {
  if constexpr (requires(T& v) { Codec<T>::real(r, v, d, raw); })
    return Codec<T>::real(r, *static_cast<T*>(at), d, raw);
  else
    return r.wrong_type(describe_real(raw), Codec<T>::expecting());
}
template <class T>
bool on_string(Reader& r, void* at, std::string& s) {
  if constexpr (requires(T& v) { Codec<T>::string(r, v, s); })
    return Codec<T>::string(r, *static_cast<T*>(at), s);
  else
    return r.wrong_type(describe_string(s), Codec<T>::expecting());
}
template <class T>
bool on_object(Reader& r, void* at) {
  if constexpr (requires(T& v) { Codec<T>::object(r, v); })
    return Codec<T>::object(r, *static_cast<T*>(at));
  else
    return r.wrong_type("map", Codec<T>::expecting());
}
template <class T>
bool on_array(Reader& r, void* at) {
  if constexpr (requires(T& v) { Codec<T>::array(r, v); })
    return Codec<T>::array(r, *static_cast<T*>(at));
  else
    return r.wrong_type("sequence", Codec<T>::expecting());
}

template <class T>
inline constexpr Ops ops_for{&expecting_of<T>, &on_null<T>,   &on_bool<T>,   &on_uint<T>, &on_sint<T>,
                             &on_real<T>,      &on_string<T>, &on_object<T>, &on_array<T>};

template <class T>
Slot slot_for(T& value) {
  return {&ops_for<T>, &value};
}

// Values of keys a record does not declare: accepted whatever they are.
struct Skip {};
Slot skip_slot();

template <>
struct Codec<Skip> {
  static std::string expecting() { return "any value"; }
  static bool null(Reader&, Skip&) { return true; }
  static bool boolean(Reader&, Skip&, bool) { return true; }
  static bool uint(Reader&, Skip&, std::uint64_t) { return true; }
  static bool sint(Reader&, Skip&, std::int64_t) { return true; }
  static bool real(Reader&, Skip&, double, const std::string&) { return true; }
  static bool string(Reader&, Skip&, std::string&) { return true; }
  static bool object(Reader& r, Skip&);
  static bool array(Reader& r, Skip&);
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static bool string(Reader&, std::string& v, std::string& s) {
    v = std::move(s);
    return true;
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static bool boolean(Reader&, bool& v, bool b) {
    v = b;
    return true;
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static std::string expecting() { return "u" + std::to_string(std::numeric_limits<T>::digits); }
  static bool uint(Reader& r, T& v, std::uint64_t n) {
    if (n > std::numeric_limits<T>::max()) return r.wrong_value("integer `" + std::to_string(n) + "`", expecting());
    v = static_cast<T>(n);
    return true;
  }
  static bool sint(Reader& r, T&, std::int64_t n) {
    return r.wrong_value("integer `" + std::to_string(n) + "`", expecting());
  }
  static void write(Writer& w, T v) { w.uint(v); }
};

template <std::signed_integral T>
struct Codec<T> {
  static std::string expecting() { return "i" + std::to_string(std::numeric_limits<T>::digits + 1); }
  static bool uint(Reader& r, T& v, std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return r.wrong_value("integer `" + std::to_string(n) + "`", expecting());
    v = static_cast<T>(n);
    return true;
  }
  static bool sint(Reader& r, T& v, std::int64_t n) {
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
      return r.wrong_value("integer `" + std::to_string(n) + "`", expecting());
    v = static_cast<T>(n);
    return true;
  }
  static void write(Writer& w, T v) { w.sint(v); }
};

template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static bool uint(Reader&, double& v, std::uint64_t n) {
    v = static_cast<double>(n);
    return true;
  }
  static bool sint(Reader&, double& v, std::int64_t n) {
    v = static_cast<double>(n);
    return true;
  }
  static bool real(Reader&, double& v, double d, const std::string&) {
    v = d;
    return true;
  }
  static void write(Writer& w, double v) { w.real(v); }
};

template <Enum E>
struct Codec<E> {
  static constexpr auto spec = json_enum(E{});
  static std::string expecting() { return "enum " + std::string(spec.name); }
  static bool string(Reader& r, E& v, std::string& s) {
    for (const auto& [value, name] : spec.values) {
      if (name == s) {
        v = value;
        return true;
      }
    }
    std::string allowed;
    const auto n = spec.values.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) allowed += (n == 2) ? " or " : ", ";
      allowed += "`" + std::string(spec.values[i].second) + "`";
    }
    return r.fail("unknown variant `" + s + "`, expected " + (n > 2 ? "one of " : "") + allowed);
  }
  static void write(Writer& w, E v) {
    for (const auto& [value, name] : spec.values) {
      if (value == v) return w.string(name);
    }
    w.null();  // a value outside the declaration: cannot happen for a declared enum
  }
};

template <class T>
struct Codec<std::optional<T>> {
  using Inner = Codec<T>;
  static std::string expecting() { return Inner::expecting(); }
  static bool null(Reader&, std::optional<T>& v) {
    v.reset();
    return true;
  }
  static bool boolean(Reader& r, std::optional<T>& v, bool b) { return on_bool<T>(r, &v.emplace(), b); }
  static bool uint(Reader& r, std::optional<T>& v, std::uint64_t n) { return on_uint<T>(r, &v.emplace(), n); }
  static bool sint(Reader& r, std::optional<T>& v, std::int64_t n) { return on_sint<T>(r, &v.emplace(), n); }
  static bool real(Reader& r, std::optional<T>& v, double d, const std::string& raw) {
    return on_real<T>(r, &v.emplace(), d, raw);
  }
  static bool string(Reader& r, std::optional<T>& v, std::string& s) { return on_string<T>(r, &v.emplace(), s); }
  static bool object(Reader& r, std::optional<T>& v) { return on_object<T>(r, &v.emplace()); }
  static bool array(Reader& r, std::optional<T>& v) { return on_array<T>(r, &v.emplace()); }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Inner::write(w, *v);
    else
      w.null();
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
class ArrayFrame final : public Frame {
 public:
  explicit ArrayFrame(std::vector<T>* v) : Frame(false), v_(v) {}
  bool key(Reader&, std::string&) override { return false; }
  // The element stays put until the next one is asked for, which is only
  // after it has been read completely.
  Slot element(Reader&) override { return slot_for(v_->emplace_back()); }

 private:
  std::vector<T>* v_;
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static bool array(Reader& r, std::vector<T>& v) {
    v.clear();
    return r.push(std::make_unique<ArrayFrame<T>>(&v));
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
class MapFrame final : public Frame {
 public:
  explicit MapFrame(std::map<std::string, T>* m) : Frame(true), m_(m) {}
  bool key(Reader& r, std::string& key) override {
    T& value = (*m_)[key];
    value = T{};  // a repeated key: the last value counts
    r.next(slot_for(value));
    return true;
  }
  Slot element(Reader&) override { return skip_slot(); }

 private:
  std::map<std::string, T>* m_;
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expecting() { return "a map"; }
  static bool object(Reader& r, std::map<std::string, T>& m) {
    m.clear();
    return r.push(std::make_unique<MapFrame<T>>(&m));
  }
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
  static bool empty(const std::map<std::string, T>& m) { return m.empty(); }
};

template <class M>
inline constexpr bool is_optional = false;
template <class M>
inline constexpr bool is_optional<std::optional<M>> = true;

template <Record T>
struct RecordTraits {
  static constexpr auto spec = T::json_record();
  static constexpr std::size_t size = std::tuple_size_v<decltype(spec.fields)>;

  template <class F>
  static constexpr bool required_field(const F& f) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*f.member)>;
    if (f.options.has(json::defaulted) || f.options.has(json::omit_if_empty)) return false;
    if (is_optional<M>) return f.options.has(json::required);
    return true;
  }

  static constexpr auto names =
      std::apply([](const auto&... f) { return std::array<std::string_view, size>{f.name...}; }, spec.fields);
  static constexpr auto mandatory =
      std::apply([](const auto&... f) { return std::array<bool, size>{required_field(f)...}; }, spec.fields);

  template <std::size_t... I>
  static Slot slot_at(T& obj, std::size_t index, std::index_sequence<I...>) {
    Slot s{nullptr, nullptr};
    static_cast<void>(((index == I ? (s = slot_for(obj.*(std::get<I>(spec.fields).member)), true) : false) || ...));
    return s;
  }
  static Slot slot_at(T& obj, std::size_t index) { return slot_at(obj, index, std::make_index_sequence<size>{}); }
};

template <Record T>
class RecordFrame final : public Frame {
  using Traits = RecordTraits<T>;

 public:
  explicit RecordFrame(T* obj) : Frame(true), obj_(obj) {}
  bool key(Reader& r, std::string& key) override {
    for (std::size_t i = 0; i < Traits::size; ++i) {
      if (Traits::names[i] != key) continue;
      if (seen_[i]) return r.fail("duplicate field `" + key + "`");
      seen_[i] = true;
      r.next(Traits::slot_at(*obj_, i));
      return true;
    }
    r.next(skip_slot());
    return true;
  }
  Slot element(Reader&) override { return skip_slot(); }
  bool end(Reader& r) override {
    for (std::size_t i = 0; i < Traits::size; ++i) {
      if (!seen_[i] && Traits::mandatory[i]) return r.fail("missing field `" + std::string(Traits::names[i]) + "`");
    }
    return true;
  }

 private:
  T* obj_;
  std::array<bool, Traits::size> seen_{};
};

template <Record T>
struct Codec<T> {
  using Traits = RecordTraits<T>;
  static std::string expecting() { return "struct " + std::string(Traits::spec.name); }
  static bool object(Reader& r, T& v) { return r.push(std::make_unique<RecordFrame<T>>(&v)); }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, Traits::spec.fields);
    w.end_object();
  }

 private:
  template <class F>
  static void write_field(Writer& w, const T& v, const F& f) {
    const auto& value = v.*f.member;
    using M = std::remove_cvref_t<decltype(value)>;
    if constexpr (requires { Codec<M>::empty(value); }) {
      if (f.options.has(omit_if_empty) && Codec<M>::empty(value)) return;
    }
    w.key(f.name);
    Codec<M>::write(w, value);
  }
};

}  // namespace detail

template <class T>
std::expected<T, ReadError> read(std::string_view text) {
  using detail::Reader;
  {
    T value{};
    Reader plain(text, detail::slot_for(value), Reader::Pass::Plain);
    if (plain.run()) return value;
    if (plain.left_plain_form()) {
      T parsed{};
      if (Reader(text, detail::slot_for(parsed), Reader::Pass::Fast).run()) return parsed;
    }
  }
  // A fault: read again to name its place.
  T again{};
  Reader reader(text, detail::slot_for(again), Reader::Pass::Counting);
  if (reader.run()) return again;
  return std::unexpected(reader.error());
}

template <class T>
std::string write(const T& value) {
  detail::Writer w(0);
  detail::Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string write_indented(const T& value) {
  detail::Writer w(2);
  detail::Codec<T>::write(w, value);
  return w.take();
}

}  // namespace velmarix::base::json
