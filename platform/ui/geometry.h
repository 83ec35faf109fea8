// Points, sizes and rectangles of the UI model, in floating point as the platform's are.
#pragma once

namespace platform::ui {

struct PointF {
  float x = 0;
  float y = 0;
  bool operator==(const PointF &) const = default;
};

// Left, top, right and bottom edges.
struct RectF {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  bool Contains(PointF p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const RectF &) const = default;
};

}  // namespace platform::ui
