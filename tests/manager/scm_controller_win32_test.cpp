// The Service Control Manager backend against the real orvex.exe installed
// as a Windows service (under Wine in CI).

#include <gtest/gtest.h>
#include <windows.h>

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

// The name the installed orvex.exe registers under; each test installs it in SetUp and removes it
// in TearDown.
const char kService[] = "ZQCashServer";

// The build hands over a POSIX path; Wine shows the root as drive Z:.
std::string windowsPath(std::string path) {
  // Example: "/tmp/t/orvex.exe" becomes "Z:\tmp\t\orvex.exe".
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

int runAndWait(const std::string& commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into its command-line buffer, so the const string is copied into a
  // mutable one.
  std::string line = commandLine;
  // Returns -1 only when the process cannot be started at all.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  // Waits at most 30 seconds; a process still running then reports STILL_ACTIVE as its exit code
  // rather than a result.
  WaitForSingleObject(pi.hProcess, 30000);
  // Starts at 1 so a failed GetExitCodeProcess reads as failure, not as success.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// Everything the SCM holds for a service, to see that a start-type change
// leaves the rest alone.
std::string configText(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_CONFIG);
  std::vector<unsigned char> buffer(8192);
  auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  DWORD needed = 0;
  // "(none)" is returned when the service cannot be opened or its configuration cannot be read.
  std::string text = "(none)";
  if (service && QueryServiceConfigA(service, c, 8192, &needed)) {
    auto s = [](const char* p) { return std::string(p ? p : "(null)"); };
    // The start type is left out of the text, so a before-and-after comparison sees only changes
    // to the other fields.
    text = std::to_string(c->dwServiceType) + "|" + std::to_string(c->dwErrorControl) + "|" +
           s(c->lpBinaryPathName) + "|" + s(c->lpLoadOrderGroup) + "|" + s(c->lpServiceStartName) +
           "|" + s(c->lpDisplayName) + "|" + std::to_string(c->dwTagId);
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return text;
}

class ScmControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = (dir_.path() / "orvex.exe").string();
    // The executable is copied into the temporary directory so the installed service runs from
    // there, beside the config.ini written next; ORVEX_PATH comes from the build.
    fs::copy_file(windowsPath(ORVEX_PATH), exe_);
    dir_.write("config.ini", "[Common]\r\nHOST=127.0.0.1\r\nPORT=9\r\nLOGIN=cashier\r\n");
    // Removes a service left over from an earlier run; the result is ignored because there may be
    // nothing to remove.
    runAndWait("\"" + exe_ + "\" UNINSTALL SILENT");
    ASSERT_EQ(runAndWait("\"" + exe_ + "\" INSTALL SILENT"), 0);
    controller_ = makeServiceController();
  }
  void TearDown() override {
    // Stopping a service that is not running throws, so the error is dropped here and the
    // uninstall below still runs.
    try {
      controller_->StopServiceAndWait(kService, kControlStop, 5000);
    } catch (const std::exception&) {
    }
    runAndWait("\"" + exe_ + "\" UNINSTALL SILENT");
  }
  std::optional<ServiceInfo> query(const std::string& name) {
    // A fresh query is opened on each call and released at the end of the expression.
    return controller_->openQuery()->query(name);
  }

  test::TempDir dir_;
  std::string exe_;
  std::unique_ptr<ServiceController> controller_;
};

TEST_F(ScmControllerTest, QueryStartStopAndStartType) {
  std::optional<ServiceInfo> info = query(kService);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->currentState, kStopped);
  EXPECT_EQ(fs::path(info->exePath), fs::path(exe_));
  EXPECT_EQ(GetFileVersionText(info->exePath), productVersion());
  EXPECT_FALSE(query("ZQNoSuchService"));

  // Stopping a stopped service must fail with the system's own message text.
  EXPECT_EQ(messageOf([&] { controller_->StopServiceAndWait(kService, kControlStop, 1000); }),
            "The service has not been started.");
  // The start may return a pending state, so the state is polled for up to 50 × 100 ms = 5
  // seconds.
  std::uint32_t state = controller_->StartServiceAndWait(kService, 1000);
  for (int i = 0; i < 50 && state != kRunning; ++i) {
    Sleep(100);
    state = query(kService)->currentState;
  }
  EXPECT_EQ(state, kRunning);
  EXPECT_EQ(messageOf([&] { controller_->StartServiceAndWait(kService, 1000); }),
            "An instance of the service is already running.");
  state = controller_->StopServiceAndWait(kService, kControlStop, 1000);
  for (int i = 0; i < 50 && state != kStopped; ++i) {
    Sleep(100);
    state = query(kService)->currentState;
  }
  EXPECT_EQ(state, kStopped);

  // Switching the start type to auto and back must leave every other configured field unchanged.
  const std::string before = configText(kService);
  controller_->SetServiceStartType(kService, kAutoStart);
  EXPECT_EQ(query(kService)->startType, kAutoStart);
  EXPECT_EQ(configText(kService), before);
  controller_->SetServiceStartType(kService, kDemandStart);
  EXPECT_EQ(query(kService)->startType, kDemandStart);
  EXPECT_EQ(configText(kService), before);
}

TEST_F(ScmControllerTest, MessagesOfFailures) {
  const std::string missing = "The specified service does not exist.";
  EXPECT_EQ(messageOf([&] { controller_->StartServiceAndWait("ZQNoSuchService", 1000); }), missing);
  EXPECT_EQ(
      messageOf([&] { controller_->StopServiceAndWait("ZQNoSuchService", kControlStop, 1000); }),
      missing);
  EXPECT_EQ(messageOf([&] { controller_->SetServiceStartType("ZQNoSuchService", kAutoStart); }),
            missing);
  // 99 is not a start type, so the service manager rejects the parameter.
  EXPECT_EQ(messageOf([&] { controller_->SetServiceStartType(kService, 99); }),
            "A parameter that was specified is invalid.");
}

TEST_F(ScmControllerTest, TheWindowModelOverTheScm) {
  dir_.write("pelmora.xml",
             "<services><s><name>ZQCashServer</name><caption>ZQ Cash Server</caption>"
             "<iniFile>config.ini</iniFile><params><p><name>HOST</name><caption>Host</caption>"
             "<editor>string</editor></p></params></s>"
             "<s><name>ZQNoSuchService</name><caption>Absent</caption><iniFile>a.ini</iniFile></s>"
             "</services>");
  // Each question gets a fixed answer and warnings are dropped, so the model runs without an
  // operator.
  struct Yes : OperatorUi {
    Answer AskYesNoCancel(const std::string&) override { return Answer::Cancel; }
    bool AskYesNo(const std::string&) override { return true; }
    bool AskOkCancel(const std::string&) override { return false; }
    void ShowWarning(const std::string&) override {}
  } ui;
  MainModel model(*controller_, ui);
  ASSERT_TRUE(model.startUp(dir_.file("pelmora.exe"), ""));
  // The service the manager does not know is left out, so only one node remains.
  ASSERT_EQ(model.nodes().size(), 1u);
  // The real executable carries a version, which the status line shows in parentheses before the
  // state.
  EXPECT_EQ(model.statusLine(),
            " ZQ Cash Server (" + ru("версия ") + productVersion() + ") - " + ru("остановлен"));
  // Row 0 is the start-type row and row 1 the HOST parameter, which the edits below rely on.
  EXPECT_EQ(model.rows().at(1).value, "127.0.0.1");
  model.editRow(1, "shop");
  model.editRow(0, "True");
  // Applying writes HOST into config.ini and sets the start type through the real service manager.
  model.ApplyParams();
  EXPECT_EQ(query(kService)->startType, kAutoStart);
  EXPECT_NE(dir_.read("config.ini").find("HOST=shop"), std::string::npos);
}

}  // namespace
}  // namespace zq::manager
