// One Xlib connection, serialised by its own lock. Every X11 layer opens its own, so no
// Display is ever shared between threads without a lock.
#ifndef PLATFORM_X11_X_CONNECTION_H_
#define PLATFORM_X11_X_CONNECTION_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

typedef struct _XDisplay Display;

namespace quorvale {

// Makes Xlib safe for several threads and installs error handlers that log instead of
// ending the process. Runs once; every XConnection calls it before it opens.
void InitXlibForThreads();

class XConnection {
 public:
  // Opens the display named by `name` (null: $DISPLAY). Null when no display is reachable.
  static std::unique_ptr<XConnection> Open(const char* name = nullptr);
  ~XConnection();

  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // Use only under lock().
  Display* display() const { return display_; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  // False once the server connection broke; every later request is pointless.
  bool alive() const { return alive_.load(); }

 private:
  explicit XConnection(Display* display);
  static void OnIOError(Display* display, void* self);

  Display* display_;
  std::mutex mutex_;
  std::atomic<bool> alive_{true};
};

}  // namespace quorvale

#endif  // PLATFORM_X11_X_CONNECTION_H_
