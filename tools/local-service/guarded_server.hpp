#pragma once
// GuardedServer: the HTTP server of the service, which no client can hold
// for long by sending or reading slowly, nor make take much memory with what
// it sends. A connection holds one worker while the server reads a body
// from it or writes to it (its heads and the waits between its requests need
// none, see below), so clients that send a body a byte now and then, or
// read their answers so, could otherwise hold every worker and keep all
// others waiting.
//
// It serves each accepted connection itself (the kept-alive loop that the
// base server runs otherwise) over a socket stream whose reads stop at the
// request's deadline and whose writes stop at the answer's; the base server
// parses, routes and answers each request. The limits (RequestLimits) run
// from the first byte of a request: its head must be read within `head`; its
// body, from the moment the server begins to read it, within `body_grace`
// and the time its bytes take at `body_rate`, a deadline that moves on with
// every byte that arrives: a large body sent at a fair pace takes as long as
// it needs, a trickled one of any size ends within seconds. An answer must be
// taken in within `answer` of its first byte, or, past that, at an average
// of at least `answer_rate` bytes a second, so that a large file is not cut
// off at a fixed time and a client that takes a few bytes now and then is;
// the answers a client asked for before it had taken in the one before
// (pipelining) run on that one's time, and count what it took in of all of
// them, so that a client that asks again and again and reads nothing is cut
// off within the same time, not one answer's time after another. The
// answer's deadline is checked before every send, and only it (or the
// server's stopping) ends a write that waits: a client's pause shorter than
// it is no fault. A request that missed its deadline, or whose head could
// not be read (the base server answers 400 to a malformed line), ends its
// connection, and so does an answer that says so (Connection: close), one
// that missed its own, the answer to a client that closed its side, and the
// answer to one that took longer than `slow` to arrive: a slow client goes
// back to the queue of connections instead of keeping its worker for its
// next request. A connection that ends with its answer keeps that answer's
// place and deadline until its client has taken it in (or it is cut off),
// as a kept-alive one does. The wait for a kept-alive connection's next
// request is the keep-alive timeout, from the moment the client has taken in
// the whole answer (within the answer's own limits), not the moment the
// kernel took it: a client still reading a large answer would otherwise find
// its connection closed as it sent the next request. Answers leave without
// Nagle's delay (TCP_NODELAY): an answer is written in two parts, and the
// second would otherwise wait for the client's delayed acknowledgement of
// the first.
//
// Bodies are bounded before they are read: each request may carry the body
// limit of its route (the server's own unless the route was registered with
// one), and must declare its body's length; a body that is too large (413),
// sent without a length (411, chunked) or encoded (415) is refused with the
// service's error body without being read, and the connection ends. A route
// registered with a BodyHandler reads its body itself, once it has checked
// what the request's head says (a signed address, the caller's rights): an
// answer given without reading the body ends the connection the same way.
// A refused client's body is taken in and dropped for at most `body_grace`,
// so that a client that writes before it reads may see the refusal. A
// request's head may take kMaxHeadBytes. The listen backlog is SOMAXCONN, so
// that a burst of connections waits for the accept loop instead of being
// refused.
//
// Between two requests (and before the first) a connection holds a worker
// only for a moment (kOnWorker): a client that sends its next head whole at
// once, having taken in its answer, keeps it; one whose next head came
// before it had taken in its answer is parked at once, and any other after
// the moment (parked_connections.hpp), and watched without a worker while
// its client takes in what the kernel holds of its answer, stays idle and
// sends the next request's head, so that clients that ask and never read,
// pipeline requests and read none, stay connected doing nothing or send
// their heads slowly leave the workers to others.
//
// The answers a host's clients have not taken in are bounded
// (limit_answers_not_taken_in): a large answer (more than the kernel may
// take at once) holds a place from its first byte, and any other once its
// client asks again before it has taken it in; each place is let go once its
// client has taken the answer in, or the connection ended. A large answer
// asked for past the bound is answered busy (503 with Retry-After) on a
// connection that ends; a client that asks again past it is sent that answer
// as far as its socket takes it at once, and its connection ends once it has
// taken in what it was sent, or within `body_grace`. So a few hundred
// clients that never read hold a bounded number of answers in the kernel's
// buffers, and leave the host's other workers to short answers.
//
// The waits that hold a worker: writing an answer the kernel does not take
// at once (up to its deadline); reading a body once it has begun to come
// (up to its pace); the moment after an answer (kOnWorker) and a shorter one
// after a head that declares a body; and the wait for the first byte of a body (up to
// `body_grace`) of a client that asked leave to send it (Expect), that
// pipelines, or whose route reads its own body (it may answer from the head
// alone, which its client may wait for). Every other wait (the next head,
// an idle connection, an answer the kernel holds for its client, the first
// byte of any other body, the linger after a refusal) is the parked
// connections' watch's, unless the watch could not start.
//
// A request's Range fields reach its route as sent, and only a route that
// serves a file reads them (file_answers.hpp): the base server, which would
// answer 416 itself to fields HTTP says to ignore and cut answers to the
// ranges it parsed, never sees them (request_head.hpp). A head that HTTP
// says to refuse (request_head.hpp), or with Content-Length fields that
// disagree, is answered 400 and its connection ends, its body never read as
// a request.
//
// WorkerPool, its task queue, starts a thread for a connection that arrives
// while every thread serves one, up to a ceiling, so that connections being
// read slowly do not keep a new one waiting for a worker; a thread beyond
// its floor ends once it has been idle for a while, so that a burst's
// threads do not stay for the process's life.
//
// Thread-safety: as httplib::Server; routes and their body limits are
// registered before the server listens and only read afterwards. Each
// connection's stream belongs to the worker that serves it, and the note of
// a request (what the routing's steps and the connection's loop tell each
// other) to the worker that serves the request; the index of the notes is
// guarded by `notes_mutex_`. WorkerPool's queue and threads are guarded by
// its mutex.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <regex>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "local-service/request_head.hpp"
#include "platform/mutex.hpp"

namespace velmarix::local_service {

// The least rate of a large answer: a slow link's, far below the loopback's.
inline constexpr std::size_t kLeastAnswerRate = 64 * 1024;

struct RequestLimits {
  std::chrono::milliseconds head;
  std::chrono::milliseconds body_grace;
  // Bytes a second.
  std::size_t body_rate;
  std::chrono::milliseconds slow;
  std::chrono::milliseconds answer;
  // Bytes a second.
  std::size_t answer_rate = kLeastAnswerRate;
};

class DeadlineStream;
class ServerWorkers;
struct ParkedConnection;

// How long a kept-alive connection holds its worker after an answer, for a
// client that takes the answer in and sends its next request at once.
inline constexpr std::chrono::milliseconds kOnWorker{50};
// How long a worker beyond the pool's floor waits for work before it ends.
inline constexpr std::chrono::milliseconds kWorkerIdleEnd{10'000};

class GuardedServer : public httplib::Server {
 public:
  // Hands the request's body to `receive` piece by piece; true once the whole
  // body was received, false when the client stopped or missed its pace, or
  // `receive` refused a piece (by answering false).
  using BodyReader = std::function<bool(const std::function<bool(const char* data, std::size_t size)>& receive)>;
  // A route that decides from the request's head whether to read its body.
  using BodyHandler = std::function<void(const httplib::Request&, httplib::Response&, const BodyReader&)>;

  // `body_limit`: the bytes of body a request may carry unless its route
  // has a limit of its own.
  GuardedServer(RequestLimits limits, std::size_t body_limit);

  // A route whose requests may carry up to `body_limit` bytes of body. The
  // first registered limit whose method and pattern match a request is its.
  GuardedServer& Post(const std::string& pattern, std::size_t body_limit, Handler handler);
  GuardedServer& Put(const std::string& pattern, std::size_t body_limit, Handler handler);
  GuardedServer& Patch(const std::string& pattern, std::size_t body_limit, Handler handler);
  GuardedServer& Post(const std::string& pattern, std::size_t body_limit, BodyHandler handler);
  GuardedServer& Put(const std::string& pattern, std::size_t body_limit, BodyHandler handler);
  using httplib::Server::Patch;
  using httplib::Server::Post;
  using httplib::Server::Put;

  // The handler that runs before routing, once the body's limits passed:
  // the base server's own slot holds the check of the body.
  GuardedServer& set_pre_routing_handler(HandlerWithResponse handler);

  // The server's workers: `floor` start with it, more as needed up to
  // `ceiling`, and those beyond `floor` end once idle for `idle_end`
  // (WorkerPool). Eight to 64 unless set; set before listening.
  GuardedServer& use_workers(std::size_t floor, std::size_t ceiling,
                             std::chrono::milliseconds idle_end = kWorkerIdleEnd);
  // The threads of its workers now; none before it listens.
  std::size_t worker_threads();

  // Keeps `hold` until the client of `req` (a request being served) has
  // taken in its answer, or its connection ended.
  void hold_until_taken_in(const httplib::Request& req, std::shared_ptr<void> hold);

  // What a GET route's answers mostly are.
  enum class AnswerSize { any, large };
  // As the base server's; an answer larger than the kernel may take at once
  // holds a place among the host's answers not taken in, and past them is
  // answered busy (503 with Retry-After) instead, on a connection that ends.
  GuardedServer& Get(const std::string& pattern, Handler handler);
  // A route whose answers are mostly large (a stored file): its place is
  // taken before its handler runs, so that past the bound the busy answer
  // costs no more than the refusal (no signature checked, no file opened for
  // nothing); an answer that turns out small lets it go at once. A HEAD
  // request needs none.
  GuardedServer& Get(const std::string& pattern, AnswerSize size, Handler handler);
  // The answers the host's clients may leave not taken in at once: a large
  // one from its first byte, any other once its client asks for the next
  // before it has taken it in. None unless set; set before listening.
  GuardedServer& limit_answers_not_taken_in(std::size_t most);

  // As the base server's, with the listen backlog widened to SOMAXCONN.
  bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);
  // As the base server's; the listening socket is also noted, for the backlog.
  GuardedServer& set_socket_options(httplib::SocketOptions options);

 private:
  struct RouteLimit {
    std::string method;
    std::regex pattern;
    std::size_t bytes;
    // A BodyHandler's route.
    bool reads_own_body = false;
  };
  struct Refusal {
    int status;
    std::string code;
    std::string message;
  };
  // What the routing's steps and the connection's loop tell each other of
  // the request being served (guarded_server.cpp).
  struct RequestNote;
  class NoteScope;
  enum class Next { request, parked, busy, closed };

  bool process_and_close_socket(socket_t sock) override;
  // Serves the connection until it ends or is parked.
  void serve(ParkedConnection next);
  // Waits a moment for the next request's whole head and for the answer
  // before it to be taken in; past it parks the connection (busy: it would
  // need a place among the answers not taken in, and none is free).
  Next await_next(DeadlineStream& strm, ParkedConnection& next);
  // Parks a connection whose request's head (whole in `strm`, begun at
  // `started`) declares a body of which nothing came within a moment, until
  // it comes or its first byte is late; false when it was not parked (the
  // worker reads the body).
  bool await_body(DeadlineStream& strm, ParkedConnection& next, std::chrono::steady_clock::time_point started);
  // Whether the request of `head` has a body the base server would wait
  // for: declared, within its limits, of a client that does not wait for
  // leave to send it, on a route that does not read its own.
  bool awaits_body(std::string_view head) const;
  // Parks a connection whose last answer its client is taking in; false
  // when it cannot be parked (the caller closes it).
  bool park_last(ParkedConnection& next);
  // A place among the answers not taken in; none when all are held.
  std::shared_ptr<void> take_answer_place();
  // Holds a place for a large answer, or answers busy instead.
  void hold_large_answer(const httplib::Request& req, httplib::Response& res);
  // Answers busy, dropping what the route made.
  static void answer_busy(httplib::Response& res);
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
  // The note of a request being served; none outside a request.
  RequestNote* note_of(const httplib::Request& req);
  // The first registered route limit that matches the request.
  const RouteLimit* route_of(const httplib::Request& req) const;
  std::size_t body_limit_of(const httplib::Request& req) const;
  static HandlerWithContentReader reading_own_body(BodyHandler handler);
  // Why the request's body may not be read; none when it may.
  std::optional<Refusal> refusal(const httplib::Request& req, bool malformed_head) const;
  bool widen_backlog();

  const RequestLimits limits_;
  const std::size_t body_limit_;
  std::vector<RouteLimit> route_limits_;
  HandlerWithResponse pre_routing_;
  // The socket the last bind made (the base server keeps its own private).
  socket_t listening_ = INVALID_SOCKET;
  // Made when the server begins to listen (new_task_queue), dropped when it
  // stops; read by the workers it runs.
  std::atomic<ServerWorkers*> workers_{nullptr};
  std::size_t answers_most_ = 0;
  std::atomic<std::size_t> answers_held_{0};
  platform::Mutex notes_mutex_;
  std::unordered_map<const httplib::Request*, RequestNote*> notes_ GUARDED_BY(notes_mutex_);
};

class WorkerPool final : public httplib::TaskQueue {
 public:
  // `floor` threads start at once; more start, up to `ceiling`, as needed,
  // and end once they found no work for `idle_end`, down to `floor`.
  WorkerPool(std::size_t floor, std::size_t ceiling, std::chrono::milliseconds idle_end = kWorkerIdleEnd);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs the queued tasks, then joins every thread; nothing is enqueued after.
  void shutdown() override;
  std::size_t threads();

 private:
  void start_thread() REQUIRES(mutex_);
  // Joins the threads that ended while idle.
  void join_ended() REQUIRES(mutex_);
  void work();

  const std::size_t floor_;
  const std::size_t ceiling_;
  const std::chrono::milliseconds idle_end_;
  platform::Mutex mutex_;
  platform::CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::unordered_map<std::thread::id, std::thread> threads_ GUARDED_BY(mutex_);
  // Threads that ended while idle, not yet joined.
  std::vector<std::thread> ended_ GUARDED_BY(mutex_);
  // Threads waiting for a task.
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace velmarix::local_service
