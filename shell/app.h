// The application object as start-up sees it.
//
// A stand-in: until the signaling issue lands, App's operations do nothing and
// succeed. That issue replaces this file (and app.cc) with the application
// object that owns the transports, the LAN responder and signaling.
#ifndef SHELL_APP_H_
#define SHELL_APP_H_

#include <string>

namespace quorvale {

class frame;

// What start-up calls, in order: init, set_id, run, uninit.
class AppInterface {
 public:
  virtual int init() = 0;
  virtual void set_id(const std::string& id) = 0;
  // Hands signaling the main window and connects; waits for the first outcome.
  virtual int run(frame* main_window) = 0;
  virtual void uninit() = 0;

 protected:
  virtual ~AppInterface() = default;
};

class App : public AppInterface {
 public:
  // The process-wide application object (never destroyed: nothing of the
  // shutdown runs from a static destructor).
  static App& Shared();

  int init() override { return 0; }
  void set_id(const std::string& id) override { id_ = id; }
  int run(frame*) override { return 0; }
  void uninit() override {}
  const std::string& id() const { return id_; }

 private:
  App() = default;
  std::string id_;
};

// The platform hook before each injected input event: nothing to do here.
int PrepareInput();

}  // namespace quorvale

#endif  // SHELL_APP_H_
