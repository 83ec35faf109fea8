/*
 * Builds a rectangle with a child picture that fills it, and copies each click, mouse and cursor
 * setting onto both controls so either one reaches the same code. Enter and leave events from both
 * controls pass through DoMouseEnter and DoMouseLeave into optional callbacks, which may change at
 * any time.
 */
#include "forms/jexximage.h"

namespace ui = platform::ui;

CJexXImage::CJexXImage(ui::Component *owner) : ui::Rectangle(owner), m_Picture(new ui::Image(this)) {
  SetParent(owner);
  m_Picture->SetParent(this);
  m_Picture->SetAlign(ui::Align::kClient);
  m_Picture->SetWrapMode(ui::WrapMode::kPlace);
  // Hooking both controls sends enter and leave from either one into the same callbacks; the
  // sender argument tells which control it was.
  for (ui::Control *control : {static_cast<ui::Control *>(this), static_cast<ui::Control *>(m_Picture)}) {
    control->SetOnMouseEnter([this](ui::Component *sender) { DoMouseEnter(sender); });
    control->SetOnMouseLeave([this](ui::Component *sender) { DoMouseLeave(sender); });
  }
  SetFillKind(ui::BrushKind::kNone);
  SetStrokeKind(ui::BrushKind::kNone);
  SetCornerRadius(0);
}

void CJexXImage::DoMouseEnter(ui::Component *sender) {
  if (m_MouseEnterCallback) m_MouseEnterCallback(sender);
}

void CJexXImage::DoMouseLeave(ui::Component *sender) {
  if (m_MouseLeaveCallback) m_MouseLeaveCallback(sender);
}

void CJexXImage::SetOnClick(ui::NotifyEvent handler) {
  // The handler is copied to the rectangle first, then moved into the picture; the other order
  // would leave the rectangle a moved-from handler.
  ui::Rectangle::SetOnClick(handler);
  m_Picture->SetOnClick(std::move(handler));
}

void CJexXImage::SetOnDblClick(ui::NotifyEvent handler) {
  ui::Rectangle::SetOnDblClick(handler);
  m_Picture->SetOnDblClick(std::move(handler));
}

void CJexXImage::SetOnMouseDown(ui::MouseEvent handler) {
  ui::Rectangle::SetOnMouseDown(handler);
  m_Picture->SetOnMouseDown(std::move(handler));
}

void CJexXImage::SetOnMouseUp(ui::MouseEvent handler) {
  ui::Rectangle::SetOnMouseUp(handler);
  m_Picture->SetOnMouseUp(std::move(handler));
}

void CJexXImage::SetMouseEnterCallback(ui::NotifyEvent callback) { m_MouseEnterCallback = std::move(callback); }

void CJexXImage::SetMouseLeaveCallback(ui::NotifyEvent callback) { m_MouseLeaveCallback = std::move(callback); }

void CJexXImage::SetCursor(int32_t cursor) {
  ui::Rectangle::SetCursor(cursor);
  m_Picture->SetCursor(cursor);
}
