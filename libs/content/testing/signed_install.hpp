#pragma once
// Helpers for tests of installed folders: a test build signed with the local
// development key, so that verification can test its signature again, the
// trusted keys that accept it, and tampering that hides from a quick look.
// Test code only; every function may be called from any thread.

#include <filesystem>
#include <vector>

#include "content/manifest.hpp"

namespace velmarix::content::testing {

// The same build with an envelope really signed by the local key.
VerifiedManifest signed_locally(VerifiedManifest build);

// The key list that trusts the local key alone.
std::vector<TrustedKey> local_trusted_keys();

// Flips one byte of the file (keeping its size) and puts its modification
// time back, as a tool that hides its changes would.
void change_content_keeping_mtime(const std::filesystem::path& file);

}  // namespace velmarix::content::testing
