// The simple controls of the UI model: layouts, labels, rectangles, images, buttons and
// check boxes, and the text measure they share. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/bitmap.h"
#include "platform/ui/control.h"

namespace platform::ui {

// Font size of controls that set none.
inline constexpr float kDefaultFontSize = 12;

// The width of a text in this model's one fixed-pitch font: half the font size per UTF-16
// code unit.
float MeasureTextWidth(std::string_view text, float fontSize);

// Font settings that a control takes from its style rather than from its own settings.
using StyledSettings = uint32_t;
inline constexpr StyledSettings kStyledFamily = 1;
inline constexpr StyledSettings kStyledSize = 2;
inline constexpr StyledSettings kStyledStyle = 4;
inline constexpr StyledSettings kStyledFontColor = 8;
inline constexpr StyledSettings kStyledOther = 16;
inline constexpr StyledSettings kStyledAll = 31;

struct TextSettings {
  std::string family;
  float size = kDefaultFontSize;
  uint32_t color = 0xFF000000;  // ARGB
  StyledSettings styled = kStyledAll;
};

// A control that only holds and lays out others.
class Layout : public Control {
 public:
  explicit Layout(Component *owner) : Control(owner) { SetHitTest(false); }
};

// A control whose content scrolls; only the scroll position (the content's point shown at
// the top-left corner) is kept.
class ScrollBox : public Control {
 public:
  explicit ScrollBox(Component *owner) : Control(owner) {}

  PointF GetViewportPosition() const { return m_ViewportPosition; }
  void SetViewportPosition(PointF position) { m_ViewportPosition = position; }

 private:
  PointF m_ViewportPosition;
};

class Label : public Control {
 public:
  explicit Label(Component *owner) : Control(owner) { SetHitTest(false); }

  const std::string &GetText() const { return m_Text; }
  void SetText(const std::string &text) { m_Text = text; }
  bool GetWordWrap() const { return m_WordWrap; }
  void SetWordWrap(bool wordWrap) { m_WordWrap = wordWrap; }
  bool GetAutoSize() const { return m_AutoSize; }
  void SetAutoSize(bool autoSize) { m_AutoSize = autoSize; }
  TextSettings &GetTextSettings() { return m_TextSettings; }

 private:
  std::string m_Text;
  bool m_WordWrap = true;
  bool m_AutoSize = false;
  TextSettings m_TextSettings;
};

enum class BrushKind { kNone, kSolid };

class Rectangle : public Control {
 public:
  explicit Rectangle(Component *owner) : Control(owner) {}

  BrushKind GetFillKind() const { return m_FillKind; }
  void SetFillKind(BrushKind kind) { m_FillKind = kind; }
  uint32_t GetFillColor() const { return m_FillColor; }
  void SetFillColor(uint32_t argb) { m_FillColor = argb; }
  BrushKind GetStrokeKind() const { return m_StrokeKind; }
  void SetStrokeKind(BrushKind kind) { m_StrokeKind = kind; }
  float GetXRadius() const { return m_XRadius; }
  float GetYRadius() const { return m_YRadius; }
  void SetRadius(float x, float y) {
    m_XRadius = x;
    m_YRadius = y;
  }

 private:
  BrushKind m_FillKind = BrushKind::kSolid;
  uint32_t m_FillColor = 0xFFE0E0E0;
  BrushKind m_StrokeKind = BrushKind::kSolid;
  float m_XRadius = 0;
  float m_YRadius = 0;
};

// How an image places its picture.
enum class WrapMode { kOriginal, kFit, kStretch, kTile, kCenter, kPlace };

class Image : public Control {
 public:
  explicit Image(Component *owner) : Control(owner) {}

  Bitmap &GetBitmap() { return m_Bitmap; }
  WrapMode GetWrapMode() const { return m_WrapMode; }
  void SetWrapMode(WrapMode mode) { m_WrapMode = mode; }

 private:
  Bitmap m_Bitmap;
  WrapMode m_WrapMode = WrapMode::kFit;
};

// A push button; it can take the focus unless told otherwise.
class Button : public Control {
 public:
  explicit Button(Component *owner) : Control(owner) { SetCanFocus(true); }

  const std::string &GetText() const { return m_Text; }
  void SetText(const std::string &text) { m_Text = text; }

 private:
  std::string m_Text;
};

// A button with rounded corners: the same behaviour as Button.
class CornerButton : public Button {
 public:
  explicit CornerButton(Component *owner) : Button(owner) {}
};

class CheckBox : public Control {
 public:
  explicit CheckBox(Component *owner) : Control(owner) { SetCanFocus(true); }

  bool IsChecked() const { return m_Checked; }
  void SetChecked(bool checked) { m_Checked = checked; }
  const std::string &GetText() const { return m_Text; }
  void SetText(const std::string &text) { m_Text = text; }

 private:
  bool m_Checked = false;
  std::string m_Text;
};

}  // namespace platform::ui
