#pragma once
// Reading a call that arrives as text (the page's message, a line of the
// headless driver): a JSON object whose member "args" holds the arguments.
//
// nlohmann's reader builds a value without recursing, but copying, comparing
// and writing a value recurse once per level, so an argument nested 100,000
// levels deep would overflow the stack the first time anything touched it.
// read_call_text builds the value itself, without recursion, and cuts out
// every array or object nested deeper than the argument limit, noting which
// argument lost its value; it also notes the keys an argument's own object
// names twice, which the value (keeping the last) no longer shows. The
// argument rules (app/args.hpp) turn both into the argument's failure.
//
// Pure; any thread.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/bridge.hpp"

namespace velmarix::app {

// The levels of arrays and objects an argument value may have. An argument
// that is kept (the props of `track`) is written into events.json inside
// three levels of its own, and the state files read back at most 128.
inline constexpr std::size_t kMaxArgumentDepth = 64;

struct CallText {
  // Discarded when the text is not JSON.
  nlohmann::json value;
  // What the value no longer shows, by argument key (members of "args").
  std::map<std::string, ArgumentFlaws, std::less<>> flaws;
};

CallText read_call_text(std::string_view text);

}  // namespace velmarix::app
