// Notice that pixels of the local screen changed, so that a capture loop can wake for a
// change instead of finding it at its next turn.
#ifndef PLATFORM_X11_SCREEN_DAMAGE_H_
#define PLATFORM_X11_SCREEN_DAMAGE_H_

#include <functional>
#include <memory>

namespace quorvale {

class ScreenDamage {
 public:
  // X11: XDamage on the root window, on a connection and a thread ("screen_damage") of
  // its own. `on_damage` runs on that thread, once for each batch of changes that arrived
  // together. Null without display or XDamage.
  static std::unique_ptr<ScreenDamage> Create(std::function<void()> on_damage);
  // Ends the thread; no call of `on_damage` follows the return.
  virtual ~ScreenDamage() = default;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_SCREEN_DAMAGE_H_
