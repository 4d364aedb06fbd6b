// The driver on a serial line: a pty stands in for the cable, the test is the
// register at its other end. Time-outs run on the test clock.

#include <gtest/gtest.h>

#include <thread>

#include "../serialport/pty.h"
#include "common/error.h"
#include "common/text.h"
#include "driver/terminal_fa_1_2.h"
#include "scripted_register.h"
#include "serialport/com_device.h"
#include "test_clock.h"

using namespace zq::driver;
using scripted::ok;
using zq::ru;

namespace {

class ComLink : public ::testing::Test {
 protected:
  ComLink() {
    base.link(5, pty.slavePath());
    zq::serialport::TComDevice::setBaseDirectory(base.path());
  }
  ~ComLink() override { zq::serialport::TComDevice::setBaseDirectory(""); }

  // One request frame from the driver, checked with the register's own CRC.
  std::string request() {
    std::string f = pty.read(4, 2000);
    if (f.size() < 4) return "(none)";
    const std::size_t l =
        static_cast<unsigned char>(f[2]) * 256u + static_cast<unsigned char>(f[3]);
    f += pty.read(l + 2, 2000);
    const std::uint16_t c = scripted::crc(f.substr(2, l + 2));
    EXPECT_EQ(static_cast<unsigned char>(f[l + 4]), c & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(f[l + 5]), c >> 8);
    return scripted::hex(f.substr(4, l));
  }

  // The request's mark on the driver's clock, for passWhileWaiting.
  std::string request(std::uint64_t& mark) {
    const std::string r = request();
    mark = clock.reads();
    return r;
  }

  ptytest::BaseDir base;
  ptytest::Pty pty;
  drivertest::TestClock clock;
};

TEST_F(ComLink, CommandAndAnswerOnTheLine) {
  TTerminalFA d(5, 0, "", clock.timing());
  std::thread reg([&] {
    EXPECT_EQ(request(), "23 45 A0");
    pty.write(ok());
    EXPECT_EQ(request(), "02");
    pty.write(ok("30 31") + ok("FF"));  // a stray second answer stays on the line
  });
  d.openCheck();
  EXPECT_EQ(d.getSerialNumber(), "01");
  reg.join();
  d.resetLink();  // drops the stray answer
  std::thread late([&] {
    EXPECT_EQ(request(), "02");
    pty.write(scripted::refuse(38));
  });
  try {
    d.getSerialNumber();
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_EQ(e.what(), ru("Неизвестная команда"));
  }
  late.join();
  EXPECT_EQ(d.lastError(), 38);
}

TEST_F(ComLink, TimeoutAndSecondDriverOnTheSamePort) {
  TTerminalFA d(5, 0, "", clock.timing());
  std::thread reg([&] {
    std::uint64_t mark = 0;
    EXPECT_EQ(request(mark), "23 45 A0");
    clock.passWhileWaiting(mark, 10'001);  // just past the normal 10 s
  });
  try {
    d.openCheck();
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_STREQ(e.what(), "Timeout during operation.");
  }
  reg.join();
  EXPECT_EQ(d.lastError(), 0);
  try {
    TTerminalFA second(5, 0, "");
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_STREQ(e.what(), "COM port not found.");
  }
}

TEST_F(ComLink, AnswerToTheBlindMarkingStartIsTakenOff) {
  TTerminalFA_1_2 d(5, 0, "", clock.timing());
  const std::string code = "00000000000001";
  for (const bool answersStart : {true, false}) {
    std::thread reg([&] {
      std::uint64_t mark = 0;
      EXPECT_EQ(request(mark), "95");
      if (answersStart)
        pty.write(ok());
      else
        clock.passWhileWaiting(mark, 301);  // the grace period runs out
      EXPECT_EQ(request(), "91 00 00 " + scripted::hex(code));
      pty.write(ok("00 02"));
    });
    d.startMarkingCheck();
    // Had the 0x95 answer been taken for this one, the text would lack the reason.
    try {
      d.checkMarkingCode(code);
      ADD_FAILURE();
    } catch (const zq::Error& e) {
      EXPECT_EQ(e.what(),
                ru("КМ не был проверен в ФН (ФН не содержит ключ проверки кода проверки этого КМ)"))
          << answersStart;
    }
    reg.join();
  }
}

}  // namespace
