// Request 1070 byte for byte, against a scripted server: the nine values in
// order and with their kinds on the wire (integers in their smallest form,
// fd and fp as 64-bit integers, the date as a plain double, texts).

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>

#include "common/datetime.h"
#include "service/global_thread.h"
#include "service/main_thread.h"
#include "tests/protocol/peer.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

using peer::hex;

// Writes v as eight bytes, most significant first: the loop fills index 7 down to 0, taking the
// low byte and shifting v right by 8 each step, so 0x0102 becomes six zero bytes followed by 0x01
// 0x02.
std::string bigEndian(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
  return out;
}

TEST(MainThreadWire, ConfirmationCarriesTheNineValuesWithTheirKinds) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("History"));
  dir.write("History/5.2",
            "cashRegister=0001\r\nfn=9999078900012345\r\nrn=0001234567012345\r\nfd=4000000000\r\n"
            "fp=3141592653\r\ndt=05.03.2024 9:07:00\r\nshift=0\r\ncheckNumberInShift=12\r\n");
  SupervisorOptions o;
  o.baseDir = dir.base();
  TGlobalThread supervisor(std::move(o));
  TMainThread main(supervisor, [&] {
    MainThreadOptions m;
    m.executablePath = dir.file("Orvex.exe");
    return m;
  }());

  peer::ScriptedPeer server;
  peer::LoginScript login;
  login.identification = main.client().clientVersion() + "\rZQCashServer\r";
  // Built from the same moment as the dt line of the history file. The request carries the bit
  // pattern of this double, big-endian.
  const double dt = encodeDateTime({2024, 3, 5, 9, 7, 0});
  // The expected bytes: a header, then fd and fp as eight big-endian bytes each, the date as the
  // double's bits, and the texts fn, rn and cashRegister from the file, in that order.
  const std::string request = "Q" + hex("01 00 01  04 2E 00 09") + hex("04 05") + hex("08") +
                              bigEndian(4000000000u) + hex("08") + bigEndian(3141592653u) +
                              hex("05") + bigEndian(std::bit_cast<std::uint64_t>(dt)) +
                              hex("04 00") + hex("04 0C") + peer::str("9999078900012345") +
                              peer::str("0001234567012345") + peer::str("0001");
  server.run([&](peer::ScriptedPeer& p) {
    peer::Connection c = p.accept();
    peer::serveLogin(c, login);
    // The request must arrive exactly as built above, byte for byte, before the scripted reply is
    // sent.
    c.expect(request, "request 1070");
    c.send("R" + hex("01 00 00 00 00 00 00 00 01 00 00 00 00"));
    c.waitClosed();
  });
  main.client().setHost("127.0.0.1");
  main.client().setPort(server.portText());
  main.client().setLogin(login.login);
  main.client().setPassword(login.password);

  main.SendCheckConfirmations();
  EXPECT_FALSE(main.confirmRequested.load());
  EXPECT_TRUE(std::filesystem::exists(dir.file("History/5.3")));
  // Disconnecting lets the script's waitClosed return, so finish can report how the script ended.
  main.client().disconnect();
  EXPECT_EQ(server.finish(), "");
}

}  // namespace
}  // namespace zq::service
