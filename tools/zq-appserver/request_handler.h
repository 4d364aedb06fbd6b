#pragma once
// What the emulated server does with a client's batch: runs each request
// against the database and fills in results, result sets or the error. The
// network side then sends file offers, the reply, or turns the connection
// into a reverse channel, as the outcome says.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/batch.h"
#include "tools/zq-appserver/database.h"
#include "tools/zq-appserver/faults.h"
#include "tools/zq-appserver/log.h"

namespace zq::appserver {

// Error code of a request that failed on this server.
inline constexpr std::int16_t kRequestFailed = 5;

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// Answer to request 80 or 78: the size (0 = no such file), then the bytes
// from offset on.
struct FileOffer {
  std::string name;
  UniqueFd file;
  std::int64_t size = 0;
  std::int64_t offset = 0;
};

struct BatchOutcome {
  std::vector<FileOffer> files;  // sent before the reply, in order
  bool reply = true;             // false after 0, 1050 and 1051
  bool logout = false;
  std::string reverseKey;  // set by 1050/1051: "register:..." / "listener:N"
  std::string reverseLabel;
  int stallMs = 0;
};

// Where a requested file lies inside the offered directory, or nothing when
// there is no such file. A name that leads outside the directory (absolute,
// "..", a link pointing out) raises zq::Error.
std::optional<std::string> resolveOfferedFile(const std::string& root, const std::string& name);

class RequestHandler {
 public:
  RequestHandler(Database& db, Faults& faults, std::string filesDir, Log& log)
      : db_(db), faults_(faults), filesDir_(std::move(filesDir)), log_(log) {}

  // `who` prefixes the log lines; login is stored with confirmations.
  BatchOutcome handle(protocol::TRequestBatch& batch, std::uint8_t number, const std::string& login,
                      const std::string& who);

 private:
  void run(protocol::TRequest& r, BatchOutcome& out, const std::string& login,
           const std::string& who);
  void offerFile(protocol::TRequest& r, BatchOutcome& out, const std::string& who);

  Database& db_;
  Faults& faults_;
  std::string filesDir_;
  Log& log_;
};

}  // namespace zq::appserver
