/*
 * Drives the scripting objects directly through their passports, as a script would but without an
 * engine: `SQLite.open` gives a DB, and `DB.exec` gives a [code, changes] pair, a Recordset or an
 * error value. The Recordset walks its rows with `next`, `name` and item access. Each test opens a
 * fresh `config.db` in its own temporary folder. Beyond results, the tests check how script values
 * bind, how stored values read back, and that the file is released once its last owner is gone,
 * counted through the process's open descriptors.
 */
#include "shell/sqlite_script.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>

#include "gtest/gtest.h"
#include "tests/shell/scoped_temp_dir.h"

namespace sciter {
// Readable values in failure messages.
void PrintTo(const value& v, std::ostream* os) {
  // Indexed by the numeric type of the value, so the names must follow the order of that type's
  // enumerators.
  static const char* const kKinds[] = {"undefined", "null",   "boolean", "integer",
                                       "floating",  "string", "array",   "map",
                                       "bytes",     "error",  "asset"};
  *os << kKinds[static_cast<int>(v.type())] << "(" << v.to_string();
  // Byte strings also show their length.
  if (v.is_bytes())
    *os << v.get_bytes().size() << " bytes";
  *os << ")";
}
}  // namespace sciter

namespace sqlite {
namespace {

using sciter::value;
namespace fs = std::filesystem;

// Calls as a script does: through the object's passport, by name, with the arguments the
// script passed (the passport pads missing ones with undefined).
value Call(const value& object, const char* method, std::vector<value> args = {}) {
  sciter::om::iasset* asset = object.get_asset();
  EXPECT_TRUE(asset) << method;
  // A value that is not an object fails the test and yields undefined, so the caller's comparison
  // fails instead of crashing.
  if (!asset)
    return value();
  // Looked up by name exactly as a script's method call would be.
  const sciter::om::passport_t::method* m = asset->asset_get_passport()->find_method(method);
  EXPECT_TRUE(m) << method;
  return m ? m->call(*asset, args) : value();
}

value Get(const value& object, const char* property) {
  sciter::om::iasset* asset = object.get_asset();
  // Reads through the passport's property getter; an unknown property fails the test and yields
  // undefined.
  const sciter::om::passport_t::property* p = asset->asset_get_passport()->find_property(property);
  EXPECT_TRUE(p) << property;
  return p ? p->get(*asset) : value();
}

// rs[key]; none when the object does not handle the key.
std::optional<value> Item(const value& object, const value& key) {
  sciter::om::iasset* asset = object.get_asset();
  // The passport decides: a value when it handles the key, none when it does not.
  return asset->asset_get_passport()->item(*asset, key);
}

value Array(value::array_type items) {
  return value::make_array(std::move(items));
}

value Pair(int a, int b) {
  return Array({value(a), value(b)});
}

value Error(std::string_view text) {
  return value::make_error(text);
}

std::string PassportName(const value& object) {
  // Tells a DB from a Recordset. It is empty for anything that is not an object, such as the
  // [code, changes] pair or an error value.
  return object.is_asset() ? object.get_asset()->asset_get_passport()->name : "";
}

// How many of this process's open files are `path`.
int OpenDescriptorsOf(const fs::path& path) {
  // Each entry under /proc/self/fd is a link to what that descriptor has open. An entry whose link
  // cannot be read gives an empty path, which matches nothing.
  int count = 0;
  std::error_code ec;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec) == path)
      ++count;
  }
  return count;
}

class SqliteScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    // SetUp opens `config.db` afresh for every test. The ASSERT stops the test at once if open
    // gave no DB.
    sqlite_ = value::wrap_asset(new SQLite());
    db_ = Call(sqlite_, "open", {value(path_.string())});
    ASSERT_EQ(PassportName(db_), "DB");
  }

  value Exec(const std::string& sql, std::vector<value> params = {}) {
    // Parameters, when there are any, go as one array in the second argument. Without them only
    // the SQL is passed, and the passport pads the rest with undefined.
    std::vector<value> args = {value(sql)};
    if (!params.empty())
      args.push_back(Array(std::move(params)));
    return Call(db_, "exec", args);
  }

  // The first column of the first row of a query, or what exec gave instead.
  value Scalar(const std::string& sql) {
    const value rs = Exec(sql);
    if (PassportName(rs) != "Recordset")
      return rs;
    // `value_or` turns "not handled" into an error value, so the comparison shows it.
    return Item(rs, value(0)).value_or(Error("no item"));
  }

  // Declared first because `path_` is built from it. Members go in reverse order, so `db_` and
  // `sqlite_` are released before the folder is removed.
  quorvale::ScopedTempDir temp_{"quorvale-sqlite"};
  const fs::path path_ = temp_.path() / "config.db";
  value sqlite_;
  value db_;
};

TEST_F(SqliteScriptTest, OpenAndVersion) {
  EXPECT_EQ(Get(sqlite_, "version"), value("3.30.1"));
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(Call(sqlite_, "open", {value((temp_.path() / "no/such/folder/x.db").string())}),
            value());
  // The path is converted to text: a number names a file called so.
  const fs::path cwd = fs::current_path();
  // Relative names resolve against the temporary folder while this test runs; the old working
  // folder is restored at the end.
  ASSERT_EQ(chdir(temp_.path().c_str()), 0);
  EXPECT_EQ(PassportName(Call(sqlite_, "open", {value(42)})), "DB");
  // The number 42 became the file name "42".
  EXPECT_TRUE(fs::exists(temp_.path() / "42"));
  fs::current_path(cwd);
}

TEST_F(SqliteScriptTest, OpenTakesPlainPathsOnlyNeverUriParameters) {
  const fs::path cwd = fs::current_path();
  ASSERT_EQ(chdir(temp_.path().c_str()), 0);
  // Read as a URI, mode=ro would make the database read-only and vfs= would pick another
  // file system. As a plain path it is just a file with an odd name, fully writable.
  const value db = Call(sqlite_, "open", {value("file:plain.db?mode=ro&vfs=unix-none")});
  ASSERT_EQ(PassportName(db), "DB");
  // The table was created, so the file is writable and `mode=ro` had no effect.
  EXPECT_EQ(Call(db, "exec", {value("CREATE TABLE t(a)")}), Pair(101, 0));
  EXPECT_TRUE(fs::exists(temp_.path() / "file:plain.db?mode=ro&vfs=unix-none"));
  EXPECT_FALSE(fs::exists(temp_.path() / "plain.db"));
  // An absolute URI is a relative path below a folder "file:", which does not exist.
  const fs::path target = temp_.path() / "abs.db";
  // Read as a path, this names a folder called "file:" below the working folder. That folder does
  // not exist, so open gives undefined and creates nothing.
  EXPECT_EQ(Call(sqlite_, "open", {value("file:" + target.string())}), value());
  EXPECT_FALSE(fs::exists(target));
  fs::current_path(cwd);
}

TEST_F(SqliteScriptTest, ExecResults) {
  struct Case {
    const char* sql;
    value result;
  };
  // The second number is the change count of the last statement that changed rows, so a SELECT
  // keeps the earlier 1. Empty or comment-only text gives 21 and keeps the count it had. The
  // two-statement text deletes only row 1, which leaves 2 of the 3 rows, as the count below shows.
  const Case cases[] = {
      {"", Pair(21, 0)},
      {"-- only a comment", Pair(21, 0)},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)", Pair(101, 0)},
      {"INSERT INTO t(name) VALUES ('a')", Pair(101, 1)},
      {"SELECT * FROM t WHERE id = 99", Pair(101, 1)},  // the previous changes
      {"INSERT INTO t(name) VALUES ('b'), ('c')", Pair(101, 2)},
      {"UPDATE t SET name = 'x'", Pair(101, 3)},
      {"   /* comment */  ", Pair(21, 3)},
      // Only the first statement of the text runs.
      {"DELETE FROM t WHERE id = 1; DELETE FROM t", Pair(101, 1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Exec(c.sql), c.result) << c.sql;
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), value(2));
}

TEST_F(SqliteScriptTest, BindsByScriptType) {
  ASSERT_EQ(Exec("CREATE TABLE p(a, b, c, d, e)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO p VALUES (?, ?, ?, ?, ?)",
                 {value(1), value("a"), value::null(), value(true), value(2.5)}),
            Pair(101, 1));
  const value rs = Exec(
      "SELECT typeof(a), a, typeof(b), b, typeof(c), typeof(d), d, typeof(e), e "
      "FROM p");
  // `true` is stored as integer 1.
  const value expected[] = {value("integer"), value(1), value("text"), value("a"), value("null"),
                            value("integer"), value(1), value("real"), value(2.5)};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(Item(rs, value(i)), expected[i]) << i;

  struct Case {
    const char* what;
    std::vector<value> params;  // for "SELECT ?1, typeof(?1)"
    value bound;
    const char* type;
  };
  const std::u16string with_zero(u"a\0b", 3);
  // Each case binds `c.params` to `?1` and reads back the value and its SQLite type. An array
  // binds its last element, recursively: `[1, ["x", 3.5]]` binds 3.5. An empty array and no
  // parameters both leave `?1` null, and elements past the last placeholder are ignored.
  const Case cases[] = {
      {"false", {value(false)}, value(0), "integer"},
      {"negative integer", {value(-7)}, value(-7), "integer"},
      {"the last element of an array", {Array({value(1), value(2)})}, value(2), "integer"},
      {"nested arrays", {Array({value(1), Array({value("x"), value(3.5)})})}, value(3.5), "real"},
      {"an empty array binds nothing", {Array({})}, value::null(), "null"},
      {"text beyond ASCII", {value("设备 ☃ 😀")}, value("设备 ☃ 😀"), "text"},
      {"text with a zero inside", {value(with_zero)}, value(with_zero), "text"},
      {"bytes",
       {value::make_bytes("\x00\x01\xff", 3)},
       value::make_bytes("\x00\x01\xff", 3),
       "blob"},
      {"empty bytes", {value::make_bytes("", 0)}, value::make_bytes("", 0), "blob"},
      {"elements beyond the parameters", {value(5), value(6), value(7)}, value(5), "integer"},
      {"no parameters", {}, value::null(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const value row = Exec("SELECT ?1, typeof(?1)", c.params);
    ASSERT_EQ(PassportName(row), "Recordset");
    EXPECT_EQ(Item(row, value(0)), c.bound);
    EXPECT_EQ(Item(row, value(1)), value(c.type));
  }

  // Anything but an array as the second argument binds nothing.
  for (const value& params : {value("abc"), value(1), value::null(), value::make_map()}) {
    const value row = Call(db_, "exec", {value("SELECT typeof(?1)"), params});
    EXPECT_EQ(Item(row, value(0)), value("null"));
  }
}

TEST_F(SqliteScriptTest, UnbindableValuesFailTheStatement) {
  ASSERT_EQ(Exec("CREATE TABLE p(a, b)"), Pair(101, 0));
  // Undefined, a map, an error, an object, and an array whose last element is undefined all fail
  // the bind. Then the statement gives `kWrongParameter` before it runs.
  const value unbindable[] = {
      value(), value::make_map({{"k", value(1)}}), Error("boom"),
      sqlite_, Array({value(1), value()}),
  };
  for (const value& v : unbindable) {
    EXPECT_EQ(Exec("INSERT INTO p VALUES (?, ?)", {value(1), v}), Error(kWrongParameter));
  }
  // Nothing ran.
  EXPECT_EQ(Scalar("SELECT count(*) FROM p"), value(0));
}

TEST_F(SqliteScriptTest, ColumnValuesByStorageClass) {
  ASSERT_EQ(Exec("CREATE TABLE c(v)"), Pair(101, 0));
  struct Case {
    const char* literal;
    value read;
  };
  const std::u16string with_zero(u"x\0y", 3);
  // 4294967297 = 2^32 + 1 reads as its low 32 bits, 1. 2147483648 = 2^31 has only the sign bit set
  // in 32 bits, so it reads as INT_MIN. Text keeps an inner zero, and blobs, the empty one
  // included, read back as bytes.
  const Case cases[] = {
      {"4294967297", value(1)},  // the low 32 bits
      {"2147483648", value(INT_MIN)},
      {"-1", value(-1)},
      {"2.25", value(2.25)},
      {"'远程'", value("远程")},
      {"'x' || char(0) || 'y'", value(with_zero)},
      {"x'00ff10'", value::make_bytes("\x00\xff\x10", 3)},
      {"x''", value::make_bytes("", 0)},
      {"NULL", value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // The table is emptied before each case, so the SELECT sees only the one row just inserted.
    ASSERT_TRUE(Exec("DELETE FROM c").is_array());
    ASSERT_EQ(Exec(std::string("INSERT INTO c VALUES (") + c.literal + ")"), Pair(101, 1));
    EXPECT_EQ(Scalar("SELECT v FROM c"), c.read);
  }
}

TEST_F(SqliteScriptTest, RecordsetWalksTheRowsThenIsFinished) {
  ASSERT_EQ(Exec("CREATE TABLE t(id INTEGER, name TEXT)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"), Pair(101, 3));
  const value rs = Exec("SELECT id, name FROM t ORDER BY id");
  ASSERT_EQ(PassportName(rs), "Recordset");
  EXPECT_EQ(Call(rs, "isValid"), value(true));
  // The recordset stands on its first row right after exec, and `length` is the column count (2),
  // not the row count.
  EXPECT_EQ(Get(rs, "length"), value(2));
  EXPECT_EQ(Item(rs, value("name")), value("a"));
  EXPECT_EQ(Call(rs, "next"), value(true));
  EXPECT_EQ(Item(rs, value("id")), value(2));
  EXPECT_EQ(Call(rs, "next"), value(true));
  EXPECT_EQ(Item(rs, value(1)), value("c"));
  // `next` gives false past the last row and finishes the recordset. After that every read gives
  // `kRecordsetClosed` or "not handled".
  EXPECT_EQ(Call(rs, "next"), value(false));

  EXPECT_EQ(Call(rs, "isValid"), value(false));
  EXPECT_EQ(Get(rs, "length"), Error(kRecordsetClosed));
  EXPECT_EQ(Call(rs, "next"), Error(kRecordsetClosed));
  EXPECT_EQ(Call(rs, "name", {value(0)}), Error(kRecordsetClosed));
  EXPECT_EQ(Item(rs, value(0)), std::nullopt);
  EXPECT_EQ(Item(rs, value("id")), std::nullopt);
  EXPECT_EQ(Call(rs, "close"), value(false));

  const value closed = Exec("SELECT id FROM t");
  // Closing a recordset that was not finished gives true; a second close gives false.
  EXPECT_EQ(Call(closed, "close"), value(true));
  EXPECT_EQ(Call(closed, "isValid"), value(false));
  EXPECT_EQ(Call(closed, "next"), Error(kRecordsetClosed));
  EXPECT_EQ(Call(closed, "close"), value(false));
}

TEST_F(SqliteScriptTest, ColumnNamesByKind) {
  ASSERT_EQ(Exec("CREATE TABLE t(id INTEGER, name TEXT)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'a')"), Pair(101, 1));
  const value rs = Exec("SELECT id, name AS alias, id + 1 FROM t");
  struct Case {
    std::vector<value> args;
    value name;
  };
  // An index out of range or negative gives "". A non-integer index counts as column 0. The kind
  // must be one of the spelled-out names: "" and "logical" mean the alias, while "column" or a
  // different case is an error.
  const Case cases[] = {
      {{value(0)}, value("id")},
      {{value(1)}, value("alias")},
      {{value(2)}, value("id + 1")},
      {{value(1), value("")}, value("alias")},
      {{value(1), value("logical")}, value("alias")},
      {{value(1), value("field")}, value("name")},
      {{value(1), value("table")}, value("t")},
      {{value(1), value("database")}, value("main")},
      {{value(2), value("field")}, value("")},  // an expression has no table column
      {{value(2), value("table")}, value("")},
      {{value(2), value("database")}, value("")},
      {{value(7), value("logical")}, value("")},
      {{value(-1)}, value("")},
      {{value("abc")}, value("id")},  // not an integer: column 0
      {{value(0), value("column")}, Error(kUnknownName)},
      {{value(0), value("Table")}, Error(kUnknownName)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Call(rs, "name", c.args), c.name) << c.args.size() << " " << c.name.to_string();
}

TEST_F(SqliteScriptTest, ItemAccessByIndexAndName) {
  ASSERT_EQ(Exec("CREATE TABLE t(id INTEGER, name TEXT)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (5, 'e')"), Pair(101, 1));
  const value rs = Exec("SELECT id, name, name AS id, 9 AS \"\" FROM t");
  struct Case {
    value key;
    std::optional<value> result;
  };
  // An index out of range is handled and gives undefined, while an unknown name, a name in another
  // case, or a key that is neither an integer nor a string is not handled. A duplicated name finds
  // the first column, and the empty alias is found by "".
  const Case cases[] = {
      {value(0), value(5)},          {value(1), value("e")},
      {value(-1), value()},          {value(4), value()},
      {value("id"), value(5)},  // the first column of that name
      {value("name"), value("e")},   {value(""), value(9)},
      {value("ID"), std::nullopt},  // names match exactly
      {value("nope"), std::nullopt}, {value(1.0), std::nullopt},
      {value(true), std::nullopt},   {value::null(), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Item(rs, c.key), c.result) << c.key.to_string();
}

TEST_F(SqliteScriptTest, ErrorsCarrySqlitesMessage) {
  ASSERT_EQ(Exec("CREATE TABLE u(id INTEGER PRIMARY KEY, v TEXT NOT NULL)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO u VALUES (1, 'a')"), Pair(101, 1));
  // The error value carries the message of the failing call.
  EXPECT_EQ(Exec("SELEC 1"), Error("near \"SELEC\": syntax error"));
  EXPECT_EQ(Exec("SELECT * FROM missing"), Error("no such table: missing"));
  EXPECT_EQ(Exec("INSERT INTO u VALUES (1, 'b')"), Error("UNIQUE constraint failed: u.id"));
  EXPECT_EQ(Exec("INSERT INTO u VALUES (2, ?)", {value::null()}),
            Error("NOT NULL constraint failed: u.v"));
  // The connection goes on working after an error.
  EXPECT_EQ(Exec("INSERT INTO u VALUES (2, 'b')"), Pair(101, 1));
}

TEST_F(SqliteScriptTest, ReadErrorInNextIsRaisedNotTakenForTheEnd) {
  ASSERT_EQ(Exec("CREATE TABLE j(v TEXT)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO j VALUES ('{}'), ('[1]'), ('not json')"), Pair(101, 3));
  const value rs = Exec("SELECT json(v) FROM j ORDER BY rowid");
  ASSERT_EQ(PassportName(rs), "Recordset");
  EXPECT_EQ(Call(rs, "next"), value(true));
  // The malformed row makes `next` give the read error rather than false, and that also finishes
  // the recordset.
  EXPECT_EQ(Call(rs, "next"), Error("malformed JSON"));
  EXPECT_EQ(Call(rs, "isValid"), value(false));
  EXPECT_EQ(Call(rs, "next"), Error(kRecordsetClosed));
}

TEST_F(SqliteScriptTest, LastRowIdAndClose) {
  ASSERT_EQ(Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (7)"), Pair(101, 1));
  EXPECT_EQ(Call(db_, "lastRowId"), value(7));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (4294967298)"), Pair(101, 1));
  // 4294967298 = 2^32 + 2, whose low 32 bits are 2.
  EXPECT_EQ(Call(db_, "lastRowId"), value(2));  // the low 32 bits

  // Close gives 0 both times, and afterwards every DB call gives `kDbClosed`.
  EXPECT_EQ(Call(db_, "close"), value(0));
  EXPECT_EQ(Call(db_, "close"), value(0));
  EXPECT_EQ(Exec("SELECT 1"), Error(kDbClosed));
  EXPECT_EQ(Call(db_, "lastRowId"), Error(kDbClosed));
  // No descriptor refers to the file once the connection is closed.
  EXPECT_EQ(OpenDescriptorsOf(path_), 0);
}

TEST_F(SqliteScriptTest, CloseWithALiveRecordsetReleasesTheFileWhenTheRecordsetEnds) {
  ASSERT_EQ(Exec("CREATE TABLE t(id INTEGER)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1), (2)"), Pair(101, 2));
  const value rs = Exec("SELECT id FROM t ORDER BY id");
  ASSERT_GE(OpenDescriptorsOf(path_), 1);

  EXPECT_EQ(Call(db_, "close"), value(0));
  EXPECT_EQ(Exec("SELECT 1"), Error(kDbClosed));
  // Closing the DB does not finish its recordset, which reads on.
  EXPECT_EQ(Call(rs, "isValid"), value(true));
  EXPECT_EQ(Item(rs, value(0)), value(1));
  EXPECT_EQ(Call(rs, "next"), value(true));
  EXPECT_EQ(Item(rs, value(0)), value(2));
  // The file stays open as long as the recordset's statement is live.
  EXPECT_GE(OpenDescriptorsOf(path_), 1);
  // The end of the rows finalizes the last statement, and the connection closes with it.
  EXPECT_EQ(Call(rs, "next"), value(false));
  EXPECT_EQ(OpenDescriptorsOf(path_), 0);
}

TEST_F(SqliteScriptTest, ReleasedObjectsCloseWhatTheyOwn) {
  ASSERT_EQ(Exec("CREATE TABLE t(id INTEGER)"), Pair(101, 0));
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1), (2)"), Pair(101, 2));
  value rs = Exec("SELECT id FROM t");
  // The DB object goes while its recordset lives: the recordset keeps working.
  db_ = value();
  EXPECT_EQ(Call(rs, "next"), value(true));
  EXPECT_GE(OpenDescriptorsOf(path_), 1);
  // Releasing the recordset finalizes its statement, the connection closes with it.
  rs = value();
  EXPECT_EQ(OpenDescriptorsOf(path_), 0);

  // A DB released while open closes its connection.
  value db = Call(sqlite_, "open", {value(path_.string())});
  // The recordset this exec gives is dropped at once, so the DB is the only owner left when it is
  // released below.
  EXPECT_EQ(Call(db, "exec", {value("SELECT 1")}).is_asset(), true);
  EXPECT_GE(OpenDescriptorsOf(path_), 1);
  db = value();
  EXPECT_EQ(OpenDescriptorsOf(path_), 0);
}

}  // namespace
}  // namespace sqlite
