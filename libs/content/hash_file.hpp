#pragma once
// Hashing a file's content with BLAKE3. Keeps no state; any thread may call it.

#include <filesystem>
#include <string>

#include "content/error.hpp"
#include "platform/file.hpp"

namespace velmarix::content {

// The BLAKE3 of a file's content as 64 lowercase hexadecimal characters. A
// large file is hashed straight from a mapping of it, a small one through a
// buffer. Errors are Io naming the path; a file that shrinks while it is
// hashed is an Io error, never a crash.
Result<std::string> hash_file(const std::filesystem::path& path);
// The same for a file already open for reading, from its start; errors name
// `path`, which is only a label.
Result<std::string> hash_file(const platform::File& file, const std::filesystem::path& path);
// As the above, always through a buffer of the calling thread's own, for a
// caller that hashes many files from several threads at once (an install
// checking its staging files): there a mapping costs a fault every few pages
// and, at each unmapping, an interrupt to every processor the process runs
// on, which under a hypervisor are exits to the host and cost several times
// the copy the buffer makes. Its pages never count towards the process's
// resident memory either.
Result<std::string> hash_file_buffered(const platform::File& file, const std::filesystem::path& path);

}  // namespace velmarix::content
