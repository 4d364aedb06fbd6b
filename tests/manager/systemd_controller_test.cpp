// The systemd backend against a real service manager: systemctl (a real
// systemd, or the daemonless replacement in user mode with HOME in a
// temporary directory) and the real orvex installed with `orvex INSTALL`.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "common/platform.h"
#include "common/text.h"
#include "manager/main_model.h"
#include "manager/service_controller.h"
#include "manager/service_messages.h"
#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"

namespace zq::manager {
namespace {

namespace fs = std::filesystem;
using test::messageOf;

class NoQuestions : public OperatorUi {
 public:
  Answer AskYesNoCancel(const std::string&) override { return Answer::Cancel; }
  bool AskYesNo(const std::string&) override { return true; }
  bool AskOkCancel(const std::string&) override { return false; }
  void ShowWarning(const std::string&) override {}
};

class SystemdControllerTest : public ::testing::Test {
 protected:
  // Points HOME at the temporary directory so that `orvex INSTALL` writes the unit under
  // home/.config/systemd/user and the user-mode systemctl finds it there. The old value is saved
  // so TearDown can put it back, and an unset HOME is saved as an empty string.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    oldHome_ = home ? home : "";
    setenv("HOME", dir_.file("home").c_str(), 1);
    // The replacement keeps its state (pid files) under the runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    oldRuntime_ = runtime ? runtime : "";
    // The run folder must exist before XDG_RUNTIME_DIR points at it, because the user-mode
    // replacement keeps its pid files there.
    fs::create_directories(dir_.path() / "run");
    setenv("XDG_RUNTIME_DIR", dir_.file("run").c_str(), 1);
    base_ = dir_.path() / "zq";
    fs::create_directories(base_);
    exe_ = (base_ / "orvex").string();
    // The installed unit records exe_ as its program, which is why both tests compare exePath with
    // exe_ and not with ORVEX_PATH.
    fs::copy_file(ORVEX_PATH, exe_);
    dir_.write("zq/config.ini", "[Common]\nHOST=127.0.0.1\nPORT=9\nLOGIN=cashier\n");
    const std::string units = dir_.file("home/.config/systemd/user");
    // Each path is wrapped in single quotes so that std::system's shell passes it as one argument
    // even if it contains spaces.
    const std::string install =
        "'" + exe_ + "' INSTALL SILENT --unit-dir '" + units + "' --dir '" + base_.string() + "'";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    ControllerOptions options;
    // Every systemctl call becomes python3 running the replacement script with --user, so the unit
    // in the redirected HOME is the one controlled.
    options.systemctl = {"python3", ZQ_SYSTEMCTL_SCRIPT, "--user"};
    controller_ = makeServiceController(options);
  }
  // Stops the service with a 3000 ms limit in case a test left it running. The exception is
  // swallowed because stopping a service that is already stopped raises ("The service has not been
  // started.").
  void TearDown() override {
    try {
      controller_->StopServiceAndWait("ZQCashServer", kControlStop, 3000);
    } catch (const std::exception&) {
    }
    setenv("HOME", oldHome_.c_str(), 1);
    // An empty saved value means the variable was unset before SetUp, so it is removed rather than
    // set to "".
    if (oldRuntime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
  }
  // Opens a new query for each lookup, so every call sees the unit's current state. It returns no
  // value for a name without an installed unit.
  std::optional<ServiceInfo> query(const std::string& name) {
    return controller_->openQuery()->query(name);
  }

  test::TempDir dir_;
  std::string oldHome_, oldRuntime_;
  fs::path base_;
  std::string exe_;
  std::unique_ptr<ServiceController> controller_;
};

TEST_F(SystemdControllerTest, InstalledStartedStoppedAndSwitched) {
  std::optional<ServiceInfo> info = query("ZQCashServer");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->currentState, kStopped);
  EXPECT_EQ(info->startType, kDemandStart);
  EXPECT_EQ(info->exePath, exe_);
  EXPECT_FALSE(query("NoSuchService"));

  // StartServiceAndWait returns the state reached within 1000 ms. The second query checks that the
  // state is really reported by systemctl and not only by the return value.
  EXPECT_EQ(controller_->StartServiceAndWait("ZQCashServer", 1000), kRunning);
  EXPECT_EQ(query("ZQCashServer")->currentState, kRunning);
  // The running program's file version must equal the product version built into this test.
  EXPECT_EQ(GetFileVersionText(query("ZQCashServer")->exePath), productVersion());
  EXPECT_EQ(messageOf([&] { controller_->StartServiceAndWait("NoSuchService", 1000); }),
            "The specified service does not exist.");

  EXPECT_EQ(controller_->StopServiceAndWait("ZQCashServer", kControlStop, 1000), kStopped);
  EXPECT_EQ(query("ZQCashServer")->currentState, kStopped);
  EXPECT_EQ(messageOf([&] { controller_->StopServiceAndWait("ZQCashServer", kControlStop, 1000); }),
            "The service has not been started.");

  // Switching the start type to auto and back must not touch the unit's program path, which is
  // checked after the round trip.
  controller_->SetServiceStartType("ZQCashServer", kAutoStart);
  EXPECT_EQ(query("ZQCashServer")->startType, kAutoStart);
  controller_->SetServiceStartType("ZQCashServer", kDemandStart);
  EXPECT_EQ(query("ZQCashServer")->startType, kDemandStart);
  EXPECT_EQ(query("ZQCashServer")->exePath, exe_);
  EXPECT_EQ(messageOf([&] { controller_->SetServiceStartType("NoSuchService", kAutoStart); }),
            "The specified service does not exist.");
}

// The XML describes two services, but only ZQCashServer has an installed unit, so the model ends
// with a single node.
TEST_F(SystemdControllerTest, TheWindowModelOverSystemd) {
  dir_.write("pelmora.xml",
             "<services><s><name>ZQCashServer</name><caption>ZQ Cash Server</caption>"
             "<iniFile>config.ini</iniFile><params><p><name>HOST</name><caption>Host</caption>"
             "<editor>string</editor></p></params></s>"
             "<s><name>Absent</name><caption>Absent</caption><iniFile>a.ini</iniFile></s>"
             "</services>");
  NoQuestions ui;
  MainModel model(*controller_, ui);
  ASSERT_TRUE(model.startUp(dir_.file("pelmora"), ""));
  ASSERT_EQ(model.nodes().size(), 1u);
  EXPECT_EQ(model.statusLine(),
            " ZQ Cash Server (" + ru("версия ") + productVersion() + ") - " + ru("остановлен"));
  EXPECT_EQ(model.rows().at(1).value, "127.0.0.1");
  model.actionLinkClicked();  // start, answered Yes
  EXPECT_EQ(model.statusLine(),
            " ZQ Cash Server (" + ru("версия ") + productVersion() + ") - " + ru("запущен"));
  // Row 0 of the parameter page is the auto-start flag: setting it to "True" and applying switches
  // the unit to kAutoStart.
  model.editRow(0, "True");
  model.ApplyParams();
  EXPECT_EQ(query("ZQCashServer")->startType, kAutoStart);
  model.setActivePage(kPageLog);
  // Polls up to 50 times with a 100 ms pause, so about 5 s in all, reloading the log each time
  // until the start message appears.
  for (int i = 0; i < 50 && model.logText().find(ru("Служба запущена.")) == std::string::npos;
       ++i) {
    // Zero seconds and 100'000'000 ns, that is 0.1 s per pause.
    struct timespec pause {
      0, 100'000'000
    };
    nanosleep(&pause, nullptr);
    model.RefreshLog();
  }
  EXPECT_NE(model.logText().find(ru("Служба запущена.")), std::string::npos) << model.logText();
}

}  // namespace
}  // namespace zq::manager
