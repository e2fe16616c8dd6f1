/*
 * Gives scripts SQLite. SQLite.open opens a database file and wraps it as a DB. DB.exec prepares
 * the first statement of a text, binds array parameters by position from 1 and steps once. A row
 * gives a Recordset, which takes the statement and keeps stepping through next; any other outcome
 * gives an array of the result code and the change count. Closing resets the owning pointer, after
 * which the methods answer with a closed error (item with nothing). Text travels as UTF-16 both
 * ways, and integers reach scripts as their low 32 bits.
 */
#include "shell/sqlite_script.h"

#include <string_view>

namespace sqlite {
namespace {

using sciter::value;

// The message of the connection's most recent error.
value ConnectionError(sqlite3* db) {
  return value::make_error(sqlite3_errmsg(db));
}

enum class BindOutcome { kBound, kWrongType, kFailed };

// Any other code becomes kFailed, which exec reports as the connection's error.
BindOutcome Check(int rc) {
  // A position beyond the statement's parameters is ignored.
  return rc == SQLITE_OK || rc == SQLITE_RANGE ? BindOutcome::kBound : BindOutcome::kFailed;
}

BindOutcome Bind(sqlite3_stmt* stmt, int position, const value& v) {
  switch (v.type()) {
    case value::kind::null:
      return Check(sqlite3_bind_null(stmt, position));
    case value::kind::boolean:
      // A boolean is stored as the integer 1 or 0.
      return Check(sqlite3_bind_int(stmt, position, v.to_bool() ? 1 : 0));
    case value::kind::integer:
      return Check(sqlite3_bind_int(stmt, position, v.to_int()));
    case value::kind::floating:
      return Check(sqlite3_bind_double(stmt, position, v.to_float()));
    case value::kind::string: {
      const std::u16string text = v.to_u16string();
      // The length is in bytes, not characters: 3 characters give 6 bytes. SQLITE_TRANSIENT makes
      // SQLite copy the text, since `text` dies at return.
      return Check(sqlite3_bind_text16(stmt, position, text.data(),
                                       static_cast<int>(text.size() * sizeof(char16_t)),
                                       SQLITE_TRANSIENT));
    }
    case value::kind::bytes: {
      const value::bytes_type& bytes = v.get_bytes();
      // Empty bytes have no data pointer, which bind_blob would take for NULL.
      if (bytes.empty())
        return Check(sqlite3_bind_zeroblob(stmt, position, 0));
      return Check(sqlite3_bind_blob(stmt, position, bytes.data(), static_cast<int>(bytes.size()),
                                     SQLITE_TRANSIENT));
    }
    case value::kind::array:
      // Every element at this one position: the last one's value stays.
      for (const value& element : v.items()) {
        const BindOutcome outcome = Bind(stmt, position, element);
        if (outcome != BindOutcome::kBound)
          return outcome;
      }
      return BindOutcome::kBound;
    default:
      // Any other kind of value cannot be bound.
      return BindOutcome::kWrongType;
  }
}

value ColumnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      // The scripts get the low 32 bits.
      return value(static_cast<int>(static_cast<uint32_t>(sqlite3_column_int64(stmt, column))));
    case SQLITE_FLOAT:
      return value(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
      const int size = sqlite3_column_bytes16(stmt, column);
      // A null text pointer gives an empty string; the byte count is halved to count UTF-16 units.
      return value(std::u16string(text ? text : u"", text ? size / sizeof(char16_t) : 0));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, column);
      const int size = sqlite3_column_bytes(stmt, column);
      // A null blob pointer gives empty bytes whatever the size says.
      return value::make_bytes(blob, blob ? size : 0);
    }
    case SQLITE_NULL:
      return value::null();
    default:
      // A column type outside these five.
      return value::make_error(kUnknownField);
  }
}

std::u16string Utf16OrEmpty(const void* text) {
  // A null name pointer, for a column that has no name of that kind, gives an empty string.
  return text ? std::u16string(static_cast<const char16_t*>(text)) : std::u16string();
}

}  // namespace

// SQLite

const sciter::om::passport_t* SQLite::asset_get_passport() const {
  static const sciter::om::passport_t* passport =
      new sciter::om::passport_t(sciter::om::passport_builder<SQLite>("SQLite")
                                     .method("open", &SQLite::open)
                                     .property("version", &SQLite::version)
                                     .build());
  return passport;
}

// "file:data.db" becomes "./file:data.db".
value SQLite::open(std::u16string path) {
  // This SQLite reads a name that begins with "file:" as a URI with parameters; "./" in
  // front makes it the plain relative path it is.
  if (path.starts_with(u"file:"))
    path.insert(0, u"./");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open16(path.c_str(), &raw);
  ConnectionPtr connection(raw);
  // A failed open gives an empty value, not an error.
  if (rc != SQLITE_OK)
    return value();
  return value::wrap_asset(new DB(std::move(connection)));
}

// DB

const sciter::om::passport_t* DB::asset_get_passport() const {
  static const sciter::om::passport_t* passport =
      new sciter::om::passport_t(sciter::om::passport_builder<DB>("DB")
                                     .method("exec", &DB::exec)
                                     .method("close", &DB::close)
                                     .method("lastRowId", &DB::lastRowId)
                                     .build());
  return passport;
}

value DB::exec(std::u16string sql, value params) {
  if (!db_)
    return value::make_error(kDbClosed);
  sqlite3* db = db_.get();
  sqlite3_stmt* raw = nullptr;
  // Only the first statement of the text; the rest is ignored.
  if (sqlite3_prepare16_v2(db, sql.data(), static_cast<int>(sql.size() * sizeof(char16_t)), &raw,
                           nullptr) != SQLITE_OK)
    return ConnectionError(db);
  StatementPtr stmt(raw);

  // Parameters that are not an array are ignored, and the statement's parameters keep NULL.
  if (params.is_array()) {
    for (int i = 0; i < params.length(); ++i) {
      // A parameter beyond the statement's count returns SQLITE_RANGE, which Check treats as
      // bound, so surplus values are dropped.
      switch (Bind(stmt.get(), i + 1, params.get_item(i))) {
        case BindOutcome::kBound:
          break;
        case BindOutcome::kWrongType:
          // The first value that cannot be bound stops the binding, before anything runs.
          return value::make_error(kWrongParameter);
        case BindOutcome::kFailed:
          return ConnectionError(db);
      }
    }
  }

  // A text without any statement prepares to no statement, which steps as a misuse.
  const int rc = stmt ? sqlite3_step(stmt.get()) : SQLITE_MISUSE;
  if (rc == SQLITE_ROW)
    return value::wrap_asset(new Recordset(std::move(stmt)));
  if (rc == SQLITE_DONE || rc == SQLITE_MISUSE || rc == SQLITE_OK)
    return value::make_array({value(rc), value(sqlite3_changes(db))});
  return ConnectionError(db);
}

int DB::close() {
  // Later exec and lastRowId calls answer kDbClosed; close always returns 0.
  db_.reset();
  return 0;
}

value DB::lastRowId() {
  if (!db_)
    return value::make_error(kDbClosed);
  // Low 32 bits, the same as column integers.
  return value(static_cast<int>(static_cast<uint32_t>(sqlite3_last_insert_rowid(db_.get()))));
}

// Recordset

const sciter::om::passport_t* Recordset::asset_get_passport() const {
  static const sciter::om::passport_t* passport =
      new sciter::om::passport_t(sciter::om::passport_builder<Recordset>("Recordset")
                                     .method("next", &Recordset::next)
                                     .method("name", &Recordset::name)
                                     .method("isValid", &Recordset::isValid)
                                     .method("close", &Recordset::close)
                                     .property("length", &Recordset::length)
                                     .items(&Recordset::item)
                                     .build());
  return passport;
}

value Recordset::next() {
  if (!stmt_)
    return value::make_error(kRecordsetClosed);
  const int rc = sqlite3_step(stmt_.get());
  // True means a new row is current.
  if (rc == SQLITE_ROW)
    return value(true);
  value result(false);
  // kDone gives false and any other code the connection's error. Either way the statement is
  // released, and later calls report a closed recordset.
  if (rc != SQLITE_DONE)
    result = ConnectionError(sqlite3_db_handle(stmt_.get()));
  stmt_.reset();
  return result;
}

value Recordset::name(int n, std::u16string kind) {
  if (!stmt_)
    return value::make_error(kRecordsetClosed);
  sqlite3_stmt* stmt = stmt_.get();
  // An empty kind or "logical" asks for the column's name as the result shows it.
  if (kind.empty() || kind == u"logical")
    return value(Utf16OrEmpty(sqlite3_column_name16(stmt, n)));
  if (kind == u"field")
    return value(Utf16OrEmpty(sqlite3_column_origin_name16(stmt, n)));
  if (kind == u"table")
    return value(Utf16OrEmpty(sqlite3_column_table_name16(stmt, n)));
  if (kind == u"database")
    return value(Utf16OrEmpty(sqlite3_column_database_name16(stmt, n)));
  return value::make_error(kUnknownName);
}

bool Recordset::close() {
  if (!stmt_)
    return false;
  stmt_.reset();
  return true;
}

value Recordset::length() const {
  if (!stmt_)
    return value::make_error(kRecordsetClosed);
  return value(sqlite3_column_count(stmt_.get()));
}

// An integer key out of range gives an empty value. A string key picks the first column whose name
// matches byte for byte, with case counted. Anything else, or a closed recordset, gives nothing.
std::optional<value> Recordset::item(const value& key) {
  if (!stmt_)
    return std::nullopt;
  sqlite3_stmt* stmt = stmt_.get();
  const int columns = sqlite3_column_count(stmt);
  if (key.is_int()) {
    const int column = key.to_int();
    if (column < 0 || column >= columns)
      return value();
    return ColumnValue(stmt, column);
  }
  if (key.is_string()) {
    const std::string& wanted = key.get_chars();
    for (int column = 0; column < columns; ++column) {
      const char* name = sqlite3_column_name(stmt, column);
      // With duplicate column names, the first one wins.
      if (name && wanted == name)
        return ColumnValue(stmt, column);
    }
  }
  return std::nullopt;
}

}  // namespace sqlite
