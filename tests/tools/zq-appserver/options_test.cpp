// The command line of `zq-appserver serve`.

#include "tools/zq-appserver/options.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace zq::appserver {
namespace {

// Mixes "--opt=value" and "--opt value" forms, so "0x1F90" must parse as 8080. The key "0a0B", in
// mixed case, gives the two bytes 0x0a 0x0b, and repeated --fault options collect in order. help
// starts out true to show that a parse without -h sets it back to false.
TEST(AppServerOptions, ValuesInEitherFormAndMistakes) {
  bool help = true;
  const ServerOptions o = parseServerOptions(
      {"--port=0", "--control-port", "0x1F90", "--reverse-key", "0a0B", "--keepalive", "0.2",
       "--max-message", "2048", "--fault", "stall:*:5", "--fault", "error:1:x"},
      help);
  EXPECT_FALSE(help);
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.controlPort, 8080);
  EXPECT_EQ(o.reverseKey, "\x0a\x0b");
  EXPECT_DOUBLE_EQ(o.keepaliveSeconds, 0.2);
  EXPECT_EQ(o.maxMessageBytes, 2048u);
  EXPECT_EQ(o.faults, (std::vector<std::string>{"stall:*:5", "error:1:x"}));
  parseServerOptions({"-h"}, help);
  EXPECT_TRUE(help);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--port", "65536"}, "--port: expected a number from 0 to 65535, got '65536'"},
      {{"--max-message", "1000"},
       "--max-message: expected a number from 1024 to 1073741824, got '1000'"},
      {{"--keepalive", "-1"}, "--keepalive: expected a number from 0 to 1000000, got '-1'"},
      {{"--gap-timeout", "nan"}, "--gap-timeout: expected a number from 0 to 1000000, got 'nan'"},
      {{"--reverse-key", "2B5"}, "--reverse-key: expected an even number of hex digits, got '2B5'"},
      {{"--log"}, "--log needs a value"},
      {{"--verbose"}, "unknown option '--verbose' (see --help)"},
  };
  // Each argument list must throw Error with exactly that text. A parse that returns instead is a
  // failure, and it reports the text that was expected.
  for (const Case& c : cases) {
    try {
      parseServerOptions(c.args, help);
      ADD_FAILURE() << c.error;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace zq::appserver
