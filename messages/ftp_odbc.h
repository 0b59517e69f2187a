// A small read-only ODBC session: one environment and one connection, statements whose
// columns are found by name, texts and numbers read with NULL as empty and 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dh {

// The data-source names the driver manager knows (user and system, as odbc.ini and the
// ODBCINI / ODBCSYSINI variables say).
std::vector<std::string> OdbcDataSourceNames();

class OdbcRows;

class OdbcConnection {
 public:
  OdbcConnection();
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  bool Open(const std::string& connectionString);
  // Runs a query; nothing on failure (see Error).
  std::unique_ptr<OdbcRows> Query(const std::string& sql);
  // The driver's text of the last failure.
  const std::string& Error() const { return error_; }

 private:
  friend class OdbcRows;
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::string error_;
};

class OdbcRows {
 public:
  ~OdbcRows();
  // The index of a column by its name (without regard to case), or -1.
  int Column(const std::string& name) const;
  // Moves to the next row; false at the end or on an error (Failed tells).
  bool Next();
  bool Failed() const { return failed_; }
  // NULL reads as nothing; texts longer than maxBytes are cut there (the caller sees the
  // length it asked for plus one, and can refuse the row).
  std::optional<std::string> Text(int column, size_t maxBytes);
  std::optional<int64_t> Integer(int column);
  const std::string& Error() const { return error_; }

 private:
  friend class OdbcConnection;
  OdbcRows() = default;
  void* stmt_ = nullptr;
  std::vector<std::string> names_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace dh
