/*
 * Reads only a picture's width and height. LoadFromFile reads up to the first MiB of a file and
 * hands it to ReadPictureSize, which picks the format by its leading signature and decodes the
 * size fields with fixed-width readers. Every size goes through Accept, which holds each side to
 * 1..65535, and the bitmap changes only after that succeeds.
 */
#include "platform/ui/bitmap.h"

#include <fstream>

#include "platform/errortext.h"

namespace platform::ui {

namespace {

// Enough for every header this model reads except a JPEG's, whose size marker may follow
// long metadata segments.
constexpr size_t kMaxPictureHeaderBytes = 1 << 20;
constexpr int32_t kMaxPictureSide = 65535;

// Reads b[at] and b[at + 1]; each caller checks the buffer size before calling.
uint32_t BigEndian16(std::string_view b, size_t at) {
  return (static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]);
}

uint32_t BigEndian32(std::string_view b, size_t at) { return (BigEndian16(b, at) << 16) | BigEndian16(b, at + 2); }

uint32_t LittleEndian16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t LittleEndian32(std::string_view b, size_t at) {
  return LittleEndian16(b, at) | (LittleEndian16(b, at + 2) << 16);
}

// Takes 64-bit values so that a BMP height of INT32_MIN, once negated, is rejected as too large
// rather than wrapping.
bool Accept(int64_t w, int64_t h, int32_t *width, int32_t *height) {
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// The size from the first start-of-frame marker (SOF0 to SOF15 without DHT, JPG and DAC).
bool ReadJpegSize(std::string_view b, int32_t *width, int32_t *height) {
  // Starts after the two-byte start-of-image marker.
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<uint8_t>(b[at]) != 0xFF) return false;
    const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
    // 0xFF 0xFF is padding: step one byte so that the second 0xFF is read as the next marker's
    // prefix.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    const uint32_t length = BigEndian16(b, at + 2);
    if (length < 2) return false;
    // A frame header holds length, precision, then height at at+5 and width at at+7; e.g. FF C0 00
    // 11 08 01 02 03 04 gives height 258 and width 772.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 7 || at + 9 > b.size()) return false;
      return Accept(BigEndian16(b, at + 7), BigEndian16(b, at + 5), width, height);
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // image data before any frame header
    // The length counts its own two bytes, so 2 + length skips marker and segment; a length past
    // the end ends the loop with false.
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool ReadPictureSize(std::string_view b, int32_t *width, int32_t *height) {
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && b.substr(12, 4) == "IHDR")
    return Accept(BigEndian32(b, 16), BigEndian32(b, 20), width, height);
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return Accept(LittleEndian16(b, 6), LittleEndian16(b, 8), width, height);
  if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    // A negative height marks a picture stored top-down.
    const int32_t h = static_cast<int32_t>(LittleEndian32(b, 22));
    // The width is cast to signed, so a width with its top bit set is rejected as not positive.
    return Accept(static_cast<int32_t>(LittleEndian32(b, 18)), h < 0 ? -static_cast<int64_t>(h) : h, width,
                  height);
  }
  if (b.size() >= 4 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8)
    return ReadJpegSize(b, width, height);
  return false;
}

bool Bitmap::LoadFromFile(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, "Cannot open \"" + path + "\".");
    return false;
  }
  std::string bytes(kMaxPictureHeaderBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // gcount is the count actually read, so a file shorter than the limit leaves a shorter buffer.
  bytes.resize(static_cast<size_t>(in.gcount()));
  int32_t width = 0;
  int32_t height = 0;
  if (!ReadPictureSize(bytes, &width, &height)) {
    SetError(error, "\"" + path + "\" holds no picture.");
    return false;
  }
  m_Width = width;
  m_Height = height;
  return true;
}

}  // namespace platform::ui
