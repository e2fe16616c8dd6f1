// An engine window: a GtkWindow holding a WebKitWebView, with the script bridge
// to its document. Used on the main thread only.
#ifndef PLATFORM_ENGINE_SCITER_WINDOW_H_
#define PLATFORM_ENGINE_SCITER_WINDOW_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/sciter_behavior.h"
#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace sciter {

enum SCITER_CREATE_WINDOW_FLAGS : unsigned {
  SW_CHILD = 1,
  SW_TITLEBAR = 2,
  SW_RESIZEABLE = 4,
  SW_TOOL = 8,
  SW_CONTROLS = 16,
  SW_GLASSY = 32,
  SW_ALPHA = 64,
  SW_MAIN = 128,  // closing it ends the main loop
  SW_POPUP = 256,
};

struct RECT {
  int left = 0, top = 0, right = 0, bottom = 0;
};

namespace engine {
class WindowHost;
}

// The window is itself an asset: its passport (if the subclass gives one)
// is the object the document sees as Window.this.<passport name>, and the
// reference count keeps it; closing the native window does not delete it.
// Hold every window through a reference (om::hasset): its operations take one
// of their own while they serve the main loop, so a window that nobody holds
// would be deleted when they return.
class window : public om::asset<window> {
 public:
  // `frame` is used only when right > left; otherwise GTK picks place and size.
  // With `share_process_with` (a window whose document is open), the document runs in
  // that window's web process instead of a new one.
  explicit window(unsigned flags, RECT frame = {}, const window* share_process_with = nullptr);
  ~window() override;
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // A "this://..." address, another URI, or a file path (made absolute and
  // percent-encoded from its raw bytes). False when nothing can be loaded.
  bool load_file(std::string_view address);
  // Serves the main loop until the document asked for last has loaded, its
  // load-time scripts have run and every call to native code they started
  // has been answered. False on a failed load, a closed window or timeout.
  bool wait_document_ready(std::chrono::milliseconds timeout);
  // What the document reads as Window.this.parameters (a map); before the first
  // load_file, since the window's bridge is made once, with its first document.
  void set_parameters(value parameters);
  // Shows the window and brings it to the front.
  void expand();
  // Places the window at `frame` as the constructor would have (GTK's choice when
  // right <= left); for a window not shown yet, its first showing uses it.
  void set_frame(RECT frame);
  // For a window not shown yet: its document gets the size the window will show at and
  // lays out for it, ahead of the showing. Nothing once shown.
  void lay_out_hidden();
  // Shown on the screen (expand, or a document's state) and not closed.
  bool is_shown() const;
  // Asks the window to close, as its close button would: the document's
  // "closerequest" handlers may keep it. Returns once decided (a document that
  // does not answer within seconds is closed). Nothing when gone.
  void request_close();

  // Calls the global script function `name` and waits, serving the main loop,
  // until it has returned and a Promise it returned has settled. On failure the
  // result is an error string: the script's error text, or one of ours when the
  // function does not exist, there is no document, the window is gone or no
  // answer came within the call timeout (a hung page or a Promise that never
  // settles must not hold the caller for ever).
  bool call_function(std::string_view name, const value* argv, size_t argc, value* result);
  // How long call_function waits for the script (10 s unless set).
  void set_call_timeout(std::chrono::milliseconds timeout);

  // A window that a document opens shows at its page's first paint, or after this long
  // when the page has not loaded by then. Main thread.
  static constexpr std::chrono::milliseconds kOpenedWindowShowLimit{1500};
  static void set_opened_window_show_limit(std::chrono::milliseconds limit);

  // Every window whose native window is open, in the order they were made
  // (windows that documents opened included).
  static std::vector<om::hasset<window>> open_windows();

  // The state the document sees as Window.this.state: 1 shown, 2 minimised,
  // 3 maximised, 4 hidden, 5 full screen; setting it moves the window.
  int state() const;
  void set_state(int state);
  // The index of the monitor holding the window, as the display list counts
  // them; -1 without monitors.
  int screen_index() const;

  // The native window, null once it is closed.
  GtkWindow* get_hwnd() const;
  WebKitWebView* get_web_view() const;
  unsigned flags() const { return flags_; }
  // The document's address as last asked for.
  const std::string& document_address() const { return address_; }

 protected:
  // The close button (or the window manager) asks; false keeps the window.
  virtual bool on_close_request() { return true; }
  // The native window is gone (the object lives on while referenced).
  virtual void on_destroyed() {}

 private:
  friend class engine::WindowHost;
  std::unique_ptr<engine::WindowHost> host_;
  unsigned flags_;
  std::string address_;
};

}  // namespace sciter

#endif  // PLATFORM_ENGINE_SCITER_WINDOW_H_
