#include "service/testing/fake_service.hpp"

#include "base/json_value.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

namespace velmarix::service::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

int port_of(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
  if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
  return -1;
}

// httplib hands handlers no socket; find the one that carries this request by
// its two ports and shut it, so the client sees the connection close without
// any answer.
void shut_connection(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

// Answers up to this size go through set_content, which copies them.
constexpr std::size_t kCopiedBodyLimit = 64 << 10;
// Room reserved up front for a request body, whatever length it announces.
constexpr std::uint64_t kReservedBodyLimit = 64 << 20;

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

FakeAnswer FakeAnswer::json(int status, std::string body) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

FakeAnswer FakeAnswer::error(int status, std::string_view code, std::string_view message) {
  nlohmann::json body = {{"error", {{"code", code}, {"message", message}}}};
  return json(status, body.dump());
}

FakeAnswer FakeAnswer::bytes(int status, std::string body) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "application/octet-stream";
  return a;
}

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
  // Every kept-alive connection occupies one worker; benchmarks run 32
  // clients at once, and nothing may queue behind them.
  server_->new_task_queue = [] { return new httplib::ThreadPool(96); };
  server_->set_keep_alive_max_count(1'000'000);
  server_->set_keep_alive_timeout(30);
  // The head and the body of an answer go out in separate writes; with
  // Nagle's algorithm the body would wait for the client's delayed ACK
  // (40 ms on Linux) and every small request would take that long.
  server_->set_tcp_nodelay(true);
  auto serve = [this](const httplib::Request& req, httplib::Response& res, std::string request_body) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.remote_port = req.remote_port;
    r.at = std::chrono::steady_clock::now();
    {
      platform::MutexLock lock(mutex_);
      const auto scripted = routes_.find({r.method, r.target});
      const Prefix* prefix = scripted == routes_.end() ? prefix_for(r) : nullptr;
      log_.push_back(r);
      if (!prefix || prefix->log_body == LogBody::Keep) log_.back().body = request_body;
    }
    r.body = std::move(request_body);
    FakeAnswer a = answer_for(r);
    if (a.close_without_answer) {
      shut_connection(req);
      return;
    }
    if (a.delay.count() > 0 && !pause(a.delay)) return;
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    bool plain = a.piece == 0 && !a.chunked && !a.stall_after && !a.announced_length;
    if (plain && a.body.size() < kCopiedBodyLimit) {
      res.set_content(a.body, a.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(a.body));
    if (plain) {
      // httplib copies a body given to set_content; a chunk body is written
      // from the answer itself instead.
      res.set_content_provider(body->size(), a.content_type,
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      });
      return;
    }
    auto write = [this, body, a](std::size_t offset, httplib::DataSink& sink) {
      std::size_t end = body->size();
      if (a.stall_after && offset >= *a.stall_after) {
        pause(std::chrono::hours(1));
        return false;
      }
      if (offset >= end) return false;  // the announced length was longer
      std::size_t n = end - offset;
      if (a.piece > 0) n = std::min(n, a.piece);
      if (a.stall_after) n = std::min(n, *a.stall_after - offset);
      if (offset > 0 && a.piece_delay.count() > 0 && !pause(a.piece_delay)) return false;
      return sink.write(body->data() + offset, n);
    };
    if (a.chunked) {
      res.set_chunked_content_provider(a.content_type, [write, body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return write(offset, sink);
      });
    } else {
      std::uint64_t length = a.announced_length.value_or(body->size());
      res.set_content_provider(static_cast<std::size_t>(length), a.content_type,
                               [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return write(offset, sink);
      });
    }
  };
  auto serve_read = [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, req.body); };
  // PUT bodies are chunk uploads. httplib gathers a body it reads itself into
  // a string that grows by reallocation, 4 KiB per read; taking the pieces
  // here into room reserved for the announced length copies each byte once.
  auto serve_put = [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    const std::uint64_t announced = req.get_header_value<std::uint64_t>("Content-Length");
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, kReservedBodyLimit)));
    if (!read([&body](const char* data, std::size_t length) {
          body.append(data, length);
          return true;
        })) {
      return;  // the client went away mid-body
    }
    serve(req, res, std::move(body));
  };
  server_->Get(".*", serve_read);
  server_->Post(".*", serve_read);
  server_->Put(".*", serve_put);
  server_->Delete(".*", serve_read);
  server_->Patch(".*", serve_read);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server that has not begun listening, which
  // would leave the destructor waiting on accept() for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::set(const std::string& method, const std::string& target, FakeAnswer answer) {
  platform::MutexLock lock(mutex_);
  routes_[{method, target}].standing = std::move(answer);
}

void FakeService::push(const std::string& method, const std::string& target, FakeAnswer answer) {
  platform::MutexLock lock(mutex_);
  routes_[{method, target}].once.push_back(std::move(answer));
}

void FakeService::handle(const std::string& method, const std::string& prefix, Handler handler, LogBody log_body) {
  platform::MutexLock lock(mutex_);
  prefixes_.push_back({method, prefix, std::move(handler), log_body});
}

const FakeService::Prefix* FakeService::prefix_for(const RecordedRequest& request) const {
  std::string_view path = request.target;
  path = path.substr(0, path.find('?'));
  // The longest matching prefix wins, so a general handler can sit beside
  // more specific ones.
  const Prefix* best = nullptr;
  for (const auto& p : prefixes_) {
    if (p.method == request.method && path.starts_with(p.prefix) && (!best || p.prefix.size() > best->prefix.size())) {
      best = &p;
    }
  }
  return best;
}

FakeAnswer FakeService::answer_for(const RecordedRequest& request) {
  Handler handler;
  {
    platform::MutexLock lock(mutex_);
    auto it = routes_.find({request.method, request.target});
    if (it != routes_.end()) {
      Route& route = it->second;
      if (!route.once.empty()) {
        FakeAnswer a = std::move(route.once.front());
        route.once.pop_front();
        return a;
      }
      if (route.standing) return *route.standing;
    }
    if (const Prefix* prefix = prefix_for(request)) handler = prefix->handler;
  }
  if (handler) return handler(request);
  return FakeAnswer::error(404, "not_found", "no such route: " + request.method + " " + request.target);
}

bool FakeService::pause(std::chrono::milliseconds d) {
  platform::MutexLock lock(mutex_);
  return !stopping_cv_.wait_for(mutex_, d, [this]() REQUIRES(mutex_) { return stopping_; });
}

std::vector<RecordedRequest> FakeService::requests() const {
  platform::MutexLock lock(mutex_);
  return log_;
}

std::vector<RecordedRequest> FakeService::requests_to(const std::string& method, const std::string& target) const {
  platform::MutexLock lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_) {
    if (r.method == method && r.target == target) out.push_back(r);
  }
  return out;
}

std::size_t FakeService::request_count() const {
  platform::MutexLock lock(mutex_);
  return log_.size();
}

std::size_t FakeService::connections() const {
  platform::MutexLock lock(mutex_);
  std::set<int> ports;
  for (const auto& r : log_) ports.insert(r.remote_port);
  return ports.size();
}

void FakeService::clear_requests() {
  platform::MutexLock lock(mutex_);
  log_.clear();
}

}  // namespace velmarix::service::testing
