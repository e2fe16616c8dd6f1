#include "tests/platform/engine_test_support.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvale::testing {

namespace {
XvfbSession* g_xvfb = nullptr;
GTestDBus* g_session_bus = nullptr;
}  // namespace

void EngineEnvironment::SetUp() {
  g_xvfb = new XvfbSession();
  if (accessibility_) {
    // Before GTK starts: its bridge and the web processes look for the bus once.
    unsetenv("NO_AT_BRIDGE");
    g_session_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_add_service_dir(g_session_bus, "/usr/share/dbus-1/services");
    g_test_dbus_up(g_session_bus);
    // It takes the display away from what runs after it; the bus's services keep it
    // out, so that nothing they start can prompt on the test's screen.
    setenv("DISPLAY", g_xvfb->display().c_str(), 1);
  }
  ASSERT_TRUE(sciter::application::init()) << "no display " << g_xvfb->display();
}

void EngineEnvironment::TearDown() {
  // Windows and the web processes go with the process; the buses and the server last.
  if (g_session_bus) {
    // Not g_test_dbus_down: the toolkit keeps its connection to the end.
    g_test_dbus_stop(g_session_bus);
    g_object_unref(g_session_bus);
    g_session_bus = nullptr;
  }
  delete g_xvfb;
  g_xvfb = nullptr;
}

XvfbSession* EngineEnvironment::xvfb() {
  return g_xvfb;
}

MemoryDocuments::MemoryDocuments()
    : docs_(std::make_shared<std::map<std::string, sciter::Resource>>()) {
  std::weak_ptr<std::map<std::string, sciter::Resource>> weak = docs_;
  sciter::SetResourceLoader([weak](std::string_view url) -> std::optional<sciter::Resource> {
    auto docs = weak.lock();
    constexpr std::string_view kPrefix = "this://test/";
    if (!docs || url.substr(0, kPrefix.size()) != kPrefix)
      return std::nullopt;
    auto it = docs->find(std::string(url.substr(kPrefix.size())));
    if (it == docs->end())
      return std::nullopt;
    return it->second;
  });
}

MemoryDocuments::~MemoryDocuments() {
  sciter::SetResourceLoader(nullptr);
}

void MemoryDocuments::Put(const std::string& name, std::string text, std::string mime) {
  sciter::Resource r;
  r.bytes.assign(text.begin(), text.end());
  r.mime_type = std::move(mime);
  (*docs_)[name] = std::move(r);
}

SilentPort::SilentPort() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort() {
  if (fd_ >= 0)
    close(fd_);
}

bool SilentPort::Reached() const {
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && poll(&p, 1, 0) == 1;
}

}  // namespace quorvale::testing
