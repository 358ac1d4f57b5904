#include "shell/window_state/window_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace telvo::shell {
namespace {

TEST(ShellWindowStateFileTest, RoundTripKeepsEveryWindowAndValue) {
  SavedWindows windows;
  windows["main"] = SavedWindow{1280, 820, -20, 40, true, false, false, false};
  windows["other"] = SavedWindow{640, 480, 0, 0, false, true, true, true};
  // A window for which only some values were ever read.
  windows["partial"].visible = false;
  windows["partial"].decorated = true;

  const std::string text = serialize_window_state(windows);
  EXPECT_EQ(parse_window_state(text), windows);
  EXPECT_EQ(serialize_window_state(parse_window_state(text)), text);
}

TEST(ShellWindowStateFileTest, LayoutIsKeyedByLabel) {
  SavedWindows windows;
  windows["main"] = SavedWindow{800, 600, 10, 20, false, true, false, false};
  const auto json = nlohmann::ordered_json::parse(serialize_window_state(windows));
  EXPECT_EQ(json, nlohmann::ordered_json::parse(R"({"main": {"width": 800, "height": 600, "x": 10,
      "y": 20, "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})"));
}

TEST(ShellWindowStateFileTest, CorruptFileIsNoSavedState) {
  const char* cases[] = {
      "",
      "not json",
      R"({"main": {"width": 800, "height": )",  // cut off while writing
      "[]",
      R"({"main": 3})",
      R"({"main": {"width": "800"}})",
      R"({"main": {"width": 800.5}})",
      R"({"main": {"width": 99999999999}})",
      R"({"main": {"maximized": 1}})",
      // One bad window spoils the whole file: it was not written by us.
      R"({"main": {"width": 800}, "other": {"visible": "yes"}})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_window_state(text).empty());
  }
}

TEST(ShellWindowStateFileTest, UnknownKeysAreIgnored) {
  const auto windows = parse_window_state(R"({"main": {"width": 800, "zoom": 2}})");
  ASSERT_EQ(windows.count("main"), 1u);
  EXPECT_EQ(windows.at("main").width, 800);
  EXPECT_FALSE(windows.at("main").height);
}

TEST(ShellWindowStateFileTest, PositionMustBeShownByAMonitor) {
  const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    ScreenRect window;
    bool shown;
  };
  const Case cases[] = {
      {{100, 100, 800, 600}, true},   {{2000, 100, 800, 600}, true},  // second monitor
      {{1900, 900, 800, 600}, true},                                  // across both, partly below
      {{5000, 100, 800, 600}, false},                                 // right of every monitor
      {{100, 1100, 800, 600}, false},                                 // below
      {{-790, 100, 800, 600}, false},  // a 10-pixel sliver on the left
      {{-764, 100, 800, 600}, true},   // 36 pixels on the left
      {{100, 1060, 800, 600}, false},  // 20 pixels at the bottom
      {{3170, 1000, 20, 20}, true},    // small window, wholly shown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.x << "," << c.window.y);
    EXPECT_EQ(shown_on_some_monitor(c.window, monitors), c.shown);
  }
  EXPECT_FALSE(shown_on_some_monitor({0, 0, 800, 600}, {}));
}

}  // namespace
}  // namespace telvo::shell
