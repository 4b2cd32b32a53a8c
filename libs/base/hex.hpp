#pragma once
// Hexadecimal texts of bytes. Pure functions, safe on any thread.

#include <cstdint>
#include <span>
#include <string>

namespace velmarix::base {

// Two lowercase hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

}  // namespace velmarix::base
