// Stored passwords of the user database. A password as a caller presents it (the callers
// present a digest, MakePasswordDigest of jexxknl.h) is never stored: its salted slow hash is,
// in one self-describing text that names the scheme, its work factor and its salt:
//
//   pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>
//
// The hash is PBKDF2 with HMAC-SHA-256 (OpenSSL) over the presented text's bytes, 32 bytes
// long; a new stored text gets kPasswordSaltBytes random bytes of salt and
// kPasswordHashIterations iterations. Base64 is the standard alphabet with "=" padding, no
// line breaks. The functions keep no state; any thread may call them. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char *kPasswordHashScheme = "pbkdf2-sha256";
// The work factor of new stored texts: one check takes about 25 ms on the development machine
// when it is quiet and stays under the 50 ms that a login may spend on it when the machine is
// busy (bench/storage_bench.sh measures it).
inline constexpr int32_t kPasswordHashIterations = 100000;
// The largest work factor that a stored text may name: a text planted with a larger one
// would make every check of it take seconds.
inline constexpr int32_t kPasswordHashMaxIterations = 16 * kPasswordHashIterations;
inline constexpr size_t kPasswordSaltBytes = 16;
// Salts that a stored text may carry: 1 to this many bytes.
inline constexpr size_t kPasswordMaxSaltBytes = 64;
inline constexpr size_t kPasswordHashBytes = 32;

// The stored text of a presented password under a new random salt. False with
// "CJexXSqlDb->The password can't be hashed." when no random salt or hash can be had.
[[nodiscard]] bool MakeStoredPassword(const std::string &presented, std::string *stored, std::string *error);

// The stored text under the given salt (1 to kPasswordMaxSaltBytes bytes) and work factor (1
// to kPasswordHashMaxIterations). False, as above, for values outside those ranges.
[[nodiscard]] bool MakeStoredPasswordWithSalt(const std::string &presented, std::string_view salt, int32_t iterations,
                                              std::string *stored, std::string *error);

// True for a text in the stored form: the scheme, a work factor in 1 to
// kPasswordHashMaxIterations written in decimal without sign or leading zero, a salt of 1 to
// kPasswordMaxSaltBytes bytes and a hash of kPasswordHashBytes bytes, both in canonical Base64.
bool IsStoredPassword(std::string_view text);

// True when the presented password is the one the stored text was made from; the hashes
// are compared in constant time. False for a text that is not in the stored form.
bool CheckStoredPassword(std::string_view stored, const std::string &presented);

// What a write stores for a value: a value already in the stored form as it is (so that a
// record read and written back keeps its passwords), any other the stored text made from it.
// False as MakeStoredPassword.
[[nodiscard]] bool ToStoredPassword(const std::string &value, std::string *stored, std::string *error);
