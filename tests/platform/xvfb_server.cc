/*
 * Starts a private Xvfb as a child process, learns its display from the number the server writes
 * to a pipe, and changes its monitor layout by running xrandr against that display. Start forks
 * and execs the server, then sets DISPLAY for the rest of the process, and the monitor helpers
 * need display_ that Start sets. Stop ends and reaps the child and resets pid_ to -1, so the
 * destructor's call after a failed Start, or after an earlier Stop, does nothing.
 */
#include "tests/platform/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace quorvale::test {

XvfbServer::~XvfbServer() {
  Stop();
}

bool XvfbServer::Start(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ < 0)
    return false;
  if (pid_ == 0) {
    // Only the write end crosses exec; Xvfb picks a free display and writes its number.
    dup2(fds[1], 3);
    // When the pipe's write end already is descriptor 3, dup2 does nothing and leaves its
    // close-on-exec flag set, so the flag is cleared here explicitly.
    fcntl(3, F_SETFD, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
           screen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each wait lasts at most 200 ms; a timeout or an interrupted poll just goes round again until
    // the 20 s deadline.
    if (poll(&pfd, 1, 200) <= 0)
      continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    // End of file (the server exited) or the newline after the number stops reading; for example
    // "7\n" gives display ":7".
    if (n <= 0 || c == '\n')
      break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void XvfbServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

bool XvfbServer::Xrandr(const std::string& args) const {
  const std::string command = "xrandr --display " + display_ + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool XvfbServer::ClearMonitors() const {
  // Deleting a monitor that is not there fails; only the end state matters.
  Xrandr("--delmonitor LEFT");
  Xrandr("--delmonitor RIGHT");
  // Always true, because the results of both deletions are ignored.
  return true;
}

bool XvfbServer::MakeTwoMonitors() const {
  // The '*' makes LEFT the primary monitor; if LEFT cannot be set, RIGHT is not attempted.
  return Xrandr("--setmonitor '*LEFT' 1920/508x1080/286+0+0 screen") &&
         Xrandr("--setmonitor RIGHT 1920/508x1080/286+1920+0 none");
}

}  // namespace quorvale::test
