#pragma once
// What a request's Range field asks of a file (RFC 9110, 14.1 and 14.2),
// read by hand: the field is a client's text and is parsed in one pass,
// bounded by its length.
//
// One range is answered with that part of the file (206); a range that
// starts past the file's end, or an empty suffix, has nothing to answer
// (416). Everything else is answered with the whole file (200), as HTTP
// lets a server do: no field, a unit other than bytes, a field that does not
// parse, and a field with more than one range (a multipart answer would let
// one small request ask for the same large file many times over).
//
// Pure functions over their arguments; safe on any thread.

#include <cstdint>
#include <string_view>
#include <variant>

namespace velmarix::local_service {

// The bytes from `first` to `last`, both included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
struct WholeFile {
  friend bool operator==(const WholeFile&, const WholeFile&) = default;
};
struct Unsatisfiable {
  friend bool operator==(const Unsatisfiable&, const Unsatisfiable&) = default;
};
using RangeAnswer = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// `field`: the Range field's value, empty when the request has none; for a
// file of `size` bytes.
RangeAnswer answer_range(std::string_view field, std::uint64_t size);

}  // namespace velmarix::local_service
