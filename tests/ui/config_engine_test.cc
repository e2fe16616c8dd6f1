// The settings store module in the real engine: the real SQLite objects over a
// config.db in the engine's per-user data folder, rows read over the async
// bridge, passwords only in the credential store (in memory here).
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "shell/keychain_script.h"
#include "shell/sqlite_script.h"
#include "tests/platform/engine_test_support.h"
#include "tests/ui/ui_documents.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;

InMemoryCredentialStore* g_store = nullptr;

// Sets up the engine once for the whole test program, then registers the SQLite and keychain
// objects as global assets so module scripts in any loaded document can use them.
class Environment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    // The raw pointer is taken before the unique_ptr is moved into Keychain, so the test can
    // inspect the store that Keychain owns.
    auto store = std::make_unique<InMemoryCredentialStore>();
    g_store = store.get();
    sciter::SciterSetGlobalAsset(new sqlite::SQLite());
    sciter::SciterSetGlobalAsset(new Keychain(std::move(store)));
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment());

// get_password yields Pw0001, Pw0002 and so on, one per call; the second Config expecting Pw0001
// again shows the password was read back from the store, not requested a second time.
constexpr char kPage[] = R"(<!doctype html><meta charset=utf-8>%IMPORTMAP%
<script type=module>
import {Config} from './config.js';
import * as env from '@env';
let n = 0;
const frame = {get_password: async () => 'Pw' + String(++n).padStart(4, '0')};
window.run = async () => {
  const out = {folder: env.path('USER_APPDATA')};
  const c = new Config(frame);
  await c.open();
  out.first = await c.getPassword();
  const cfg = await c.getConfig();
  cfg.devId = '987654321';
  await c.setConfig(cfg);
  const hostile = ["1' OR '1'='1", '<img src=x onerror=alert(1)>', '"; DROP TABLE nodes; --'];
  await c.setNode({id: 'plain', alias: 'A', userName: 'u', platform: 'OSX', pwd: 'plainpw'}, 1700000000001);
  for (const h of hostile)
    await c.setNode({id: h, alias: h, userName: h, platform: 'Linux', pwd: 'pw-' + h.length});
  out.aliases = await Promise.all(hostile.map((h) => c.getAlias(h)));
  out.passwords = await Promise.all(hostile.map((h) => c.getNodePassword(h)));
  await c.delNode(hostile[0]);
  out.ids = (await c.getNodes()).map((r) => r.id);
  out.plain = await c.getNode('plain');
  await c.close();
  // Another document's store, as after a restart.
  const again = new Config(frame);
  await again.open();
  out.second = await again.getPassword();
  out.devId = (await again.getConfig()).devId;
  return out;
};
</script>)";

std::string Page() {
  std::string page = kPage;
  // 11 is the length of the marker; if the marker were absent, find returns npos and replace
  // throws std::out_of_range.
  page.replace(page.find("%IMPORTMAP%"), 11, testing::kImportMap);
  return page;
}

// Every text stored in the file, table by table.
std::string AllText(const std::string& path) {
  sqlite3* db = nullptr;
  // Opened read-only so the inspection cannot change the file the engine wrote.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string all;
  for (const char* sql : {"SELECT * FROM config", "SELECT * FROM nodes"}) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // Each column is written as name=value| and a NULL becomes empty text; sqlite3_column_text
        // converts integers, so a stored 1700000000001 reads back as that digit string.
        all += std::string(sqlite3_column_name(st, i)) + "=" + (t ? (const char*)t : "") + "|";
      }
      all += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return all;
}

TEST(ConfigEngineTest, StoresRowsInTheUserDataFolderAndPasswordsOnlyInTheKeychain) {
  testing::MemoryDocuments docs;
  testing::PutUiFiles(docs, {"config.js"});
  docs.Put("config.htm", Page());
  sciter::om::hasset<sciter::window> w(
      new sciter::window(sciter::SW_TITLEBAR | sciter::SW_CONTROLS));
  ASSERT_TRUE(w->load_file("this://test/config.htm"));
  ASSERT_TRUE(w->wait_document_ready(20s));
  value out;
  ASSERT_TRUE(w->call_function("run", nullptr, 0, &out)) << out.to_string();

  const std::string folder = out.get_item("folder").to_string();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/config.db";
  EXPECT_TRUE(std::filesystem::exists(path)) << path;

  // first and second both being Pw0001 means the reopened store kept the password and did not call
  // get_password again.
  EXPECT_EQ(out.get_item("first"), value("Pw0001"));
  EXPECT_EQ(out.get_item("second"), value("Pw0001"));
  EXPECT_EQ(out.get_item("devId"), value("987654321"));
  EXPECT_EQ(g_store->items().at("access"), "Pw0001");
  EXPECT_EQ(out.get_item("aliases").get_item(0), value("1' OR '1'='1"));
  EXPECT_EQ(out.get_item("aliases").get_item(1), value("<img src=x onerror=alert(1)>"));
  // The third hostile id is 23 characters long, so its password was built as 'pw-' + 23.
  EXPECT_EQ(out.get_item("passwords").get_item(2), value("pw-23"));
  value ids = out.get_item("ids");
  // Three ids are left: 'plain' and the two hostile ids that remain after hostile[0] was deleted.
  ASSERT_EQ(ids.length(), 3) << ids.to_string();
  EXPECT_EQ(ids.get_item(2), value("plain"));
  value plain = out.get_item("plain");
  EXPECT_EQ(plain.get_item("pwd"), value("plainpw"));
  // The timestamp passed to setNode comes back as text, and the unset audio flag comes back as 0.
  EXPECT_EQ(plain.get_item("lastConnectTime"), value("1700000000001"));
  EXPECT_EQ(plain.get_item("isAudio"), value(0));

  const std::string text = AllText(path);
  EXPECT_NE(text.find("lastConnectTime=1700000000001|"), std::string::npos) << text;
  // No password may appear in the database text; 'pw-' covers every hostile node's password at
  // once.
  for (const char* secret : {"Pw0001", "plainpw", "pw-"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  // Deleting a node also removed its credential, which is kept under 'device:' plus the node id.
  EXPECT_EQ(g_store->items().count("device:1' OR '1'='1"), 0u);
  EXPECT_EQ(g_store->items().at("device:plain"), "plainpw");
}

}  // namespace
}  // namespace quorvale
