/*
 * Runs a private Xvfb for a test binary with HOME and the XDG folders pointed at a fresh temporary
 * folder, and offers screen checks through GDK. The constructor sets the environment, forks Xvfb
 * and waits for the display number the server writes to a pipe; any failure aborts the process
 * through Fail. The destructor undoes this in order: bus processes carrying this session's HOME,
 * then the server, then the folder. WriteScreenshot and ScreenAreaPainted read the root window of
 * whatever display GDK has opened.
 */
#include "tests/platform/xvfb_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace quorvale::testing {

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "XvfbSession: %s: %s\n", what, strerror(errno));
  abort();
}

void MakeDir(const std::string& path) {
  // An existing folder is accepted; any other mkdir error aborts.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    Fail(path.c_str());
}

// The buses that the session's programs had started for them (a session bus launched for
// the display, the accessibility bus launcher, its bus and registry): they may outlive the
// display. Known by this session's private HOME in their environment.
std::vector<pid_t> SessionBusProcesses(const std::string& home) {
  // Matched against /proc/<pid>/comm, where the kernel cuts names to 15 characters, hence the
  // shortened launcher and registry names.
  static const char* const kNames[] = {"dbus-daemon", "dbus-launch", "at-spi-bus-laun",
                                       "at-spi2-registr"};
  const std::string home_entry = "HOME=" + home;
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc)
    return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // Only all-digit entries are processes; the test process itself is skipped.
    if (pid <= 0 || *end || pid == getpid())
      continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    std::string name;
    std::getline(std::ifstream(dir + "/comm"), name);
    bool known = false;
    for (const char* k : kNames)
      known = known || name == k;
    if (!known)
      continue;
    std::ifstream environ_file(dir + "/environ", std::ios::binary);
    const std::string environ_text((std::istreambuf_iterator<char>(environ_file)),
                                   std::istreambuf_iterator<char>());
    size_t at = 0;
    // environ holds NUL-separated NAME=value entries. Comparing the whole entry means a HOME that
    // merely begins with this path does not match, and a file that cannot be read comes back
    // empty, so its process is passed over.
    while (at < environ_text.size()) {
      size_t next = environ_text.find('\0', at);
      if (next == std::string::npos)
        next = environ_text.size();
      if (environ_text.compare(at, next - at, home_entry) == 0) {
        pids.push_back(static_cast<pid_t>(pid));
        break;
      }
      at = next + 1;
    }
  }
  closedir(proc);
  return pids;
}

// Ends them, each by its PID: asked first, then killed after a bounded wait.
void EndSessionBuses(const std::string& home) {
  std::vector<pid_t> pids = SessionBusProcesses(home);
  for (pid_t pid : pids)
    kill(pid, SIGTERM);
  // Rescans every 20 ms for up to 50 rounds (about 1 s); whatever still carries this HOME after
  // that gets SIGKILL.
  for (int i = 0; i < 50 && !pids.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pids = SessionBusProcesses(home);
  }
  for (pid_t pid : pids)
    kill(pid, SIGKILL);
}

}  // namespace

XvfbSession::XvfbSession() {
  // mkdtemp replaces the X's in place, so tmpl then holds the name of the folder it created.
  char tmpl[] = "/tmp/quorvale-xvfb-XXXXXX";
  if (!mkdtemp(tmpl))
    Fail("mkdtemp");
  root_ = tmpl;
  home_ = root_ + "/home";
  MakeDir(home_);
  MakeDir(root_ + "/runtime");
  MakeDir(root_ + "/cache");
  MakeDir(root_ + "/data");
  MakeDir(root_ + "/config");
  // Set before the fork, so Xvfb and the programs started later inherit the private folders.
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("pipe");
  pid_ = fork();
  if (pid_ < 0)
    Fail("fork");
  if (pid_ == 0) {
    // -displayfd: the server picks a free display and writes its number.
    int fd = dup(fds[1]);
    std::string fd_text = std::to_string(fd);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-noreset", "-nolisten", "tcp", "-screen",
           "0", "1280x1024x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads in chunks until the text ends in a newline, shrinking the poll timeout to what is left
  // of the 20 s; a timeout or end of file aborts.
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
      Fail("Xvfb did not report its display in time");
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0)
      Fail("Xvfb ended before reporting its display");
    number.append(buf, n);
  }
  close(fds[0]);
  // Drops the newline, so "12\n" becomes display ":12".
  number.pop_back();
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XvfbSession::~XvfbSession() {
  if (!home_.empty())
    EndSessionBuses(home_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    // Waits up to 100 × 20 ms (2 s) after SIGTERM, then falls back to SIGKILL and a blocking
    // waitpid that reaps the child.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      usleep(20000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (!root_.empty()) {
    // Removed through the shell with the path in single quotes; a failure is only reported.
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0)
      fprintf(stderr, "XvfbSession: could not remove %s\n", root_.c_str());
  }
}

std::string ScreenshotPath(const std::string& name) {
  const char* root = getenv("QUORVALE_BINARY_DIR");
  // A set, non-empty QUORVALE_BINARY_DIR gives <dir>/screenshots, anything else /tmp; mkdir's
  // result is ignored, so a folder that already exists is fine.
  std::string dir = root && *root ? std::string(root) + "/screenshots" : std::string("/tmp");
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

bool WriteScreenshot(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root)
    return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot)
    return false;
  GError* error = nullptr;
  // The result comes from the save alone; an error is printed and freed but does not change it.
  bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  if (error) {
    fprintf(stderr, "WriteScreenshot: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(shot);
  return ok;
}

bool ScreenAreaPainted(int x, int y, int width, int height) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root || width <= 0 || height <= 0)
    return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (!shot)
    return false;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  // Rows may be padded, so each row starts at row * rowstride rather than width * channels; the
  // size_t cast keeps that product from overflowing int.
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  bool painted = false;
  for (int row = 0; row < gdk_pixbuf_get_height(shot) && !painted; ++row) {
    const guchar* p = pixels + static_cast<size_t>(row) * stride;
    for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col, p += channels) {
      // Only the three colour bytes are tested, so alpha is ignored; the first non-black pixel
      // ends both loops.
      if (p[0] || p[1] || p[2]) {
        painted = true;
        break;
      }
    }
  }
  g_object_unref(shot);
  return painted;
}

}  // namespace quorvale::testing
