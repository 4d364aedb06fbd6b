// The road of a check and of every other request through the real processes:
// zq-appserver pushes, orvex executes on fa-emu registers, the main thread
// confirms.

#include <gtest/gtest.h>

#include "orvex_rig.h"

using namespace zq;
using namespace zq::test;

namespace {

// Counts matches of part, overlapping ones included, because each search resumes one character
// after the last match: count("aaa", "aa") is 2. An empty part counts size + 1.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

}  // namespace

TEST(OrvexRoad, OneCheckOnTcpAndOnAComPort) {
  // One register on TCP and one on the COM3 pty speaking FFD 1.2; each gets its own check number.
  OrvexRig rig;
  rig.addTcpRegisters();
  rig.addComRegister(3, {"--ffd", "1.2"});
  rig.start();
  struct Target {
    std::size_t emu;
    std::string connection;
    std::int64_t number;
  };
  const std::vector<Target> targets = {{0, rig.connections[0], 5001},
                                       {1, rig.connections[1], 5002}};
  for (const auto& t : targets) {
    // The register's channel must exist on the server before a push can reach it.
    ASSERT_TRUE(rig.waitForChannel("register:" + t.connection)) << rig.log();
    // The command line a person would use: zq-appserver push.
    const auto params = checkParams(t.number, {{"Молоко", 89.9, 2}, {"Хлеб", 45.5, 1}}, 50);
    // Runs the server binary's push command as a separate program. The request is given as JSON on
    // the command line, and the reply is read back as JSON.
    std::vector<std::string> args = {ZQ_APPSERVER_PATH,
                                     "push",
                                     "--control",
                                     "127.0.0.1:" + std::to_string(rig.server.controlPort()),
                                     "--register",
                                     t.connection,
                                     "--json",
                                     "--requests-json",
                                     json::array({{{"type", 9}, {"params", params}}}).dump()};
    const auto result = runProgram(args, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto reply = json::parse(result.out);
    ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    const auto& results = reply["replies"][0]["results"];
    // A check gives eight results: the receipt's fd first, its fp second and the register serial
    // last, each matched against the emulator's archive.
    ASSERT_EQ(results.size(), 8u) << reply.dump();
    const auto receipts = rig.receipts(t.emu);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(results[0]["value"], receipts[0]["fd"]);
    EXPECT_EQ(results[1]["value"], receipts[0]["fp"]);
    // Totals are in hundredths: 2 × 89.9 + 45.5 = 225.3, which is 22530 here and 225,30 in the log
    // line below.
    EXPECT_EQ(receipts[0]["total"], 22530);
    EXPECT_EQ(results[7]["value"], rig.serialOf(t.emu));
    // The main thread confirms it with request 1070 and renames the file.
    const std::string n = std::to_string(t.number);
    // Confirmation renames History/<number>.2 to .3 and stores fd and fp in tbCheckConfirmation,
    // where the row is found by check number.
    EXPECT_TRUE(rig.waitForFile("History/" + n + ".3")) << rig.log();
    const auto rows = rig.server.control(
        {{"cmd", "query"}, {"sql", "select check_number, fd, fp from tbCheckConfirmation"}});
    json row;
    for (const auto& r : rows["rows"])
      if (r[0]["value"].get<std::int64_t>() == t.number) row = r;
    ASSERT_FALSE(row.is_null()) << rows.dump();
    EXPECT_EQ(row[1]["value"], receipts[0]["fd"]);
    EXPECT_EQ(row[2]["value"], receipts[0]["fp"]);
    const std::string log = rig.log();
    // Each of these log lines must appear exactly once per check, so a check is neither created
    // nor confirmed twice.
    EXPECT_EQ(
        count(log, "Создание чека № " + n + " на 225,30 р. (ККТ № " + rig.serialOf(t.emu) + ")..."),
        1u)
        << log;
    EXPECT_EQ(count(log, "Чек № " + n + " создан (ФД: " + receipts[0]["fd"].dump() + ")."), 1u);
    EXPECT_EQ(count(log, "Отправка подтверждения создания чека № " + n), 1u);
  }
  // The COM register must have been found and logged with its connection string.
  EXPECT_NE(rig.log().find("Обнаружена ККТ № " + rig.serialOf(1)), std::string::npos);
  EXPECT_NE(rig.log().find("(terminal-fa:com:3)"), std::string::npos);
  // The announcements: 41 values, the format version by the driver in use.
  const auto announced = rig.server.control(
      {{"cmd", "query"},
       {"sql", "select connection, ffd, serial_number, announcement from tbCashRegister"}});
  // There is one announcement per register. The COM register reports FFD 1.2, as its emulator was
  // started with; the TCP register reports 1.05.
  ASSERT_EQ(announced["rows"].size(), 2u) << announced.dump();
  for (const auto& row : announced["rows"]) {
    const bool com = row[0]["value"] == "terminal-fa:com:3";
    EXPECT_EQ(row[1]["value"], com ? "1.2" : "1.05");
    EXPECT_EQ(row[2]["value"], rig.serialOf(com ? 1 : 0));
    EXPECT_EQ(json::parse(row[3]["value"].get<std::string>()).size(), 41u) << row[3].dump();
  }
}

namespace {

// Request 1050 batches the server has seen from a connection string.
std::size_t announcements(OrvexRig& rig) { return count(rig.server.log(), "[1050]"); }

}  // namespace

TEST(OrvexRoad, EveryOtherRequestType) {
  OrvexRig rig;
  rig.addTcpRegisters();
  rig.addComRegister(3, {"--ffd", "1.2"});
  // No renewals by silence in this test: each 1050 after the first comes from
  // a request that asked for it.
  rig.start({"--period", "registerSilence=600000", "--period", "serverSilence=600000"});
  for (const auto& c : rig.connections)
    ASSERT_TRUE(rig.waitForChannel("register:" + c)) << rig.log();

  for (std::size_t e = 0; e < 2; ++e) {
    const std::string& conn = rig.connections[e];
    SCOPED_TRACE(conn);
    // Status.
    auto reply = rig.push(conn, json::array({{{"type", 1}}}));
    ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    EXPECT_EQ(reply["replies"][0]["results"].size(), 9u);
    // Settings: OFD, network, device option, OISM.
    reply = rig.push(
        conn, json::array({{{"type", 5}, {"params", {"ofd.example", "192.0.2.1", 7790, 60}}},
                           {{"type", 6}, {"params", {1, "10.0.0.5", "255.255.255.0", "10.0.0.1"}}},
                           {{"type", 7}, {"params", {30, 1234}}},
                           {{"type", 15}, {"params", {"oism.example", 5, 9}}}}));
    ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    const auto settings = rig.emus[e]->control({{"cmd", "state"}})["state"]["settings"];
    EXPECT_NE(settings.dump().find("ofd.example"), std::string::npos) << settings.dump();
    EXPECT_NE(settings.dump().find("10.0.0.5"), std::string::npos);
    EXPECT_EQ(settings.dump().find("oism.example") != std::string::npos, e == 1) << settings.dump();

    // Service command, cashier document, registration: each followed by a
    // new announcement.
    const json renewing[] = {
        json::array({{{"type", 10}}}),
        json::array({{{"type", 12}, {"params", {"Петров", "123456789012"}}}}),
        json::array({{{"type", 8},
                      {"params",
                       {2, "0000000001012345", "ООО Ромашка", "7701234567", "Москва", "Магазин",
                        "Иванова", "shop@example.ru", "", "ОФД", "7704211201", 1, 0, 0, 4}}}}),
    };
    // For each request: count announcements, push, poll up to 20 s for a higher count, then wait
    // for the channel again before the next push.
    for (const auto& requests : renewing) {
      const std::size_t before = announcements(rig);
      reply = rig.push(conn, requests);
      ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (announcements(rig) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
      EXPECT_GT(announcements(rig), before) << requests.dump();
      ASSERT_TRUE(rig.waitForChannel("register:" + conn));
    }

    // Correction checks: FFD 1.05 on the base driver, FFD 1.2 on the other.
    json correction = json::array({"Иванова",
                                   "",
                                   0,
                                   1,
                                   json{{"kind", "Double"}, {"value", 120.0}},
                                   0,
                                   0,
                                   0,
                                   0,
                                   json{{"kind", "Double"}, {"value", 20.0}},
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   "Недостача",
                                   json{{"kind", "Date"}, {"value", "2026-03-05 00:00:00"}},
                                   "17",
                                   1,
                                   "",
                                   "",
                                   ""});
    if (e == 0) {
      // A failing second request: the first one's check stays made, the
      // reply names request 2 (and, failed, carries no results).
      const std::size_t made = count(rig.log(), "Чек коррекции на сумму");
      reply = rig.push(conn, json::array({{{"type", 11}, {"params", correction}},
                                          {{"type", 14}, {"params", correction}}}));
      // errorRequestNo gives the failing request's 1-based place in the batch.
      EXPECT_EQ(reply["errorCode"], 5) << reply.dump();
      EXPECT_EQ(reply["errorRequestNo"], 2);
      EXPECT_EQ(reply["errorText"],
                "Фискальный накопитель не зарегистрирован в режиме поддержки ФФД 1.2.");
      EXPECT_EQ(count(rig.log(), "Чек коррекции на сумму"), made + 1);
      // A type 11 request on its own succeeds and gives the reply whose results are counted below.
      reply = rig.push(conn, json::array({{{"type", 11}, {"params", correction}}}));
      ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    } else {
      // Type 14 on FFD 1.2 takes fourteen more values after the shared 22: a date and number like
      // those of the shared part, then a line named Товар at 120.
      for (const json& v :
           {json{{"kind", "Date"}, {"value", "2026-03-05 00:00:00"}}, json("17"), json(1),
            json("Товар"), json{{"kind", "Double"}, {"value", 120.0}}, json(1), json(1), json(4),
            json(1), json(0), json(""), json(""), json(""), json("")})
        correction.push_back(v);
      reply = rig.push(conn, json::array({{{"type", 14}, {"params", correction}}}));
      ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    }
    // Either path ends with a one-request reply of five results.
    EXPECT_EQ(reply["replies"][0]["results"].size(), 5u) << reply.dump();
    EXPECT_NE(
        rig.log().find(
            "Чек коррекции на сумму 120 по документу № 17 от 05.03.2026 (Недостача) создан (ФД: "),
        std::string::npos);
    // An unknown type.
    reply = rig.push(conn, json::array({{{"type", 16}}}));
    // Type 16 is no register request, and the error text names the number.
    EXPECT_EQ(reply["errorText"], "Unknown request 16.");
  }
}

TEST(OrvexRoad, ListenerScansAndAddsRegisters) {
  OrvexRig rig;
  // COM3 is in the list. COM4 has a pty but is not listed, and start keeps the list written here.
  rig.addComRegister(3);
  rig.writeConnectionList({"terminal-fa:com:3"});
  rig.addComRegister(4);  // on a port, not yet in the list
  rig.start();
  ASSERT_TRUE(rig.waitForChannel("register:terminal-fa:com:3")) << rig.log();
  ASSERT_TRUE(rig.waitForChannel("listener:1")) << rig.server.control({{"cmd", "channels"}}).dump();

  // Listener request 2 returns no results. Request 3 scans ports and answers with the connection
  // string plus serial of each register found.
  auto reply = rig.pushListener(json::array({{{"type", 2}}, {{"type", 3}}}));
  ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
  EXPECT_TRUE(reply["replies"][0]["results"].empty());
  // COM3 is held by its worker; only COM4 answers.
  const auto& found = reply["replies"][1]["results"];
  ASSERT_EQ(found.size(), 1u) << reply.dump();
  EXPECT_EQ(found[0]["value"], "terminal-fa:com:4:" + rig.serialOf(1));

  const std::string listBefore = rig.dir.read("cashRegister.xml");
  // One bad entry, COM port 0, rejects the whole request at item 1. The list file is left
  // unchanged, so COM5 is not added either.
  reply = rig.pushListener(
      json::array({{{"type", 4}, {"params", {"terminal-fa:com:5", "terminal-fa:com:0"}}}}));
  EXPECT_EQ(reply["errorCode"], 5);
  EXPECT_EQ(reply["errorRequestNo"], 1);
  EXPECT_EQ(reply["errorText"], "Не указан COM-порт.");
  EXPECT_EQ(rig.dir.read("cashRegister.xml"), listBefore);

  // Entries are matched regardless of case: Terminal-FA:COM:3 adds no second COM3 entry, while
  // COM4 is added.
  reply = rig.pushListener(
      json::array({{{"type", 4}, {"params", {"Terminal-FA:COM:3", "terminal-fa:com:4"}}}}));
  ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
  EXPECT_NE(rig.dir.read("cashRegister.xml").find("<comPort>4</comPort>"), std::string::npos);
  EXPECT_EQ(count(rig.dir.read("cashRegister.xml"), "<comPort>3</comPort>"), 1u);
  // The new register gets its worker at once.
  ASSERT_TRUE(rig.waitForChannel("register:terminal-fa:com:4", 10s)) << rig.log();
  // A check on the newly added register lands in the second emulator's archive.
  reply = rig.push("terminal-fa:com:4",
                   json::array({{{"type", 9}, {"params", checkParams(77, {{"Чай", 99.0, 1}})}}}));
  ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
  EXPECT_EQ(rig.receipts(1).size(), 1u);

  // Type 7 is unknown to the listener.
  reply = rig.pushListener(json::array({{{"type", 7}}}));
  EXPECT_EQ(reply["errorText"], "Unknown request 7.");
}

TEST(OrvexRoad, RegisterSwitchedOffIsQuietAndFoundAgain) {
  OrvexRig rig;
  rig.addTcpRegisters();
  rig.addComRegister(3);
  rig.start();
  for (const auto& c : rig.connections)
    ASSERT_TRUE(rig.waitForChannel("register:" + c)) << rig.log();
  ASSERT_TRUE(rig.waitForLog("(terminal-fa:com:3)"));
  // Off: the TCP register's link goes down, the COM register's port goes.
  rig.emus[0]->control({{"cmd", "link"}, {"up", false}});
  std::filesystem::rename(rig.dir.file("ports/COM3"), rig.dir.file("ports/COM3.away"));
  // Long enough for the register silence (4 s) to renew both workers.
  std::this_thread::sleep_for(6s);
  // After the renewals, four more seconds must add no log line, so a register that stays absent
  // writes nothing more.
  const std::size_t linesWhileOff = count(rig.log(), "\r\n");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(count(rig.log(), "\r\n"), linesWhileOff) << rig.log();
  const std::size_t foundBefore = count(rig.log(), "Обнаружена ККТ");
  rig.emus[0]->control({{"cmd", "link"}, {"up", true}});
  std::filesystem::rename(rig.dir.file("ports/COM3.away"), rig.dir.file("ports/COM3"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Each returning register must be logged as found again, so at least two new lines are needed.
  while (count(rig.log(), "Обнаружена ККТ") < foundBefore + 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_GE(count(rig.log(), "Обнаружена ККТ"), foundBefore + 2) << rig.log();
  for (const auto& c : rig.connections) {
    ASSERT_TRUE(rig.waitForChannel("register:" + c));
    const auto reply = rig.push(c, json::array({{{"type", 1}}}));
    EXPECT_EQ(reply["errorCode"], 0) << reply.dump();
  }
}

TEST(OrvexRoad, SilenceRenewsTheLinks) {
  OrvexRig rig({"--keepalive", "0"});
  rig.addTcpRegisters();
  rig.start({"--period", "channelRenewal=1500", "--period", "serverSilence=600000", "--period",
             "registerSilence=600000"});
  ASSERT_TRUE(rig.waitForChannel("register:" + rig.connections[0])) << rig.log();
  // No keep-alive: after 1.5 s of server silence the channel is laid anew
  // (a new 1050), the register is not touched (no new "found" line).
  const std::size_t before = count(rig.server.log(), "[1050]");
  std::this_thread::sleep_for(4s);
  EXPECT_GE(count(rig.server.log(), "[1050]"), before + 1) << rig.server.log();
  EXPECT_EQ(count(rig.log(), "Обнаружена ККТ"), 1u) << rig.log();
  // Stopping here ends the first orvex before the second starts; the first rig's server and
  // emulators live on until the test ends.
  rig.stop();

  // Register silence renews everything: the register is found anew.
  OrvexRig rig2;
  rig2.addTcpRegisters();
  // With a register silence of 1.5 s, the register must be found a second time within 4 s.
  rig2.start({"--period", "registerSilence=1500", "--period", "serverSilence=600000"});
  ASSERT_TRUE(rig2.waitForLog("Обнаружена ККТ"));
  std::this_thread::sleep_for(4s);
  EXPECT_GE(count(rig2.log(), "Обнаружена ККТ"), 2u) << rig2.log();
  rig2.stop();

  // Server silence (100 s in production) renews everything too.
  OrvexRig rig3({"--keepalive", "0"});
  rig3.addTcpRegisters();
  // A server silence of 1.5 s, with channel renewal and register silence at ten minutes, must also
  // lead to the register being found again.
  rig3.start({"--period", "channelRenewal=600000", "--period", "serverSilence=1500", "--period",
              "registerSilence=600000"});
  ASSERT_TRUE(rig3.waitForLog("Обнаружена ККТ"));
  std::this_thread::sleep_for(4s);
  EXPECT_GE(count(rig3.log(), "Обнаружена ККТ"), 2u) << rig3.log();
}

TEST(OrvexRoad, IdleThreadsWaitOnTheServerAndStillAnswerAndStopAtOnce) {
  // Every period of an idle pass is ten minutes and the server sends no
  // keep-alive: only the socket and the stop request can end the waits.
  OrvexRig rig({"--keepalive", "0"});
  rig.addTcpRegisters();
  rig.start({"--period", "idleWaitLimit=600000", "--period", "channelRenewal=600000", "--period",
             "serverSilence=600000", "--period", "registerSilence=600000"});
  ASSERT_TRUE(rig.waitForChannel("register:" + rig.connections[0])) << rig.log();
  ASSERT_TRUE(rig.waitForChannel("listener:1")) << rig.log();
  std::this_thread::sleep_for(300ms);  // both threads are in their waits
  for (int i = 0; i < 3; ++i) {
    // Three status requests, each with a 10 s timeout, must be answered even though every period
    // of the waits is ten minutes.
    const auto reply = rig.push(rig.connections[0], json::array({{{"type", 1}}}), 10);
    EXPECT_EQ(reply["errorCode"], 0) << reply.dump();
  }
  // The listener waits the same way and must still answer.
  const auto listener = rig.pushListener(json::array({{{"type", 7}}}));
  EXPECT_EQ(listener["errorText"], "Unknown request 7.") << listener.dump();
  // The stop, including reaping, must finish within 20 s of SIGTERM, far short of the ten-minute
  // waits.
  const auto stop0 = std::chrono::steady_clock::now();
  rig.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop0, 20s);
}
