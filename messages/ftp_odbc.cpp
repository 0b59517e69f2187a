/*
 * Wraps the ODBC C interface in two owning classes. Open allocates the environment and the
 * connection and connects; Query runs a statement and hands it to an OdbcRows, which is stepped
 * with Next and read column by column. Failed ODBC calls leave a text in the error_ of the object
 * concerned, and a failure while reading rows also sets failed_, which is not reset. Rows have to
 * be destroyed before the connection they came from.
 */
#include "messages/ftp_odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

namespace dh {
namespace {

// Reads only the first diagnostic record, and has to run before the handle is freed or used for
// another call, since either discards the record.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[512] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length))) return "unknown ODBC error";
  return std::string(reinterpret_cast<char*>(text));
}

}  // namespace

struct OdbcConnection::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  // The order is fixed by ODBC: a connection must be disconnected before it is freed, and an
  // environment cannot be freed while it has connections. Null handles are skipped, so an Open
  // that stopped halfway is cleaned up too.
  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

std::vector<std::string> OdbcDataSourceNames() {
  std::vector<std::string> names;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return names;
  // ODBC 3 requires the version to be set before the environment is used for anything else.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR description[256];
  SQLSMALLINT nameLength = 0, descriptionLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description, sizeof description,
                                     &descriptionLength))) {
    names.emplace_back(reinterpret_cast<char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return names;
}

OdbcConnection::OdbcConnection() : h_(std::make_unique<Handles>()) {}
OdbcConnection::~OdbcConnection() = default;

// Meant for one call per object, as the handles are written straight into h_. A failure leaves
// them there for the destructor.
bool OdbcConnection::Open(const std::string& connectionString) {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env))) {
    error_ = "no ODBC environment";
    return false;
  }
  SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
    error_ = Diagnostic(SQL_HANDLE_ENV, h_->env);
    return false;
  }
  // Both attributes are set before connecting; the login timeout, 10 seconds, would have no effect
  // on this connect later.
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  std::string in = connectionString;
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // With SQL_DRIVER_NOPROMPT, an incomplete connection string fails instead of opening a dialog.
  const SQLRETURN rc = SQLDriverConnect(h_->dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQLSMALLINT(in.size()),
                                        out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    error_ = Diagnostic(SQL_HANDLE_DBC, h_->dbc);
    return false;
  }
  h_->connected = true;
  return true;
}

std::unique_ptr<OdbcRows> OdbcConnection::Query(const std::string& sql) {
  if (!h_->connected) return nullptr;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &stmt))) {
    error_ = Diagnostic(SQL_HANDLE_DBC, h_->dbc);
    return nullptr;
  }
  std::unique_ptr<OdbcRows> rows(new OdbcRows);
  // Ownership passes before the statement runs, so the error return below frees it, after
  // Diagnostic has read its text.
  rows->stmt_ = stmt;
  std::string text = sql;
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size())))) {
    error_ = Diagnostic(SQL_HANDLE_STMT, stmt);
    return nullptr;
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  // ODBC counts columns from 1 while names_ counts from 0, which is why Text and Integer add 1.
  for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(columns); ++i) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    rows->names_.emplace_back(reinterpret_cast<char*>(name));
  }
  return rows;
}

OdbcRows::~OdbcRows() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

int OdbcRows::Column(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (strcasecmp(names_[i].c_str(), name.c_str()) == 0) return int(i);
  return -1;
}

bool OdbcRows::Next() {
  const SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    failed_ = true;
    error_ = Diagnostic(SQL_HANDLE_STMT, stmt_);
    return false;
  }
  return true;
}

// Collects a value in pieces of up to 1,023 bytes plus a NUL. The indicator tells what was left
// before the piece: 2,500 bytes show 2500, 1477 and 454. With maxBytes 255 a 300-byte value comes
// back as 256 bytes.
std::optional<std::string> OdbcRows::Text(int column, size_t maxBytes) {
  if (column < 0) return std::nullopt;
  std::string out;
  char buf[1024];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_CHAR, buf, sizeof buf, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      failed_ = true;
      error_ = Diagnostic(SQL_HANDLE_STMT, stmt_);
      return std::nullopt;
    }
    if (indicator == SQL_NULL_DATA) return out.empty() ? std::nullopt : std::optional<std::string>(out);
    // An unknown total or one of 1,024 and more means the buffer is full and its last byte is the
    // NUL; 1,023 still fits whole.
    const size_t got = (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buf)) ? sizeof buf - 1 : size_t(indicator);
    out.append(buf, got);
    if (out.size() > maxBytes) {
      out.resize(maxBytes + 1);
      break;
    }
    // SQL_SUCCESS marks the last piece; success with info means the value was truncated and more
    // follows.
    if (rc == SQL_SUCCESS) break;
  }
  return out;
}

// NULL and a failed read or conversion both give nothing; Failed tells them apart.
std::optional<int64_t> OdbcRows::Integer(int column) {
  if (column < 0) return std::nullopt;
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_SBIGINT, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) {
    failed_ = true;
    error_ = Diagnostic(SQL_HANDLE_STMT, stmt_);
    return std::nullopt;
  }
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return int64_t(value);
}

}  // namespace dh
