// The quorvale program itself under a private Xvfb: every quit path (a window
// manager's close, SIGINT, SIGTERM) ends the loop, runs the shutdown and exits 0.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/platform/xvfb_session.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;

testing::XvfbSession* g_xvfb = nullptr;

class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_xvfb = new testing::XvfbSession(); }
  void TearDown() override { delete g_xvfb; }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment());

std::string ProgramPath() {
  const char* root = getenv("QUORVALE_BINARY_DIR");
  return std::string(root ? root : ".") + "/shell/quorvale";
}

// The top-level window titled "quorvale", or 0.
Window FindMainWindow(Display* d, Window w) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = std::string(name) == "quorvale";
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
      return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i)
      found = FindMainWindow(d, children[i]);
    if (children)
      XFree(children);
  }
  return found;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(g_xvfb->display().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    XCloseDisplay(display_);
  }

  // Starts the program and waits (bounded) until its main window is shown
  // and its document has had time to run.
  Window Start() {
    pid_ = fork();
    if (pid_ == 0) {
      execl(ProgramPath().c_str(), "quorvale", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    Window w = 0;
    while (!w && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      w = FindMainWindow(display_, DefaultRootWindow(display_));
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "the program ended during start-up, status=" << status;
        return 0;
      }
    }
    EXPECT_NE(w, 0u) << "no main window";
    std::this_thread::sleep_for(500ms);
    return w;
  }

  // The exit status, or -1 when the program did not end in time.
  int WaitExit() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  Display* display_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(ProgramTest, WindowManagerCloseEndsTheProgram) {
  Window w = Start();
  ASSERT_NE(w, 0u);
  // What a window manager sends for its close button.
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, w, False, NoEventMask, &e);
  XFlush(display_);
  EXPECT_EQ(WaitExit(), 0);
}

TEST_F(ProgramTest, SignalsEndTheProgram) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ASSERT_NE(Start(), 0u);
    kill(pid_, sig);
    EXPECT_EQ(WaitExit(), 0);
  }
}

TEST_F(ProgramTest, DataFoldersAndAQuietLogFile) {
  ASSERT_NE(Start(), 0u);
  kill(pid_, SIGTERM);
  ASSERT_EQ(WaitExit(), 0);
  const std::string data = g_xvfb->home() + "/.quorvale/data";
  for (const char* folder : {"log", "config", "file"}) {
    struct stat st;
    EXPECT_EQ(stat((data + "/" + folder).c_str(), &st), 0) << folder;
  }
  std::ifstream log(data + "/log/quorvale_0");
  std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find("app running"), std::string::npos) << content;
}

}  // namespace
}  // namespace quorvale
