/*
 * Runs the requests of a client's batch against the database, the offered file directory and the
 * fault settings. It collects into a BatchOutcome what the connection must do afterwards: log out,
 * become a reverse channel, stream files, or stall. handle walks the requests in order and passes
 * each one to run, which dispatches by request type. The first exception, whether injected by a
 * fault or raised by the work, marks the batch failed and stops it. resolveOfferedFile keeps file
 * names inside the offered directory, and offerFile opens the named file and records its size and
 * starting offset.
 */
#include "tools/zq-appserver/request_handler.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "common/error.h"
#include "common/text.h"
#include "tools/zq-appserver/json_values.h"

namespace zq::appserver {

using protocol::MemoryResultSet;
using protocol::TRequest;
using protocol::Value;

namespace {

constexpr std::uint16_t kLogout = 0;
constexpr std::uint16_t kSelect = 1;
constexpr std::uint16_t kExecute = 2;
constexpr std::uint16_t kApplyChanges = 8;
constexpr std::uint16_t kDescribe = 12;
constexpr std::uint16_t kResumeFile = 78;
constexpr std::uint16_t kOfferFile = 80;
constexpr std::uint16_t kAnnounceRegister = 1050;
constexpr std::uint16_t kAnnounceListener = 1051;
constexpr std::uint16_t kConfirmCheck = 1070;

// A Null parameter gives an empty string rather than its text form.
std::string textParam(const TRequest& r, std::int64_t i) {
  const Value& v = r.inputParam(i);
  return v.isNull() ? std::string() : v.toString();
}

// All input parameters as one JSON array text, stored with a register announcement.
std::string paramsToJson(const TRequest& r) {
  nlohmann::json all = nlohmann::json::array();
  for (std::uint32_t i = 0; i < r.paramCount(); ++i) all.push_back(valueToJson(r.inputParam(i)));
  return all.dump();
}

// Clients may name their parameters ("?id"); they are bound by position, so
// the name is blanked out as the client itself does before a describe.
// Quoted text is left alone.
std::string positionalParameters(std::string sql) {
  // Every quote flips the state, so a doubled '' inside a literal flips twice and leaves the text
  // still quoted.
  bool quoted = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && sql[i] == '?') {
      // Each name character is overwritten with a space, so lengths and positions stay the same:
      // "id = ?id and s = '?x'" becomes "id = ?   and s = '?x'".
      while (i + 1 < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_'))
        sql[++i] = ' ';
    }
  }
  return sql;
}

}  // namespace

void UniqueFd::reset() {
  // Closes only a valid descriptor and then marks it -1, so calling reset again closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> resolveOfferedFile(const std::string& root, const std::string& name) {
  static const std::string outside = "The file is outside the offered directory.";
  // An empty name, a NUL byte, or a leading slash or backslash is refused with an error; the
  // nullopt returns below only mean that nothing was found.
  if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/' || name[0] == '\\')
    throw Error(outside);
  // Windows clients may write backslashes; a ".." part is refused outright.
  std::string rel = name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  std::size_t start = 0;
  // The `<=` test also checks the part after the last slash, so "a\..\b" (read as "a/../b") and a
  // trailing ".." are both refused.
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) throw Error(outside);
    start = end + 1;
  }
  char rootReal[PATH_MAX];
  // realpath resolves links in both paths, so a link inside the directory that points outside it
  // is caught by the prefix test.
  if (!realpath(root.c_str(), rootReal)) return std::nullopt;
  const std::string candidate = std::string(rootReal) + "/" + rel;
  char real[PATH_MAX];
  if (!realpath(candidate.c_str(), real)) return std::nullopt;
  // The trailing '/' keeps a sibling such as "/srv/files2" out for the root "/srv/files", and a
  // name such as "." that resolves to the root itself also fails the test.
  const std::string prefix = std::string(rootReal) + "/";
  if (std::string(real).compare(0, prefix.size(), prefix) != 0) throw Error(outside);
  struct stat st {};
  // Directories and other non-regular files count as not found.
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(real);
}

BatchOutcome RequestHandler::handle(protocol::TRequestBatch& batch, std::uint8_t number,
                                    const std::string& login, const std::string& who) {
  BatchOutcome out;
  std::string types;
  for (const auto& r : batch.requests)
    types += (types.empty() ? "" : ",") + std::to_string(r->requestType());
  log_.line(who + " batch " + std::to_string(number) + ": " +
            std::to_string(batch.requests.size()) + " request(s)" +
            (types.empty() ? "" : " [" + types + "]"));
  for (std::size_t i = 0; i < batch.requests.size(); ++i) {
    TRequest& r = *batch.requests[i];
    // Takes the largest stall among the requests reached, including one that then fails; requests
    // after a failure are never looked at.
    out.stallMs = std::max(out.stallMs, faults_.stallMsFor(r.requestType()));
    try {
      // An injected error is thrown so that it takes the same path as a real failure.
      if (auto injected = faults_.errorFor(r.requestType())) throw Error(*injected);
      run(r, out, login, who);
    } catch (const std::exception& e) {
      batch.errorCode = kRequestFailed;
      // The failed request's number is counted from 1.
      batch.errorRequestNo = static_cast<std::int16_t>(i + 1);
      batch.errorText = e.what();
      // Tables filled by earlier requests are cleared too, so a failed batch carries no result
      // sets.
      for (std::size_t k = 0; k < batch.requests.size(); ++k)
        batch.requests[k]->replyTables().clear();
      break;
    }
  }
  // A logout, or a batch that turned the connection into a reverse channel, sends no reply, even
  // when a later request failed.
  if (out.logout || !out.reverseKey.empty()) out.reply = false;
  if (out.reply) {
    if (batch.errorCode != 0)
      log_.line(who + " reply " + std::to_string(number) + ": error " +
                std::to_string(batch.errorCode) + " at request " +
                std::to_string(batch.errorRequestNo) + ": " + logText(batch.errorText));
    else
      log_.line(who + " reply " + std::to_string(number) + ": ok");
  }
  return out;
}

void RequestHandler::run(TRequest& r, BatchOutcome& out, const std::string& login,
                         const std::string& who) {
  switch (r.requestType()) {
    case kLogout:
      log_.line(who + " logout");
      out.logout = true;
      return;
    case kSelect: {
      const std::string sql = textParam(r, 0);
      // Layout: 0 is the text, 1 is the count n, then one type and one value per parameter, so n =
      // 2 needs 6 parameters; with only the text, n is 0 and the count of 1 fails the check.
      const std::int64_t n = r.paramCount() > 1 ? r.inputParam(1).toInt64() : 0;
      if (n < 0 || r.paramCount() != 2 + 2 * n)
        throw Error("A select carries its text, a count and a type and value per parameter.");
      std::vector<SqlParam> params;
      for (std::int64_t i = 0; i < n; ++i)
        params.push_back({r.inputParam(2 + 2 * i).toInt32(), r.inputParam(3 + 2 * i)});
      log_.line(who + "   select: " + logText(sql) +
                (n ? " (" + std::to_string(n) + " parameter(s))" : ""));
      // Parameter names are blanked only for select and describe; execute passes its text through
      // unchanged.
      QueryResult q = db_.select(positionalParameters(sql), params);
      log_.line(who + "   " + std::to_string(q.rows.size()) + " row(s), " +
                std::to_string(q.fields.size()) + " column(s)");
      r.addTable(std::make_unique<MemoryResultSet>(std::move(q.fields), std::move(q.rows)));
      return;
    }
    case kExecute: {
      const std::string sql = textParam(r, 0);
      log_.line(who + "   execute: " + logText(sql));
      db_.execute(sql);
      return;
    }
    case kApplyChanges: {
      std::vector<Value> params;
      for (std::uint32_t i = 0; i < r.paramCount(); ++i) params.push_back(r.inputParam(i));
      const auto blocks = parseChangeSet(params);
      const auto results = db_.applyChangeSet(blocks);
      // The first result is logged as the key, and the remaining results are counted in threes as
      // new detail keys.
      log_.line(who + "   change set: " + std::to_string(blocks.size()) + " block(s), key " +
                results[0].toString() + ", " + std::to_string((results.size() - 1) / 3) +
                " new detail key(s)");
      for (const Value& v : results) r.addResult(v);
      return;
    }
    case kDescribe: {
      const std::string sql = textParam(r, 0);
      log_.line(who + "   describe: " + logText(sql));
      const QueryDescription d = db_.describe(positionalParameters(sql));
      // Reply layout: the column count, then name, Java type, size and precision for each column,
      // then the parameter count and one SQL type per parameter; 2 columns and 1 parameter give 11
      // results.
      r.addResult(Value(static_cast<std::int32_t>(d.columns.size())));
      for (const auto& c : d.columns) {
        r.addResult(Value(c.name));
        r.addResult(Value(protocol::fieldTypeToJavaType(c.type)));
        r.addResult(Value(c.size));
        r.addResult(Value(c.precision));
      }
      r.addResult(Value(static_cast<std::int32_t>(d.paramSqlTypes.size())));
      for (std::int32_t t : d.paramSqlTypes) r.addResult(Value(t));
      return;
    }
    case kOfferFile:
    case kResumeFile:
      offerFile(r, out, who);
      return;
    case kAnnounceRegister: {
      RegisterAnnouncement a;
      // With no parameters at all, the server id is 0; a connection text is required.
      a.serverId = r.paramCount() > 0 ? r.inputParam(0).toInt32() : 0;
      a.connection = textParam(r, 1);
      if (a.connection.empty()) throw Error("Request 1050 names no register.");
      // Positions past the end of the parameters give an empty string.
      auto opt = [&](std::int64_t i) {
        return i < r.paramCount() ? textParam(r, i) : std::string();
      };
      a.model = opt(2);
      a.serialNumber = opt(3);
      a.rnm = opt(6);
      a.inn = opt(7);
      a.fnNumber = opt(12);
      a.serviceVersion = opt(35);
      a.ffd = opt(37);
      a.allValues = paramsToJson(r);
      db_.storeAnnouncement(a);
      // The key is lower-cased, so "Terminal-FA:COM:3" and "terminal-fa:com:3" name the same
      // channel, "register:terminal-fa:com:3".
      out.reverseKey = "register:" + lowerCase(a.connection);
      out.reverseLabel = "register " + logText(a.connection) + " (serial " +
                         logText(a.serialNumber) + ", FFD " + logText(a.ffd) + ", server " +
                         std::to_string(a.serverId) + ")";
      return;
    }
    case kAnnounceListener: {
      const std::int32_t id = r.paramCount() > 0 ? r.inputParam(0).toInt32() : 0;
      // For example, cash server 5 gives the key "listener:5".
      out.reverseKey = "listener:" + std::to_string(id);
      out.reverseLabel = "listener of cash server " + std::to_string(id);
      return;
    }
    case kConfirmCheck: {
      std::vector<Value> params;
      for (std::uint32_t i = 0; i < r.paramCount(); ++i) params.push_back(r.inputParam(i));
      db_.storeConfirmation(params, login);
      // Positions 0, 1, 6 and 8 are logged as the check, fd, fn and register.
      log_.line(who + "   check confirmation: check " + params[0].toString() + ", fd " +
                params[1].toString() + ", fn " + logText(params[6].toString()) + ", register " +
                logText(params[8].toString()));
      return;
    }
    default:
      // An unknown type throws, so the batch fails at that request.
      throw Error("Unknown request " + std::to_string(r.requestType()) + ".");
  }
}

void RequestHandler::offerFile(TRequest& r, BatchOutcome& out, const std::string& who) {
  FileOffer offer;
  offer.name = textParam(r, 0);
  // Only request 78 reads a starting offset, from parameter 1; request 80 always starts at 0.
  const std::int64_t from =
      r.requestType() == kResumeFile && r.paramCount() > 1 ? r.inputParam(1).toInt64() : 0;
  // The size value goes out whatever happens, so the client's stream stays in step.
  out.files.push_back(std::move(offer));
  FileOffer& f = out.files.back();
  // Without an offered directory, or when the file is not found, the offer keeps its default
  // fields.
  if (filesDir_.empty()) {
    log_.line(who + "   file " + logText(f.name) + ": no files are offered");
    return;
  }
  const auto path = resolveOfferedFile(filesDir_, f.name);
  if (!path) {
    log_.line(who + "   file " + logText(f.name) + ": none");
    return;
  }
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A file that resolves but cannot be opened or read throws and fails the batch, unlike a file
  // that is not found.
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) throw Error("Cannot read " + f.name + ".");
  f.size = st.st_size;
  // The offset is held within [0, size]: a start of -5 becomes 0, and a start of 500 on a 100-byte
  // file becomes 100.
  f.offset = std::clamp<std::int64_t>(from, 0, f.size);
  // Ownership of the descriptor moves into the offer, so the file stays open after this function
  // returns.
  f.file = std::move(fd);
  log_.line(who + "   file " + logText(f.name) + ": " + std::to_string(f.size) + " byte(s) from " +
            std::to_string(f.offset));
}

}  // namespace zq::appserver
