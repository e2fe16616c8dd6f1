// Hiding and showing the pointer's cursor on the local screen.
#ifndef PLATFORM_X11_CURSOR_VISIBILITY_H_
#define PLATFORM_X11_CURSOR_VISIBILITY_H_

#include <memory>

namespace quorvale {

class CursorVisibility {
 public:
  // X11: XFixes on a connection of its own, locked; callable from any thread. Null
  // without display or XFixes.
  static std::unique_ptr<CursorVisibility> Create();
  virtual ~CursorVisibility() = default;

  // Showing a cursor that this object never hid does nothing (X would refuse it).
  virtual void Show(bool show) = 0;
  virtual bool hidden() const = 0;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_CURSOR_VISIBILITY_H_
