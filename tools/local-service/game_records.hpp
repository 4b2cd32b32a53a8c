#pragma once
// The game records as the web interface reads them: the store's summary and
// detail, the workshop's record with its checklist, and the small state
// record of curation. A GameRow is one row of `games` with its studio; the
// JSON writers add what they need from the other tables in the caller's
// Session. Functions run in the caller's Session; the writers are called
// from handlers wrapped by `handled` and unwind with DbFault when a
// statement fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <httplib.h>

#include "local-service/context.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {

// The version of the creator charter that signatures must name.
inline constexpr std::string_view kCharterVersion = "2026-01";
// The seven commitments of that version.
const std::vector<std::string>& charter_commitments();

struct GameRow {
  std::string id, slug, title, studio_id, studio_name, studio_slug, status, short_description, about, genre;
  std::int64_t session_minutes = 0, price_cents = 0, created_at = 0;
  Json modes, content_rating, recipe, palette;
  std::optional<std::int64_t> velmarix_no, batch_no, release_at, released_at;
};

// Rows of `games` joined with their studio, filtered by `where` (SQL over
// `games` and `studios` with ? parameters; empty for all) in `order`.
std::expected<std::vector<GameRow>, std::string> load_games(Session& s, std::string_view where,
                                                            const std::vector<Value>& params,
                                                            std::string_view order = "games.created_at, games.slug");
std::expected<std::optional<GameRow>, std::string> load_game(Session& s, std::string_view game_id);

// A declared build none of whose chunks arrived for this long (since it was
// declared, or since its last chunk) is abandoned: its publisher stopped (or
// the service did, and nobody resumed). A large upload that goes on, however
// long, is not.
inline constexpr std::int64_t kUploadLifetime = 24 * 3600;

// What time alone changes: games whose scheduled release time has come are
// released, and builds still "uploading" without a chunk for kUploadLifetime
// are marked "abandoned" (an abandoned build takes no more chunks, is never
// finalized and is left out of the build lists, whose page knows only the
// states a publication can reach). Every reader of a game's or a build's
// status sees the change from the moment it is due, even while another
// writer holds the database, and the next transaction stores it (see
// TimedChanges); `clock` gives Unix seconds.
TimedChanges timed_changes(std::function<std::int64_t()> clock);

// The database file of the data folder `data_dir`.
std::filesystem::path records_file(const std::filesystem::path& data_dir);
// The records of the data folder `data_dir` (made when missing), with the
// changes that time alone makes by `clock` (Unix seconds): every process
// that opens a data folder, the service and the review command alike, reads
// and writes through this, so that all of them see what is due.
std::expected<std::unique_ptr<Database>, std::string> open_records(const std::filesystem::path& data_dir,
                                                                   std::function<std::uint64_t()> clock);

// Whether `game_id` names a released game; false with 404 "no such game"
// sent otherwise. What players act on (reports, wishlists, claims) must be
// in the store.
bool require_released_game(Session& s, const std::string& game_id, httplib::Response& res);

Json studio_ref(const GameRow& g);

// What a summary needs beyond its row, for every game at once: lists of
// games read it with two statements instead of two per game.
struct SummaryIndex {
  std::unordered_map<std::string, std::string> covers;  // game id -> path of its first cover
  std::unordered_set<std::string> demos;                // games with a demo channel
};
SummaryIndex load_summary_index(Session& s);
Json summary_json(const ServiceContext& ctx, const SummaryIndex& index, const GameRow& g);
Json summary_json(const ServiceContext& ctx, Session& s, const GameRow& g);
// `caller` adds the owned and wishlisted flags.
Json detail_json(const ServiceContext& ctx, Session& s, const GameRow& g, const std::optional<std::string>& caller);
Json workshop_json(const ServiceContext& ctx, Session& s, const GameRow& g);
Json game_state_json(const GameRow& g);

// The stored recipe written as the page's Recipe, with its tools.
Json recipe_json(Session& s, const Json& stored);
// The game's ready pictures and clips; their addresses are signed for a game
// outside the store (media_address).
Json media_json(const ServiceContext& ctx, Session& s, const GameRow& g);
Json channels_json(Session& s, const std::string& game_id);
// The BuildSummary of one build row read with kBuildColumns.
inline constexpr std::string_view kBuildColumns =
    "id, platform, version, channel, status, manifest_id, install_size, download_size, created_at";
Json build_summary_json(Session& s, const Row& r);

// An address of the web host for a stored picture path ("/media/..."), or
// the path itself when it is already absolute. A picture of a game outside
// the store (`in_store` false) gets a signed address (storage_urls.hpp),
// which the web host asks of such a game's pictures.
std::string media_address(const ServiceContext& ctx, const std::string& path, bool in_store);

}  // namespace velmarix::local_service
