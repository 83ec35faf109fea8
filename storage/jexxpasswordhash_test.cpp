// Stored passwords: the text format against known PBKDF2-HMAC-SHA-256 vectors, the parse of
// stored texts, and the check.
#include "storage/jexxpasswordhash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each vector is hashed under its fixed salt and work factor. The stored text must match exactly,
// parse as stored, check true for its password and check false once one byte is appended.
TEST(StoredPassword, TheFormatCarriesSchemeWorkFactorSaltAndTheKnownHash) {
  // PBKDF2-HMAC-SHA-256 vectors (the first 32 bytes of RFC 7914's 64-byte ones for the last two).
  const struct {
    const char *password, *salt;
    int32_t iterations;
    const char *stored;
  } cases[] = {
      {"password", "salt", 1, "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs="},
      {"password", "salt", 2, "pbkdf2-sha256$2$c2FsdA==$rk0Mla9rRtMtCt/5KPBt0CowP47zwlHf1uLYWpVHTEM="},
      {"password", "salt", 4096, "pbkdf2-sha256$4096$c2FsdA==$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o="},
      {"passwd", "salt", 1, "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw="},
      {"Password", "NaCl", 80000, "pbkdf2-sha256$80000$TmFDbA==$TdzY9guYviGDDO5e8icB+WQaRBjQTAQUrv8Ih2s0q1Y="},
  };
  for (const auto &c : cases) {
    std::string stored, error;
    // The salt goes in as raw bytes and the stored text carries its Base64 form.
    ASSERT_TRUE(MakeStoredPasswordWithSalt(c.password, c.salt, c.iterations, &stored, &error)) << error;
    EXPECT_EQ(stored, c.stored);
    EXPECT_TRUE(IsStoredPassword(stored));
    EXPECT_TRUE(CheckStoredPassword(stored, c.password));
    EXPECT_FALSE(CheckStoredPassword(stored, std::string(c.password) + "x"));
  }
}

TEST(StoredPassword, ANewStoredTextHasItsOwnSaltAndTheDefaultWorkFactor) {
  const std::string digest = "2da35f90aa8501f36220ccc49dd7c0f9";
  std::string first, second, error;
  ASSERT_TRUE(MakeStoredPassword(digest, &first, &error)) << error;
  ASSERT_TRUE(MakeStoredPassword(digest, &second, &error)) << error;
  // The same input must give different texts, since each call draws a new random salt.
  EXPECT_NE(first, second);
  // rfind at position 0 tests the prefix: the scheme, "$", the default work factor and "$".
  EXPECT_EQ(first.rfind("pbkdf2-sha256$" + std::to_string(kPasswordHashIterations) + "$", 0), 0u) << first;
  // 16 bytes of salt and 32 of hash in Base64.
  EXPECT_EQ(first.size(), std::string("pbkdf2-sha256$$").size() + std::to_string(kPasswordHashIterations).size() + 24 +
                              1 + 44);
  // Each text checks only against the exact input bytes, so the empty text and the same hex digits
  // in upper case both fail.
  for (const std::string &stored : {first, second}) {
    EXPECT_TRUE(CheckStoredPassword(stored, digest));
    EXPECT_FALSE(CheckStoredPassword(stored, ""));
    EXPECT_FALSE(CheckStoredPassword(stored, "2DB822CD5EC67148F68A422D36002116"));
  }
  // The empty text is a password like any other.
  ASSERT_TRUE(MakeStoredPassword("", &first, &error));
  EXPECT_TRUE(CheckStoredPassword(first, ""));
}

TEST(StoredPassword, OnlyTextsInTheStoredFormAreKeptOrChecked) {
  const std::string hash = "Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=";
  const std::string maxSalt(88, 'A');  // 66 bytes: more than kPasswordMaxSaltBytes
  // The first two cases accept the work factor at 1 and at the maximum. Each of the others breaks
  // one rule: a work factor out of range or badly written, a wrong or miscased scheme, an empty,
  // cut, spaced, non-canonical or oversized salt, a hash of the wrong length, an extra or missing
  // part, or a text not in the form at all.
  const struct {
    std::string text;
    bool stored;
  } cases[] = {
      {"pbkdf2-sha256$1$c2FsdA==$" + hash, true},
      {"pbkdf2-sha256$" + std::to_string(kPasswordHashMaxIterations) + "$c2FsdA==$" + hash, true},
      {"pbkdf2-sha256$" + std::to_string(kPasswordHashMaxIterations + 1) + "$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$0$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$01$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$-1$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$+1$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$99999999999$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$$c2FsdA==$" + hash, false},
      {"pbkdf2-sha1$1$c2FsdA==$" + hash, false},
      {"PBKDF2-SHA256$1$c2FsdA==$" + hash, false},
      {"pbkdf2-sha256$1$$" + hash, false},
      {"pbkdf2-sha256$1$c2FsdA=$" + hash, false},       // padding cut short
      {"pbkdf2-sha256$1$c2Fs dA==$" + hash, false},     // a blank inside
      {"pbkdf2-sha256$1$c2FsdB==$" + hash, false},      // not the canonical spelling of its bytes
      {"pbkdf2-sha256$1$" + maxSalt + "$" + hash, false},
      {"pbkdf2-sha256$1$c2FsdA==$" + hash.substr(4), false},
      {"pbkdf2-sha256$1$c2FsdA==$" + hash + "$", false},
      {"pbkdf2-sha256$1$c2FsdA==$" + hash + "AAAA", false},
      {"pbkdf2-sha256$1$c2FsdA==", false},
      {"pbkdf2-sha256", false},
      {"2da35f90aa8501f36220ccc49dd7c0f9", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsStoredPassword(c.text), c.stored) << c.text;
    // A text not in the stored form must fail a check even against "password", the password of the
    // one valid hash.
    if (!c.stored) {
      EXPECT_FALSE(CheckStoredPassword(c.text, "password")) << c.text;
    }
    // ToStoredPassword keeps stored texts unchanged. It hashes any other text, and the result must
    // check against that text itself.
    std::string kept, error;
    ASSERT_TRUE(ToStoredPassword(c.text, &kept, &error)) << error;
    if (c.stored)
      EXPECT_EQ(kept, c.text);
    else
      EXPECT_TRUE(CheckStoredPassword(kept, c.text)) << c.text;
  }
  std::string stored, error;
  // An empty salt, a work factor above the maximum and zero are all refused before hashing.
  EXPECT_FALSE(MakeStoredPasswordWithSalt("x", "", 1, &stored, &error));
  // The reported error is the text that the language lookup gives for the hashing-failure key.
  EXPECT_EQ(error, "The password can't be hashed.");
  EXPECT_FALSE(MakeStoredPasswordWithSalt("x", "salt", kPasswordHashMaxIterations + 1, &stored, &error));
  EXPECT_FALSE(MakeStoredPasswordWithSalt("x", "salt", 0, &stored, &error));
}

}  // namespace
