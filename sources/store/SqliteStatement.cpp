/*
 * Wraps one SQLite statement so that a failed prepare needs no check at each step: binding then
 * does nothing, and Step and Run return the prepare's error code. Parameters count from 1, columns
 * from 0. Int and Bytes read the row Step has just returned, and Reset comes before binding for
 * another run.
 */
#include "SqliteStatement.h"

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  prepareCode_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  statement_.reset(raw);
  if (prepareCode_ != SQLITE_OK) statement_.reset();
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  if (statement_) sqlite3_bind_int64(statement_.get(), index, value);
  return *this;
}

SqliteStatement& SqliteStatement::BindBytes(int index, std::string_view bytes) {
  // A zero-length blob must not be bound as NULL: the empty id is still an id.
  if (statement_)
    sqlite3_bind_blob64(statement_.get(), index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call. A null
  // pointer would bind NULL, which a NOT NULL column refuses.
  if (statement_) sqlite3_bind_text64(statement_.get(), index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqliteStatement& SqliteStatement::BindColumn(int index, const SqliteStatement& from, int column) {
  if (statement_ && from.statement_)
    sqlite3_bind_value(statement_.get(), index, sqlite3_column_value(from.statement_.get(), column));
  return *this;
}

int SqliteStatement::Step() { return statement_ ? sqlite3_step(statement_.get()) : prepareCode_; }

int SqliteStatement::Run() {
  int code = Step();
  while (code == SQLITE_ROW) code = Step();
  return code;
}

void SqliteStatement::Reset() {
  if (!statement_) return;
  sqlite3_reset(statement_.get());
  // sqlite3_reset alone keeps the bound values, and the next run could reuse them.
  sqlite3_clear_bindings(statement_.get());
}

std::int64_t SqliteStatement::Int(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

std::string SqliteStatement::Bytes(int column) const {
  // The pointer first, then the size: the order the SQLite documentation asks for.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  // NULL and a zero-length blob both give a null pointer and come back as an empty string.
  return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}
