#pragma once
// ParkedConnections: kept-alive connections between two requests, while
// their client takes in the rest of an answer the kernel holds for it and
// then sends its next request. One thread watches them all, so that none
// holds a worker while it waits: a client that asked for an answer its
// socket's buffers hold whole and reads none of it would otherwise keep one
// for the answer's whole deadline, and a few hundred such clients every
// worker of their host.
//
// A connection is parked with the answer it still owes (OwedAnswer: what
// the socket took, and the deadline its client must meet, which moves on
// with what the client takes in, as the server's writes judge it), the time
// it may then stay idle, and what its answer still holds (a place among the
// host's file answers, see file_answers.hpp), let go once the client has
// taken the answer in. Once its client sends again, the watch takes in the
// next request's head, and hands the connection back (`resume`) with it once
// it is whole, as much as a head may take, or cut off by the client, and
// the answer before it has been taken in or holds nothing (`holds`, which
// the server gives a client that asks before it has taken in its answer):
// a client that sends its head slowly holds no worker, nor does one that
// sends request after request (pipelines) and reads none of the answers. Its head's limit runs until
// the head is whole; the answer's deadline until the answer is taken in,
// whatever the client sends meanwhile. A connection whose answer was its last
// (`closing`: the answer said so, or the client closed its side) is kept
// until the kernel has sent that answer, and then closed. It is closed
// once it missed its answer's deadline (what the kernel still holds of the
// answer dropped, not sent on at the client's pace), stayed idle past its
// time, did not send its whole head within its limit, or the watch stops.
// No event tells that a socket's queue emptied: each owing connection is
// looked at in steps that widen from 10 ms to 250 ms, so that a thousand
// non-readers cost little and a reader that took its answer in is idle
// from (at most a step after) then.
//
// A request whose head declared a body that has not begun to come is
// watched too (`body_due`), until it does or its first byte is late.
//
// Should the watch fail to start (no epoll or eventfd to be had), park()
// refuses every connection, and its caller closes it.
//
// Thread-safety: park() and stop() may be called from any thread. `resume`
// runs on the watching thread, never once stop() has returned; after that,
// park() refuses (the caller closes the connection).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/mutex.hpp"

namespace velmarix::local_service {

// An answer whose first write was at `started` and of which the socket took
// `sent` bytes: it must be taken in within `limit` of its first write, or,
// past that, at an average of at least `rate` bytes a second.
struct OwedAnswer {
  std::chrono::steady_clock::time_point started;
  std::uint64_t sent = 0;
  std::chrono::milliseconds limit{0};
  // Bytes a second; 0: no more than `limit`.
  std::size_t rate = 0;

  // When the answer must have been taken in, while the kernel still holds
  // `held` of its bytes for the client.
  std::chrono::steady_clock::time_point deadline(std::uint64_t held) const;
};

// The bytes a connected socket has sent that its peer has not acknowledged
// (or that wait to be sent).
std::uint64_t unacknowledged_bytes(int fd);

struct ParkedConnection {
  int fd = -1;
  // Requests the connection may still make.
  std::size_t requests_left = 0;
  // The answer the kernel holds part of; none when all is taken in.
  std::optional<OwedAnswer> owed;
  // What the owed answer holds until it is taken in.
  std::shared_ptr<void> holds;
  // How long it may then stay idle.
  std::chrono::milliseconds idle{0};
  // What has come of the next request's head, from when, and how long the
  // whole head may take from its first byte.
  std::string head;
  std::optional<std::chrono::steady_clock::time_point> head_began;
  std::chrono::milliseconds head_limit{0};
  // The client has sent all it will (it closed its side): what came is its
  // last request, and its answer is still taken in.
  bool sent_all = false;
  // The connection ends once the owed answer is taken in: it was the last.
  bool closing = false;
  // Refused, its answer sent: what its client still sends is taken in and
  // dropped until the client stops or `idle` passes, and it is closed then
  // (closing a socket with bytes unread would reset the connection, and the
  // reset could reach the client ahead of the refusal).
  bool draining = false;
  // Its head (in `head`) declared a body of which nothing had come: it goes
  // back to a worker as its client sends the body (or hangs up), or at
  // this time, when the body's first byte is due; the worker reads the
  // body, or fails it, as it would have had it waited itself.
  std::optional<std::chrono::steady_clock::time_point> body_due;
};

// Whether `connection` holds its next request's head whole (or as much as a
// head may take, or all its client sent).
bool has_whole_head(const ParkedConnection& connection);

class ParkedConnections {
 public:
  using Resume = std::function<void(ParkedConnection)>;

  explicit ParkedConnections(Resume resume);
  // Stops the watch (stop()).
  ~ParkedConnections();
  ParkedConnections(const ParkedConnections&) = delete;
  ParkedConnections& operator=(const ParkedConnections&) = delete;

  // Watches `connection`; false (and `connection` untouched, for the caller
  // to close) once stopping.
  bool park(ParkedConnection& connection);
  // Closes every parked connection and ends the watch; park() refuses from
  // now on.
  void stop();

 private:
  struct Watched {
    ParkedConnection connection;
    // While it owes: when it is looked at next, and the step to the look
    // after. Once idle: when its idle time ends.
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds step{0};
    // Whether what its client sends wakes the watch.
    bool reading = true;
  };

  enum class Next { keep, resume, closed };

  void watch();
  // Takes in what its client sent (or that it closed its side).
  Next take_in(Watched& w, std::chrono::steady_clock::time_point now);
  // Looks at a connection whose time came.
  Next look(Watched& w, std::chrono::steady_clock::time_point now);
  // What it is next, once it is neither closed nor waiting for its time:
  // resumed with a whole head and nothing owed, else watched for what its
  // client sends while it may send more.
  Next settle(Watched& w, std::chrono::steady_clock::time_point now);
  // Acts on what take_in or look found.
  void handle(std::unordered_map<int, Watched>::iterator it, Next next);

  const Resume resume_;
  // The watch waits in it for the parked connections and for `wake_`.
  const int poll_;
  const int wake_;
  platform::Mutex mutex_;
  // Whether the watch runs: false when it could not start.
  bool watching_ GUARDED_BY(mutex_) = false;
  std::vector<ParkedConnection> arrived_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The watching thread's own, by socket.
  std::unordered_map<int, Watched> watched_;
  std::thread thread_;
};

}  // namespace velmarix::local_service
