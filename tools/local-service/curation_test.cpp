// Curation rules the page cannot show on its own: a member of a game's
// studio may read the game's file (which says the curator is in conflict)
// but never review or decide on it, while another member of the curation
// team still can.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local-service/database.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/service_fixture.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

// Makes the account a member of the game's studio, with the service stopped so
// that the row is in place before any request reads it.
void join_studio_of(ServiceFixture& f, const std::string& email, const std::string& game_id) {
  f.stop();
  {
    auto db = Database::open_file(f.root() / "data" / "velmarix.db");
    ASSERT_TRUE(db) << db.error();
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx) << tx.error().what;
    auto added = tx->run(
        "INSERT INTO studio_members (studio_id, user_id, role, since) "
        "SELECT games.studio_id, users.id, 'developer', 0 FROM games, users WHERE games.id = ? AND users.email = ?",
        {game_id, email});
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(*added, 1);
    ASSERT_TRUE(tx->commit());
  }
  f.restart();
}

std::string refusal(const content::Result<nlohmann::json>& answer) {
  return answer ? "accepted: " + answer->dump() : describe(answer.error());
}

TEST(CurationTest, a_curator_of_the_games_studio_reads_its_file_but_cannot_review_or_decide) {
  ServiceFixture f;
  // Quiet Orbit waits in the queue, not yet in review.
  std::string game;
  auto queue = service::request_json(*f.signed_in(kCuratorEmail), "GET", "/v1/curation/queue", std::nullopt);
  ASSERT_TRUE(queue) << describe(queue.error());
  for (const auto& item : (*queue)["items"]) {
    if (item["game"]["slug"] == "quiet-orbit") game = item["game"]["id"];
  }
  ASSERT_FALSE(game.empty());
  join_studio_of(f, kCuratorEmail, game);

  auto curator = f.signed_in(kCuratorEmail);
  const std::string file = "/v1/curation/games/" + game;
  auto read = service::request_json(*curator, "GET", file, std::nullopt);
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_EQ((*read)["game"]["status"], "submitted");
  EXPECT_EQ((*read)["conflict_of_interest"], true);

  const std::string conflict =
      "#12 server refused the request (403 conflict_of_interest): a member of the game's studio cannot decide on it";
  const nlohmann::json accept = {{"outcome", "accepted"}, {"reason", "Mine."}, {"release", "now"}};
  const nlohmann::json reject = {{"outcome", "rejected"}, {"reason", "Not mine."}};
  EXPECT_EQ(refusal(service::request_json(*curator, "POST", file + "/review", std::nullopt)), conflict);
  EXPECT_EQ(refusal(service::request_json(*curator, "POST", file + "/decision", accept)), conflict);
  EXPECT_EQ(refusal(service::request_json(*curator, "POST", file + "/decision", reject)), conflict);

  // Nothing changed, and someone else on the curation team can still decide.
  auto unchanged = service::request_json(*curator, "GET", file, std::nullopt);
  ASSERT_TRUE(unchanged) << describe(unchanged.error());
  EXPECT_EQ((*unchanged)["game"]["status"], "submitted");
  EXPECT_TRUE((*unchanged)["decisions"].empty());
  auto admin = f.signed_in(kAdminEmail);
  auto admin_read = service::request_json(*admin, "GET", file, std::nullopt);
  ASSERT_TRUE(admin_read) << describe(admin_read.error());
  EXPECT_EQ((*admin_read)["conflict_of_interest"], false);
  auto decided = service::request_json(*admin, "POST", file + "/decision", accept);
  ASSERT_TRUE(decided) << describe(decided.error());
  EXPECT_EQ((*decided)["status"], "released");
}

}  // namespace
}  // namespace velmarix::local_service
