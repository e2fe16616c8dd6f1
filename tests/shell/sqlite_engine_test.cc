// The SQLite objects from a real document in the real engine: what a script sees of them.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "shell/sqlite_script.h"
#include "tests/platform/engine_test_support.h"
#include "tests/shell/scoped_temp_dir.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testing::EngineEnvironment());

// Each awaited result lands in `out` under its own key for the C++ side to compare, and `err`
// turns a thrown error into its message text (or 'no error'). Every file is opened below the
// folder passed in as `path`. The last recordset deliberately hits a row that json() cannot parse.
constexpr char kDocument[] = R"doc(<!doctype html><meta charset=utf-8><body><script>
async function run(path) {
  const out = {};
  const err = async (f) => { try { await f(); return 'no error'; } catch (e) { return e.message; } };
  out.version = await SQLite.version;
  out.missing = await SQLite.open(path + '/no/such/folder/x.db');
  const db = await SQLite.open(path + '/config.db');
  out.create = await db.exec('CREATE TABLE t(id INTEGER, name TEXT, data BLOB)');
  out.empty = await db.exec('');
  out.insert = await db.exec('INSERT INTO t VALUES (?, ?, ?)', [4294967297, '设备', new Uint8Array([1, 2])]);
  await db.exec('INSERT INTO t VALUES (?, ?, ?)', [2, [null, 'b'], null]);
  await db.exec('INSERT INTO t VALUES (3, ?, 2.5)', [true]);
  out.lastRowId = await db.lastRowId();
  out.wrongType = await err(() => db.exec('INSERT INTO t VALUES (?, 1, 1)', [undefined]));
  out.syntax = await err(() => db.exec('SELEC 1'));
  const rs = await db.exec('SELECT id, name AS label, data, id * 2 FROM t ORDER BY rowid');
  out.length = await rs.length;
  out.names = [await rs.name(1), await rs.name(1, 'field'), await rs.name(1, 'table'),
               await rs.name(3, 'table'), await rs.name(0, 'database')];
  out.badKind = await err(() => rs.name(0, 'column'));
  out.rows = [];
  do {
    out.rows.push([await rs[0], await rs.label, await rs[2], await rs['LABEL'], await rs[9]]);
  } while (await rs.next());
  out.valid = await rs.isValid();
  out.afterEnd = await err(() => rs.length);
  out.closeAgain = await rs.close();
  const live = await db.exec('SELECT id FROM t ORDER BY rowid');
  out.close = [await db.close(), await db.close()];
  out.closedExec = await err(() => db.exec('SELECT 1'));
  out.liveAfterClose = [await live[0], await live.next(), await live[0], await live.close()];
  const j = await SQLite.open(path + '/config.db');
  await j.exec("CREATE TABLE js(v)");
await j.exec("INSERT INTO js VALUES ('{}'), ('oops')");
const bad = await j.exec('SELECT json(v) FROM js ORDER BY rowid');
out.readError = await err(() => bad.next());
return out;
}
</script></body>)doc";

TEST(SqliteEngineTest, ScriptsSeeTheObjectsAsSpecified) {
  // Registered before the document loads, since `run` reaches the object through the global name
  // `SQLite`.
  ASSERT_TRUE(sciter::SciterSetGlobalAsset(new sqlite::SQLite()));
  testing::MemoryDocuments docs;
  docs.Put("sqlite.htm", kDocument);
  // The database file lives here and is removed with the folder when the test ends.
  ScopedTempDir temp("quorvale-sqlite-engine");

  sciter::om::hasset<sciter::window> w(
      new sciter::window(sciter::SW_TITLEBAR | sciter::SW_CONTROLS));
  ASSERT_TRUE(w->load_file("this://test/sqlite.htm"));
  ASSERT_TRUE(w->wait_document_ready(20s));
  value path(temp.path().string());
  value out;
  // On failure `out` holds what the call gave instead, printed for the reader.
  ASSERT_TRUE(w->call_function("run", &path, 1, &out)) << out.to_string();

  // Builds the two-number array that `db.exec` gives for a statement that returns no rows.
  auto pair = [](int a, int b) { return value::make_array({value(a), value(b)}); };
  EXPECT_EQ(out.get_item("version"), value("3.30.1"));
  // A folder that does not exist makes `open` give undefined rather than throw.
  EXPECT_TRUE(out.get_item("missing").is_undefined());
  EXPECT_EQ(out.get_item("create"), pair(101, 0));
  // Empty SQL text gives 21 in the first place, where a statement that ran gives 101.
  EXPECT_EQ(out.get_item("empty"), pair(21, 0));
  EXPECT_EQ(out.get_item("insert"), pair(101, 1));
  // Three inserts ran, so the last row id is 3.
  EXPECT_EQ(out.get_item("lastRowId"), value(3));
  EXPECT_EQ(out.get_item("wrongType"), value("wrong type of SQL parameter value"))
      << out.get_item("wrongType").to_string();
  EXPECT_EQ(out.get_item("syntax"), value("near \"SELEC\": syntax error"));
  EXPECT_EQ(out.get_item("length"), value(4));
  // Column 1 is `name AS label`: its logical name is the alias, its field is `name` and its table
  // `t`. Column 3 (`id * 2`) is an expression and has no table, and column 0 lives in database
  // `main`.
  EXPECT_EQ(out.get_item("names"), value::make_array({value("label"), value("name"), value("t"),
                                                      value(""), value("main")}));
  EXPECT_EQ(out.get_item("badKind"), value("Unknown type of name"));
  const value rows = out.get_item("rows");
  ASSERT_EQ(rows.length(), 3) << rows.to_string();
  // Per row: `rs[0]`, `rs.label`, `rs[2]`, `rs['LABEL']` and `rs[9]`. The last two are undefined,
  // because names match exactly and there is no column 9. Row 1's id 4294967297 = 2^32 + 1 reads
  // back as its low 32 bits, 1. Row 2's array `[null, 'b']` bound its last element. Row 3's `true`
  // bound as integer 1 and reads back as "1" from the TEXT column.
  const value expected[] = {
      value::make_array(
          {value(1), value("设备"), value::make_bytes("\x01\x02", 2), value(), value()}),
      value::make_array({value(2), value("b"), value::null(), value(), value()}),
      value::make_array({value(3), value("1"), value(2.5), value(), value()}),
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rows.get_item(i), expected[i]) << rows.get_item(i).to_string();
  // `next()` gave false after the third row, which finishes the recordset: it is no longer valid,
  // `length` throws, and a second close gives false.
  EXPECT_EQ(out.get_item("valid"), value(false));
  EXPECT_EQ(out.get_item("afterEnd"), value("Recordset is already closed"));
  EXPECT_EQ(out.get_item("closeAgain"), value(false));
  // Closing the DB gives 0, and so does closing it again.
  EXPECT_EQ(out.get_item("close"), pair(0, 0));
  EXPECT_EQ(out.get_item("closedExec"), value("DB is already closed"));
  // A recordset opened before the DB was closed reads on: row 1, next true, row 2, and its own
  // close gives true because it was still open.
  EXPECT_EQ(out.get_item("liveAfterClose"),
            value::make_array({value(1), value(true), value(2), value(true)}));
  EXPECT_EQ(out.get_item("readError"), value("malformed JSON"));
  w->request_close();
}

}  // namespace
}  // namespace quorvale
