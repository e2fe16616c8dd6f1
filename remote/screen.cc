/*
 * Tests a pointer position against the margin bands of the main screen, reports a band other than
 * the last reported one, and passes every position to the linked peer.
 */
#include "remote/screen.h"

namespace quorvale {

void Screen::SetGeometry(int32_t a, int32_t b, int32_t width, int32_t height, int32_t margin) {
  a_ = a;
  b_ = b;
  width_ = width;
  height_ = height;
  margin_ = margin;
  half_width_ = width / 2;
  half_height_ = height / 2;
}

void MainScreen::CheckEdge(int32_t px, int32_t py) {
  // 64-bit sums: a margin near the int limits must not wrap into another band.
  const int64_t x = x_, y = y_, w = width_, h = height_, m = margin_;
  ScreenEdge edge = SCREEN_EDGE_NONE;
  if (px < x + m)
    edge = SCREEN_EDGE_LEFT;
  else if (px >= x + w - m)
    edge = SCREEN_EDGE_RIGHT;
  else if (py < y + m)
    edge = SCREEN_EDGE_TOP;
  else if (py >= y + h - m)
    edge = SCREEN_EDGE_BOTTOM;
  // Leaving all bands keeps current_edge_, so going back into the same band is not reported again.
  if (edge != SCREEN_EDGE_NONE && edge != current_edge_) {
    current_edge_ = edge;
    if (callback_)
      callback_->OnScreenEdge(edge, px, py);
  }
  if (linked_peer_)
    linked_peer_->CheckScreenEdges(px, py);
}

}  // namespace quorvale
