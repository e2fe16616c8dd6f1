// The quorvale program itself under a private Xvfb: every quit path (a window
// manager's close, SIGINT, SIGTERM) ends the loop, runs the shutdown and exits 0; the
// options it answers before anything else, and the desktop sessions it cannot serve.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb_session.h"
#include "tests/shell/scoped_temp_dir.h"

extern char** environ;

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This process's environment with `changes` made (an empty optional unsets).
using EnvChanges = std::map<std::string, std::optional<std::string>>;
std::vector<std::string> Environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('='))))
      env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env.push_back(name + "=" + *value);
  }
  return env;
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

  // Starts the program and waits (bounded) until its main window is shown with the title
  // its document gives it: the document has run by then.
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

  // Starts the program with those arguments and environment, its output in files.
  void Spawn(const std::vector<std::string>& args, const EnvChanges& changes) {
    std::vector<std::string> env = Environment(changes);
    const std::string out = output_.path().string() + "/out";
    const std::string err = output_.path().string() + "/err";
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv = {const_cast<char*>("quorvale")};
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : env)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
        _exit(126);
      execve(ProgramPath().c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  std::string Out() const { return ReadFile(output_.path().string() + "/out"); }
  std::string Err() const { return ReadFile(output_.path().string() + "/err"); }

  // Until the main window shows (bounded); 0 when it does not.
  Window WaitMainWindow() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Window w = FindMainWindow(display_, DefaultRootWindow(display_)))
        return w;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return 0;
      }
      std::this_thread::sleep_for(100ms);
    }
    return 0;
  }

  Display* display_ = nullptr;
  pid_t pid_ = -1;
  ScopedTempDir output_{"quorvale-program-output"};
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

// An older version's config.db, right in the user's data folder, is the one the program
// uses from then on, in its own folder; one already there is newer and is never replaced.
TEST_F(ProgramTest, AnOldConfigDatabaseMovesIntoTheProgramsFolderOnce) {
  const char* data_home = getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const std::filesystem::path old_db = std::filesystem::path(data_home) / "config.db";
  const std::filesystem::path new_db = std::filesystem::path(data_home) / "quorvale" / "config.db";
  const auto sql = [](const std::filesystem::path& db, const std::string& statement) {
    const std::string command = "sqlite3 '" + db.string() + "' \"" + statement + "\" 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof(buffer), p))
        out += buffer;
      pclose(p);
    }
    return out;
  };
  // What earlier starts made: gone, as on a machine that had only the older version.
  std::filesystem::remove(new_db);
  std::filesystem::remove(new_db.string() + "-journal");
  ASSERT_EQ(sql(old_db, "CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('old');"), "");
  ASSERT_NE(Start(), 0u);
  kill(pid_, SIGTERM);
  ASSERT_EQ(WaitExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(old_db));
  EXPECT_EQ(sql(new_db, "SELECT v FROM kept"), "old\n");
  // The program's own tables went into the same file.
  EXPECT_EQ(sql(new_db, "SELECT count(*) FROM sqlite_master WHERE name = 'config'"), "1\n");

  // Once moved, an old file that turns up again stays where it is.
  ASSERT_EQ(sql(old_db, "CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('older');"), "");
  ASSERT_NE(Start(), 0u);
  kill(pid_, SIGTERM);
  ASSERT_EQ(WaitExit(), 0);
  EXPECT_EQ(sql(new_db, "SELECT v FROM kept"), "old\n");
  EXPECT_EQ(sql(old_db, "SELECT v FROM kept"), "older\n");
}

// Before any window or folder: no display is needed and the home folder stays empty.
TEST_F(ProgramTest, OptionsAreAnsweredBeforeAnyWindowOrFolder) {
  struct Case {
    const char* option;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"--help", 0, "Usage: quorvale", ""},
      {"--version", 0, "quorvale ", ""},
      {"--bogus", 2, "", "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ScopedTempDir home("quorvale-options-home");
    Spawn({c.option}, {{"HOME", home.path().string()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(WaitExit(), c.status);
    EXPECT_EQ(Out().rfind(c.out, 0), 0u) << Out();
    EXPECT_NE(Err().find(c.err), std::string::npos) << Err();
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  }
}

// A Wayland session with no X server: said on standard error and in the log, and no
// window. (The socket named does not exist, so GTK opens no message window either.)
TEST_F(ProgramTest, AWaylandSessionWithoutXIsRefusedPlainly) {
  ScopedTempDir home("quorvale-wayland-home");
  Spawn({}, {{"HOME", home.path().string()},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", "quorvale-test-no-such-socket"}});
  const int status = WaitExit();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(Err().find("quorvale needs an X11 session"), std::string::npos) << Err();
  const std::string log = ReadFile(home.path().string() + "/.quorvale/data/log/quorvale_0");
  EXPECT_NE(log.find("quorvale needs an X11 session"), std::string::npos) << log;
}

// Under Xwayland GDK is held to X11 (GDK_BACKEND=wayland would fail here), and the start
// says what is served.
TEST_F(ProgramTest, XwaylandRunsOverX11AndSaysWhatItServes) {
  ScopedTempDir home("quorvale-xwayland-home");
  Spawn({}, {{"HOME", home.path().string()},
             {"DISPLAY", g_xvfb->display()},
             {"WAYLAND_DISPLAY", "quorvale-test-no-such-socket"},
             {"GDK_BACKEND", "wayland"}});
  ASSERT_NE(WaitMainWindow(), 0u) << Err();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  const char* notice = "only X11 windows are captured and only X11 programs receive input";
  EXPECT_NE(Err().find(notice), std::string::npos) << Err();
  const std::string log = ReadFile(home.path().string() + "/.quorvale/data/log/quorvale_0");
  EXPECT_NE(log.find(notice), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvale
