#include "foundation/jexxdes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/hex.h"

namespace {

struct DesVector {
  const char *key;
  const char *plain;
  const char *cipher;
};

// Published single-block vectors: the classic worked examples, all-zero and all-one keys,
// and samples of the variable-plaintext and variable-key known-answer tests.
const DesVector kVectors[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
    {"3000000000000000", "1000000000000001", "958e6e627a05557b"},
    {"0123456789abcdef", "1111111111111111", "17668dfc7292532d"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
};

TEST(Des, PublishedVectorsBothWays) {
  uint32_t work[kDesWorkWords];
  for (const auto &v : kVectors) {
    const auto key = testhex::Bytes(v.key);
    auto block = testhex::Bytes(v.plain);
    ASSERT_EQ(DesEncryptBlocks(work, key.data(), block.data(), 1), 1);
    EXPECT_EQ(testhex::Hex(block), v.cipher) << v.key << " " << v.plain;
    ASSERT_EQ(DesDecryptBlocks(work, key.data(), block.data(), 1), 1);
    EXPECT_EQ(testhex::Hex(block), v.plain) << v.key << " " << v.cipher;
  }
}

// Each step uses the previous result as key and data, alternating enciphering and
// deciphering; sixteen steps reach a published value and touch many keys and S-box entries.
TEST(Des, IteratedMaintenanceTest) {
  uint32_t work[kDesWorkWords];
  auto x = testhex::Bytes("9474b8e8c73bca7d");
  for (int i = 0; i < 16; ++i) {
    const std::vector<uint8_t> key = x;
    if (i % 2 == 0)
      DesEncryptBlocks(work, key.data(), x.data(), 1);
    else
      DesDecryptBlocks(work, key.data(), x.data(), 1);
  }
  EXPECT_EQ(testhex::Hex(x), "1b1a2ddb4c642438");
}

// The bulk path works on pairs of blocks; every block must come out as if enciphered alone,
// whatever the count's parity, and parity bits of the key must not matter.
TEST(Des, ManyBlocksEqualSingleBlocksAndParityIsIgnored) {
  std::mt19937 rng(7);
  uint32_t work[kDesWorkWords];
  for (int64_t count : {1, 2, 3, 8, 33}) {
    std::vector<uint8_t> key(8), data(static_cast<size_t>(count) * 8);
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> bulk = data;
    ASSERT_EQ(DesEncryptBlocks(work, key.data(), bulk.data(), count), 1);
    std::vector<uint8_t> flipped = key;
    for (auto &b : flipped) b ^= 1;
    for (int64_t i = 0; i < count; ++i) {
      std::vector<uint8_t> one(data.begin() + i * 8, data.begin() + i * 8 + 8);
      DesEncryptBlocks(work, flipped.data(), one.data(), 1);
      EXPECT_TRUE(std::equal(one.begin(), one.end(), bulk.begin() + i * 8)) << count << " " << i;
    }
    ASSERT_EQ(DesDecryptBlocks(work, key.data(), bulk.data(), count), 1);
    EXPECT_EQ(bulk, data) << count;
  }
}

TEST(Des, InvalidArgumentsChangeNothing) {
  uint32_t work[kDesWorkWords];
  const auto key = testhex::Bytes("0123456789abcdef");
  auto data = testhex::Bytes("4e6f772069732074");
  const auto before = data;
  EXPECT_EQ(DesEncryptBlocks(work, key.data(), data.data(), 0), 0);
  EXPECT_EQ(DesEncryptBlocks(work, key.data(), data.data(), -1), 0);
  EXPECT_EQ(DesDecryptBlocks(work, key.data(), data.data(), 0), 0);
  EXPECT_EQ(DesEncryptBlocks(work, key.data(), nullptr, 1), 0);
  EXPECT_EQ(DesEncryptBlocks(nullptr, key.data(), data.data(), 1), 0);
  EXPECT_EQ(DesEncryptBlocks(work, nullptr, data.data(), 1), 0);
  EXPECT_EQ(data, before);
}

}  // namespace
