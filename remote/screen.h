// A screen as a rectangle with a margin band along its edges, reporting when a pointer
// position enters one of the bands. Built and carried; the system sets no geometry yet.
#ifndef REMOTE_SCREEN_H_
#define REMOTE_SCREEN_H_

#include <cstdint>

namespace quorvale {

enum ScreenEdge : int32_t {
  SCREEN_EDGE_NONE = 0,
  SCREEN_EDGE_LEFT = 1,
  SCREEN_EDGE_RIGHT = 2,
  SCREEN_EDGE_TOP = 3,
  SCREEN_EDGE_BOTTOM = 4,
};

class IScreenCallback {
 public:
  virtual void OnScreenEdge(ScreenEdge edge, int32_t x, int32_t y) = 0;

 protected:
  virtual ~IScreenCallback() = default;
};

class Screen {
 public:
  virtual ~Screen() = default;

  void SetCallback(IScreenCallback* callback) { callback_ = callback; }
  // Stores the two further values, the size and the margin; x and y stay as they are.
  void SetGeometry(int32_t a, int32_t b, int32_t width, int32_t height, int32_t margin);

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t a() const { return a_; }
  int32_t b() const { return b_; }
  int32_t half_width() const { return half_width_; }
  int32_t half_height() const { return half_height_; }
  int32_t margin() const { return margin_; }
  ScreenEdge current_edge() const { return current_edge_; }

 protected:
  Screen() = default;

  IScreenCallback* callback_ = nullptr;  // not owned
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t a_ = 0;
  int32_t b_ = 0;
  int32_t half_width_ = 0;
  int32_t half_height_ = 0;
  int32_t margin_ = 0;
  ScreenEdge current_edge_ = SCREEN_EDGE_NONE;
};

class SecondaryScreen;

class MainScreen : public Screen {
 public:
  MainScreen() = default;

  void SetLinkedPeer(SecondaryScreen* peer) { linked_peer_ = peer; }
  SecondaryScreen* linked_peer() const { return linked_peer_; }

  // Reports a newly entered edge band, then hands the position to the linked peer.
  void CheckEdge(int32_t px, int32_t py);

 private:
  SecondaryScreen* linked_peer_ = nullptr;  // not owned
};

// The screen of a remote peer, to which the main screen hands the positions it tested.
// The peer object is not one and nothing links one: the edge feature is inert.
class SecondaryScreen : public MainScreen {
 public:
  // The peer's own edge test for positions handed over by the main screen.
  virtual void CheckScreenEdges(int32_t x, int32_t y) {}
};

}  // namespace quorvale

#endif  // REMOTE_SCREEN_H_
