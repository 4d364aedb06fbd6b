// The real zq-appserver process against the protocol library's own client
// (TJClient) and server transport (TServerTransport) on loopback.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/datetime.h"
#include "common/error.h"
#include "common/tcp_socket.h"
#include "common/text.h"
#include "protocol/client.h"
#include "protocol/errors.h"
#include "protocol/result_set.h"
#include "protocol/scrambler.h"
#include "protocol/server_transport.h"
#include "protocol/value_codec.h"
#include "tests/tools/zq-appserver/appserver_process.h"

namespace zq::appserver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using protocol::FieldType;
using protocol::MemoryResultSet;
using protocol::TJClient;
using protocol::TRequest;
using protocol::TRequestBatch;
using protocol::TServerTransport;
using protocol::Value;
using protocol::VarType;
using testing::AppServerProcess;

// Builds an unconnected client for the test server with the default credentials; nothing is sent
// until the caller connects or executes.
std::unique_ptr<TJClient> makeClient(const AppServerProcess& s,
                                     const std::string& login = "cashier",
                                     const std::string& password = "secret-pw") {
  auto c = std::make_unique<TJClient>();
  c->setHost("127.0.0.1");
  c->setPort(s.portText());
  c->setLogin(login);
  c->setPassword(password);
  c->setServerType("ZQ");
  c->setApplicationID("ZQCashServer");
  return c;
}

// Runs f and returns the message of any std::exception it throws, or "no error", so tests can
// compare error texts with EXPECT_EQ.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Plays a worker or the listener: logs in, announces itself with 1050/1051
// and answers what the server pushes on the same socket.
class ReverseChannel {
 public:
  using Handler = std::function<void(TRequest&)>;
  // The announce batch goes out through the client first. Only then is the same socket handed to a
  // TServerTransport, which from then on reads pushed batches and writes replies on it.
  ReverseChannel(const AppServerProcess& s, std::uint16_t announce, std::vector<Value> params,
                 Handler handler)
      : client_(makeClient(s)), handler_(std::move(handler)) {
    TRequest& r = client_->newRequest(announce);
    for (auto& v : params) r.addParam(v);
    client_->sendBatch();
    client_->clearBatch();
    transport_.setSocket(client_->socket());
    transport_.setKey(std::string(protocol::kDefaultReverseChannelKey));
    // Started last, after transport_ has its socket and key, because serve reads transport_ at
    // once.
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ lets serve leave its loop, and the join must finish before transport_ and
  // client_ are destroyed.
  ~ReverseChannel() {
    stop_ = true;
    thread_.join();
  }
  // Counts every batch answered, keep-alive batches from the server included.
  int batches() const { return batches_; }
  std::int64_t idleSeconds() const { return transport_.idleSeconds(); }
  bool socketOpen() const { return client_->socket()->active(); }

 private:
  // Busy-polls for pushed batches and hands their requests to the handler in order. The first
  // handler exception turns the batch into an error reply with code 5 and a 1-based failing
  // request number, and later requests are skipped. Receive or send failures are swallowed with a
  // 10 ms pause.
  void serve() {
    while (!stop_) {
      try {
        if (!transport_.hasPendingData()) continue;
        auto batch = transport_.receiveBatch();
        for (std::size_t i = 0; i < batch->requests.size(); ++i) {
          try {
            handler_(*batch->requests[i]);
          } catch (const std::exception& e) {
            batch->errorCode = 5;
            // The number is 1-based, so a failure in the second request reports 2.
            batch->errorRequestNo = static_cast<std::int16_t>(i + 1);
            batch->errorText = e.what();
            break;
          }
        }
        transport_.sendReplies(*batch);
        ++batches_;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(10ms);
      }
    }
  }

  // Holds the socket that transport_ also uses; it is declared before transport_, so it is
  // destroyed after it.
  std::unique_ptr<TJClient> client_;
  TServerTransport transport_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::atomic<int> batches_{0};
  std::thread thread_;
};

// Checks cond every 10 ms until it holds or limit runs out. One last check after the deadline
// gives a condition that just became true its chance.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// The number of reverse channels the server lists through its control port.
std::size_t channelCount(const AppServerProcess& s) {
  return s.control({{"cmd", "channels"}})["channels"].size();
}

TEST(AppServerIntegration, LoginsGoodBadAndRefusedByFault) {
  AppServerProcess server({"--server-id", "42"});
  auto good = makeClient(server);
  good->connect(10);
  EXPECT_TRUE(good->isConnected());
  EXPECT_EQ(good->serverID(), 42);
  EXPECT_EQ(good->appServerVersion(), "2.116.0");
  EXPECT_FALSE(good->isMultiServer());

  // A login with a Cyrillic password must be accepted.
  auto russian = makeClient(server, "admin", ru("другой"));
  EXPECT_NO_THROW(russian->connect(10));

  const std::string wrong = ru("Неверное имя пользователя или пароль.");
  // An unknown user and a wrong password get the same message, so the reply does not reveal which
  // part was wrong.
  EXPECT_EQ(errorOf([&] { makeClient(server, "cashier", "nope")->connect(10); }), wrong);
  EXPECT_EQ(errorOf([&] { makeClient(server, "ghost", "secret-pw")->connect(10); }), wrong);

  auto otherType = makeClient(server);
  otherType->setServerType("XX");
  EXPECT_EQ(errorOf([&] { otherType->connect(10); }), "Wrong server type.");

  // With count 1 the refusal applies to the next login only, and the connect after it must succeed
  // again.
  server.control(
      {{"cmd", "fault"}, {"kind", "refuse-logins"}, {"message", "Сервер закрыт"}, {"count", 1}});
  EXPECT_EQ(errorOf([&] { makeClient(server)->connect(10); }), ru("Сервер закрыт"));
  EXPECT_NO_THROW(makeClient(server)->connect(10));  // the fault fired once

  // The log tells about logins but never shows a password.
  const std::string log = server.log();
  EXPECT_NE(log.find("login cashier accepted"), std::string::npos);
  EXPECT_NE(log.find("login cashier refused: wrong user name or password"), std::string::npos);
  EXPECT_EQ(log.find("secret-pw"), std::string::npos);
  EXPECT_EQ(log.find("nope"), std::string::npos);
}

TEST(AppServerIntegration, MultiServerVersionAndEmptySeed) {
  // Despite the empty seed, login still works. The version is reported without its trailing plus,
  // and the plus is what makes isMultiServer true.
  AppServerProcess server({"--server-version", "3.1.5+", "--seed-length", "0"});
  auto c = makeClient(server);
  c->executeStatement("create table t (a integer)", 10);
  EXPECT_EQ(c->appServerVersion(), "3.1.5");
  EXPECT_TRUE(c->isMultiServer());
}

TEST(AppServerIntegration, StatementsAndSelectsWithSeveralColumnTypes) {
  AppServerProcess server;
  auto c = makeClient(server);
  // One column per type, so each type's mapping to a field type can be checked below.
  c->executeStatement(
      "create table goods (id integer primary key, name varchar(40), qty smallint, price double, "
      "code bigint, active boolean, made timestamp, note text)",
      10);
  c->executeStatement(ru("insert into goods values (1, 'Хлеб', 3, 45.5, 9000000000, 1, "
                         "'2024-05-06 07:08:09', 'свежий')"),
                      10);
  // A failing statement comes back with the database's own message as the error text.
  EXPECT_EQ(errorOf([&] { c->executeStatement("insert into nowhere values (1)", 10); }),
            "no such table: nowhere");

  MemoryResultSet rows;
  // Request 1 carries the SQL text followed by parameter values, and addTable makes the reply's
  // result set load into rows.
  TRequest& r = c->newRequest(1);
  r.addParam(
      Value("select id, name, qty, price, code, active, made, note from goods\r\nwhere "
            "price > ? and made < ?\r\n"));
  r.addParam(Value(2));
  r.addParam(Value(6));
  r.addParam(Value(10.0));
  r.addParam(Value(93));
  r.addParam(Value::date(encodeDate(2025, 1, 1)));
  r.addTable(&rows);
  auto batch = c->executeBatch(10);
  ASSERT_EQ(batch->errorCode, 0) << batch->errorText;
  ASSERT_TRUE(rows.loaded());
  // Expected field types in select order: for example varchar gives String, double gives Float,
  // bigint gives Largeint and text gives Memo.
  const FieldType expected[] = {FieldType::Integer,  FieldType::String,   FieldType::Smallint,
                                FieldType::Float,    FieldType::Largeint, FieldType::Boolean,
                                FieldType::DateTime, FieldType::Memo};
  ASSERT_EQ(rows.fieldDefs().size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rows.fieldDefs()[i].type, expected[i]) << i;
  // The declared varchar(40) width is reported as the field size.
  EXPECT_EQ(rows.fieldDefs()[1].size, 40);
  ASSERT_EQ(rows.rows().size(), 1u);
  const auto& row = rows.rows()[0];
  EXPECT_EQ(row[0].toInt64(), 1);
  EXPECT_EQ(row[1].str(), ru("Хлеб"));
  EXPECT_EQ(row[2].toInt64(), 3);
  EXPECT_DOUBLE_EQ(row[3].toDouble(), 45.5);
  // 9000000000 is larger than 32 bits allow, so it must arrive as an Int64 value and not be cut.
  EXPECT_EQ(row[4].type(), VarType::Int64);
  EXPECT_EQ(row[4].rawInt(), 9000000000);
  EXPECT_EQ(row[5], Value(true));
  EXPECT_EQ(row[6].type(), VarType::Date);
  // Timestamps come back as Date values that hold an encoded real, compared with a small
  // tolerance.
  EXPECT_NEAR(row[6].rawReal(), encodeDateTime({2024, 5, 6, 7, 8, 9, 0}), 1e-6);
  EXPECT_EQ(row[7].str(), ru("свежий"));

  // Describe (request 12): columns with their SQL types, then parameters.
  c->clearBatch();
  c->newRequest(12).addParam(Value("select id, name, made from goods where id = ?"));
  auto d = c->executeBatch(10);
  ASSERT_EQ(d->errorCode, 0) << d->errorText;
  TRequest& dr = *d->requests[0];
  // The first result is the column count, 3. Each column then yields four values, of which the
  // second and third are checked against the arrays.
  EXPECT_EQ(dr.nextResultParam().toInt64(), 3);
  const std::int64_t types[] = {4, 12, 93};
  const std::int64_t sizes[] = {0, 40, 0};
  for (int i = 0; i < 3; ++i) {
    dr.nextResultParam();
    EXPECT_EQ(dr.nextResultParam().toInt64(), types[i]);
    EXPECT_EQ(dr.nextResultParam().toInt64(), sizes[i]);
    dr.nextResultParam();
  }
  // After the columns comes the parameter part: a count of 1, then the value 12 for the one
  // parameter.
  EXPECT_EQ(dr.nextResultParam().toInt64(), 1);
  EXPECT_EQ(dr.nextResultParam().toInt64(), 12);
}

// Adds a top-table block with one record, as the server-backed table writes it.
void addTopRecord(TRequest& r, const std::string& table, std::int32_t key,
                  const std::vector<std::pair<std::string, Value>>& fields) {
  // A fixed header of nine values that names the table comes first.
  for (const Value& v : {Value::byte(1), Value::byte(0), Value(table), Value(""), Value(""),
                         Value(""), Value(""), Value(""), Value::byte(1)})
    r.addParam(v);
  // The field count includes the id field, so two named fields give 3.
  r.addParam(Value(static_cast<std::int32_t>(fields.size() + 1)));
  // The id field carries the key twice; the tests pass -1 for a new row and an existing id to
  // change one.
  for (const Value& v : {Value("id"), Value(4), Value(key), Value(key)}) r.addParam(v);
  // Each named field is written as name, 12, value and a null.
  for (const auto& [name, value] : fields)
    for (const Value& v : {Value(name), Value(12), value, Value::null()}) r.addParam(v);
}

TEST(AppServerIntegration, ChangeSetInsertsThenUpdatesARow) {
  AppServerProcess server;
  auto c = makeClient(server);
  // Key -1 makes the server insert a row, and its first result is the new id.
  addTopRecord(c->newRequest(8), "tbCashServer", -1,
               {{"version", Value("1.0.0.0")}, {"pc", Value("SHOP")}});
  auto inserted = c->executeBatch(10);
  ASSERT_EQ(inserted->errorCode, 0) << inserted->errorText;
  const std::int64_t id = inserted->requests[0]->resultParam(0).toInt64();
  EXPECT_GT(id, 0);

  // Sending the returned id changes that row rather than adding one, so the query below finds
  // exactly one row, with the new version.
  addTopRecord(c->newRequest(8), "tbCashServer", static_cast<std::int32_t>(id),
               {{"version", Value("1.1.0.0")}, {"pc", Value("SHOP")}});
  auto updated = c->executeBatch(10);
  ASSERT_EQ(updated->errorCode, 0) << updated->errorText;
  EXPECT_EQ(updated->requests[0]->resultParam(0).toInt64(), id);
  c->executeStatement("update tbCashServer set last_activity_dt = current_timestamp where id = " +
                          std::to_string(id),
                      10);

  // Reads the table through the control port, outside the client protocol.
  const json rows = server.control(
      {{"cmd", "query"}, {"sql", "select id, version, last_activity_dt from tbCashServer"}});
  ASSERT_EQ(rows["rows"].size(), 1u);
  EXPECT_EQ(rows["rows"][0][0]["value"], id);
  EXPECT_EQ(rows["rows"][0][1]["value"], "1.1.0.0");
  EXPECT_EQ(rows["rows"][0][2]["kind"], "Date");
}

TEST(AppServerIntegration, UnknownRequestTypeAndInjectedErrors) {
  // The fault given on the command line makes every request of type 1070 fail with the given text.
  AppServerProcess server({"--fault", "error:1070:База недоступна"});
  auto c = makeClient(server);
  c->newRequest(2).addParam(Value("create table x (a integer)"));
  c->newRequest(4242);
  // The unknown type is the second request, so errorRequestNo is 2 even though the create table
  // before it was valid.
  auto b = c->executeBatch(10);
  EXPECT_EQ(b->errorCode, 5);
  EXPECT_EQ(b->errorRequestNo, 2);
  EXPECT_EQ(b->errorText, "Unknown request 4242.");
  EXPECT_EQ(b->requests[0]->resultCount(), 0u);  // an error reply carries no results

  // The parameters are well formed; only the injected fault makes this request fail.
  TRequest& conf = c->newRequest(1070);
  for (const Value& v : {Value(1), Value::longWord(2), Value::longWord(3), Value(45000.0),
                         Value::word(1), Value::word(1), Value("fn"), Value("rn"), Value("serial")})
    conf.addParam(v);
  auto refused = c->executeBatch(10);
  EXPECT_EQ(refused->errorCode, 5);
  EXPECT_EQ(refused->errorText, ru("База недоступна"));
}

TEST(AppServerIntegration, ControlLinesAndTheCommandsBothEmulatorsShare) {
  AppServerProcess server({"--fault", "stall:7:10"});
  // Lines sent in one piece are answered one by one, in order; an empty line
  // is passed over.
  struct Line {
    std::string sent;
    json answer;
  };
  // Ids come back in whatever JSON type they were sent, and every rejected line gets ok false with
  // an error text.
  const std::vector<Line> lines = {
      {R"({"cmd":"ping","id":"a"})", {{"ok", true}, {"id", "a"}}},
      {R"({"cmd":"faults"})",
       {{"ok", true}, {"faults", {{{"kind", "stall"}, {"type", 7}, {"ms", 10}, {"count", -1}}}}}},
      {R"({"cmd":"clear-faults","id":2})", {{"ok", true}, {"id", 2}}},
      {R"({"cmd":"fault","kind":"error","type":1,"text":"нет","count":1})",
       {{"ok", true},
        {"faults", {{{"kind", "error"}, {"type", 1}, {"text", "нет"}, {"count", 1}}}}}},
      {R"({"cmd":"fault","kind":"fire"})",
       {{"ok", false}, {"error", "Unknown fault kind \"fire\"."}}},
      {R"({"cmd":"clearFaults","id":[3]})",
       {{"ok", false}, {"error", "Unknown command \"clearFaults\"."}, {"id", {3}}}},
      {"[1]", {{"ok", false}, {"error", "A command is a JSON object."}}},
      {"{oops", "bad JSON: "},  // an answer given as text: the start of the error
  };
  std::string sent;
  // Each line ends with "\r\n" and then "\n", so the server must tolerate the carriage return and
  // skip the empty line between commands.
  for (const Line& l : lines) sent += l.sent + "\r\n\n";
  TcpSocket s;
  s.open("127.0.0.1", server.controlPort(), 2000);
  ASSERT_TRUE(s.sendAll(sent.data(), sent.size()));
  std::string got;
  // Reads until one newline per command has arrived, or until 5 s pass with no data; answers may
  // be split across reads in any way.
  while (std::count(got.begin(), got.end(), '\n') < static_cast<long>(lines.size()) &&
         s.waitEvent(5000)) {
    char buf[4096];
    const long n = s.receive(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream answers(got);
  for (const Line& l : lines) {
    std::string answer;
    ASSERT_TRUE(std::getline(answers, answer)) << l.sent;
    const json a = json::parse(answer);
    // For "{oops" only the start of the parser's message is fixed. rfind(text, 0) returns 0 only
    // when the error begins with that text.
    if (l.answer.is_string()) {
      EXPECT_EQ(a["ok"], false) << l.sent;
      EXPECT_EQ(a["error"].get<std::string>().rfind(l.answer.get<std::string>(), 0), 0u) << answer;
    } else {
      EXPECT_EQ(a, l.answer) << l.sent;
    }
  }
}

TEST(AppServerIntegration, CheckConfirmationIsStoredOnce) {
  AppServerProcess server;
  auto c = makeClient(server);
  for (int round = 0; round < 2; ++round) {
    TRequest& r = c->newRequest(1070);
    // The value 3000000000 does not fit in a signed 32-bit integer, and it must read back
    // unchanged from the fp column.
    for (const Value& v :
         {Value(17), Value::longWord(1234), Value::longWord(3000000000u),
          Value(encodeDateTime({2024, 6, 1, 12, 30, 0, 0})), Value::word(5), Value::word(9),
          Value("9999078900001234"), Value("0000000001012345"), Value("00106712345678")})
      r.addParam(v);
    auto b = c->executeBatch(10);
    ASSERT_EQ(b->errorCode, 0) << b->errorText;
  }
  const json rows = server.control(
      {{"cmd", "query"},
       {"sql",
        "select check_number, fd, fp, dt, shift, fn, cash_register, login, times_received "
        "from tbCheckConfirmation"}});
  // The same confirmation sent twice makes one row, with times_received counting both.
  ASSERT_EQ(rows["rows"].size(), 1u);
  const json& row = rows["rows"][0];
  EXPECT_EQ(row[0]["value"], 17);
  EXPECT_EQ(row[2]["value"], 3000000000ll);
  EXPECT_EQ(row[3]["text"], "2024-06-01 12:30:00");
  EXPECT_EQ(row[6]["value"], "00106712345678");
  // The login column holds the session's user name, which is not one of the request's parameters.
  EXPECT_EQ(row[7]["value"], "cashier");
  EXPECT_EQ(row[8]["value"], 2);
}

TEST(AppServerIntegration, DownloadResumesAfterADroppedConnection) {
  char tmpl[] = "/tmp/zq-appserver-files-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string files = tmpl;
  std::filesystem::create_directories(files + "/offer");
  std::string content;
  // 50000 bytes of changing content, so a resume at a wrong offset would show in the comparison.
  for (int i = 0; i < 50000; ++i) content.push_back(static_cast<char>((i * 7919) >> 3));
  std::ofstream(files + "/offer/zqCashServer.msi", std::ios::binary) << content;
  // This file lies outside the offered directory; the symlink below makes it reachable from
  // inside.
  std::ofstream(files + "/secret.txt") << "not offered";
  std::filesystem::create_symlink(files + "/secret.txt", files + "/offer/link.txt");

  // The fault drops the connection after 20000 bytes of download, twice.
  AppServerProcess server({"--files", files + "/offer", "--fault", "drop-download:20000:2"});
  // A dropped connection shows only through the client's gap limit: a short one here.
  protocol::TransportTiming timing;
  timing.gapSeconds = 1;
  auto c = std::make_unique<TJClient>(timing);
  c->setHost("127.0.0.1");
  c->setPort(server.portText());
  c->setLogin("cashier");
  c->setPassword("secret-pw");
  c->setServerType("ZQ");
  const std::string local = server.dir() + "/got.msi";
  EXPECT_TRUE(c->downloadFile(local, "zqCashServer.msi", 10));
  std::ifstream in(local, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), content.size());
  EXPECT_TRUE(got == content);
  const std::string log = server.log();
  EXPECT_NE(log.find("dropping the download after 20000 byte(s)"), std::string::npos);
  // Resumed by request 78 at the last whole 4096-byte chunk the client kept.
  EXPECT_NE(log.find("50000 byte(s) from 0"), std::string::npos);
  // The first drop at 20000 bytes leaves four whole chunks, 16384. From there another 20000 bytes
  // reach 36384, whose last whole chunk ends at 32768.
  EXPECT_NE(log.find("50000 byte(s) from 16384"), std::string::npos);
  EXPECT_NE(log.find("50000 byte(s) from 32768"), std::string::npos);

  // A missing file makes downloadFile return false rather than throw.
  EXPECT_FALSE(c->downloadFile(server.dir() + "/none", "missing.msi", 10));
  // A parent path, an absolute path, a symlink leading out, and a path that climbs out after a
  // subdirectory all get the same error, and no local file is created.
  for (const char* escape : {"../secret.txt", "/etc/passwd", "link.txt", "sub/../../secret.txt"})
    EXPECT_EQ(errorOf([&] { c->downloadFile(server.dir() + "/x", escape, 10); }),
              "The file is outside the offered directory.")
        << escape;
  EXPECT_FALSE(std::filesystem::exists(server.dir() + "/x"));
  std::filesystem::remove_all(files);
}

TEST(AppServerIntegration, PushFromTheCommandLineReachesTheRegisterChannel) {
  AppServerProcess server;
  std::atomic<int> seen{0};
  // Announces with 1050 and the register's details. The handler answers type 1 with three results
  // and checks type 7's parameters; any other type throws, which serve turns into error code 5.
  ReverseChannel worker(
      server, 1050, {Value(1), Value("terminal-fa:com:3"), Value("Terminal-FA"), Value("0012345")},
      [&](TRequest& r) {
        ++seen;
        if (r.requestType() == 1) {
          r.addResult(Value::longWord(123));
          r.addResult(Value(45000.25));
          r.addResult(Value::byte(7));
        } else if (r.requestType() == 7) {
          EXPECT_EQ(r.inputParam(0).toInt64(), 30);
          EXPECT_EQ(r.inputParam(1).type(), VarType::Int64);
          EXPECT_EQ(r.inputParam(2).str(), ru("Касса"));
        } else {
          throw Error("Unknown request " + std::to_string(r.requestType()) + ".");
        }
      });
  // A push can only find the channel once the server has registered it.
  ASSERT_TRUE(waitFor([&] { return channelCount(server) == 1; }));

  // The register is named in a different case than it was announced with and must still be found.
  // The typed parameter 4000000000 needs more than 32 bits.
  const std::string cmd = std::string(ZQ_APPSERVER_PATH) +
                          " push --control 127.0.0.1:" + std::to_string(server.controlPort()) +
                          " --register Terminal-FA:COM:3 --timeout 10 --request 1 --request 7 30 "
                          "Int64:4000000000 String:Касса 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("error code 0, failed request 0"), std::string::npos) << out;
  EXPECT_NE(out.find("request 1 (type 1): 3 result(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("1. Int64 123"), std::string::npos) << out;
  EXPECT_NE(out.find("2. Double 45000.25"), std::string::npos) << out;
  EXPECT_NE(out.find("3. ShortInt 7"), std::string::npos) << out;
  // Both pushed requests, types 1 and 7, reached the handler.
  EXPECT_EQ(seen, 2);

  // The same as JSON, with a request the register does not know.
  const json reply = server.control(
      {{"cmd", "push"},
       {"id", "q1"},
       {"register", "terminal-fa:com:3"},
       {"requests",
        {{{"type", 1}}, {{"type", 99}, {"params", {{{"kind", "Word"}, {"value", 5}}}}}}}});
  EXPECT_EQ(reply["id"], "q1");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["errorCode"], 5);
  EXPECT_EQ(reply["errorRequestNo"], 2);
  EXPECT_EQ(reply["errorText"], "Unknown request 99.");
  EXPECT_TRUE(reply["replies"][0]["results"].empty());

  const json announced = server.control(
      {{"cmd", "query"}, {"sql", "select connection, serial_number from tbCashRegister"}});
  EXPECT_EQ(announced["rows"][0][1]["value"], "0012345");
  const std::string log = server.log();
  EXPECT_NE(log.find("reverse channel of register terminal-fa:com:3"), std::string::npos);
  EXPECT_NE(log.find("error code 5, request 2: Unknown request 99."), std::string::npos);
}

TEST(AppServerIntegration, ListenerChannelKeepaliveWaitingAndClosing) {
  AppServerProcess server({"--keepalive", "0.2"});
  // A push may wait for its channel to appear.
  std::unique_ptr<ReverseChannel> listener;
  // The channel appears 300 ms after the push is issued, and "wait" of 5 lets the push hold until
  // then.
  std::thread starter([&] {
    std::this_thread::sleep_for(300ms);
    listener = std::make_unique<ReverseChannel>(server, 1051, std::vector<Value>{Value(5)},
                                                [](TRequest& r) {
                                                  if (r.requestType() == 3)
                                                    r.addResult(Value("terminal-fa:com:1:77"));
                                                });
  });
  const json reply = server.control(
      {{"cmd", "push"}, {"listener", 5}, {"wait", 5}, {"requests", {{{"type", 3}}}}});
  starter.join();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["replies"][0]["results"][0]["value"], "terminal-fa:com:1:77");

  // Keep-alive batches keep a quiet channel fresh for the client.
  std::this_thread::sleep_for(1200ms);
  // With a 0.2 s keep-alive, 1.2 s allows about six keep-alive batches; at least 4 leaves slack
  // for timing.
  EXPECT_GE(listener->batches(), 4);
  // Keep-alive batches count as traffic, so the channel's idle time stays near zero.
  EXPECT_LE(listener->idleSeconds(), 1);

  // Closing the channel removes it from the list, and a later push to that listener fails.
  EXPECT_EQ(server.control({{"cmd", "close-channel"}, {"listener", 5}})["ok"], true);
  EXPECT_EQ(channelCount(server), 0u);
  const json none =
      server.control({{"cmd", "push"}, {"listener", 5}, {"requests", {{{"type", 2}}}}});
  EXPECT_EQ(none["ok"], false);
  EXPECT_EQ(none["error"], "no reverse channel for listener:5");
}

TEST(AppServerIntegration, StalledReplyTimesTheClientOut) {
  // Replies to batches with request 2 are held for 2500 ms, longer than the 1 s the statement
  // below allows.
  AppServerProcess server({"--fault", "stall:2:2500"});
  auto c = makeClient(server);
  const std::string timeout =
      errorOf([&] { c->executeStatement("create table s (a integer)", 1); });
  EXPECT_NE(timeout.find(ru("Превышено время выполнения запроса")), std::string::npos) << timeout;
  // Only batches with request 2 are held: a select on a new connection answers.
  MemoryResultSet one;
  TRequest& r = c->newRequest(1);
  r.addParam(Value("select 1 as one"));
  r.addParam(Value(0));
  r.addTable(&one);
  auto b = c->executeBatch(5);
  EXPECT_EQ(b->errorCode, 0) << b->errorText;
  ASSERT_EQ(one.rows().size(), 1u);
  EXPECT_EQ(one.rows()[0][0].toInt64(), 1);
  // The log confirms that the stall came from the fault.
  EXPECT_NE(server.log().find("holding the reply for 2500 ms (fault)"), std::string::npos);
}

}  // namespace
}  // namespace zq::appserver
