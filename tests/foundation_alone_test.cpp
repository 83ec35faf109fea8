// A test program that links the foundation library and nothing built on it (neither the
// worker nor the interprocess library), and uses the members that the worker added to library
// classes: a member declared in a foundation header but defined elsewhere fails to link here.
#include <gtest/gtest.h>

#include <string>

#include "foundation/jexxkeyvalue.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxvariant.h"

namespace {

TEST(CJexXKeyValueContainer, TypedGettersGiveTheDefaultOnlyForAMissingKey) {
  CJexXKeyValueContainer container;
  const struct {
    const char *key;
    const char *value;  // null: not stored
    const char *text;
    int32_t number;
  } cases[] = {
      {"listenport", "8080", "8080", 8080},
      {"timeoutmillis", "-250", "-250", -250},
      {"mapping_host", "example.org", "example.org", 0},  // a word reads as 0, not the default
      {"ratio", "3.9", "3.9", 3},
      {"hex", "0x10", "0x10", 16},
      {"empty", "", "", 0},
      {"missing", nullptr, "", 77},
  };
  for (const auto &c : cases) {
    if (c.value != nullptr) {
      ASSERT_TRUE(container.SetValue(c.key, CJexXVariant(c.value)));
    }
  }
  for (const auto &c : cases) {
    EXPECT_EQ(container.GetText(c.key), c.text) << c.key;
    EXPECT_EQ(container.GetInt(c.key, 77), c.number) << c.key;
  }
  EXPECT_EQ(CJexXVariant("42").GetInt(), 42);
  EXPECT_EQ(CJexXVariant("forty-two").GetInt(), 0);
}

TEST(CJexXSyncAnsiString, KeepsItsOldValueWhenGivenNone) {
  CJexXSyncAnsiString text;
  EXPECT_EQ(text.Get(), "");
  EXPECT_TRUE(text.Set("10.0.0.1"));
  EXPECT_FALSE(text.Set(nullptr));
  EXPECT_EQ(text.Get(), "10.0.0.1");
  EXPECT_TRUE(text.Set(""));
  EXPECT_EQ(text.Get(), "");
}

}  // namespace
