#pragma once
// DeadlineStream: one connection of the GuardedServer (guarded_server.hpp)
// as the base server reads and writes it. The deadlines it keeps are the
// server's limits (RequestLimits) on one request and its answer.
//
// Thread-safety: a stream belongs to the worker that serves its connection.

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local-service/parked_connections.hpp"
#include "local-service/request_head.hpp"

namespace velmarix::local_service {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or `limit` passes; true when
// ready (or when the peer hung up, which the next read or write reports).
bool wait_ready(int fd, short events, std::chrono::milliseconds limit);

// A connected socket as the base server reads and writes it, with a read
// buffer (the server reads a request's head a byte at a time), an allowance
// of bytes the server may still read, a deadline on every read while a head
// is due or a body's pace runs, and, from an answer's first write, a
// deadline on every write that moves on with what the client took in.
//
// A request's head is read whole before the base server parses it, and its
// Range fields are taken out of it (request_head.hpp).
class DeadlineStream final : public httplib::Stream {
 public:
  // `stopping`: whether the server stops, which ends a write that waits.
  DeadlineStream(int fd, std::chrono::milliseconds read_timeout, std::chrono::milliseconds answer_limit,
                 std::size_t answer_rate, std::function<bool()> stopping)
      : fd_(fd),
        read_timeout_(read_timeout),
        answer_limit_(answer_limit),
        answer_rate_(answer_rate),
        stopping_(std::move(stopping)) {}

  // A new request: its head is due by `deadline` and may take up to
  // kMaxHeadBytes; its answer's time runs from the answer's first write, or
  // with `earlier`, answers its client asked for before and has not all
  // taken in, from theirs, counting what it took in of them.
  void begin_request(Clock::time_point deadline, std::optional<OwedAnswer> earlier = std::nullopt) {
    deadline_ = deadline;
    pace_.reset();
    allowance_ = kMaxHeadBytes;
    answer_started_ = earlier ? std::optional(earlier->started) : std::nullopt;
    answer_sent_ = earlier ? earlier->sent : 0;
    range_fields_ = {};
  }
  // Reads the request's head whole, by its deadline; true once it holds it.
  // A head that does not come whole (too long, too late, cut off) is left as
  // it came: the base server reads it and fails on it as on any such head.
  bool receive_head();
  // Takes the Range fields out of the whole head it holds (range_fields),
  // once the server has looked at the head as it came.
  void take_range_fields();
  // The whole head at the start of what it holds unread, with what follows
  // it left out; none while it holds no whole head.
  std::optional<std::string_view> whole_head() const;
  // The values of the Range fields taken out of the request's head.
  const std::vector<std::string>& range_fields() const { return range_fields_.values; }
  // Whether the head holds what HTTP says to refuse.
  bool malformed_head() const { return range_fields_.malformed; }
  // The head is read; the server may read `length` bytes of body, each due
  // by `grace` and the time the bytes before it take at `rate` bytes a
  // second, counted from the body's first read.
  // With `since`, the body's time runs from then instead: the server
  // waited for its first byte before.
  void begin_body(std::size_t length, std::chrono::milliseconds grace, std::size_t rate,
                  std::optional<Clock::time_point> since = std::nullopt) {
    deadline_.reset();
    pace_ = Pace{grace, std::max<std::size_t>(rate, 1), since};
    allowance_ = length;
  }
  // No deadline on reads: the request is over. A request without a body
  // reads nothing after its head: the room of a long head is given back now.
  void end_request() {
    deadline_.reset();
    pace_.reset();
    give_back_room();
  }
  // The answer being written, from its first write; none before it.
  std::optional<OwedAnswer> owed_answer() const {
    if (!answer_started_) return std::nullopt;
    return OwedAnswer{*answer_started_, answer_sent_, answer_limit_, answer_rate_};
  }
  // What the server may still read of the request: after the request, the
  // part of its body that was left unread.
  std::size_t allowance() const { return allowance_; }
  bool has_buffered() const { return buffered_at_ < buffered_.size(); }
  std::size_t unread_size() const { return buffered_.size() - buffered_at_; }
  // Whether what it holds unread is a whole head, or as much as a head may
  // take (the base server then refuses it).
  bool head_whole() const {
    const std::string_view unread = std::string_view(buffered_).substr(buffered_at_);
    return unread.size() >= kMaxHeadBytes || head_end(unread, 0).has_value();
  }
  // Takes in what the socket holds now, without waiting, until it holds a
  // whole head (never a body behind it: its reading keeps its pace); false
  // once the client has closed the connection or it failed.
  bool receive_now();
  // What it holds unread, taken out; and put back, on the worker that
  // serves the connection next.
  std::string take_unread() {
    std::string unread(buffered_, buffered_at_);
    buffered_.clear();
    buffered_at_ = 0;
    return unread;
  }
  void put_unread(std::string bytes) {
    buffered_ = std::move(bytes);
    buffered_at_ = 0;
  }
  // Whether a read or write gave up at its deadline: the connection is
  // closed then.
  bool missed_deadline() const { return missed_; }
  // Whether that was a write, of an answer the client took in too slowly.
  bool answer_cut_off() const { return answer_cut_off_; }
  // When the last bytes arrived from the client.
  Clock::time_point last_arrival() const { return last_arrival_; }

  bool is_readable() const override { return has_buffered() || wait_ready(fd_, POLLIN, read_limit()); }
  // write() waits for the socket itself, and judges the answer's deadline.
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override;

  // Writes what the socket takes now, never waiting inside the send: a
  // blocking send of a large answer would wait for all of it.
  ssize_t write(const char* ptr, size_t size) override;

  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  static constexpr std::size_t kPiece = 4096;
  // How often a write that waits looks whether the server stops.
  static constexpr std::chrono::milliseconds kStopStep{100};
  static constexpr std::size_t kKeptRoom = 2 * kPiece;

  // A long head grew the buffer to its length; a connection kept alive goes
  // on with a piece's room, not the head's, whatever it was sent. What the
  // server has not read yet (the next request, sent on) is kept.
  void give_back_room();

  // Appends what the socket holds (up to a piece) to the buffer; what recv
  // returned.
  ssize_t receive(int flags = 0);

  static std::chrono::milliseconds left_until(std::optional<Clock::time_point> deadline,
                                              std::chrono::milliseconds timeout);
  // When the next byte is due: the head's deadline, or the body's pace.
  std::optional<Clock::time_point> read_deadline() const;
  std::chrono::milliseconds read_limit() const { return left_until(read_deadline(), read_timeout_); }

  struct Pace {
    std::chrono::milliseconds grace;
    std::uint64_t rate;
    std::optional<Clock::time_point> started;
    std::uint64_t received = 0;
  };

  Clock::time_point answer_deadline() const { return owed_answer()->deadline(unacknowledged_bytes(fd_)); }

  const int fd_;
  const std::chrono::milliseconds read_timeout_;
  const std::chrono::milliseconds answer_limit_;
  const std::size_t answer_rate_;
  const std::function<bool()> stopping_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Pace> pace_;
  std::optional<Clock::time_point> answer_started_;
  // The bytes of the answer the socket took.
  std::uint64_t answer_sent_ = 0;
  std::size_t allowance_ = kMaxHeadBytes;
  bool missed_ = false;
  bool answer_cut_off_ = false;
  Clock::time_point last_arrival_ = Clock::now();
  // Bytes received that the server has not read yet, from `buffered_at_`.
  std::string buffered_;
  std::size_t buffered_at_ = 0;
  RangeFields range_fields_;
};

}  // namespace velmarix::local_service
