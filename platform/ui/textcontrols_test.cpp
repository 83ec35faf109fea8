/*
 * Checks that text controls count and clamp positions in UTF-16 units, report range replacements
 * through both change events in order, and route hits to their content child.
 */
#include "platform/ui/textcontrols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::ui {
namespace {

// "a", an emoji outside the Basic Multilingual Plane (two UTF-16 units), "b".
const std::string kText = "a\xF0\x9F\x98\x80" "b";

TEST(TextControl, PositionsCountUtf16UnitsAndAreKeptWithinTheText) {
  Edit edit(nullptr);
  edit.SetText(kText);
  EXPECT_EQ(edit.GetTextLength(), 4);
  EXPECT_EQ(edit.GetCaretPosition(), 4);
  // Start 1 and length 2 cover exactly the emoji's two units; the caret lands at 1 + 2 = 3.
  edit.SetSelection(1, 2);
  EXPECT_EQ(edit.GetSelText(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(edit.GetCaretPosition(), 3);
  // Only 4 - 3 = 1 unit is left after start 3, so the length is clamped to it.
  edit.SetSelection(3, 10);
  EXPECT_EQ(edit.GetSelLength(), 1);
  edit.SetSelection(-5, 1);
  EXPECT_EQ(edit.GetSelStart(), 0);
  edit.SetCaretPosition(99);
  EXPECT_EQ(edit.GetCaretPosition(), 4);
  EXPECT_EQ(edit.GetSelLength(), 0);
}

TEST(TextControl, ReplacingARangeMovesTheCaretAndReportsTheChange) {
  struct Case {
    int32_t start;
    int32_t length;
    const char *insert;
    std::string text;
    int32_t caret;
    bool changed;
  };
  // For example, start -3 clamps to 0 and replaces the "a", putting the caret at 1; an empty range
  // with empty text changes nothing and raises no event.
  const Case cases[] = {
      {1, 2, "xy", "axyb", 3, true},      {0, 0, "", kText, 0, false},          {4, 0, "!", kText + "!", 5, true},
      {2, 100, "", "a\xEF\xBF\xBD", 2, true}, {-3, 1, "<", "<" "\xF0\x9F\x98\x80" "b", 1, true},
  };
  for (const Case &c : cases) {
    Memo memo(nullptr);
    memo.SetText(kText);
    std::vector<std::string> events;
    memo.SetOnChangeTracking([&](Component *) { events.push_back("tracking"); });
    memo.SetOnChange([&](Component *) { events.push_back("change"); });
    memo.ReplaceRange(c.start, c.length, c.insert);
    EXPECT_EQ(memo.GetText(), c.text) << c.start << " " << c.insert;
    EXPECT_EQ(memo.GetCaretPosition(), c.caret) << c.start << " " << c.insert;
    const std::vector<std::string> expected = c.changed ? std::vector<std::string>{"tracking", "change"} : std::vector<std::string>{};
    EXPECT_EQ(events, expected);
  }
}

TEST(TextControl, TheContentChildTakesTheHitsSoItsParentIsTheTextControl) {
  Memo memo(nullptr);
  memo.SetSize(100, 50);
  // The point lies inside the 100 by 50 area that the content child fills.
  Control *hit = memo.ObjectAtPoint(PointF{10, 10});
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->GetParent(), &memo);
}

}  // namespace
}  // namespace platform::ui
