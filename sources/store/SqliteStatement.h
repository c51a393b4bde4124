#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement, finalized when it goes. Text that may hold any bytes (file paths,
// song ids) is bound and read as blobs, so that a path that is not UTF-8 comes back as it
// went in.
class SqliteStatement {
 public:
  // Prepares `sql`; Ok() tells whether it could be.
  SqliteStatement(sqlite3* db, std::string_view sql);

  bool Ok() const { return statement_ != nullptr; }
  int PrepareCode() const { return prepareCode_; }

  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& BindBytes(int index, std::string_view bytes);
  SqliteStatement& BindText(int index, std::string_view text);
  // Binds the value in `column` of the row `from` is on, whatever its type.
  SqliteStatement& BindColumn(int index, const SqliteStatement& from, int column);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Runs the statement to its end: SQLITE_DONE or an error code.
  int Run();
  void Reset();

  std::int64_t Int(int column) const;
  std::string Bytes(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  int prepareCode_ = SQLITE_OK;
};
