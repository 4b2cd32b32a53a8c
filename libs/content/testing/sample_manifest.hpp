#pragma once
// A small valid manifest for tests: two chunks shared by three files, one of
// them empty, one mutable. Tests change one thing and expect one rule to fire.

#include "content/manifest.hpp"

namespace velmarix::content::testing {

Manifest sample_manifest();

}  // namespace velmarix::content::testing

namespace velmarix::content::testing {

// A valid Windows build of `files` files (the last one "game.exe") over
// `chunks` chunks (at least as many as files), each chunk used whole by one
// file. Deterministic; sizes and hashes look like real ones.
Manifest generated_manifest(std::size_t files, std::size_t chunks);

}  // namespace velmarix::content::testing
