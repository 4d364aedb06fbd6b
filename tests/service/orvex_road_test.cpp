// The road of a check and of every other request through the real processes:
// zq-appserver pushes, orvex executes on fa-emu registers, the main thread
// confirms.

#include <gtest/gtest.h>

#include "orvex_rig.h"

using namespace zq;
using namespace zq::test;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

}  // namespace

TEST(OrvexRoad, OneCheckOnTcpAndOnAComPort) {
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
    ASSERT_TRUE(rig.waitForChannel("register:" + t.connection)) << rig.log();
    // The command line a person would use: zq-appserver push.
    const auto params = checkParams(t.number, {{"Молоко", 89.9, 2}, {"Хлеб", 45.5, 1}}, 50);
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
    ASSERT_EQ(results.size(), 8u) << reply.dump();
    const auto receipts = rig.receipts(t.emu);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(results[0]["value"], receipts[0]["fd"]);
    EXPECT_EQ(results[1]["value"], receipts[0]["fp"]);
    EXPECT_EQ(receipts[0]["total"], 22530);
    EXPECT_EQ(results[7]["value"], rig.serialOf(t.emu));
    // The main thread confirms it with request 1070 and renames the file.
    const std::string n = std::to_string(t.number);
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
    EXPECT_EQ(
        count(log, "Создание чека № " + n + " на 225,30 р. (ККТ № " + rig.serialOf(t.emu) + ")..."),
        1u)
        << log;
    EXPECT_EQ(count(log, "Чек № " + n + " создан (ФД: " + receipts[0]["fd"].dump() + ")."), 1u);
    EXPECT_EQ(count(log, "Отправка подтверждения создания чека № " + n), 1u);
  }
  EXPECT_NE(rig.log().find("Обнаружена ККТ № " + rig.serialOf(1)), std::string::npos);
  EXPECT_NE(rig.log().find("(terminal-fa:com:3)"), std::string::npos);
}
