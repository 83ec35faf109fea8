// Single DES in ECB mode: every 8-byte block is enciphered alone under the same key,
// without padding or chaining (callers pad). The key's parity bits are ignored.
#pragma once

#include <cstdint>

inline constexpr int kDesBlockBytes = 8;
inline constexpr int kDesKeyBytes = 8;
// Size of the caller's work area, which receives the key schedule (two words per round).
inline constexpr int kDesWorkWords = 32;

// Enciphers count blocks of data in place under the 8-byte key. work is scratch space of
// kDesWorkWords words owned by the caller. Returns 1 on success; 0, with nothing changed,
// when work, key or data is null or count <= 0. Keeps no state: any thread may call.
int DesEncryptBlocks(uint32_t *work, const uint8_t *key, uint8_t *data, int64_t count);

// The same, deciphering.
int DesDecryptBlocks(uint32_t *work, const uint8_t *key, uint8_t *data, int64_t count);
