// Pictures of the UI model. Nothing draws, so a bitmap keeps only its size, read from the
// header of a PNG, GIF, BMP or JPEG file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::ui {

// The width and height that the header of a PNG, GIF, BMP or JPEG picture states. False
// for other data, a header cut short, or a size of 0 or above 65535 in either direction.
bool ReadPictureSize(std::string_view bytes, int32_t *width, int32_t *height);

class Bitmap {
 public:
  int32_t GetWidth() const { return m_Width; }
  int32_t GetHeight() const { return m_Height; }
  bool IsEmpty() const { return m_Width == 0 || m_Height == 0; }
  // Reads the picture's size from its file. False with the reason in *error (may be null)
  // when the file cannot be read or holds no picture this model knows; the bitmap is then
  // unchanged.
  [[nodiscard]] bool LoadFromFile(const std::string &path, std::string *error);
  // Copies the other picture.
  void Assign(const Bitmap &other) { *this = other; }

 private:
  int32_t m_Width = 0;
  int32_t m_Height = 0;
};

}  // namespace platform::ui
