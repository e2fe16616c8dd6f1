#include "tests/platform/engine_test_support.h"

#include <gtk/gtk.h>

namespace quorvale::testing {

namespace {
XvfbSession* g_xvfb = nullptr;
}

void EngineEnvironment::SetUp() {
  g_xvfb = new XvfbSession();
  ASSERT_TRUE(sciter::application::init()) << "no display " << g_xvfb->display();
}

void EngineEnvironment::TearDown() {
  // Windows and the web processes go with the process; the server last.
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

}  // namespace quorvale::testing
