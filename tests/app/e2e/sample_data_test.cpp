// What the fake service answers the launcher is what the launcher reads: each
// sample reply of its data folder through the record that reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/api/heartbeat_records.h"
#include "core/api/policy_records.h"
#include "core/api/records.h"
#include "core/skinassets/skin_assets.h"
#include "core/util/json_record.h"
#include "tests/support/fake_service/fake_service.h"
#include "tests/support/fake_service/isle_data.h"
#include "tests/support/fake_service/skinviewer/species_table.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

// The file is read in binary, so its bytes come through unchanged. A file that can't be opened
// gives an empty string, not an error; the caller sees it as a failed parse, since empty text
// isn't JSON.
std::string sample(const std::string& name) {
  std::ifstream in(std::string(ZORVIK_FAKE_SERVICE_DATA) + "/" + name + ".json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FakeServiceData, ReadsAsTheLaunchersRecords) {
  auto me = rec::read_text<Me>(sample("me"));
  // The checks that guard a dereference or an index are ASSERTs, which end the test at once; the
  // plain value checks are EXPECTs, so one run reports all that differ.
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->user.discordId, "412345678901234567");
  EXPECT_TRUE(me->status.allowed);

  auto policy = rec::read_text<Policy>(sample("policy"));
  ASSERT_TRUE(policy) << policy.error();
  // The exact count also guards the index 1 on the next line, so a third game in the sample needs
  // this figure changed.
  ASSERT_EQ(policy->games.size(), 2u);
  EXPECT_EQ(policy->games[1].key, "theisle");
  EXPECT_EQ(policy->features, Features::all_on());

  auto heartbeat = rec::read_text<HeartbeatResponse>(sample("heartbeat"));
  ASSERT_TRUE(heartbeat) << heartbeat.error();
  EXPECT_TRUE(heartbeat->allowed);
  // The version stands in two sample files, policy and heartbeat, and must be changed in both
  // together.
  EXPECT_EQ(heartbeat->policyVersion, policy->version);
  // Both games of the policy have the account's status and a verdict that
  // lets the sample member play.
  for (const GameEntry& game : policy->games) {
    SCOPED_TRACE(game.key);
    EXPECT_TRUE(me->games.contains(game.key));
    // Fatal, because at() on the next line throws for a key the map lacks.
    ASSERT_TRUE(heartbeat->games.contains(game.key));
    EXPECT_TRUE(heartbeat->games.at(game.key).allowed);
    EXPECT_TRUE(game.connect.has_value());
  }

  for (const char* name : {"games", "server-status", "season", "features", "rules", "tips", "notifications",
                           "clan-map", "queue", "spawn-code", "phone", "radio", "voice", "mods"}) {
    SCOPED_TRACE(name);
    // Only the syntax is checked here: accept() neither throws nor looks at members, so a misspelt
    // key in one of these samples passes this loop.
    EXPECT_TRUE(nlohmann::json::accept(sample(name)));
  }
  auto games = nlohmann::json::parse(sample("games"));
  EXPECT_EQ(games["games"][0]["key"], "scum");
}

// The Isle's section of the service, served on loopback as the launcher
// reaches it: every path the pages call answers in the shape the pages read,
// with figures that agree with each other, and the skin viewer's files of
// every species of the pages' 3D table come through the launcher's own skin
// asset reader.
class FakeServiceIsle : public ::testing::Test {
 protected:
  // The order of the steps matters. The handlers are installed and the port is bound first,
  // base_url is then filled in from that port, and only after that does the thread begin to serve,
  // so no request can meet a half-filled state.
  FakeServiceIsle() : state(ZORVIK_FAKE_SERVICE_DATA) {
    fake::install_all(server, state);
    port = server.bind_to_any_port("127.0.0.1");
    state.base_url = "http://127.0.0.1:" + std::to_string(port);
    // The listening call blocks until the server is stopped, so it needs a thread of its own. The
    // wait that follows keeps the tests, and the destructor's stop(), from running ahead of a
    // server that has not started yet.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    token = state.issue_session().first;
  }
  // stop() makes the listening call return, which lets join() finish. Without the join the
  // std::thread would be destroyed while still joinable, and that ends the whole test program.
  ~FakeServiceIsle() override {
    server.stop();
    thread.join();
  }

  // A status of 0 with a null body means that no HTTP reply came at all, so it can't be mistaken
  // for an answer of the service.
  struct Answer {
    int status = 0;
    nlohmann::json body;
  };
  // Each call makes its own client and reads the token afresh, so a test can change the session
  // between two calls. Any method other than "GET" is sent as a POST, and the body is used for a
  // POST only.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    auto reply = method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json");
    if (!reply) return {};
    // With the last argument false a body that isn't JSON gives a discarded value instead of an
    // exception. It fails is_object() and the other kind checks, so the test reports it rather
    // than being thrown out of.
    return {reply->status, nlohmann::json::parse(reply->body, nullptr, false)};
  }
  // The status check is an EXPECT since gtest's ASSERT can't be used in a function that returns a
  // value. The body is returned even after a wrong status, so the caller's own checks still run on
  // it.
  nlohmann::json get(const std::string& path) {
    Answer answer = call("GET", path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body.dump();
    return answer.body;
  }

  // Members are destroyed in reverse order, so the state, which was handed to the handlers, goes
  // after the server that holds them.
  fake::ServiceState state;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::string token;
};

// Each named member is present with the JSON kind given: "array", "object",
// "string", "number", "boolean", and "?" after a kind when null will do.
void expect_members(const nlohmann::json& value, std::initializer_list<std::pair<const char*, const char*>> members,
                    const std::string& where) {
  // An ASSERT here leaves only this helper, and the calling test goes on. Members that aren't in
  // the list are ignored, so an answer may hold more than the test names.
  ASSERT_TRUE(value.is_object()) << where << ": " << value.dump();
  for (const auto& [key, kind] : members) {
    SCOPED_TRACE(where + "." + key);
    ASSERT_TRUE(value.contains(key)) << value.dump();
    const nlohmann::json& member = value[key];
    std::string want = kind;
    // For "number?" a null is accepted at once; any other value is checked against "number", with
    // the mark taken off. The key itself must be there in both cases, as the ASSERT above has
    // already settled.
    if (want.ends_with("?")) {
      if (member.is_null()) continue;
      want.pop_back();
    }
    // is_number() takes whole numbers and fractions alike. A kind that is none of the five words
    // leaves this false, so a typing error in a test's list fails instead of passing unnoticed.
    const bool right = (want == "array" && member.is_array()) || (want == "object" && member.is_object()) ||
                       (want == "string" && member.is_string()) || (want == "number" && member.is_number()) ||
                       (want == "boolean" && member.is_boolean());
    EXPECT_TRUE(right) << "wanted " << kind << ", got " << member.dump();
  }
}

// A row without a count adds 0, and a null list gives 0 as well. Rows with counts 3 and 2 give 5.
int sum_of_counts(const nlohmann::json& rows) {
  int sum = 0;
  for (const auto& row : rows) sum += row.value("count", 0);
  return sum;
}

TEST_F(FakeServiceIsle, EveryPathAnswersTheShapeThePagesRead) {
  // Species slots: the busiest server's species add up to its players.
  auto species = get("/launcher/isle/species");
  // The list must have a row, or the loop below would pass without having checked anything.
  ASSERT_TRUE(species["servers"].is_array() && !species["servers"].empty()) << species.dump();
  for (const auto& server_row : species["servers"]) {
    expect_members(server_row, {{"name", "string"}, {"players", "number"}, {"species", "array"}}, "species server");
    int alive = 0;
    for (const auto& row : server_row["species"]) {
      expect_members(row, {{"species", "string"}, {"count", "number"}, {"cap", "number?"}}, "species row");
      alive += row.value("count", 0);
    }
    // The sum must hold for every server listed: counts of 12 and 8 need exactly 20 players.
    EXPECT_EQ(alive, server_row["players"].get<int>());
  }

  // Events: running ones end later, coming ones start later and end after they start.
  const std::string now = fake::iso_time(std::time(nullptr));
  auto events = get("/launcher/isle/events");
  expect_members(events, {{"running", "array"}, {"upcoming", "array"}, {"past", "array"}}, "events");
  ASSERT_FALSE(events["running"].empty());
  for (const auto& e : events["running"]) {
    expect_members(e, {{"kind", "string"}, {"title", "string"}, {"endsAt", "string"}, {"zone", "object?"},
                       {"reward", "string"}, {"description", "string"}, {"scoring", "string"}, {"leaderboard", "array"}},
                   "running event");
    // The times are compared as text. That gives the order in time because the year comes first
    // and each field has a fixed width, which needs the service to write them in the same form as
    // iso_time().
    EXPECT_GT(e["endsAt"].get<std::string>(), now);
  }
  for (const auto& e : events["upcoming"]) {
    expect_members(e, {{"kind", "string"}, {"title", "string"}, {"startsAt", "string"}, {"endsAt", "string"},
                       {"zone", "object?"}, {"reward", "string"}},
                   "upcoming event");
    EXPECT_GT(e["startsAt"].get<std::string>(), now);
    EXPECT_GT(e["endsAt"].get<std::string>(), e["startsAt"].get<std::string>());
  }
  for (const auto& e : events["past"]) expect_members(e, {{"title", "string"}, {"leaderboard", "array"}}, "past event");

  // The dinosaur being played, as the card, the vitals' map and the stable see it.
  auto dino = get("/launcher/isle/dino");
  expect_members(dino, {{"current", "object"}, {"mutations", "array"}, {"massPlaces", "array"}, {"lives", "array"}},
                 "dino");
  const auto& current = dino["current"];
  expect_members(current, {{"species", "string"}, {"female", "boolean"}, {"growth", "number"}, {"elder", "number"},
                           {"updatedAt", "string"}, {"prime", "object"}, {"diet", "object"}, {"grow", "object"},
                           {"mutations", "object"}, {"unlock", "array"}, {"visits", "object"}},
                 "dino.current");
  // The names still to unlock lie beside the mutations, where the card reads them.
  ASSERT_TRUE(current.contains("unlock") && current["unlock"].is_array() && !current["unlock"].empty())
      << current.dump();
  for (const auto& name : current["unlock"]) EXPECT_TRUE(name.is_string() && !name.get<std::string>().empty());
  EXPECT_FALSE(current["mutations"].contains("unlock")) << current["mutations"].dump();
  EXPECT_EQ(current["prime"]["conditions"].size(), 10u);
  expect_members(current["diet"], {{"carb", "number"}, {"protein", "number"}, {"lipid", "number"},
                                   {"malnutrition", "boolean"}}, "diet");
  expect_members(current["grow"], {{"paused", "boolean"}, {"dietFactor", "number"}, {"minutes", "object"}}, "grow");
  // The species played is kept here because the map, the stable and the chest each name it again
  // below, and all of them must agree.
  const std::string playing = current["species"];

  auto map = get("/launcher/isle/map");
  expect_members(map, {{"me", "object"}, {"mates", "array"}, {"zones", "array"}, {"regions", "array"},
                       {"landmarks", "array"}, {"hud", "object?"}, {"gameZones", "object"}},
                 "map");
  expect_members(map["me"], {{"x", "number"}, {"y", "number"}, {"yaw", "number"}, {"vitals", "object"},
                             {"species", "string"}, {"weightKg", "number"}, {"growth", "number"}, {"rates", "object"},
                             {"area", "object"}},
                 "map.me");
  expect_members(map["me"]["vitals"], {{"h", "number"}, {"s", "number"}, {"f", "number"}, {"t", "number"}}, "vitals");
  EXPECT_EQ(map["me"]["species"], playing);
  EXPECT_EQ(map["me"]["growth"], current["growth"]);
  // The revision is taken from the full answer and sent back. A caller that already holds that
  // revision gets no gameZones, while one that sends another value, here 0, gets them again.
  const std::string rev = map["gameZones"]["rev"];
  EXPECT_FALSE(get("/launcher/isle/map?zones=" + rev).contains("gameZones"));
  EXPECT_TRUE(get("/launcher/isle/map?zones=0").contains("gameZones"));

  auto stable = get("/launcher/stable");
  expect_members(stable, {{"server", "object?"}, {"slots", "array"}, {"requests", "array"}, {"current", "object?"},
                          {"canChallenge", "object?"}, {"alphaChallenge", "object?"}},
                 "stable");
  // The shape check above lets "current" be null, but this comparison doesn't: while a dinosaur is
  // being played, the stable has to show it.
  EXPECT_EQ(stable["current"]["species"], playing);
  for (const auto& slot : stable["slots"])
    expect_members(slot, {{"species", "string"}, {"name", "string"}, {"note", "string"}, {"female", "boolean"},
                          {"stats", "object"}, {"growth", "number"}, {"weightKg", "number"}, {"location", "object"},
                          {"storedAt", "string"}, {"server", "string"}, {"serverId", "string"}, {"skin", "object"},
                          {"pattern", "number"}},
                   "stable slot");

  // Shop and chest: one member's points.
  auto shop = get("/launcher/isle/shop");
  expect_members(shop, {{"enabled", "boolean"}, {"balance", "number"}, {"earn", "object"}, {"perks", "object"},
                        {"items", "array"}, {"history", "array"}, {"orders", "array"}},
                 "shop");
  EXPECT_TRUE(shop["earn"]["eventPrizes"].is_array());
  for (const auto& item : shop["items"])
    expect_members(item, {{"id", "string"}, {"kind", "string"}, {"name", "string"}, {"description", "string"},
                          {"price", "number"}},
                   "shop item");
  auto gacha = get("/launcher/isle/gacha");
  expect_members(gacha, {{"enabled", "boolean"}, {"balance", "number"}, {"pullCost", "number"}, {"pityGlitch", "number"},
                         {"sincePity", "number"}, {"rarities", "object"}, {"skins", "array"}, {"inventory", "array"},
                         {"currentSpecies", "string"}},
                 "gacha");
  // The shop and the chest report the balance separately, so both must draw on the same figure.
  EXPECT_EQ(gacha["balance"], shop["balance"]);
  EXPECT_EQ(gacha["currentSpecies"], playing);
  EXPECT_TRUE(gacha["rarities"].contains("thuong") && gacha["rarities"].contains("glitch"));
  for (const auto& skin : gacha["skins"])
    expect_members(skin, {{"id", "string"}, {"name", "string"}, {"rarity", "string"}, {"colors", "object"},
                          {"species", "string"}, {"uses", "number"}, {"weight", "number"}, {"fits", "boolean"}},
                   "gacha skin");

  // Rankings: all six boards, each with rows.
  auto boards = get("/launcher/isle/leaderboards?days=7");
  // Each board is listed with the fields its rows must have. Only presence and a value other than
  // null are checked, not the kind, so a number sent as text would pass here.
  const std::map<std::string, std::vector<const char*>> board_rows{
      {"hunters", {"name", "species", "kills"}},        {"bySpecies", {"name", "species", "kills"}},
      {"biggest", {"name", "dino", "victim", "victimGrowth", "kg"}}, {"lives", {"name", "dino", "growthStart", "growth", "days"}},
      {"ratio", {"name", "kills", "deaths", "ratio"}}, {"popular", {"species", "players"}}};
  for (const auto& [board, fields] : board_rows) {
    SCOPED_TRACE(board);
    ASSERT_TRUE(boards[board].is_array() && !boards[board].empty()) << boards.dump();
    for (const auto& row : boards[board])
      for (const char* field : fields) EXPECT_TRUE(row.contains(field) && !row[field].is_null()) << row.dump();
  }

  // Reports: the lists the page relies on.
  auto reports = get("/launcher/isle/reports");
  expect_members(reports, {{"windowHours", "number"}, {"targets", "array"}, {"rules", "array"}, {"mine", "array"},
                           {"statuses", "object"}},
                 "reports");
  EXPECT_FALSE(reports["targets"].empty());
}

TEST_F(FakeServiceIsle, DeathsAndOwnFiguresCountTheirPeriod) {
  size_t seen_before = 0;
  // The periods must stay in rising order, since each round compares its list with the one before
  // and demands strictly more deaths.
  for (int days : {7, 30, 90}) {
    SCOPED_TRACE(days);
    auto deaths = get("/launcher/isle/deaths?days=" + std::to_string(days));
    expect_members(deaths, {{"windowHours", "number"}, {"reasons", "object"}, {"causes", "object"},
                            {"analysis", "object"}, {"deaths", "array"}},
                   "deaths");
    const auto& list = deaths["deaths"];
    const auto& analysis = deaths["analysis"];
    ASSERT_FALSE(list.empty());
    EXPECT_GT(list.size(), seen_before) << "a longer period holds more deaths";
    seen_before = list.size();
    EXPECT_EQ(analysis["total"], list.size());
    // Each of the three breakdowns must account for the full list: with five deaths, causes
    // counted 3 and 2 pass, and 3 and 1 don't.
    for (const char* bars : {"causes", "lost", "stages"}) EXPECT_EQ(sum_of_counts(analysis[bars]), list.size()) << bars;
    int with_killer = 0;
    // The limit is worked out after the answer has come, so it lies a little later than the
    // service's own. The extra 60 seconds make up for that: for 7 days it is 604800 + 60 = 604860
    // seconds back.
    const std::string since = fake::iso_time(std::time(nullptr) - days * 86400L - 60);
    for (const auto& d : list) {
      expect_members(d, {{"id", "number"}, {"at", "string"}, {"species", "string?"}, {"growth", "number?"},
                         {"growthStart", "number?"}, {"female", "boolean?"}, {"cause", "string"}, {"causeText", "string"},
                         {"killer", "object?"}, {"verdict", "string"}, {"near", "number"}, {"lifeSeconds", "number?"},
                         {"prime", "boolean"}, {"elder", "number"}, {"mutations", "array"}, {"revive", "object?"},
                         {"reviveBlocker", "string?"}},
                     "death");
      // The death carries a cause's key, and the key must be found in the "causes" table of the
      // same answer.
      EXPECT_TRUE(deaths["causes"].contains(d["cause"].get<std::string>())) << d.dump();
      EXPECT_GE(d["at"].get<std::string>(), since);
      // A null killer is valid and isn't counted. The count is used twice below, for the analysis
      // and for the member's own figures.
      if (d["killer"].is_object()) {
        ++with_killer;
        expect_members(d["killer"], {{"name", "string"}, {"dino", "string"}, {"growth", "number"}}, "killer");
      }
    }
    EXPECT_EQ(sum_of_counts(analysis["killers"]), with_killer);
    ASSERT_TRUE(analysis["top"].is_object());
    expect_members(analysis["top"], {{"label", "string"}, {"share", "number"}, {"hint", "string"}}, "top");

    auto me = get("/launcher/isle/stats/me?days=" + std::to_string(days));
    expect_members(me, {{"kills", "number"}, {"killedBy", "number"}, {"otherDeaths", "number"}, {"species", "array"},
                        {"longestLife", "object?"}, {"recent", "array"}},
                   "stats/me");
    EXPECT_EQ(me["killedBy"], with_killer);
    // Deaths with a killer and the other deaths make up the whole list: of five deaths, two with a
    // killer leave three others.
    EXPECT_EQ(me["killedBy"].get<int>() + me["otherDeaths"].get<int>(), static_cast<int>(list.size()));
  }
  // The card's past lives are the deaths.
  EXPECT_EQ(get("/launcher/isle/dino")["lives"].size(), get("/launcher/isle/deaths?days=0")["deaths"].size());
}

// Each period has boards of its own, and they agree: nobody has more kills
// or deaths over a week than over the month or all time, and a ratio is its
// kills over its deaths.
TEST_F(FakeServiceIsle, EachPeriodHasItsOwnRankings) {
  // 0 asks for all time, so it stands last, as the longest period.
  const int periods[] = {7, 30, 0};
  std::map<int, nlohmann::json> boards;
  for (int days : periods) {
    SCOPED_TRACE(days);
    boards[days] = get("/launcher/isle/leaderboards?days=" + std::to_string(days));
    for (const char* board : {"hunters", "bySpecies", "biggest", "lives", "ratio", "popular"})
      EXPECT_TRUE(boards[days][board].is_array() && !boards[days][board].empty()) << board;
    // The hunters' kills are kept by name so that the ratio board can be held against them.
    std::map<std::string, int> hunters;
    for (const auto& row : boards[days]["hunters"]) hunters[row["name"].get<std::string>()] = row["kills"];
    for (const auto& row : boards[days]["ratio"]) {
      const int kills = row["kills"], deaths = row["deaths"];
      // Fatal, because the next line divides by the deaths.
      ASSERT_GT(deaths, 0) << row.dump();
      // The ratio is rounded to two places: 7 kills over 3 deaths give 233.33, which rounds to
      // 233, so 2.33. Writing 100.0 also keeps the division from being done in whole numbers.
      EXPECT_NEAR(row["ratio"].get<double>(), std::round(100.0 * kills / deaths) / 100.0, 1e-9) << row.dump();
      const std::string name = row["name"];
      // The two boards needn't list the same people; only a name found on both must have the same
      // kills.
      if (hunters.contains(name)) {
        EXPECT_EQ(hunters[name], kills) << row.dump();
      }
    }
  }
  EXPECT_NE(boards[7], boards[30]);
  EXPECT_NE(boards[30], boards[0]);
  EXPECT_NE(boards[7], boards[0]);
  // A longer period holds at least what a shorter one does.
  for (const char* board : {"hunters", "ratio"}) {
    // 0 stands on the longer side of its pair although it is the smallest number, because it means
    // all time.
    for (auto [shorter, longer] : {std::pair{7, 30}, std::pair{30, 0}}) {
      SCOPED_TRACE(std::string(board) + " " + std::to_string(shorter) + " within " + std::to_string(longer));
      std::map<std::string, nlohmann::json> wider;
      for (const auto& row : boards[longer][board]) wider[row["name"].get<std::string>()] = row;
      for (const auto& row : boards[shorter][board]) {
        const std::string name = row["name"];
        // A name on the shorter board may be missing from the longer one, and then there is
        // nothing to compare it with.
        if (!wider.contains(name)) continue;
        EXPECT_LE(row["kills"].get<int>(), wider[name]["kills"].get<int>()) << row.dump();
        // The same loop serves both boards, and a row of the hunters' board needn't have deaths.
        if (row.contains("deaths")) {
          EXPECT_LE(row["deaths"].get<int>(), wider[name]["deaths"].get<int>()) << row.dump();
        }
      }
    }
  }
  // Other periods get the boards of the shortest one that covers them.
  EXPECT_EQ(get("/launcher/isle/leaderboards?days=1"), boards[7]);
  // 8 days are more than the 7-day boards cover, so the 30-day ones answer. In the same way 366
  // falls to all time, and 1 day above to the 7-day boards.
  EXPECT_EQ(get("/launcher/isle/leaderboards?days=8"), boards[30]);
  EXPECT_EQ(get("/launcher/isle/leaderboards?days=366"), boards[0]);
}

TEST_F(FakeServiceIsle, WhatTheMemberDoesIsReadBack) {
  // A roll spends the points that the shop shows, and the skin is in the chest.
  const long before = get("/launcher/isle/shop")["balance"];
  // The price of a roll is read before rolling, and the new balance is then checked in both places
  // that show it: with 500 points and a cost of 100, both must say 400.
  auto gacha = get("/launcher/isle/gacha");
  Answer rolled = call("POST", "/launcher/isle/gacha", "");
  ASSERT_EQ(rolled.status, 200) << rolled.body.dump();
  expect_members(rolled.body, {{"skin", "object"}, {"usesNow", "number"}}, "roll");
  EXPECT_EQ(get("/launcher/isle/shop")["balance"], before - gacha["pullCost"].get<long>());
  EXPECT_EQ(get("/launcher/isle/gacha")["balance"], before - gacha["pullCost"].get<long>());

  // A purchase answers its message and is taken off the same points.
  auto shop = get("/launcher/isle/shop");
  // The reference points into the local `shop`, which has to stay as it is until the price is used
  // below. The second item must exist and be affordable with the points left after the roll.
  const auto& item = shop["items"][1];
  Answer bought = call("POST", "/launcher/isle/shop", nlohmann::json{{"itemId", item["id"]}}.dump());
  ASSERT_EQ(bought.status, 200) << bought.body.dump();
  EXPECT_TRUE(bought.body["message"].is_string());
  // This `shop` was fetched after the roll, so its balance has the roll's cost taken off already
  // and only the item's price is still to go.
  EXPECT_EQ(get("/launcher/isle/gacha")["balance"], shop["balance"].get<long>() - item["price"].get<long>());

  // A revive request of a recent death shows on the list; a second is refused.
  auto deaths = get("/launcher/isle/deaths?days=7");
  // The pointer leads into `deaths`, so that value must not be assigned again while it is in use;
  // the later lists go into values of their own. There is no break in the loop, so the last death
  // that fits is taken.
  const nlohmann::json* open = nullptr;
  for (const auto& d : deaths["deaths"])
    if (d["revive"].is_null() && d["reviveBlocker"].is_null()) open = &d;
  ASSERT_NE(open, nullptr) << deaths.dump();
  // The reason is the first key the service offers, so the test doesn't depend on any one reason's
  // name.
  const std::string reason = deaths["reasons"].begin().key();
  const std::string ask = nlohmann::json{{"deathId", (*open)["id"]}, {"reason", reason}, {"message", "kẹt đá"}}.dump();
  EXPECT_EQ(call("POST", "/launcher/isle/revive", ask).status, 200);
  // The answer is kept in a local: a range-for over a member of a temporary
  // would walk freed memory (g++ 12 ends the temporary before the loop).
  const auto after = get("/launcher/isle/deaths?days=7");
  for (const auto& d : after["deaths"]) {
    if (d["id"] == (*open)["id"]) {
      EXPECT_EQ(d["revive"]["status"], "pending");
    }
  }
  // The very same body is sent again, so the only difference is the request now pending, and the
  // service answers it as a conflict.
  Answer again = call("POST", "/launcher/isle/revive", ask);
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.body["error"].is_string());

  // A report about that death names its killer; it is listed as the member's.
  auto about = get("/launcher/isle/reports?deathId=" + std::to_string((*open)["id"].get<uint64_t>()));
  // The death was chosen for having no revive request and no blocker, which says nothing of a
  // killer, so that is settled here before the name is read.
  ASSERT_TRUE((*open)["killer"].is_object());
  // The people to choose from are as many as the death's "near" figure, and the killer is expected
  // first among them.
  ASSERT_EQ(about["targets"].size(), (*open)["near"].get<size_t>()) << about.dump();
  const auto& target = about["targets"][0];
  EXPECT_EQ(target["name"], (*open)["killer"]["name"]);
  // The rule and the person are named by the ids the service has just given, so new sample values
  // don't break the test.
  const std::string report = nlohmann::json{{"at", nullptr},         {"deathId", (*open)["id"]}, {"message", "cắn lén"},
                                            {"rule", about["rules"][0]["id"]}, {"target", target["steamId"]}}
                                 .dump();
  EXPECT_EQ(call("POST", "/launcher/isle/report", report).status, 200);
  // The report just sent is expected at the front of the member's list.
  EXPECT_EQ(get("/launcher/isle/reports")["mine"][0]["accused"], target["name"]);

  // A stable request is open at first and answered at the next look.
  Answer asked = call("POST", "/launcher/stable", R"({"verb":"slay"})");
  ASSERT_EQ(asked.status, 200) << asked.body.dump();
  // These are two separate requests, and their order counts, because the look itself moves the
  // stable request on. Fetching the list once and using it twice would never show it done.
  auto first = get("/launcher/stable")["requests"][0];
  auto later = get("/launcher/stable")["requests"][0];
  EXPECT_EQ(first["id"], asked.body["id"]);
  EXPECT_EQ(later["status"], "done");
}

TEST_F(FakeServiceIsle, BadInputGetsTheServiceErrorShape) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  // 400 is for input of the wrong form: broken JSON, JSON that isn't an object, an id given as
  // text, or an unknown word. 404 is for a well-formed id or path that leads to nothing, such as
  // deathId=5. The number 18446744073709551616 is 2 to the power 64, one more than a 64-bit id can
  // hold.
  const Case cases[] = {
      {"POST", "/launcher/isle/shop", "not json", 400},       {"POST", "/launcher/isle/shop", R"({"itemId":"none"})", 404},
      {"POST", "/launcher/isle/gacha/apply", "[1,2]", 400},    {"POST", "/launcher/isle/gacha/apply", R"({"skinId":"x"})", 404},
      {"POST", "/launcher/isle/revive", "{", 400},             {"POST", "/launcher/isle/revive", R"({"deathId":"1"})", 400},
      {"POST", "/launcher/isle/report", R"({"target":"nobody","rule":"R1"})", 400},
      {"POST", "/launcher/stable", R"({"verb":"fly"})", 400}, {"POST", "/launcher/alpha/respond", "7", 400},
      {"GET", "/launcher/isle/deaths?days=-1", "", 400},      {"GET", "/launcher/isle/reports?deathId=abc", "", 400},
      {"GET", "/launcher/isle/reports?deathId=18446744073709551616", "", 400},
      {"GET", "/launcher/isle/reports?deathId=5", "", 404},   {"GET", "/launcher/isle/nothing", "", 404},
      {"POST", "/launcher/isle/food", R"({"dir":"up"})", 400},
      // The skin viewer's files are its folder's: no way out of it.
      {"GET", "/cdn/skinviewer//etc/passwd", "", 404},       {"GET", "/cdn/skinviewer/Carno/../../isle.json", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    // These calls carry the valid token of the fixture, so the status comes from the input and not
    // from a refused session.
    Answer answer = call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    // The kind is asked first, since indexing a discarded body with a key would throw.
    EXPECT_TRUE(answer.body.is_object() && answer.body["error"].is_string()) << answer.body.dump();
  }
  // Without a session every path of the section answers 401.
  token = "not-a-session";
  EXPECT_EQ(call("GET", "/launcher/isle/dino").status, 401);
  EXPECT_EQ(call("GET", "/launcher/stable").status, 401);
}

// The files of the pages' 3D table: PNG, WebP and binary glTF that a picture
// decoder and a glTF loader take.
void expect_skin_file(const std::string& name, const std::string& bytes) {
  SCOPED_TRACE(name);
  // Reads four bytes with the lowest first: 01 02 00 00 gives 513. The cast to uint8_t keeps a
  // byte above 127 from turning negative and filling the higher bits. All four bytes must exist,
  // which the size checks see to before the first reads.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  if (name.ends_with(".png")) {
    // The signature takes 8 bytes and the IHDR chunk 25, so a file of more than 33 bytes has
    // something after its header.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // PNG stores its numbers with the highest byte first, so the four bytes are turned round: 00
    // 00 01 00 is read by u32 as 65536 and becomes 256.
    const auto be = [&](size_t at) { return (u32(at) & 0xff) << 24 | (u32(at) & 0xff00) << 8 | (u32(at) >> 8 & 0xff00) | u32(at) >> 24; };
    EXPECT_GE(be(16), 16u);  // width and height: a picture, not a dot
    EXPECT_GE(be(20), 16u);
  } else if (name.ends_with(".webp")) {
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WEBP");
    // The RIFF size leaves out the first eight bytes, so a file of 100 bytes must state 92. A file
    // cut short fails here.
    EXPECT_EQ(u32(4) + 8, bytes.size());
  } else {
    // 28 bytes are the 12 of the file header and 8 for the header of each of the two chunks, JSON
    // and binary.
    ASSERT_GT(bytes.size(), 28u);
    EXPECT_EQ(u32(0), 0x46546c67u);  // glTF
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), bytes.size());
    // The JSON chunk has its length at 12, its type at 16 and its text from 20. A length of 1000
    // puts the binary chunk's header at 1020 and that chunk's type at 1024.
    const uint32_t json_length = u32(12);
    EXPECT_EQ(u32(16), 0x4e4f534au);  // JSON
    auto gltf = nlohmann::json::parse(bytes.substr(20, json_length), nullptr, false);
    ASSERT_TRUE(gltf.is_object());
    const size_t bin_at = 20 + json_length;
    // The chunk's header is read only after this, as the JSON length comes from the file and could
    // point past its end.
    ASSERT_GT(bytes.size(), bin_at + 8);
    EXPECT_EQ(u32(bin_at + 4), 0x004e4942u);  // BIN
    // The two lengths must be equal here, so a file whose binary chunk is padded beyond its buffer
    // fails.
    EXPECT_EQ(gltf["buffers"][0]["byteLength"], u32(bin_at));
    // Every accessor lies inside the binary chunk.
    for (const auto& accessor : gltf["accessors"]) {
      // An accessor names its buffer view by index, and it is that view's range which is compared:
      // offset 600 and length 200 need a chunk of at least 800 bytes.
      const auto& view = gltf["bufferViews"][accessor["bufferView"].get<size_t>()];
      EXPECT_LE(view["byteOffset"].get<size_t>() + view["byteLength"].get<size_t>(), u32(bin_at));
    }
    // A skin and an eye material, meshes with points, an animation.
    bool eye = false, skin = false;
    // A name with "Eye" in it counts as the eye, and any other, even a missing one, as the skin.
    // Both flags are therefore set only when there are at least two materials.
    for (const auto& material : gltf["materials"]) {
      const std::string material_name = material.value("name", "");
      (material_name.find("Eye") != std::string::npos ? eye : skin) = true;
    }
    EXPECT_TRUE(eye && skin);
    ASSERT_FALSE(gltf["meshes"].empty());
    for (const auto& mesh : gltf["meshes"]) {
      // The POSITION attribute is an index into the accessors, and that accessor's count is the
      // number of points in the mesh.
      const auto& points = gltf["accessors"][mesh["primitives"][0]["attributes"]["POSITION"].get<size_t>()];
      EXPECT_GE(points["count"].get<int>(), 100);
      EXPECT_TRUE(mesh["primitives"][0]["attributes"].contains("TEXCOORD_0"));
    }
    EXPECT_FALSE(gltf["animations"].empty());
  }
}

TEST_F(FakeServiceIsle, EverySpeciesOfThe3DTableHasItsFilesServed) {
#ifndef ZORVIK_FAKE_SKINVIEWER_DIR
  // The skip returns from the test, so in such a build the lines below are compiled but not run.
  GTEST_SKIP() << "the skin viewer's files are made on the build machine only, not in a cross build";
#endif
  // The table is read from the page's own script, so a species added there is tested without a
  // change here.
  auto table = fake::skinviewer::read_species_table(std::string(ZORVIK_SOURCE_DIR) + "/ui/skin3d-species.js");
  ASSERT_TRUE(table);
  // The lower bound catches a reader that no longer understands the script and finds only a few
  // entries.
  ASSERT_GE(table->size(), 20u);
  test::TempFolder cache("zorvik-skin-cache");
  // The base ends in a slash because file names are appended to it directly. The same base is used
  // for the addresses and given to the reader.
  const SkinFetchOptions options{.base = state.base_url + "/cdn/skinviewer/"};
  std::set<std::string> species;
  for (const auto& entry : *table) {
    species.insert(entry.species);
    SCOPED_TRACE(entry.species);
    EXPECT_GE(entry.patterns.size(), 3u);
    for (const auto& file : entry.files()) {
      auto bytes = fetch_skin_asset(cache.path(), options.base + file, options);
      // Fatal, so the first file that can't be fetched ends the test with its name and error
      // instead of being dereferenced.
      ASSERT_TRUE(bytes) << file << ": " << bytes.error();
      expect_skin_file(file, *bytes);
    }
  }
  // Every species the samples name has its model.
  EXPECT_TRUE(species.contains(get("/launcher/isle/dino")["current"]["species"].get<std::string>()));
  const auto stable = get("/launcher/stable");
  for (const auto& slot : stable["slots"]) EXPECT_TRUE(species.contains(slot["species"].get<std::string>()));
  const auto listed = get("/launcher/isle/species");
  // Here the rows of the first server alone are compared with the table.
  for (const auto& row : listed["servers"][0]["species"])
    EXPECT_TRUE(species.contains(row["species"].get<std::string>())) << row.dump();
}

TEST(FakeServiceIsleSamples, SeasonAndChestAgreeWithTheIsland) {
  auto season = nlohmann::json::parse(sample("season"), nullptr, false);
  ASSERT_TRUE(season.is_object());
  ASSERT_TRUE(season["holiday"].is_object());
  for (const char* key : {"theme", "emoji", "greeting"}) EXPECT_TRUE(season["holiday"][key].is_string()) << key;
  auto isle = nlohmann::json::parse(sample("isle"), nullptr, false);
  auto gacha = nlohmann::json::parse(sample("gacha"), nullptr, false);
  // The chest has a sample file of its own that repeats figures of the isle's, so an edit of the
  // balance or the species has to be made in both files.
  EXPECT_EQ(gacha["balance"], isle["shop"]["balance"]);
  EXPECT_EQ(gacha["currentSpecies"], isle["dino"]["current"]["species"]);
}

// Every text of a sample (the values of every string, at any depth).
void texts_of(const nlohmann::json& value, std::vector<std::string>& out) {
  // Keys aren't collected, and numbers, booleans and nulls are passed over: {"a": "x", "b": [1,
  // "y"]} adds "x" and "y". The texts are added after what `out` already holds.
  if (value.is_string()) out.push_back(value.get<std::string>());
  else if (value.is_structured())
    for (const auto& item : value) texts_of(item, out);
}

// The numbers `pattern`'s first group finds in `texts`.
std::vector<double> figures(const std::vector<std::string>& texts, const std::string& pattern) {
  // The first group must match a number, or stod throws. Every match in a text counts, so "x1.5,
  // x2" searched for an x and its number gives 1.5 and 2.
  const std::regex form(pattern);
  std::vector<double> found;
  for (const auto& text : texts)
    for (std::sregex_iterator it(text.begin(), text.end(), form), end; it != end; ++it)
      found.push_back(std::stod((*it)[1].str()));
  return found;
}

// The samples' texts say what their figures say, and name only pages the
// side bar has.
TEST(FakeServiceSamples, TextsAgreeWithTheFiguresAndPagesTheyName) {
  auto read = [](const char* name) { return nlohmann::json::parse(sample(name), nullptr, false); };
  const auto isle = read("isle"), features = read("features"), stable = read("stable"), map = read("clan-map");
  ASSERT_TRUE(isle.is_object() && features.is_object() && stable.is_object() && map.is_object());
  std::vector<std::string> isle_features, scum_features;
  texts_of(features["theisle"], isle_features);
  texts_of(features["scum"], scum_features);
  const auto& earn = isle["shop"]["earn"];

  // Points an hour, and the mass migration's multiplier wherever a text
  // speaks of one.
  const auto per_hour = figures(isle_features, "([0-9]+) điểm mỗi giờ chơi");
  // Without this, a change of wording that the pattern no longer finds would leave the loop empty
  // and the test green. The other counts and flags below are there for the same reason.
  ASSERT_FALSE(per_hour.empty());
  for (double n : per_hour) EXPECT_EQ(n, earn["perHour"].get<double>());
  // The texts on the migration come from two places, the feature texts that mention it and the
  // rewards of coming events of that kind. Other feature texts are left out, as an "x2" there
  // could be about something else.
  std::vector<std::string> migration_texts;
  for (const auto& text : isle_features)
    if (text.find("di cư") != std::string::npos) migration_texts.push_back(text);
  for (const auto& event : isle["events"]["upcoming"])
    if (event["kind"] == "migration") migration_texts.push_back(event["reward"]);
  const auto bonus = figures(migration_texts, "x([0-9]+(\\.[0-9]+)?)");
  ASSERT_GE(bonus.size(), 2u);
  for (double n : bonus) EXPECT_EQ(n, earn["massBonus"].get<double>());
  // A day's hours played give their points.
  bool counted = false;
  for (const auto& row : isle["shop"]["history"]) {
    std::smatch hours;
    const std::string reason = row["reason"];
    // The history holds rows of other kinds too, and these are skipped. For a row that fits, the
    // hours in its text are used: at 10 points an hour, 5 hours need a delta of 50.
    if (!std::regex_search(reason, hours, std::regex("Giờ chơi hôm qua \\(([0-9]+) giờ\\)"))) continue;
    counted = true;
    EXPECT_LE(std::stoi(hours[1]), earn["maxHoursPerDay"].get<int>());
    EXPECT_EQ(row["delta"].get<int>(), std::stoi(hours[1]) * earn["perHour"].get<int>()) << reason;
  }
  EXPECT_TRUE(counted);
  // An event's prizes.
  std::vector<std::string> rewards;
  for (const auto& event : isle["events"]["running"]) rewards.push_back(event["reward"]);
  std::vector<double> prizes;
  for (const auto& prize : earn["eventPrizes"]) prizes.push_back(prize.get<double>());
  size_t prize_texts = 0;
  for (const auto& reward : rewards) {
    std::smatch listed;
    // In "300 / 200 / 100 điểm cho top 3" the first group is the list of prizes and the second the
    // 3. Running events that promise something else are skipped.
    if (!std::regex_search(reward, listed, std::regex("([0-9 /]+) điểm cho top ([0-9]+)"))) continue;
    ++prize_texts;
    std::vector<double> named;
    std::istringstream in(listed[1].str());
    // The list is cut at the slashes. stod passes over a leading space and stops at a trailing
    // one, so the parts need no trimming.
    for (std::string part; std::getline(in, part, '/');) named.push_back(std::stod(part));
    // The comparison takes in the order as well, so the prizes must be named as the shop lists
    // them.
    EXPECT_EQ(named, prizes) << reward;
    EXPECT_EQ(std::stoul(listed[2].str()), prizes.size()) << reward;
  }
  EXPECT_GT(prize_texts, 0u);

  // The species' places are the servers' caps.
  size_t caps = 0;
  for (const auto& text : isle_features) {
    std::smatch cap;
    // A line such as "- Carno: 12 chỗ" gives the species and its places. Each server that has a
    // row for the species must then show 12 as its cap.
    if (!std::regex_search(text, cap, std::regex("^- ([A-Za-z]+): ([0-9]+) chỗ"))) continue;
    ++caps;
    for (const auto& server : isle["species"]["servers"])
      for (const auto& row : server["species"])
        if (row["species"] == cap[1].str()) {
          EXPECT_EQ(row["cap"], std::stoi(cap[2])) << text;
        }
  }
  EXPECT_GT(caps, 0u);
  // The stable's places hold what it holds, one of each species.
  const auto places = figures(isle_features, "([0-9]+) ô chuồng cho mỗi người");
  // Exactly one text may state the number, so places[0] is the figure meant and no second text can
  // contradict it.
  ASSERT_EQ(places.size(), 1u);
  // The places in the text are the basic ones, and the slots bought as a perk come on top: 3 in
  // the text and 1 bought allow 4 dinosaurs.
  EXPECT_LE(stable["slots"].size(), places[0] + isle["shop"]["perks"]["stableSlots"].get<double>());
  std::set<std::string> kept;
  // insert() reports false when the species is already in the set, which is how a second one of
  // the same species is found.
  for (const auto& slot : stable["slots"]) EXPECT_TRUE(kept.insert(slot["species"].get<std::string>()).second) << slot.dump();
  // The clan map's pins.
  const auto pins = figures(scum_features, "Tối đa ([0-9]+) pin mỗi người");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0], map["maxPins"].get<double>());

  // Pages named in a text ("trang Shop") are the side bar's, and a tip's
  // page is one of its pages.
  std::ifstream html(std::string(ZORVIK_SOURCE_DIR) + "/ui/index.html", std::ios::binary);
  std::stringstream page;
  page << html.rdbuf();
  const std::string index = page.str();
  std::vector<std::string> labels;
  std::set<std::string> page_keys;
  // The first group is the page's key, the second its label. The dot doesn't match a line break,
  // so a button and its label must stand on one line of the HTML to be found, and the short match
  // stops at the button's nearest label.
  const std::regex nav_button("<button data-page=\"([a-z-]+)\"[^>]*>.*?<span class=\"nav-label\">([^<]+)</span>");
  for (std::sregex_iterator it(index.begin(), index.end(), nav_button), end; it != end; ++it) {
    page_keys.insert((*it)[1].str());
    labels.push_back((*it)[2].str());
  }
  // Too few buttons mean that the markup no longer fits the pattern, which would otherwise look
  // like texts naming unknown pages.
  ASSERT_GE(labels.size(), 10u);
  size_t named = 0;
  for (const char* name : {"features", "rules", "tips", "notifications", "isle", "gacha", "stable", "phone", "radio",
                           "queue", "spawn-code", "server-status", "season"}) {
    std::vector<std::string> texts;
    texts_of(read(name), texts);
    for (const auto& text : texts)
      for (size_t at = text.find("trang "); at != std::string::npos; at = text.find("trang ", at + 1)) {
        // "trang " is six bytes long, so this is the text after it. It is taken to the end, since
        // the length of the page's name isn't known yet.
        const std::string rest = text.substr(at + 6);
        // A page's name begins with a capital ("trang phục" is clothing).
        if (rest.empty() || rest[0] < 'A' || rest[0] > 'Z') continue;
        ++named;
        bool known = false;
        // The text usually goes on after the name, so a label only has to be its beginning: "Shop,
        // ..." fits the label "Shop".
        for (const auto& label : labels) known = known || rest.starts_with(label);
        EXPECT_TRUE(known) << name << ": \"" << text << "\" names a page the side bar lacks";
      }
  }
  EXPECT_GT(named, 0u);
  const auto tips = read("tips");
  // A tip with an empty page leads nowhere and is passed over; any other must give a key from the
  // side bar's buttons, not a label.
  for (const auto& tip : tips["tips"])
    if (!tip["page"].get<std::string>().empty()) {
      EXPECT_TRUE(page_keys.contains(tip["page"].get<std::string>())) << tip.dump();
    }
}

}  // namespace
}  // namespace zorvik
