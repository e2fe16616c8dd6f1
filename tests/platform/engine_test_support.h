// Helpers for tests that run the real engine: a process-wide X server, an
// in-memory document provider, and a window class with a test object.
#ifndef TESTS_PLATFORM_ENGINE_TEST_SUPPORT_H_
#define TESTS_PLATFORM_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/sciter_engine.h"
#include "tests/platform/xvfb_session.h"
#include "tests/support/zip_writer.h"

namespace quorvale::testing {

// Starts Xvfb and GTK once per test binary.
class EngineEnvironment : public ::testing::Environment {
 public:
  // With `accessibility`, a private session bus on which the desktop's accessibility bus
  // starts, and the toolkit's bridge to it switched on: the windows can be read over
  // AT-SPI as a screen reader reads them.
  explicit EngineEnvironment(bool accessibility = false) : accessibility_(accessibility) {}
  void SetUp() override;
  void TearDown() override;
  static XvfbSession* xvfb();

 private:
  bool accessibility_;
};

// Documents under "this://test/<name>", served from memory.
class MemoryDocuments {
 public:
  MemoryDocuments();
  ~MemoryDocuments();
  void Put(const std::string& name, std::string text, std::string mime = "");

 private:
  std::shared_ptr<std::map<std::string, sciter::Resource>> docs_;
};

// A port on loopback that takes connections and never answers them: a page that asks it
// for something never finishes loading.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  // 0 when no port could be had.
  int port() const { return port_; }
  // Someone has connected (and waits for an answer).
  bool Reached() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quorvale::testing

#endif  // TESTS_PLATFORM_ENGINE_TEST_SUPPORT_H_
