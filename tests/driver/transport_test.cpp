// The TCP link: a connection per command, the answer time-out, and every
// transport failure with its exact text and the lastError it leaves. Time-outs
// run at their production lengths on the test clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "common/error.h"
#include "common/tcp_socket.h"
#include "common/text.h"
#include "driver/terminal_fa.h"
#include "driver/terminal_fa_1_2.h"
#include "scripted_register.h"
#include "serialport/com_device.h"
#include "test_clock.h"
#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"

using namespace zq::driver;
using scripted::ok;
using scripted::refuse;
using zq::ru;

namespace {

using zq::test::messageOf;

// Longer than the normal answer time-out, shorter than the long ones.
constexpr int kLate = 15000;

class Transport : public ::testing::Test {
 protected:
  Transport() : d(0, static_cast<unsigned>(reg.port()), "127.0.0.1", clock.timing()) {}
  // Leaves lastError at 38 so that the failures below can show it untouched.
  void refuseFirst() {
    reg.then(refuse(38));
    EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru("Неизвестная команда"));
    EXPECT_EQ(d.lastError(), 38);
  }

  drivertest::TestClock clock;
  scripted::Register reg{clock};
  TTerminalFA d;
};

TEST_F(Transport, ConnectionPerCommand) {
  reg.then(ok("41"));
  reg.then(ok());
  EXPECT_GT(d.secondsSinceLastAnswer(), 3'000'000'000LL);  // no answer yet
  EXPECT_EQ(d.getSerialNumber(), "A");                     // also L = 1 + data
  d.openCheck();
  EXPECT_EQ(d.lastAnswerTime(), drivertest::TestClock::kStart);
  EXPECT_EQ(d.secondsSinceLastAnswer(), 0);
  clock.advance(90'400);  // the worker's limit is counted on the driver's clock
  EXPECT_EQ(d.secondsSinceLastAnswer(), 90);
  EXPECT_EQ(d.lastCommandText(), "cmd: 35, data: 45 A0");
  const auto reqs = reg.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection, 1);
  EXPECT_EQ(reqs[1].connection, 2);
  // The raw pair and the reset link work the same way.
  reg.then(ok("42"));
  d.sendCommand(0x02, "");
  EXPECT_EQ(d.readAnswer(1), "B");
  d.resetLink();
  for (int i = 0; i < 100 && reg.connections() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reg.connections(), 4);
}

TEST_F(Transport, LongAnswerTimeoutInSecondsDoesNotWrap) {
  // 3,000,000 s is more milliseconds than an int holds; the wait must stay
  // long rather than turn negative and give up at the first quiet moment.
  reg.then(ok("4C"), 3'600'000);
  d.sendCommand(0x02, "");
  EXPECT_EQ(d.readAnswer(3'000'000), "L");
  reg.then(ok("4D"), 3'600'000);
  d.sendCommand(0x02, "");
  EXPECT_EQ(d.readAnswer(std::numeric_limits<int>::max()), "M");
}

TEST_F(Transport, LateAnswerLeavesNoTrace) {
  refuseFirst();
  reg.then(ok("4C"), kLate);  // sent after the driver gave up, on its connection
  reg.then(ok("4F"));
  EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru("Превышено время выполнения запроса."));
  EXPECT_EQ(d.lastError(), 38);
  EXPECT_EQ(d.getSerialNumber(), "O");
  EXPECT_EQ(d.lastError(), 0);
}

TEST_F(Transport, AnswerInTimeIsTaken) {
  // Inside the 10 s: the driver waits for it.
  reg.then(ok("4B"), 9000);
  EXPECT_EQ(d.getSerialNumber(), "K");
}

TEST_F(Transport, SilentOrClosingRegisterTimesOut) {
  refuseFirst();
  const std::string cases[] = {
      "",                  // reads the request and says nothing
      "B6 29 00",          // a frame cut short
      "B6 29 00 05 00 41"  // a whole head, part of the rest
  };
  for (const auto& early : cases) {
    reg.stall(scripted::bytes(early));
    EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru("Превышено время выполнения запроса."))
        << early;
    // A connection closed early brings nothing more: the driver pauses
    // between looks until the time-out.
    reg.hangUp(scripted::bytes(early));
    EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru("Превышено время выполнения запроса."))
        << early;
  }
  EXPECT_EQ(d.lastError(), 38);
}

TEST_F(Transport, MalformedAnswers) {
  refuseFirst();
  const struct {
    const char* reply;
    const char* message;
  } cases[] = {
      {"B7 29 00 01 00 AD FF", "Некорректный заголовок ответа."},
      {"B6 28 00 01 00 AD FF", "Некорректный заголовок ответа."},
      {"B6 29 00 00 AD FF", "Некорректная длина ответа."},  // no status byte
      {"B6 29 00 01 00 AD FE", "Некорректная контрольная сумма."},
      {"B6 29 00 02 01 26 35 9E", "Некорректная контрольная сумма."},  // even for a refusal
  };
  for (const auto& c : cases) {
    reg.then(scripted::bytes(c.reply));
    EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru(c.message)) << c.reply;
    EXPECT_EQ(d.lastError(), 38) << c.reply;
  }
}

TEST_F(Transport, DeviceErrorsUseTheDriversTable) {
  scripted::Register reg12{clock};  // one client per register: it serves connections in turn
  TTerminalFA_1_2 d12(0, static_cast<unsigned>(reg12.port()), "127.0.0.1", clock.timing());
  reg.then(refuse(3));
  reg12.then(refuse(3));
  reg.then(scripted::answer(5, ""));  // a refusal without a code byte
  reg.then(ok());
  EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru("Ошибка ФН"));
  EXPECT_EQ(d.lastError(), 3);
  EXPECT_EQ(messageOf([&] { d12.getSerialNumber(); }), ru("Отказ ФН"));
  EXPECT_EQ(d12.lastError(), 3);
  EXPECT_EQ(messageOf([&] { d.getSerialNumber(); }), ru("Ошибка 0."));
  d.getSerialNumber();
  EXPECT_EQ(d.lastError(), 0);
}

TEST_F(Transport, SendFailureKeepsTheLastCommandText) {
  reg.then(ok());
  d.openCheck();
  // A port nobody listens on: the connection cannot be made.
  int deadPort = 0;
  {
    zq::TcpListener l;
    l.listen("127.0.0.1", 0);
    deadPort = l.port();
  }
  TTerminalFA dead(0, static_cast<unsigned>(deadPort), "127.0.0.1");
  TAnswerTimeouts t;
  t.connectMs = 1000;
  dead.setAnswerTimeouts(t);
  EXPECT_EQ(messageOf([&] { dead.getSerialNumber(); }), ru("Не удается отправить запрос."));
  EXPECT_EQ(dead.lastCommandText(), "");
  EXPECT_EQ(messageOf([&] { dead.resetLink(); }), ru("Не удается отправить запрос."));
  EXPECT_EQ(d.lastCommandText(), "cmd: 35, data: 45 A0");
}

TEST(TransportCreation, ArgumentsChooseTheLink) {
  const zq::test::TempDir base;
  std::filesystem::create_directories(base.path() / "ports");
  zq::serialport::TComDevice::setBaseDirectory(base.path().string());
  EXPECT_EQ(messageOf([] { TTerminalFA(3, 5555, "host"); }),
            ru("Необходимо указать либо COM-порт, либо TCP-IP-порт."));
  EXPECT_EQ(messageOf([] { TTerminalFA(0, 5555, ""); }),
            ru("Необходимо указать COM-порт или параметры TCP-IP-подключения."));
  EXPECT_EQ(messageOf([] { TTerminalFA(0, 0, "host"); }),
            ru("Необходимо указать COM-порт или параметры TCP-IP-подключения."));
  EXPECT_EQ(messageOf([] { TTerminalFA(-1, 0, ""); }),
            ru("Необходимо указать COM-порт или параметры TCP-IP-подключения."));
  // The COM port is opened at once; one that does not exist fails creation.
  EXPECT_EQ(messageOf([] { TTerminalFA(200, 0, "host"); }), "COM port not found.");
  // A TCP driver connects only when it has something to send.
  EXPECT_EQ(messageOf([] { TTerminalFA(0, 1, "127.0.0.1"); }), "(nothing raised)");
  zq::serialport::TComDevice::setBaseDirectory("");
}

}  // namespace
