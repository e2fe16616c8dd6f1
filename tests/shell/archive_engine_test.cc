// The archive's documents in the real engine: a page, its style sheet and its ES modules
// come from "this://app/", each with the MIME type and charset the engine needs.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/engine/sciter_window.h"
#include "shell/app_archive_loader.h"
#include "tests/platform/engine_test_support.h"
#include "tools/ui_archive_writer.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testing::EngineEnvironment());

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ArchiveEngineTest, DocumentsModulesAndStylesLoadFromTheArchive) {
  // The page names no charset, and names its files in other cases than they are stored.
  const std::vector<UiArchiveEntry> entries = {
      {"index.htm",
       Bytes("<!doctype html><link rel=stylesheet href='CSS/Look.css'>"
             "<body><p id=t>远程控制</p><script>"
             "globalThis.moduleRan = new Promise((r) => globalThis.moduleDone = r);"
             "</script><script type=module src='./JS/Main.js'></script>"
             "<script>async function probe() {"
             // Bounded: a module that never loads fails the test, not hangs it.
             " await Promise.race([moduleRan, new Promise((r) => setTimeout(r, 5000))]);"
             " return {charset: document.characterSet, "
             "text: document.getElementById('t').textContent, "
             "color: getComputedStyle(document.body).color, "
             "module: globalThis.fromModule}; }</script></body>")},
      {"css/look.css", Bytes("body { color: rgb(1, 2, 3); }")},
      {"js/main.js", Bytes("import { word } from './util.mjs';\n"
                           "import { other } from '../js/../js/Other.js';\n"
                           "globalThis.fromModule = word + other;\n"
                           "globalThis.moduleDone();\n")},
      {"js/util.mjs", Bytes("export const word = '设备';\n")},
      {"js/other.js", Bytes("export const other = '!';\n")},
  };
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes = WriteUiArchive(entries, &error);
  ASSERT_TRUE(bytes) << error;
  std::unique_ptr<UiArchive> archive = UiArchive::Open(*bytes);
  ASSERT_TRUE(archive);
  sciter::SetResourceLoader(ArchiveResourceLoader(archive.get()));

  sciter::om::hasset<sciter::window> w(
      new sciter::window(sciter::SW_TITLEBAR | sciter::SW_CONTROLS));
  ASSERT_TRUE(w->load_file("this://app/index.htm"));
  ASSERT_TRUE(w->wait_document_ready(20s));
  value out;
  ASSERT_TRUE(w->call_function("probe", nullptr, 0, &out)) << out.to_string();
  EXPECT_EQ(out.get_item("charset"), value("UTF-8"));
  EXPECT_EQ(out.get_item("text"), value("远程控制"));
  EXPECT_EQ(out.get_item("color"), value("rgb(1, 2, 3)"));
  EXPECT_EQ(out.get_item("module"), value("设备!"));
  w->request_close();
  sciter::SetResourceLoader(nullptr);
}

}  // namespace
}  // namespace quorvale
