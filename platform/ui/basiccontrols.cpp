/*
 * Measures text width from its UTF-16 length: "abc" at size 12 gives 3 * 12 / 2 = 18.
 */
#include "platform/ui/basiccontrols.h"

#include "platform/utf16.h"

namespace platform::ui {

float MeasureTextWidth(std::string_view text, float fontSize) {
  return static_cast<float>(GetUtf16Length(text)) * fontSize / 2;
}

}  // namespace platform::ui
