/*
 * Runs the node signaling server and the certificate script as child processes, and provides
 * loopback ports that either stay silent or refuse connections. Start builds the server's command
 * line from Options, forks with the child's stdout on a pipe, and a reader thread appends
 * everything read to output_ under output_mutex_; Start then polls that text until the listening
 * line yields the port. Restart replays the saved options_ with the learnt port. Stop and Kill
 * both go through Reap, which signals, waits for the child and joins the reader, while Pause and
 * Resume only send SIGSTOP and SIGCONT. TestCerts and the object's own state folder are mkdtemp
 * folders under /tmp that the destructors remove.
 */
#include "tests/sio/signaling_server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quorvale::test {

namespace {

// Every script path is built from this prefix, so an unset variable turns them into paths from the
// root such as "/tools/signaling/server.js", which the callers' access checks then reject.
std::string SourceDir() {
  const char* dir = getenv("QUORVALE_SOURCE_DIR");
  return dir ? dir : "";
}

// Tries each PATH entry in order and returns the first executable match. For example, PATH "/a:/b"
// gives "/a/node" and then "/b/node". An unset PATH falls back to "/usr/bin:/bin", and no match
// gives "".
std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Using <= lets the last segment be tried; find then returns npos, end becomes size(), and start
  // moves past the end, which ends the loop.
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos)
      end = rest.size();
    std::string candidate = rest.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// Runs argv and waits; true when it exits with 0.
bool RunQuiet(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    // Only stdout is silenced, so the child's stderr still reaches the test log.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
      dup2(null_fd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; 127 is a nonzero status, so the caller sees false.
    _exit(127);
  }
  if (pid < 0)
    return false;
  int status = 0;
  // Retries only when a signal interrupts the wait; any other error leaves the loop at once.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int BindLoopback(int* fd_out) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port, and getsockname then reads back which one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return 0;
  }
  *fd_out = fd;
  // Returns 0 on any failure and leaves *fd_out untouched, so callers must start with fd -1.
  return ntohs(addr.sin_port);
}

}  // namespace

TestCerts::~TestCerts() {
  if (!root_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
}

bool TestCerts::Make(const std::vector<std::string>& extra_san, std::string* error) {
  char templ[] = "/tmp/quorvale-certs-XXXXXX";
  if (!mkdtemp(templ)) {
    if (error)
      *error = "mkdtemp failed";
    return false;
  }
  // root_ is set before the script runs, so the destructor also removes the folder when the script
  // fails.
  root_ = templ;
  dir_ = root_ + "/certs";
  // Runs as: sh make-certs.sh <dir_> followed by each extra_san entry as a further argument.
  std::vector<std::string> argv = {"/bin/sh", SourceDir() + "/tools/signaling/make-certs.sh", dir_};
  argv.insert(argv.end(), extra_san.begin(), extra_san.end());
  if (!RunQuiet(argv)) {
    if (error)
      *error = "make-certs.sh failed (is QUORVALE_SOURCE_DIR set and openssl installed?)";
    return false;
  }
  return true;
}

SignalingServerProcess::~SignalingServerProcess() {
  Stop();
  if (!own_state_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(own_state_dir_, ec);
  }
}

bool SignalingServerProcess::Start(const Options& options, std::string* error) {
  // Any earlier child is reaped and its reader joined first, because reader_ is reassigned below
  // and pid_ is overwritten.
  Stop();
  options_ = options;
  const std::string node = FindOnPath("node");
  const std::string script = SourceDir() + "/tools/signaling/server.js";
  if (node.empty()) {
    *error = "node not found on PATH";
    return false;
  }
  if (access(script.c_str(), R_OK) != 0) {
    *error = "no " + script + " (QUORVALE_SOURCE_DIR unset?)";
    return false;
  }
  // Checked here so that a missing npm install gives a clear error instead of a server that dies
  // at startup.
  if (access((SourceDir() + "/tools/signaling/node_modules/socket.io").c_str(), R_OK) != 0) {
    *error = "socket.io is not installed: run `npm ci` in tools/signaling";
    return false;
  }
  std::vector<std::string> argv = {node,     script,      "--port", std::to_string(options.port),
                                   "--host", options.host};
  if (!options.cert_dir.empty()) {
    argv.push_back("--cert-dir");
    argv.push_back(options.cert_dir);
  }
  // The object's own state folder is made once and then reused by later Starts, so a Restart keeps
  // the bindings.
  std::string state_dir = options.state_dir;
  if (state_dir.empty()) {
    if (own_state_dir_.empty()) {
      char templ[] = "/tmp/quorvale-signaling-state-XXXXXX";
      if (!mkdtemp(templ)) {
        *error = "mkdtemp failed";
        return false;
      }
      own_state_dir_ = templ;
    }
    state_dir = own_state_dir_;
  }
  argv.push_back("--state-dir");
  argv.push_back(state_dir);
  if (options.ping_interval_ms > 0) {
    argv.push_back("--ping-interval");
    argv.push_back(std::to_string(options.ping_interval_ms));
  }
  if (options.ping_timeout_ms > 0) {
    argv.push_back("--ping-timeout");
    argv.push_back(std::to_string(options.ping_timeout_ms));
  }
  if (options.trust_src)
    argv.push_back("--trust-src");
  if (options.test_helpers)
    argv.push_back("--test-helpers");
  if (options.verbose)
    argv.push_back("--verbose");
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());

  int pipe_fds[2];
  // dup2 below clears close-on-exec only on the child's fd 1, so both pipe ends are closed by exec
  // and the reader sees EOF only once the server's stdout is closed.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect; a changed parent pid means no death
    // signal will ever come, so the child quits itself.
    if (getppid() != parent)
      _exit(1);
    dup2(pipe_fds[1], 1);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its write end, or read() would never return 0 and the reader thread would
  // never end.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    *error = "fork failed";
    return false;
  }
  pid_ = pid;
  {
    std::lock_guard<std::mutex> lock(output_mutex_);
    output_.clear();
  }
  int read_fd = pipe_fds[0];
  // Keeps reading until EOF or a read error, retrying after EINTR, and closes the read end itself.
  reader_ = std::thread([this, read_fd] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(read_fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      std::lock_guard<std::mutex> lock(output_mutex_);
      output_.append(buf, static_cast<size_t>(n));
    }
    close(read_fd);
  });

  const std::string kMarker = "listening on https://";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = output();
    size_t at = out.find(kMarker);
    size_t eol = at == std::string::npos ? std::string::npos : out.find('\n', at);
    if (eol != std::string::npos) {
      std::string line = out.substr(at, eol - at);
      size_t colon = line.rfind(':');
      port_ = atoi(line.c_str() + colon + 1);
      return port_ > 0;
    }
    int status;
    // A child that has already exited cannot print the line, so the wait stops at once; the reader
    // is joined because the pipe has hit EOF.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      reader_.join();
      *error = "server exited early: " + output();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "server did not print its listening line within 20 s: " + output();
  // Kill reaps the child and joins the reader before returning false.
  Kill();
  return false;
}

bool SignalingServerProcess::Restart(std::string* error) {
  Options options = options_;
  // Reusing the learnt port keeps url() unchanged, so clients can reconnect to the same address.
  options.port = port_;
  return Start(options, error);
}

void SignalingServerProcess::Reap(int first_signal) {
  if (pid_ > 0) {
    kill(pid_, first_signal);
    // SIGCONT wakes a child stopped by Pause so that it can act on SIGTERM; for SIGKILL it changes
    // nothing.
    kill(pid_, SIGCONT);
    int status;
    bool gone = false;
    // 150 polls of 20 ms give about 3 s of grace before SIGKILL and a blocking wait.
    for (int i = 0; i < 150 && !gone; ++i) {
      gone = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // With pid_ at -1, later Stop, Kill, Pause and Resume calls send no signals.
    pid_ = -1;
  }
  if (reader_.joinable())
    reader_.join();
}

void SignalingServerProcess::Stop() {
  Reap(SIGTERM);
}

void SignalingServerProcess::Kill() {
  Reap(SIGKILL);
}

void SignalingServerProcess::Pause() {
  if (pid_ > 0)
    kill(pid_, SIGSTOP);
}

void SignalingServerProcess::Resume() {
  if (pid_ > 0)
    kill(pid_, SIGCONT);
}

std::string SignalingServerProcess::url() const {
  return "https://" + options_.host + ":" + std::to_string(port_);
}

std::string SignalingServerProcess::output() {
  std::lock_guard<std::mutex> lock(output_mutex_);
  return output_;
}

SilentListener::SilentListener() {
  port_ = BindLoopback(&fd_);
  // The backlog of 16 lets the kernel complete connections that are never accepted, so clients
  // connect and then hear nothing.
  if (port_ && listen(fd_, 16) != 0) {
    close(fd_);
    fd_ = -1;
    port_ = 0;
  }
}

SilentListener::~SilentListener() {
  if (fd_ >= 0)
    close(fd_);
}

// Binds a free loopback port and closes it, so a connect to it is refused until something else
// takes the port. It returns 0 if binding fails.
int RefusedPort() {
  int fd = -1;
  int port = BindLoopback(&fd);
  if (fd >= 0)
    close(fd);
  return port;
}

}  // namespace quorvale::test
