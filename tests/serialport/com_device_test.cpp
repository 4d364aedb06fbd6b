// TComDevice on a pty: exact reads with held-back input, the time-out budget,
// purge, writes, exclusive hold, naming and enumeration.

#include "serialport/com_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/error.h"
#include "pty.h"
#include "tests/support/messages.h"

using zq::serialport::ComTimeouts;
using zq::serialport::TComDevice;

namespace {

using Clock = std::chrono::steady_clock;

using zq::test::messageOf;

// Each test sees a base folder whose ports/COM7 links to the pty slave. The base directory is
// static state of TComDevice, so the destructor sets it back to empty.
class ComDevice : public ::testing::Test {
 protected:
  ComDevice() {
    base.link(7, pty.slavePath());
    TComDevice::setBaseDirectory(base.path());
  }
  ~ComDevice() override { TComDevice::setBaseDirectory(""); }
  void open(TComDevice& d) { d.open("COM7", 115200, 8, 0, 0, false, false); }

  ptytest::BaseDir base;
  ptytest::Pty pty;
};

// The 4-byte read takes more than it returns, and the other 16 must stay held. The 16-byte read
// must be served from them alone, leaving XYZ, written later, for the third read.
TEST_F(ComDevice, FrameReadInTwoPartsKeepsTheSurplus) {
  TComDevice dev;
  open(dev);
  std::string frame;
  for (int i = 0; i < 20; ++i) frame += static_cast<char>(0xB0 + i);
  pty.write(frame);
  EXPECT_EQ(dev.readExact(1000, 4), frame.substr(0, 4));
  EXPECT_EQ(dev.pendingInput(), frame.substr(4));
  pty.write("XYZ");  // must not be touched by the next read
  // Gives XYZ time to reach the port, so a read that went to the port instead of to the held bytes
  // would pick it up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dev.readExact(1000, 16), frame.substr(4));
  EXPECT_EQ(dev.pendingInput(), "");
  EXPECT_EQ(dev.readExact(1000, 3), "XYZ");
  EXPECT_EQ(dev.readExact(1000, 0), "");
}

// A read of 5 keeps collecting across the 80 ms pause between the pieces and holds the sixth byte
// back.
TEST_F(ComDevice, BytesArrivingInPiecesAreCollected) {
  TComDevice dev;
  open(dev);
  std::thread sender([&] {
    pty.write("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    pty.write("cdef");
  });
  EXPECT_EQ(dev.readExact(2000, 5), "abcde");
  sender.join();
  EXPECT_EQ(dev.pendingInput(), "f");
}

// With a 300 ms budget and 150 ms quiet reads, the time-out may come only after the budget, and no
// later than one more quiet read plus 100 ms of slack.
TEST_F(ComDevice, TimeoutBudget) {
  TComDevice dev;
  ComTimeouts t;
  t.readTotalPerByteMs = 1;
  t.readTotalConstantMs = 50;  // one quiet read: 150 ms
  dev.setTimeouts(t);
  open(dev);
  const auto start = Clock::now();
  EXPECT_EQ(messageOf([&] { dev.readExact(300, 4); }), "Timeout during operation.");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(300 + 150 + 100));
  // With the production time-outs a quiet read lasts about 1050 ms.
  TComDevice prod;
  // The port is held exclusively, so the first object closes before the second opens the same
  // COM7.
  dev.close();
  open(prod);
  const auto s2 = Clock::now();
  // readChunk gives an empty string when nothing arrives within one quiet read.
  EXPECT_EQ(prod.readChunk(), "");
  const auto quiet = Clock::now() - s2;
  EXPECT_GE(quiet, std::chrono::milliseconds(1040));
  EXPECT_LT(quiet, std::chrono::milliseconds(1300));
}

// readChunk ends at 100 bytes or at a gap in arrival, so 150 waiting bytes come as 100 then 50,
// and two pieces 100 ms apart come as two chunks.
TEST_F(ComDevice, ReadEndsAtAGapOrAtTheRequestSize) {
  TComDevice dev;
  open(dev);
  pty.write(std::string(150, 'q'));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dev.readChunk().size(), 100u);  // one request is 100 bytes
  EXPECT_EQ(dev.readChunk().size(), 50u);
  std::thread sender([&] {
    pty.write("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // longer than the 10 ms gap
    pty.write("34");
  });
  EXPECT_EQ(dev.readChunk(), "12");
  sender.join();
  EXPECT_EQ(dev.readChunk(), "34");
}

// purge must drop both the bytes held from the first read and the 4 written after it. The 50 ms
// budget then runs out, since a quiet read lasts 100 ms.
TEST_F(ComDevice, PurgeDropsHeldAndArrivingInput) {
  TComDevice dev;
  ComTimeouts t;
  t.readTotalConstantMs = 100;
  t.readTotalPerByteMs = 0;
  dev.setTimeouts(t);
  open(dev);
  pty.write("0123456789");
  EXPECT_EQ(dev.readExact(1000, 2), "01");
  EXPECT_FALSE(dev.pendingInput().empty());
  pty.write("more");
  dev.purge();
  EXPECT_EQ(dev.pendingInput(), "");
  EXPECT_EQ(messageOf([&] { dev.readExact(50, 1); }), "Timeout during operation.");
}

TEST_F(ComDevice, Write) {
  TComDevice dev;
  open(dev);
  // An empty write must put nothing on the line.
  dev.write("");
  EXPECT_EQ(pty.read(1, 100), "");  // nothing at all
  // The string is built with an explicit length because it holds a zero byte.
  dev.write(std::string("\xB6\x29\x00\x01\x10\x9C\xED", 7));
  EXPECT_EQ(pty.read(7, 1000), std::string("\xB6\x29\x00\x01\x10\x9C\xED", 7));
}

// The hold follows the device, not the name. A second object fails on COM7, and on COM8 linked to
// the same pty, with the missing-port message, and it opens once the first closes.
TEST_F(ComDevice, HeldExclusively) {
  TComDevice first;
  open(first);
  TComDevice second;
  EXPECT_EQ(messageOf([&] { open(second); }), "COM port not found.");
  // The same device under its own path is held too.
  base.link(8, pty.slavePath());
  EXPECT_EQ(messageOf([&] { second.open("COM8", 115200, 8, 0, 0, false, false); }),
            "COM port not found.");
  first.close();
  open(second);
  EXPECT_TRUE(second.isOpen());
  // Reopening the same object releases its own hold first.
  open(second);
  EXPECT_TRUE(second.isOpen());
}

// Malformed names fail as a missing port. A regular file linked as COM9 opens but fails the state
// read and leaves the device closed. The same object then opens COM7 with other settings.
TEST_F(ComDevice, NamesAndStateFailures) {
  TComDevice dev;
  for (const char* name : {"COM0", "COM", "COMx", "LPT1", "COM-1", "COM 7"})
    EXPECT_EQ(messageOf([&] { dev.open(name, 115200, 8, 0, 0, false, false); }),
              "COM port not found.")
        << name;
  // Something that opens but is no serial device.
  const std::string file = base.path() + "/plain";
  std::ofstream(file) << "x";
  base.link(9, file);
  EXPECT_EQ(messageOf([&] { dev.open("COM9", 115200, 8, 0, 0, false, false); }),
            "Can not read COM-port state.");
  EXPECT_FALSE(dev.isOpen());
  // Other line settings are accepted.
  dev.open("COM7", 9600, 7, 2, 2, true, true);
  EXPECT_TRUE(dev.isOpen());
}

// Enumeration lists COM entries of the ports folder by name, including COM3 whose target is
// missing. It skips other names and lists COM7 once.
TEST_F(ComDevice, EnumerationListsPortsEntries) {
  base.link(12, pty.slavePath());
  base.link(3, "/nonexistent");
  std::ofstream(base.path() + "/ports/readme.txt") << "x";
  std::vector<std::string> ports;
  TComDevice::getComPorts(ports);
  auto has = [&](const char* n) { return std::find(ports.begin(), ports.end(), n) != ports.end(); };
  EXPECT_TRUE(has("COM3"));
  EXPECT_TRUE(has("COM7"));
  EXPECT_TRUE(has("COM12"));
  EXPECT_FALSE(has("readme.txt"));
  for (const auto& p : ports) EXPECT_EQ(p.rfind("COM", 0), 0u) << p;
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "COM7"), 1);
}

}  // namespace
