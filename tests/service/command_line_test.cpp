/*
 * Checks parseCommandLine, which turns the argument list into an action, a silent flag, base,
 * program and unit directories, and an error text. Action words match in any case, with a leading
 * '/', '-' or nothing, and no arguments means Run.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

namespace zq::service {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, Switches) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool silent;
    std::string dir;
  } cases[] = {
      {{}, Action::Run, false, ""},
      {{"--dir", "/srv/zq"}, Action::Run, false, "/srv/zq"},
      {{"INSTALL"}, Action::Install, false, ""},
      {{"/install", "/silent"}, Action::Install, true, ""},
      {{"-UNINSTALL", "SILENT", "--dir", "d"}, Action::Uninstall, true, "d"},
      {{"--help"}, Action::Help, false, ""},
  };
  for (const auto& c : cases) {
    const auto cl = parseCommandLine(c.args);
    EXPECT_TRUE(cl.error.empty()) << cl.error;
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.silent, c.silent);
    EXPECT_EQ(cl.baseDir, c.dir);
  }
}

// --program and --unit-dir are taken along with INSTALL; an option given without its value sets
// the error instead.
TEST(CommandLine, InstallMayNameTheProgramAndTheUnitDirectory) {
  const auto cl = parseCommandLine(
      {"INSTALL", "--program", "/usr/lib/zq/orvex", "--unit-dir", "/tmp/u", "--dir", "/var/zq"});
  EXPECT_TRUE(cl.error.empty()) << cl.error;
  EXPECT_EQ(cl.action, Action::Install);
  EXPECT_EQ(cl.program, "/usr/lib/zq/orvex");
  EXPECT_EQ(cl.unitDir, "/tmp/u");
  EXPECT_EQ(cl.baseDir, "/var/zq");
  EXPECT_EQ(parseCommandLine({"INSTALL"}).program, "");
  EXPECT_EQ(parseCommandLine({"INSTALL", "--program"}).error, "--program needs a value");
}

TEST(CommandLine, MistakesAreNamed) {
  EXPECT_EQ(parseCommandLine({"--dir"}).error, "--dir needs a value");
  // An unknown word is reported by name, and the usage text lists INSTALL.
  EXPECT_EQ(parseCommandLine({"START"}).error, "unknown option 'START' (see --help)");
  EXPECT_NE(usageText("orvex").find("INSTALL"), std::string::npos);
}

}  // namespace
}  // namespace zq::service
