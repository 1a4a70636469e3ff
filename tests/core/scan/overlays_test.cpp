/*
 * Checks how windows are judged to be overlays, in two stages. overlay_window_proc looks at one
 * window's visibility, styles, capture affinity and size and may append a candidate;
 * list_overlay_candidates applies that to all windows in enumeration order. find_overlay_windows
 * then joins candidates to process rows by pid, drops the allowed ones and the launcher's own, and
 * turns the rest into labelled matches without duplicates. Size decides nothing in the first stage
 * beyond empty rectangles; the 40 % limit belongs to the second.
 */
#include "core/scan/overlays.h"

#include <gtest/gtest.h>

#include "tests/support/fake_windows.h"

namespace zorvik {
namespace {

using platform::kAffinityExcludeFromCapture;
using platform::kExStyleLayered;
using platform::kExStyleTopmost;
using platform::kExStyleTransparent;
// A window lets clicks through when both bits are set; either bit alone does not qualify.
constexpr uint64_t kClick = kExStyleLayered | kExStyleTransparent;

test::FakeWindow window(uint64_t style, std::optional<uint32_t> affinity, int w, int h, uint32_t pid = 50,
                        std::string title = "Overlay") {
  test::FakeWindow win;
  win.style = style;
  win.affinity = affinity;
  // The rectangle starts off-screen at -10, which shows that coverage uses the full size and not
  // the visible part: 100 x 100 on 1000 x 1000 gives 0.01, where the clipped 90 x 90 would give
  // 0.0081.
  win.window_rect = platform::WindowRect{-10, -10, -10 + w, -10 + h};
  win.pid = pid;
  win.title_text = std::move(title);
  return win;
}

struct CandidateCase {
  const char* what;
  test::FakeWindow window;
  std::optional<OverlayCandidate> expected;  // none: not a candidate
};

// A window qualifies when it is excluded from capture, or when it is both click-through and
// topmost. The topmost flag is set just for the second kind, so an excluded window with the
// layered and topmost bits still has it false. Coverage is area over screen area, 500 x 800 giving
// 0.4, and is capped at 1.0. A failed affinity query counts as not excluded.
TEST(OverlayWindowProc, CandidateTable) {
  // Screen 1000 x 1000.
  std::vector<CandidateCase> cases = {
      {"excluded from capture, plain style", window(0, kAffinityExcludeFromCapture, 100, 100),
       OverlayCandidate{"Overlay", 0.01, 50, true, false}},
      {"excluded from capture with only the layered bit", window(kExStyleLayered | kExStyleTopmost, 0x11, 100, 100),
       OverlayCandidate{"Overlay", 0.01, 50, true, false}},
      {"only the layered bit, not excluded", window(kExStyleLayered | kExStyleTopmost, 0, 1000, 1000), std::nullopt},
      {"only the transparent bit, not excluded", window(kExStyleTransparent | kExStyleTopmost, 0, 1000, 1000),
       std::nullopt},
      {"plain style, affinity query fails", window(0, std::nullopt, 1000, 1000), std::nullopt},
      {"click-through topmost", window(kClick | kExStyleTopmost, 0, 500, 800),
       OverlayCandidate{"Overlay", 0.4, 50, false, true}},
      {"click-through topmost and excluded", window(kClick | kExStyleTopmost, 0x11, 500, 800),
       OverlayCandidate{"Overlay", 0.4, 50, true, true}},
      {"click-through not topmost and not excluded", window(kClick, 0, 2000, 2000), std::nullopt},
      {"click-through not topmost but excluded", window(kClick, 0x11, 10, 10),
       OverlayCandidate{"Overlay", 0.0001, 50, true, false}},
      {"click-through topmost, affinity query fails", window(kClick | kExStyleTopmost, std::nullopt, 100, 100),
       OverlayCandidate{"Overlay", 0.01, 50, false, true}},
      {"click-through not topmost, affinity query fails", window(kClick, std::nullopt, 100, 100), std::nullopt},
      {"larger than the screen", window(kClick | kExStyleTopmost, 0, 3000, 2000),
       OverlayCandidate{"Overlay", 1.0, 50, false, true}},
      {"zero width", window(0, 0x11, 0, 100), std::nullopt},
      {"negative height", window(0, 0x11, 100, -5), std::nullopt},
  };
  // These three start from a window that would qualify through its affinity, so the one changed
  // property is what rejects it.
  test::FakeWindow hidden = window(0, 0x11, 100, 100);
  hidden.visible = false;
  cases.push_back({"not visible", hidden, std::nullopt});
  test::FakeWindow minimized = window(0, 0x11, 100, 100);
  minimized.iconic = true;
  cases.push_back({"minimized, even when excluded", minimized, std::nullopt});
  test::FakeWindow no_rect = window(0, 0x11, 100, 100);
  no_rect.window_rect = std::nullopt;
  cases.push_back({"rectangle unreadable", no_rect, std::nullopt});

  test::FakeWindowSystem system;
  for (const auto& c : cases) {
    std::vector<OverlayCandidate> out;
    // The function returns true for rejected windows too; in a Windows enumeration callback, true
    // means carry on with the next window.
    EXPECT_TRUE(overlay_window_proc(c.window, system, out)) << c.what;
    if (!c.expected) {
      EXPECT_TRUE(out.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].hidden_from_capture, c.expected->hidden_from_capture) << c.what;
    EXPECT_EQ(out[0].topmost, c.expected->topmost) << c.what;
    EXPECT_DOUBLE_EQ(out[0].coverage, c.expected->coverage) << c.what;
    EXPECT_EQ(out[0].pid, c.expected->pid) << c.what;
    EXPECT_EQ(out[0].title, c.expected->title) << c.what;
  }
}

TEST(OverlayWindowProc, ScreenMetricsBelowTwoCountAsOne) {
  test::FakeWindowSystem system;
  // A reported width of 0 would otherwise divide by zero. Raised to 1 x 1, the screen is fully
  // covered by the one-pixel window.
  system.screen = {0, 1};
  std::vector<OverlayCandidate> out;
  overlay_window_proc(window(kClick | kExStyleTopmost, 0, 1, 1), system, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].coverage, 1.0);
}

TEST(FindOverlayWindows, LabelsNamesAllowedListAndDuplicates) {
  auto row = [](std::string name, uint32_t pid) {
    ProcessRow r;
    r.name = std::move(name);
    r.pid = pid;
    return r;
  };
  const std::vector<ProcessRow> rows = {row("Discord.exe", 10), row("overlay.exe", 20), row("obs64.exe", 30),
                                        row("launcher.exe", 99)};
  std::string long_title(300, 't');
  // Hidden windows are reported at any size, while click-through ones need a coverage of at least
  // 0.4. Duplicates are judged on the final name and label, after the name is cut, and the first
  // one keeps its place in the order.
  const std::vector<OverlayCandidate> candidates = {
      {"Own overlay", 1.0, 99, true, true},         // the launcher's own: never reported
      {"Discord Overlay", 1.0, 10, false, true},    // allowed, ASCII case ignored
      {"Clicky", 0.4, 20, false, true},             // exactly 40 %
      {"Clicky small", 0.3999, 20, false, true},    // below 40 %: skipped
      {"Hidden", 0.01, 20, true, false},
      {"Hidden", 0.02, 20, true, true},             // same name and label: once
      {"Other", 0.5, 30, false, false},             // neither excluded nor topmost
      {"Ghost", 0.9, 77, false, true},              // no process row
      {long_title + "a", 0.9, 20, false, true},
      {long_title + "b", 0.9, 20, false, true},     // equal after the cut: once
  };
  const auto matches = find_overlay_windows(candidates, rows, {"DISCORD.EXE", "obs"}, 99);
  // The prefix takes 13 characters, which leaves 187 for the title, so the differing last letters
  // a and b fall beyond the cut at 200.
  const std::string cut = ("overlay.exe: " + long_title).substr(0, 200);
  const std::vector<RuleMatch> expected = {
      {"overlay.exe: Clicky", std::string(kLabelClickThrough)},
      {"overlay.exe: Hidden", std::string(kLabelHiddenFromCapture)},
      {"pid 77: Ghost", std::string(kLabelClickThrough)},
      {cut, std::string(kLabelClickThrough)},
  };
  EXPECT_EQ(matches, expected);
  // An allowed entry that is only part of the name exempts nothing.
  EXPECT_EQ(find_overlay_windows({{"x", 0.1, 30, true, false}}, rows, {"obs"}, 99).size(), 1u);
}

TEST(ListOverlayCandidates, KeepsEnumerationOrder) {
  test::FakeWindowSystem system;
  // The third window covers 0.0001 of the screen and is still listed, since small click-through
  // windows are dropped later.
  system.windows = {window(0, 0x11, 10, 10, 1, "first"), window(0, 0, 10, 10, 2, "plain"),
                    window(kClick | kExStyleTopmost, 0, 10, 10, 3, "third")};
  const auto candidates = list_overlay_candidates(system);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].title, "first");
  EXPECT_EQ(candidates[1].title, "third");
}

}  // namespace
}  // namespace zorvik
