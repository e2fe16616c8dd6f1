// The scripts' SQLite: the global object "SQLite" that opens database files, "DB" that runs
// statements, and "Recordset" that walks the rows of a query. Main thread only.
#ifndef SHELL_SQLITE_SCRIPT_H_
#define SHELL_SQLITE_SCRIPT_H_

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"

namespace sqlite {

// The version text the scripts see; the linked library may be newer.
inline constexpr char16_t kVersion[] = u"3.30.1";

inline constexpr char kDbClosed[] = "DB is already closed";
inline constexpr char kRecordsetClosed[] = "Recordset is already closed";
inline constexpr char kWrongParameter[] = "wrong type of SQL parameter value";
inline constexpr char kUnknownName[] = "Unknown type of name";
inline constexpr char kUnknownField[] = "Unknown type of field";

struct ConnectionCloser {
  // The _v2 form: with statements still alive the connection closes once the last of them
  // is finalized, instead of failing and leaking.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class SQLite : public sciter::om::asset<SQLite> {
 public:
  const sciter::om::passport_t* asset_get_passport() const override;

  // A new DB for the file, created when missing; undefined when it cannot be opened. Only
  // plain paths: a path that SQLite would read as a "file:" URI names a file of that name.
  sciter::value open(std::u16string path);
  std::u16string version() const { return kVersion; }
};

class DB : public sciter::om::asset<DB> {
 public:
  explicit DB(ConnectionPtr connection) : db_(std::move(connection)) {}

  const sciter::om::passport_t* asset_get_passport() const override;

  // A Recordset on the first row, or [step result, changes]; an error value on failure.
  sciter::value exec(std::u16string sql, sciter::value params);
  // Closes the connection (once its recordsets are gone, if any are left); always 0.
  int close();
  sciter::value lastRowId();

  bool is_open() const { return db_ != nullptr; }

 private:
  ConnectionPtr db_;
};

class Recordset : public sciter::om::asset<Recordset> {
 public:
  // `stmt` stands on a row.
  explicit Recordset(StatementPtr stmt) : stmt_(std::move(stmt)) {}

  const sciter::om::passport_t* asset_get_passport() const override;

  // True on a new row; false at the end, which finishes the recordset. A read error
  // finishes it too and comes back as an error value with SQLite's message.
  sciter::value next();
  // Column n's name of the given kind: "" or "logical", "field", "table", "database".
  sciter::value name(int n, std::u16string kind);
  bool isValid() const { return stmt_ != nullptr; }
  // True when it had a statement to finalize.
  bool close();
  sciter::value length() const;
  // rs[i] and rs["name"]; none when the key is not handled.
  std::optional<sciter::value> item(const sciter::value& key);

 private:
  StatementPtr stmt_;
};

}  // namespace sqlite

#endif  // SHELL_SQLITE_SCRIPT_H_
