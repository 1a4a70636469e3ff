// Putting feature switches in force: FeaturesOn, the saved settings key and
// the overlay windows of the switches that are off.
#include "app/features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_folders.h"
#include "tests/support/fake_link_opener.h"
#include "tests/support/fake_shell.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_folder.h"

namespace zorvik {
namespace {

class FeaturesTest : public ::testing::Test {
 protected:
  // The sink decides whether there are windows to hide: FakeShell is passed where window calls are
  // checked, RecordingEventSink where there are none. Tests declare the sink before the app, so
  // the app is destroyed first.
  std::unique_ptr<App> make_app(EventSink& sink) {
    auto client = new_api_client("http://127.0.0.1:1", clock);
    EXPECT_TRUE(client.has_value());
    return std::make_unique<App>(AppServices{clock, sink, credentials, links, folders}, *client, "dev-1");
  }
  // Returns the settings file byte for byte, so a test can compare the exact saved text as well as
  // the values loaded from it.
  std::string settings_text(App& app) {
    std::ifstream in(*app.settings_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  VirtualClock clock;
  test::FakeCredentialStore credentials;
  test::FakeLinkOpener links;
  test::TempFolder temp{"zorvik-features"};
  // Must stay below temp, because members are initialised in declaration order and this one takes
  // temp's path.
  test::FakeFolders folders{temp.path(), temp.path()};
};

TEST_F(FeaturesTest, OffSwitchesHideTheirWindowsOnTheLoop) {
  test::FakeShell shell;
  auto app = make_app(shell);
  Features features = Features::all_on();
  features.map = false;
  features.notifications = false;
  features.radio = false;
  apply_features(*app, features);

  EXPECT_EQ(*app->features_on.lock(), features);
  // The inner copy is the caller's business.
  EXPECT_EQ(app->inner->lock()->feature_switches, Features::all_off());
  // The switches that are on are written too. The keys come in alphabetical order because a
  // nlohmann::json object sorts them, whatever order the struct uses.
  EXPECT_EQ(settings_text(*app),
            R"({"features":{"isleDino":true,"isleMap":true,"isleReport":true,"isleShop":true,"map":false,)"
            R"("notifications":false,"phone":true,"phoneCalls":true,"queue":true,"radio":false,"spawnCode":true,)"
            R"("stable":true,"tips":true,"voice":true}})");
  EXPECT_TRUE(shell.calls().empty()) << "window work waits for the event loop";
  // One posted job does the work for both windows. Three switches are off, but radio adds no hide
  // call.
  EXPECT_EQ(shell.run_posted(), 1u);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"hide map", "hide notify"}));
  EXPECT_EQ(load_features(*app), features);

  // Switches turned back on show nothing; a missing window is skipped.
  apply_features(*app, Features::all_on());
  shell.run_posted();
  // Still the two calls from before: turning switches on adds neither a show nor a hide.
  EXPECT_EQ(shell.calls().size(), 2u);
  shell.remove_window("phone");
  apply_features(*app, Features::all_off());
  shell.run_posted();
  // With the phone window removed, switching everything off adds just the map and notify calls, 2
  // + 2 = 4 in total.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"hide map", "hide notify", "hide map", "hide notify"}));
  EXPECT_EQ(load_features(*app), Features::all_off());
}

TEST_F(FeaturesTest, WithoutWindowsTheSwitchesAreStillSavedAndInForce) {
  test::RecordingEventSink events;
  auto app = make_app(events);
  Features features = Features::all_on();
  features.phone = false;
  apply_features(*app, features);
  EXPECT_EQ(*app->features_on.lock(), features);
  EXPECT_EQ(load_features(*app), features);
}

TEST_F(FeaturesTest, SavedSwitchesLoadWithTheMissingOnesOn) {
  test::RecordingEventSink events;
  auto app = make_app(events);
  // A missing file loads as all off, while a key missing from a saved object loads as on, as the
  // next case shows.
  EXPECT_EQ(load_features(*app), Features::all_off());  // no settings file
  save_settings(app->settings_file(), "features", nlohmann::json{{"radio", false}});
  Features expected = Features::all_on();
  expected.radio = false;
  EXPECT_EQ(load_features(*app), expected);
  // A value that is not an object counts as unusable and gives all off, not the defaults for
  // missing keys.
  save_settings(app->settings_file(), "features", true);
  EXPECT_EQ(load_features(*app), Features::all_off());
}

}  // namespace
}  // namespace zorvik
