// fa-cli's command line: options, their values and the texts of its mistakes.
#include <gtest/gtest.h>

#include "tests/support/messages.h"
#include "tools/fa-cli/cli.h"

namespace zq::facli {
namespace {

using Args = std::vector<std::string>;

// A word that is not an option becomes the command, and --json takes no value. The value of --tcp
// is split at its colon into host and port.
TEST(FacliOptions, ValuesAndWords) {
  CliOptions o = parseCli({"--tcp", "reg.local:5555", "--timeout", "7", "--json", "serial"});
  EXPECT_EQ(o.host, "reg.local");
  EXPECT_EQ(o.tcpPort, 5555);
  EXPECT_EQ(o.timeoutSeconds, 7);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.command, "serial");

  // Options may come after the command word and may be written as --name=value. The COM name is
  // read whatever its case, and close-type takes hex (0x02 gives 2). An item's fields are split at
  // semicolons and the price takes a decimal comma: "10,50" gives 10.5, and the fourth field is
  // the VAT.
  o = parseCli({"--com=com3", "--close-type", "0x02", "--taxation", "4", "receipt", "--item",
                "Tea;10,50;2;1"});
  EXPECT_EQ(o.comPort, 3);
  EXPECT_EQ(o.closeType, 2);
  EXPECT_EQ(o.taxation, 4);
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_DOUBLE_EQ(o.items[0].price, 10.5);
  EXPECT_EQ(o.items[0].vat, 1);

  // After raw, words that look like options are data; real options still count.
  o = parseCli({"--tcp", "h:0x15B3", "raw", "0x02", "-1", "--json"});
  // 0x15B3 is 1·4096 + 5·256 + 11·16 + 3 = 5555, so the port accepts hex too.
  EXPECT_EQ(o.tcpPort, 5555);
  EXPECT_EQ(o.args, (Args{"0x02", "-1"}));
  EXPECT_TRUE(o.json);
}

TEST(FacliOptions, Mistakes) {
  // The timeout limit: 2147483 seconds is 2147483000 ms, which fits under the 32-bit int maximum
  // of 2147483647. 2147484 is the first value past it.
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{"--tcp"}, "--tcp needs a value"},
      {{"--tcp", "h:x", "serial"}, "--tcp port: 'x' is not a number"},
      {{"--tcp", "h:0", "serial"}, "--tcp: port out of range"},
      {{"--tcp", "h:1", "--bogus", "serial"}, "unknown option '--bogus' (see --help)"},
      // Seconds beyond what the driver's millisecond time-outs hold.
      {{"--tcp", "h:1", "--timeout", "2147484", "serial"},
       "--timeout: expected a number from 0 to 2147483, got '2147484'"},
      {{"--tcp", "h:1", "--close-type", "257", "receipt"},
       "--close-type: expected a number from 0 to 255, got '257'"},
      {{"serial"}, "give --tcp HOST:PORT or --com COMn"},
      {{"--tcp", "h:1", "--com", "COM2", "serial"}, "give either --tcp or --com, not both"},
  };
  // Every case must fail with exactly this text. Printing args[0] when a case fails shows which
  // case it was.
  for (const auto& c : cases)
    EXPECT_EQ(test::messageOf([&] { parseCli(c.args); }), c.message) << c.args[0];
}

}  // namespace
}  // namespace zq::facli
