#include "local-service/deadline_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace velmarix::local_service {
namespace {

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  return text;
}

}  // namespace

bool wait_ready(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(std::max<std::int64_t>(0, limit.count()));
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool DeadlineStream::receive_head() {
  buffered_.erase(0, buffered_at_);
  buffered_at_ = 0;
  // Each piece is searched once (with the two bytes before it), however
  // finely the head was cut.
  std::optional<std::size_t> end = head_end(buffered_, 0);
  while (!end && buffered_.size() < kMaxHeadBytes) {
    const std::size_t searched = buffered_.size();
    if (!wait_ready(fd_, POLLIN, read_limit()) || receive() <= 0) return false;
    end = head_end(buffered_, searched < 2 ? 0 : searched - 2);
  }
  // The last piece may have carried the head past the limit.
  return end && *end <= kMaxHeadBytes;
}

void DeadlineStream::take_range_fields() {
  // A head that is not whole, or too long: the fields taken out would hide
  // that from the base server.
  const auto end = head_end(std::string_view(buffered_).substr(buffered_at_), 0);
  if (buffered_at_ != 0 || !end || *end > kMaxHeadBytes) return;
  range_fields_ = local_service::take_range_fields(buffered_, *end);
}

std::optional<std::string_view> DeadlineStream::whole_head() const {
  const std::string_view unread = std::string_view(buffered_).substr(buffered_at_);
  const auto end = head_end(unread, 0);
  if (!end || *end > kMaxHeadBytes) return std::nullopt;
  return unread.substr(0, *end);
}

bool DeadlineStream::receive_now() {
  while (!head_whole()) {
    const ssize_t n = receive(MSG_DONTWAIT);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
  if (allowance_ == 0) return -1;
  if (pace_ && !pace_->started) pace_->started = Clock::now();
  if (!has_buffered()) {
    if (!wait_ready(fd_, POLLIN, read_limit())) {
      const auto due = read_deadline();
      if (due && Clock::now() >= *due) missed_ = true;
      return -1;
    }
    give_back_room();
    buffered_.clear();
    buffered_at_ = 0;
    if (const ssize_t n = receive(); n <= 0) return n;
  }
  const std::size_t n = std::min({size, buffered_.size() - buffered_at_, allowance_});
  std::copy_n(buffered_.data() + buffered_at_, n, ptr);
  buffered_at_ += n;
  allowance_ -= n;
  if (pace_) pace_->received += n;
  return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
  if (!answer_started_) answer_started_ = Clock::now();
  for (;;) {
    // Before every send: a client that takes in a few bytes now and then
    // makes the socket writable now and then, and would never meet a
    // deadline checked only when it is not. The answer's deadline alone
    // ends the wait (a pause shorter than it is no fault), or the server's
    // stopping, looked at in steps.
    const auto left = answer_deadline() - Clock::now();
    if (left <= Clock::duration::zero() || (stopping_ && stopping_())) {
      missed_ = answer_cut_off_ = true;
      return -1;
    }
    if (!wait_ready(fd_, POLLOUT, std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kStopStep))) continue;
    const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      answer_sent_ += static_cast<std::uint64_t>(n);
      return n;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return n;
  }
}

void DeadlineStream::give_back_room() {
  if (buffered_.capacity() <= kKeptRoom) return;
  std::string rest(buffered_, buffered_at_);
  buffered_.swap(rest);
  buffered_at_ = 0;
}

ssize_t DeadlineStream::receive(int flags) {
  const std::size_t had = buffered_.size();
  ssize_t n = 0;
  // Not filled before recv writes it: this runs for every piece of a body.
  buffered_.resize_and_overwrite(had + kPiece, [&](char* data, std::size_t) {
    do {
      n = ::recv(fd_, data + had, kPiece, flags);
    } while (n < 0 && errno == EINTR);
    return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  });
  if (n > 0) last_arrival_ = Clock::now();
  return n;
}

std::chrono::milliseconds DeadlineStream::left_until(std::optional<Clock::time_point> deadline,
                                                     std::chrono::milliseconds timeout) {
  if (!deadline) return timeout;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), timeout);
}

std::optional<Clock::time_point> DeadlineStream::read_deadline() const {
  if (!pace_ || !pace_->started) return deadline_;
  const auto paced = std::chrono::microseconds(pace_->received * 1'000'000 / pace_->rate);
  return *pace_->started + pace_->grace + paced;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
}
void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
}

}  // namespace velmarix::local_service
