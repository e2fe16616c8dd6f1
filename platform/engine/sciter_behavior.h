// Element behaviours: native handlers bound by name to elements of a document,
// and the video destination a behaviour draws frames into.
#ifndef PLATFORM_ENGINE_SCITER_BEHAVIOR_H_
#define PLATFORM_ENGINE_SCITER_BEHAVIOR_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/sciter_om.h"

namespace sciter {

class window;

// An element of a window's document that carries a behaviour: the page marks it
// with the attribute behavior="name". Attributes are those it had when bound.
class element {
 public:
  element() = default;
  element(window* w, int64_t node, std::map<std::string, std::string> attributes)
      : window_(w), node_(node), attributes_(std::move(attributes)) {}

  window* get_window() const { return window_; }
  int64_t node() const { return node_; }
  // Empty when the element has no such attribute.
  std::string get_attribute(std::string_view name) const;

 private:
  window* window_ = nullptr;
  int64_t node_ = 0;
  std::map<std::string, std::string> attributes_;
};

// Behaviour event codes.
enum behavior_event : unsigned {
  VIDEO_BIND_RQ = 212,  // reason: the element's video destination
};

struct behavior_event_params {
  unsigned cmd = 0;
  element he;
  om::iasset* reason = nullptr;  // not counted: take a reference to keep it
};

// An element's handler, created by its factory on the main thread. The engine
// holds one reference from creation until detached() has returned.
class event_handler : public om::asset<event_handler> {
 public:
  virtual void attached(const element& he) {}
  virtual void detached(const element& he) {}
  // True when the event was handled.
  virtual bool on_event(const element& he, behavior_event_params& params) { return false; }
};

// A named behaviour. Factories register themselves (usually from a static
// object) before any document loads: elements bound before are not seen again.
class behavior_factory {
 public:
  explicit behavior_factory(std::string name);
  virtual ~behavior_factory();
  behavior_factory(const behavior_factory&) = delete;
  behavior_factory& operator=(const behavior_factory&) = delete;

  const std::string& name() const { return name_; }
  // A new handler for `he`, or null to leave the element alone.
  virtual event_handler* create(const element& he) = 0;

  // The registered factory of that name, or null.
  static behavior_factory* find(std::string_view name);
  static std::vector<std::string> names();

 private:
  std::string name_;
};

enum COLOR_SPACE : int {
  COLOR_SPACE_RGB32 = 8,  // 32 bits a pixel, bytes B, G, R, A
  COLOR_SPACE_RGBA = 9,   // 32 bits a pixel, bytes R, G, B, A (the page's own order)
};

// Where a behaviour streams frames. Any thread may call it; frames it cannot
// show at once are dropped in favour of newer ones (one frame in flight).
class video_destination : public om::asset<video_destination> {
 public:
  static constexpr const char* interface_name = "video_destination";

  // False once its element or window is gone.
  virtual bool is_alive() = 0;
  virtual bool start_streaming(int width,
                               int height,
                               int color_space,
                               om::iasset* source = nullptr) = 0;
  virtual bool stop_streaming() = 0;
  // `size` bytes of `stride`-byte rows, at least height * stride.
  virtual bool render_frame(const uint8_t* data, size_t size, int stride) = 0;
  // Frames of about width x height are to come: buffers may be made ready ahead of the
  // first. Any thread.
  virtual void prepare_buffers(int width, int height) {}

  bool asset_get_interface(const char* name, void** out) override;
};

}  // namespace sciter

#endif  // PLATFORM_ENGINE_SCITER_BEHAVIOR_H_
