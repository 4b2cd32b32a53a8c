#include "local-service/build_reviews.hpp"

#include "base/time_text.hpp"
#include "local-service/options.hpp"
#include "local-service/publish_rules.hpp"

namespace velmarix::local_service {

std::expected<void, std::string> request_review(Transaction& s, const std::string& build_id, const std::string& channel,
                                                const std::string& user_id, std::int64_t now) {
  auto r = s.run(
      "INSERT INTO build_reviews (build_id, channel, requested_by, requested_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (build_id) DO NOTHING",
      {build_id, channel, user_id, now});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::vector<PendingReview>, std::string> pending_reviews(Session& s) {
  auto rows = s.query(
      "SELECT build_reviews.build_id, games.slug, games.title, builds.platform, builds.version, build_reviews.channel, "
      "build_reviews.requested_at FROM build_reviews JOIN builds ON builds.id = build_reviews.build_id "
      "JOIN games ON games.id = builds.game_id WHERE build_reviews.decided_at IS NULL AND builds.status = 'ready' "
      "ORDER BY build_reviews.requested_at, build_reviews.rowid");
  if (!rows) return std::unexpected(rows.error());
  std::vector<PendingReview> out;
  for (const Row& r : *rows) {
    out.push_back({r.text("build_id"), r.text("slug"), r.text("title"), r.text("platform"), r.text("version"),
                   r.text("channel"), r.integer("requested_at")});
  }
  return out;
}

std::expected<void, std::string> decide_review(Database& db, const std::string& build_id, ReviewDecision decision,
                                               std::int64_t now) {
  auto tx = db.begin();
  if (!tx) return std::unexpected("the decision was not taken: " + tx.error().what);
  auto& s = *tx;
  auto row = s.one(
      "SELECT builds.game_id, builds.platform, build_reviews.channel FROM build_reviews "
      "JOIN builds ON builds.id = build_reviews.build_id "
      "WHERE build_reviews.build_id = ? AND build_reviews.decided_at IS NULL AND builds.status = 'ready'",
      {build_id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected("no build waits for a review under the id " + build_id);
  const bool release = decision == ReviewDecision::Release;
  auto done = s.run("UPDATE build_reviews SET outcome = ?, decided_at = ? WHERE build_id = ?",
                    {std::string(release ? "released" : "refused"), now, build_id});
  if (!done) return std::unexpected(done.error());
  if (release) {
    if (auto put = put_on_channel(s, (*row)->text("game_id"), (*row)->text("channel"), (*row)->text("platform"),
                                  build_id, now);
        !put) {
      return put;
    }
  } else if (auto rejected = s.run("UPDATE builds SET status = 'rejected' WHERE id = ?", {build_id}); !rejected) {
    return std::unexpected(rejected.error());
  }
  return s.commit();
}

int run_review_command(const std::vector<std::string>& args, const platform::EnvironmentLookup& env, std::ostream& out,
                       std::ostream& err) {
  const std::string usage =
      "usage: velmarix-local-service review list | release BUILD_ID | refuse BUILD_ID [--data-dir DIR]\n";
  if (args.empty()) {
    err << usage;
    return 2;
  }
  const std::string& action = args[0];
  const bool decides = action == "release" || action == "refuse";
  if (action != "list" && !decides) {
    err << usage;
    return 2;
  }
  const std::size_t rest = decides ? 2 : 1;
  if (args.size() < rest || (decides && args[1].starts_with("-"))) {
    err << usage;
    return 2;
  }
  auto options =
      parse_options(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(rest), args.end()), env);
  if (!options) {
    err << "velmarix-local-service: " << options.error() << "\n";
    return 2;
  }
  const auto file = options->data_dir / "velmarix.db";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    err << "velmarix-local-service: no data folder at " << options->data_dir.string() << "\n";
    return 1;
  }
  auto db = Database::open_file(file);
  if (!db) {
    err << "velmarix-local-service: " << db.error() << "\n";
    return 1;
  }
  if (!decides) {
    auto s = (*db)->session();
    auto pending = pending_reviews(s);
    if (!pending) {
      err << "velmarix-local-service: " << pending.error() << "\n";
      return 1;
    }
    if (pending->empty()) out << "No build waits for a review.\n";
    for (const auto& p : *pending) {
      out << p.build_id << "  " << p.game_title << " (" << p.game_slug << ") " << p.version << " " << p.platform
          << " for " << p.channel << ", asked " << base::format_unix_time(static_cast<std::uint64_t>(p.requested_at))
          << "\n";
    }
    return 0;
  }
  const auto decision = action == "release" ? ReviewDecision::Release : ReviewDecision::Refuse;
  if (auto done = decide_review(**db, args[1], decision, static_cast<std::int64_t>(base::unix_now())); !done) {
    err << "velmarix-local-service: " << done.error() << "\n";
    return 1;
  }
  out << (decision == ReviewDecision::Release ? "Released " : "Refused ") << args[1] << ".\n";
  return 0;
}

}  // namespace velmarix::local_service
