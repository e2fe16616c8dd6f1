// Test helpers around the signaling server of tools/signaling: certificates from a fresh
// test CA, and the node server as a child process on loopback.
#ifndef TESTS_SIO_SIGNALING_SERVER_PROCESS_H_
#define TESTS_SIO_SIGNALING_SERVER_PROCESS_H_

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvale::test {

// A folder with ca.crt, server.crt and server.key made by make-certs.sh, the CA's key in a
// folder beside it; both removed with the object.
class TestCerts {
 public:
  TestCerts() = default;
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  // Extra subjectAltName entries such as "IP:127.0.0.2".
  bool Make(const std::vector<std::string>& extra_san = {}, std::string* error = nullptr);
  const std::string& dir() const { return dir_; }
  std::string ca_file() const { return dir_ + "/ca.crt"; }

 private:
  std::string root_;  // private: holds dir_ and the CA's folder
  std::string dir_;
};

class SignalingServerProcess {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: the server picks a free one
    std::string cert_dir;
    // The bindings' folder; empty: one of this object's own, kept across Restart() and
    // removed with the object, so that parallel tests never share bindings.
    std::string state_dir;
    // More options, as server.js takes them.
    std::vector<std::string> extra_args;
    int ping_interval_ms = 0;  // 0: the server's default
    int ping_timeout_ms = 0;
    bool trust_src = false;
    bool test_helpers = true;
    bool verbose = false;
  };

  SignalingServerProcess() = default;
  ~SignalingServerProcess();
  SignalingServerProcess(const SignalingServerProcess&) = delete;
  SignalingServerProcess& operator=(const SignalingServerProcess&) = delete;

  // Starts the server and waits (at most 20 s) for its "listening" line.
  bool Start(const Options& options, std::string* error);
  // Starts it again with the same options and port.
  bool Restart(std::string* error);
  // SIGTERM, then SIGKILL after 3 s; waits for the process.
  void Stop();
  void Kill();
  void Pause();
  void Resume();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string url() const;
  // Everything the server printed so far.
  std::string output();

 private:
  void Reap(int first_signal);

  Options options_;
  std::string own_state_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex output_mutex_;
  std::string output_;
};

// A TCP listener on 127.0.0.1 that never accepts and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port on which nothing listens (at the time of the call).
int RefusedPort();

}  // namespace quorvale::test

#endif  // TESTS_SIO_SIGNALING_SERVER_PROCESS_H_
