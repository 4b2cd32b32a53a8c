/*
 * Replaces files through a temporary sibling, turns clock readings into whole Unix seconds and
 * those into UTC text, and hashes files piece by piece; utc_now_text chains unix_seconds into
 * format_unix_time. No function keeps state between calls.
 */
#include "depot/util.hpp"

#include <memory>

#include "depot/blake3.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velmarix::depot {

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io_error(parent, ec));
  }
  // The temporary name is the full target path plus ".tmp", so it sits in the same folder, and a
  // leftover from an earlier call is written over.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  auto file = platform::File::create_write(tmp);
  if (!file) return std::unexpected(io_error(tmp, file.error()));
  if (auto ec = file->write_all(bytes)) return std::unexpected(io_error(tmp, ec));
  // The data must be on the disk before the rename: otherwise a power loss can
  // leave the new name on an empty file, and an empty installs.json makes the
  // client forget every game.
  if (auto ec = file->flush_data()) return std::unexpected(io_error(tmp, ec));
  if (auto ec = file->close()) return std::unexpected(io_error(tmp, ec));
  if (auto ec = platform::rename_replace(tmp, path)) return std::unexpected(io_error(path, ec));
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // Pre-1970 readings clamp to 0; above that the count is non-negative, so the cast to seconds
  // drops the fraction: 1999 ms gives 1.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string utc_now_text() { return format_unix_time(unix_seconds(std::chrono::system_clock::now())); }

std::string format_unix_time(std::uint64_t s) {
  const std::uint64_t days = s / 86400;
  const std::uint64_t secs = s % 86400;
  // Civil date from a day count, in 400-year eras (all unsigned: day 0 is 1970-01-01).
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Worked example for 951782400: days 11016, z 730484, era 4, doe 146096, yoe 399, doy 365, mp
  // 11, day 29, month 2, year 399 + 1600 + 1 = 2000, so 2000-02-29. Months count from March (mp
  // 0), which is why January and February add one to the year.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const auto two = [](std::uint64_t v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  };
  std::string y = std::to_string(year);
  // Years below 1000 are zero-padded to four digits; longer years keep all their digits.
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return y + "-" + two(month) + "-" + two(day) + "T" + two(secs / 3600) + ":" + two(secs % 3600 / 60) + ":" +
         two(secs % 60) + "Z";
}

Result<std::string> hash_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(io_error(path, file.error()));
  constexpr std::size_t kPiece = 1 << 20;
  // Not zero-filled: each read overwrites the bytes it then hashes, and a read of 0 bytes ends the
  // loop.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kPiece);
  Blake3Hasher hasher;
  for (;;) {
    auto n = file->read(std::span(buffer.get(), kPiece));
    if (!n) return std::unexpected(io_error(path, n.error()));
    if (*n == 0) break;
    hasher.update(buffer.get(), *n);
  }
  return hasher.hex();
}

}  // namespace velmarix::depot
