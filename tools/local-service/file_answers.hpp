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
// took it, waits for its reader without a worker. Its host bounds such
// answers (GuardedServer::limit_answers_not_taken_in), so that slow readers
// of its files cannot hold every worker, leaving none for its short answers
// (its front page, a cover), nor fill the kernel's buffers without end. A
// file that cannot be opened because the process has run out of open files
// is answered busy (503 with Retry-After), on a connection that then ends.

#include <filesystem>
#include <string>
#include <string_view>

#include <httplib.h>

namespace velmarix::local_service {

// Answers the file at `path` (following a link, as whoever put it there
// meant) with `content_type`. Not there, or not a plain file: a 404 whose
// message is `missing`. A fault reading it goes to the console, and the
// answer names no path.
void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
               const std::string& content_type, std::string_view missing);

}  // namespace velmarix::local_service
