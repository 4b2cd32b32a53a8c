#pragma once
// Answering a file of the data folder: from disk a piece at a time, so that
// what a reader takes of the service's memory does not grow with the file (a
// stored chunk of 16 MiB, a clip of 200 MiB, a release of 2 GiB) however
// slowly it takes the answer in, and with the part a Range field asks for,
// as byte_ranges.hpp says (a chunk source or a media player asks for one).
// Safe on any thread; each answer owns its open file.
//
// A file answer holds its worker for as long as the kernel has not taken
// all of it, which a slow reader of a large file (a clip that needs no
// signature) makes as long as its reading takes; the rest, once the kernel
// took it, waits for its reader without a worker (guarded_server.hpp). So
// that slow readers of a host's files cannot hold every worker of their host,
// leaving none for its short answers (its front page, a cover), nor fill the
// kernel's buffers without end, FileAnswers bounds the file answers a host
// sends at once, counting each until its reader has taken it in, and one
// asked for past its bound is answered busy at once (503 with Retry-After),
// on a connection that then ends. A file that cannot be opened because the
// process has run out of open files is answered busy the same way.
// FileAnswers is safe on any thread.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

namespace velmarix::local_service {

class GuardedServer;

class FileAnswers {
 public:
  // `server`: the host whose answers these are.
  FileAnswers(std::size_t most, GuardedServer& server) : most_(most), server_(server) {}
  FileAnswers(const FileAnswers&) = delete;
  FileAnswers& operator=(const FileAnswers&) = delete;

  // A hold on one answer, given back when dropped; none when `most` are
  // being sent.
  std::shared_ptr<void> take();
  // Keeps `hold` until the client of `req` has taken in its answer.
  void hold_until_taken_in(const httplib::Request& req, std::shared_ptr<void> hold);

 private:
  const std::size_t most_;
  GuardedServer& server_;
  std::atomic<std::size_t> sending_{0};
};

// Answers the file at `path` (following a link, as whoever put it there
// meant) with `content_type`. Not there, or not a plain file: a 404 whose
// message is `missing`. A fault reading it goes to the console, and the
// answer names no path. With `answers`, the answer is sent only while one
// of them is free.
void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
               const std::string& content_type, std::string_view missing, FileAnswers* answers = nullptr);

}  // namespace velmarix::local_service
