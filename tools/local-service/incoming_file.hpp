#pragma once
// IncomingFile: a file written as a request's body arrives, under a
// temporary name of its own beside its place ("<name>.<random>.tmp"), and
// renamed into its place only once the body is whole and accepted. A reader
// never sees a partial file, two uploads of one name never write into one
// temporary file, and a body that is refused or cut off leaves nothing: the
// temporary file goes with the object unless it was placed.
//
// Thread-safety: one object belongs to one thread; any number of them may
// write beside each other.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace velmarix::local_service {

class IncomingFile {
 public:
  // Creates the temporary file, readable by its owner alone when
  // `owner_only`, and the folders on the way.
  static std::expected<IncomingFile, std::string> create(std::filesystem::path target, bool owner_only);
  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;
  ~IncomingFile();

  std::expected<void, std::string> append(std::span<const std::byte> bytes);
  std::uint64_t size() const { return size_; }
  // What was written so far, for a check of the whole before it is placed.
  std::expected<std::vector<std::byte>, std::string> read_back() const;
  // Flushes the file to the disk and renames it into its place, replacing
  // what stood there.
  std::expected<void, std::string> place();

 private:
  IncomingFile(std::filesystem::path target, std::filesystem::path temporary, platform::File file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  platform::File file_;
  std::uint64_t size_ = 0;
  bool placed_ = false;
};

}  // namespace velmarix::local_service
