#pragma once
// The emulated server's database: SQLite in a file or in memory, created with
// the tables the service uses. Everything the requests do to the data goes
// through here; errors are zq::Error with SQLite's own message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/result_set.h"
#include "protocol/value.h"
#include "tools/zq-appserver/change_set.h"

struct sqlite3;

namespace zq::appserver {

// A positional parameter of request 1: the client's SQL type number and value.
struct SqlParam {
  std::int32_t sqlType = 12;
  protocol::Value value;
};

struct QueryResult {
  std::vector<protocol::FieldDef> fields;
  std::vector<std::vector<protocol::Value>> rows;
};

struct QueryDescription {
  std::vector<protocol::FieldDef> columns;
  std::vector<std::int32_t> paramSqlTypes;
};

// What request 1050 announced about a register.
struct RegisterAnnouncement {
  std::string connection;
  std::int32_t serverId = 0;
  std::string serialNumber, model, rnm, inn, fnNumber, ffd, serviceVersion;
  std::string allValues;  // every parameter, for people reading the table
};

class Database {
 public:
  // ":memory:" or a file name; the file is created when missing.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one statement with positional parameters and returns its rows.
  QueryResult select(std::string_view sql, const std::vector<SqlParam>& params);
  // Runs every statement of the text.
  void execute(std::string_view sql);
  // Columns and parameters of one statement, without running it.
  QueryDescription describe(std::string_view sql);
  // All blocks in one transaction. Results: the top record's key, then a
  // triple (table index, temporary key, new key) per inserted detail record.
  std::vector<protocol::Value> applyChangeSet(const std::vector<ChangeBlock>& blocks);

  // Request 1070: the nine values in their order. A repeated confirmation of
  // the same fiscal document only counts up times_received.
  void storeConfirmation(const std::vector<protocol::Value>& params, const std::string& login);
  void storeAnnouncement(const RegisterAnnouncement& a);

  void setUser(const std::string& login, const std::string& password, int hashIterations);
  bool checkUser(const std::string& login, const std::string& password);
  std::int64_t userCount();

 private:
  sqlite3* db_ = nullptr;
};

// Identifier quoting for names that come from change sets.
std::string quoteIdentifier(std::string_view name);

}  // namespace zq::appserver
