/*
 * Turns presented passwords into the stored text "scheme$iterations$salt$hash" and checks them
 * against it. MakeStoredPassword draws a random salt and passes it to MakeStoredPasswordWithSalt.
 * That function range-checks salt and work factor, runs PBKDF2-HMAC-SHA-256 through OpenSSL and
 * joins the parts with Base64. ParseStored splits and validates a stored text, and
 * IsStoredPassword, CheckStoredPassword and ToStoredPassword all build on it. Allocation failures
 * are caught and become false.
 */
#include "storage/jexxpasswordhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <new>

#include "foundation/jexxbase64.h"
#include "foundation/jexxlocale.h"

namespace {

// Separates the four parts; "$" appears neither in decimal digits nor in standard Base64, so
// splitting on it is unambiguous.
constexpr char kSeparator = '$';

void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

// Every hashing failure reports the same message and returns false, so callers can write "return
// HashFailed(error)".
bool HashFailed(std::string *error) {
  SetError(error, GetLanguageText("CJexXSqlDb->The password can't be hashed."));
  return false;
}

// Allocates the encoded length first, then trims to the count that Base64Encode reports.
std::string EncodeBase64(std::string_view bytes) {
  std::string text(Base64EncodedLength(false, bytes.size()), '\0');
  text.resize(Base64Encode(false, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), text.data()));
  return text;
}

// The bytes of a canonical Base64 text: the one that encoding them gives back, so that each
// stored text has one spelling. False for anything else.
bool DecodeBase64(std::string_view text, std::string *bytes) {
  // Decodes into a buffer of the largest possible size and trims it to the decoded count. It then
  // re-encodes the bytes and compares: a cut padding or the test's "c2FsdB==" decodes to bytes
  // whose encoding is a different text, so both fail.
  bytes->assign(Base64DecodedLength(text.size()), '\0');
  bytes->resize(Base64Decode(text.data(), text.size(), reinterpret_cast<uint8_t *>(bytes->data())));
  return EncodeBase64(*bytes) == text;
}

// A work factor in decimal: digits only, no leading zero, 1 to the maximum.
bool ParseIterations(std::string_view text, int32_t *iterations) {
  // Nine digits at most keep value * 10 inside int32_t, since the largest is 999,999,999; an
  // eleven-digit text is refused here before any arithmetic.
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // With a maximum of 1,600,000 (16 × 100000), "1600001" passes the digit loop and fails here.
  if (value > kPasswordHashMaxIterations) return false;
  *iterations = value;
  return true;
}

// The parts of a stored text; false when it is not in the stored form.
struct StoredParts {
  int32_t iterations = 0;
  std::string salt;
  std::string hash;
};

// The text must start with the exact scheme, case included, followed directly by "$". After that
// exactly two more "$" must follow, so a trailing "$" or a missing hash part fails.
bool ParseStored(std::string_view text, StoredParts *parts) {
  const std::string_view scheme(kPasswordHashScheme);
  if (text.size() <= scheme.size() || text.substr(0, scheme.size()) != scheme || text[scheme.size()] != kSeparator)
    return false;
  text.remove_prefix(scheme.size() + 1);
  const size_t first = text.find(kSeparator);
  if (first == std::string_view::npos) return false;
  const size_t second = text.find(kSeparator, first + 1);
  if (second == std::string_view::npos || text.find(kSeparator, second + 1) != std::string_view::npos) return false;
  try {
    // Checks run in order: work factor, then salt (canonical, 1 to 64 bytes), then hash
    // (canonical, exactly 32 bytes); the first failure stops the rest. The decodes allocate, hence
    // the catch.
    return ParseIterations(text.substr(0, first), &parts->iterations) &&
           DecodeBase64(text.substr(first + 1, second - first - 1), &parts->salt) && !parts->salt.empty() &&
           parts->salt.size() <= kPasswordMaxSaltBytes && DecodeBase64(text.substr(second + 1), &parts->hash) &&
           parts->hash.size() == kPasswordHashBytes;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool Pbkdf2(const std::string &presented, std::string_view salt, int32_t iterations,
            unsigned char (&hash)[kPasswordHashBytes]) {
  // OpenSSL takes int lengths, so a password longer than INT_MAX is refused rather than cast; the
  // salts that reach here are at most 64 bytes.
  if (presented.size() > INT_MAX) return false;
  return PKCS5_PBKDF2_HMAC(presented.data(), static_cast<int>(presented.size()),
                           reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(kPasswordHashBytes), hash) == 1;
}

}  // namespace

bool MakeStoredPasswordWithSalt(const std::string &presented, std::string_view salt, int32_t iterations,
                                std::string *stored, std::string *error) {
  // Ranges are checked before any hashing, and a violation gives the same message as a hashing
  // failure.
  if (salt.empty() || salt.size() > kPasswordMaxSaltBytes || iterations < 1 ||
      iterations > kPasswordHashMaxIterations)
    return HashFailed(error);
  unsigned char hash[kPasswordHashBytes];
  if (!Pbkdf2(presented, salt, iterations, hash)) return HashFailed(error);
  // A failed allocation while building the text is reported as a hashing failure.
  try {
    *stored = std::string(kPasswordHashScheme) + kSeparator + std::to_string(iterations) + kSeparator +
              EncodeBase64(salt) + kSeparator +
              EncodeBase64(std::string_view(reinterpret_cast<const char *>(hash), sizeof(hash)));
  } catch (const std::bad_alloc &) {
    return HashFailed(error);
  }
  return true;
}

bool MakeStoredPassword(const std::string &presented, std::string *stored, std::string *error) {
  unsigned char salt[kPasswordSaltBytes];
  // RAND_bytes returns 1 only when it filled the buffer; otherwise no stored text is made.
  if (RAND_bytes(salt, static_cast<int>(sizeof(salt))) != 1) return HashFailed(error);
  return MakeStoredPasswordWithSalt(presented, std::string_view(reinterpret_cast<const char *>(salt), sizeof(salt)),
                                    kPasswordHashIterations, stored, error);
}

bool IsStoredPassword(std::string_view text) {
  StoredParts parts;
  // Parses fully and discards the parts, so the same rules apply here as in a check.
  return ParseStored(text, &parts);
}

bool CheckStoredPassword(std::string_view stored, const std::string &presented) {
  StoredParts parts;
  if (!ParseStored(stored, &parts)) return false;
  unsigned char hash[kPasswordHashBytes];
  if (!Pbkdf2(presented, parts.salt, parts.iterations, hash)) return false;
  // The presented password is hashed with the stored salt and work factor. ParseStored ensured the
  // stored hash has exactly 32 bytes, so comparing that many stays inside it.
  return CRYPTO_memcmp(hash, parts.hash.data(), kPasswordHashBytes) == 0;
}

bool ToStoredPassword(const std::string &value, std::string *stored, std::string *error) {
  // A value already in the stored form is kept as it is; any other value, the empty string
  // included, is hashed under a new salt.
  if (!IsStoredPassword(value)) return MakeStoredPassword(value, stored, error);
  try {
    *stored = value;
  } catch (const std::bad_alloc &) {
    return HashFailed(error);
  }
  return true;
}
