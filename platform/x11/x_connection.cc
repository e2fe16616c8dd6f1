#include "platform/x11/x_connection.h"

#include <X11/Xlib.h>

#include <mutex>

#include "rtc_base/logging.h"

namespace quorvale {
namespace {

// Xlib's default handler ends the process on any protocol error (for example a
// XFixesShowCursor without an earlier hide). A failed request is logged and dropped.
int OnXError(Display* display, XErrorEvent* event) {
  char text[256] = {0};
  XGetErrorText(display, event->error_code, text, sizeof(text) - 1);
  RTC_LOG(LS_WARNING) << "OnXError"
                      << ", code=" << static_cast<int>(event->error_code)
                      << ", request=" << static_cast<int>(event->request_code) << "."
                      << static_cast<int>(event->minor_code) << ", text=" << text;
  return 0;
}

int OnXIOError(Display*) {
  RTC_LOG(LS_ERROR) << "OnXIOError"
                    << ", the X server connection is lost";
  return 0;
}

}  // namespace

void InitXlibForThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnXIOError);
  });
}

std::unique_ptr<XConnection> XConnection::Open(const char* name) {
  InitXlibForThreads();
  Display* display = XOpenDisplay(name);
  if (!display) {
    RTC_LOG(LS_WARNING) << "XConnection::Open"
                        << ", cannot open display " << (name ? name : "$DISPLAY");
    return nullptr;
  }
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display) {
  // Without an exit handler of our own, Xlib exits when the server goes away.
  XSetIOErrorExitHandler(display_, &XConnection::OnIOError, this);
}

XConnection::~XConnection() {
  XCloseDisplay(display_);
}

void XConnection::OnIOError(Display*, void* self) {
  static_cast<XConnection*>(self)->alive_.store(false);
}

}  // namespace quorvale
