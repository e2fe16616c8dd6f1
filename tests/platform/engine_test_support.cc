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

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

std::vector<uint8_t> Deflate(const std::string& text) {
  GZlibCompressor* z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW, 6);
  std::vector<uint8_t> out(text.size() + 64);
  gsize read = 0, written = 0;
  g_converter_convert(G_CONVERTER(z), text.data(), text.size(), out.data(), out.size(),
                      G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
  g_object_unref(z);
  out.resize(written);
  return out;
}

}  // namespace

std::vector<uint8_t> MakeZip(const std::map<std::string, std::string>& files, bool deflate) {
  std::vector<uint8_t> zip, dir;
  uint16_t count = 0;
  for (const auto& [name, text] : files) {
    std::vector<uint8_t> data =
        deflate ? Deflate(text) : std::vector<uint8_t>(text.begin(), text.end());
    const uint32_t offset = zip.size();
    Put32(zip, 0x04034b50);
    Put16(zip, 20);
    Put16(zip, 0);
    Put16(zip, deflate ? 8 : 0);
    Put32(zip, 0);
    Put32(zip, 0);  // crc: not checked by the reader
    Put32(zip, data.size());
    Put32(zip, text.size());
    Put16(zip, name.size());
    Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    Put32(dir, 0x02014b50);
    Put16(dir, 20);
    Put16(dir, 20);
    Put16(dir, 0);
    Put16(dir, deflate ? 8 : 0);
    Put32(dir, 0);
    Put32(dir, 0);
    Put32(dir, data.size());
    Put32(dir, text.size());
    Put16(dir, name.size());
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, 0);
    Put32(dir, offset);
    dir.insert(dir.end(), name.begin(), name.end());
    ++count;
  }
  const uint32_t dir_offset = zip.size();
  zip.insert(zip.end(), dir.begin(), dir.end());
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, count);
  Put16(zip, count);
  Put32(zip, dir.size());
  Put32(zip, dir_offset);
  Put16(zip, 0);
  return zip;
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
