#include "local-service/service.hpp"

#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "base/time_text.hpp"
#include "local-service/game_records.hpp"
#include "local-service/http.hpp"
#include "local-service/http_server.hpp"
#include "local-service/received_bodies.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/seed.hpp"
#include "local-service/seed_web.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/listen_socket.hpp"
#include "platform/mutex.hpp"
#include "service/tokens.hpp"

namespace velmarix::local_service {
namespace {

// The body of any request whose route sets no larger limit: the forms and
// JSON documents the page and the client send (the longest, a report or a
// studio's page, hold a few thousand characters; 500 chunk hashes take
// 34 KB). The uploads and the few large documents have their own limits,
// registered with their routes.
constexpr std::size_t kBodyLimit = 64u << 10;
// The threads that run each host's routes; more start while every one is
// busy (a route reading a large body holds its worker while it comes).
constexpr std::size_t kApiWorkers = 8;
constexpr std::size_t kWebWorkers = 2;
// The event loops of each host. Sending a chunk to a reader on the same
// machine is a copy the loop's thread makes, so an install's parallel chunk
// downloads would each wait for one thread: the API's loops share them out.
constexpr std::size_t kApiLoops = 4;
constexpr std::size_t kWebLoops = 1;
// The connections each host keeps at once. A connection costs its socket and
// the kernel's buffers, and one that reads keeps making progress, so past
// these the ones that take nothing go first: an install holds up to 32, the
// page a few, and a burst of a few thousand clients asking at once is
// answered whole. The process's open files bound them further (two hosts,
// and the files and the database besides).
constexpr std::size_t kApiConnections = 4096;
constexpr std::size_t kWebConnections = 1024;
// Large bodies held in memory at once: a chunk of 16 MiB checked takes up to
// twice that, a declaration parsed a few times its 16 MiB, a manifest answer
// being made about twice its manifest.
constexpr std::ptrdiff_t kLargeBodySlots = 4;
// Manifest answers kept: those of a few of the largest builds (a manifest of
// 8 MiB escaped), many more of the usual ones.
constexpr std::size_t kManifestAnswerBudget = 64u << 20;
// A client sends a request's head in one go, and its body (a chunk of at
// most 16 MiB, a declaration of up to twice the 8 MiB of its manifest) as
// fast as the loopback carries it, and takes in its answer (a chunk) so, or
// a large one (a release file, a clip) at least at a slow link's rate; one
// that trickles either is cut off. A body keeps a pace far below what a slow
// source gives (a USB stick's 8 MiB/s) instead of one fixed time, and a
// trickled one ends within seconds of its first byte. A kept-alive
// connection costs only its socket while it waits, so its wait for the next
// request is as long as browsers and client libraries keep theirs.
constexpr RequestLimits kRequestLimits{.head = std::chrono::seconds(3),
                                       .body_grace = std::chrono::seconds(3),
                                       .body_rate = 256u << 10,
                                       .answer = std::chrono::seconds(20),
                                       .idle = std::chrono::seconds(60)};

// The connections a host may keep within the process's open files: the
// two hosts take at most half of them together, the rest for the files
// their answers send, the database and the bodies being received.
std::size_t within_open_files(std::size_t most) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return most;
  const std::size_t room = files.rlim_cur > 256 ? (files.rlim_cur - 256) / 2 : 64;
  return std::max<std::size_t>(64, std::min(most, room));
}

void configure(HttpServer& server, std::size_t connections) {
  server.limit_connections(within_open_files(connections));
  // A handler that answered with its own body keeps it; anything else that
  // fails (no route, a refused method) gets the error body clients read.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) {
      send_error(res, 404, "not_found", "no such endpoint");
    } else {
      send_error(res, res.status, "http_error", "the request was refused");
    }
  });
}

// What a request sent, as one line of the console: its control bytes
// (a decoded %0a would begin a line of its own, one that tools reading the
// console take for the service's) and backslashes written as \xNN.
std::string loggable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f && c != '\\') {
      out += c;
      continue;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

// One whole line per request, written before the request is handled, so
// that a client that has its answer finds the line already printed.
void log_request(const httplib::Request& req) {
  static platform::Mutex mutex;
  std::string line = "velmarix-local-service: request " + loggable(req.method) + " " + loggable(req.path) + "\n";
  platform::MutexLock lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// One service per data folder, for its whole life: two would share one
// database and sweep each other's bodies, whatever their ports. The locks go
// with the process however it ends. The review commands take none: they
// work beside a running service, only through the database, whose own
// locking keeps their writes and the service's apart, and they touch no
// body, so there is nothing of theirs a start could sweep.
//
// The lock is the folder's own: service.lock could be removed under a
// running service, and the next would lock a new one. service.lock stays
// beside it, for a folder on a share that takes no locks on a folder, and
// for the services before this one, which lock only it.
struct DataFolderLock {
  platform::FileLock file;
  std::optional<platform::FileLock> folder;
};

std::expected<DataFolderLock, std::string> lock_data_folder(const std::filesystem::path& data_dir) {
  const auto in_use = [&] {
    return std::unexpected("the data folder " + data_dir.string() +
                           " is in use by another local service: stop that one, or give this one another "
                           "--data-dir");
  };
  auto lock = platform::FileLock::acquire(data_dir / "service.lock", std::chrono::milliseconds(0));
  if (!lock && lock.error() == std::errc::timed_out) return in_use();
  if (!lock) return std::unexpected("cannot lock the data folder " + data_dir.string() + ": " + lock.error().message());
  DataFolderLock held{std::move(*lock), std::nullopt};
  auto folder = platform::FileLock::acquire_folder(data_dir, std::chrono::milliseconds(0));
  if (folder) held.folder.emplace(std::move(*folder));
  if (!folder && folder.error() == std::errc::timed_out) return in_use();
  // Only a share that takes no locks goes on with service.lock alone: any
  // other failure could let a second service in beside this one.
  if (!folder && folder.error() != std::errc::operation_not_supported) {
    return std::unexpected("cannot lock the data folder " + data_dir.string() + ": " + folder.error().message());
  }
  return held;
}

std::string base_of(const std::string& host, int port) {
  return "http://" + (host == "::1" ? "[::1]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::expected<std::unique_ptr<LocalService>, std::string> LocalService::start(ServiceOptions options,
                                                                              std::function<std::uint64_t()> clock) {
  std::unique_ptr<LocalService> svc(new LocalService());
  // Only read: a key file that holds no key is named even where another
  // service holds the folder.
  auto signer = ManifestSigner::load(options.signing_key_file, options.signing_key_id);
  if (!signer) return std::unexpected(signer.error());
  svc->signer_ = std::move(*signer);
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) return std::unexpected("cannot create the data folder " + options.data_dir.string() + ": " + ec.message());
  auto lock = lock_data_folder(options.data_dir);
  if (!lock) return std::unexpected(lock.error());
  svc->data_lock_.emplace(std::move(lock->file));
  svc->data_folder_lock_ = std::move(lock->folder);

  // SQLite would say only that it is "unable to open database file".
  if (platform::on_read_only_volume(options.data_dir).value_or(false)) {
    return std::unexpected("cannot use the data folder " + options.data_dir.string() +
                           ": it is on a read-only file system, and the service writes to it");
  }

  if (!clock) clock = base::unix_now;
  auto db = open_records(options.data_dir, clock);
  if (!db) return std::unexpected(db.error());
  svc->db_ = std::move(*db);
  auto secret = load_or_create_secret(options.data_dir);
  if (!secret) return std::unexpected(secret.error());

  auto& ctx = svc->ctx_;
  ctx.options = std::move(options);
  ctx.db = svc->db_.get();
  ctx.signer = &*svc->signer_;
  svc->large_bodies_ = std::make_unique<LargeBodies>(kLargeBodySlots);
  ctx.large_bodies = svc->large_bodies_.get();
  svc->manifest_answers_ =
      std::make_unique<ManifestAnswers>(kManifestAnswerBudget, *svc->large_bodies_, kLargeBodyWait);
  ctx.manifest_answers = svc->manifest_answers_.get();
  ctx.url_secret = std::move(*secret);
  ctx.clock = std::move(clock);

  auto api =
      HttpServer::create(kRequestLimits, kBodyLimit, ctx.options.host, ctx.options.api_port, kApiWorkers, kApiLoops);
  if (!api) return std::unexpected("cannot serve the API: " + api.error() + " (is another local service running?)");
  auto web =
      HttpServer::create(kRequestLimits, kBodyLimit, ctx.options.host, ctx.options.web_port, kWebWorkers, kWebLoops);
  if (!web) {
    return std::unexpected("cannot serve the web host: " + web.error() + " (is another local service running?)");
  }
  svc->api_ = std::move(*api);
  svc->web_ = std::move(*web);
  configure(*svc->api_, kApiConnections);
  configure(*svc->web_, kWebConnections);
  const int api_port = svc->api_->port();
  const int web_port = svc->web_->port();
  ctx.api_base = base_of(ctx.options.host, api_port);
  ctx.web_base = base_of(ctx.options.host, web_port);

  // Whatever a stopped service was receiving is of no use: a client sends
  // it again (a build left "uploading" resumes: its client declares it again
  // and is asked for the chunks still missing, until it is abandoned, see
  // kUploadLifetime). Swept under the data folder's lock, so never while
  // another service receives bodies there.
  auto bodies = ReceivedBodies::open(ctx.options.data_dir);
  if (!bodies) return std::unexpected(bodies.error());
  if (auto swept = ReceivedBodies::remove_earlier_leftovers(ctx.options.data_dir); !swept) {
    return std::unexpected(swept.error());
  }
  svc->bodies_ = std::move(*bodies);
  svc->chunks_ = std::make_unique<ChunkFiles>(ctx.options.data_dir / "chunks", *svc->bodies_);
  ctx.bodies = svc->bodies_.get();
  ctx.chunks = svc->chunks_.get();

  if (ctx.options.seed) {
    auto seeded = seed_if_empty(ctx);
    if (!seeded) return std::unexpected("cannot seed the data folder: " + seeded.error());
    svc->seeded_ = *seeded;
    auto web = seed_web_if_missing(ctx);
    if (!web) return std::unexpected("cannot seed the data folder: " + web.error());
    if (auto builds = seed_web_builds_if_missing(ctx); !builds) {
      return std::unexpected("cannot seed the data folder: " + builds.error());
    }
  }
  if (auto pw = set_seeded_passwords(ctx, ctx.options.staff_password, ctx.options.creator_password); !pw) {
    return std::unexpected("cannot set the seeded passwords: " + pw.error());
  }

  // The page in the client's window calls the API from its own origin with
  // a bearer token and never with cookies, so any origin may read answers,
  // refusals of the server itself included; a refusal that says when to try
  // again says it to the page too.
  svc->api_->set_default_headers(
      {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", "Retry-After"}});
  const bool log = ctx.options.log_requests;
  svc->api_->set_pre_routing_handler([log](const httplib::Request& req, httplib::Response& res) {
    if (log) log_request(req);
    // A preflight reads nothing.
    if (req.method != "OPTIONS") return false;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "authorization, content-type, accept, idempotency-key");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
    return true;
  });
  add_meta_routes(*svc->api_, ctx);
  add_auth_routes(*svc->api_, ctx);
  add_account_routes(*svc->api_, ctx);
  add_build_routes(*svc->api_, ctx);
  add_publish_routes(*svc->api_, ctx);
  add_storage_routes(*svc->api_, ctx);
  add_telemetry_routes(*svc->api_, ctx);
  add_store_routes(*svc->api_, ctx);
  add_studio_routes(*svc->api_, ctx);
  add_workshop_routes(*svc->api_, ctx);
  add_campaign_routes(*svc->api_, ctx);
  add_curation_routes(*svc->api_, ctx);
  add_admin_routes(*svc->api_, ctx);
  svc->web_->set_pre_routing_handler([log](const httplib::Request& req, httplib::Response&) {
    if (log) log_request(req);
    return false;
  });
  add_sign_in_page_routes(*svc->web_, ctx);
  add_web_file_routes(*svc->web_, ctx);
  add_web_page_routes(*svc->web_, ctx);

  // Each host's event loop runs on a thread of its own; a loop that fails
  // ends the service's serving with the reason on the console, never spins.
  const auto run = [](HttpServer* server, const char* what) {
    if (auto served = server->serve(); !served) {
      std::fprintf(stderr, "velmarix-local-service: the %s stopped: %s\n", what, served.error().c_str());
    }
  };
  try {
    svc->api_thread_ = std::thread(run, svc->api_.get(), "API");
    svc->web_thread_ = std::thread(run, svc->web_.get(), "web host");
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the servers' threads: ") + e.what());
  }
  svc->api_->wait_until_serving();
  svc->web_->wait_until_serving();
  if (!svc->api_->serving() || !svc->web_->serving()) return std::unexpected("the servers could not start serving");
  return svc;
}

bool LocalService::serving() const { return api_ && web_ && api_->serving() && web_->serving(); }

LocalService::~LocalService() {
  if (api_) api_->stop();
  if (web_) web_->stop();
  if (api_thread_.joinable()) api_thread_.join();
  if (web_thread_.joinable()) web_thread_.join();
}

}  // namespace velmarix::local_service
