// The main window's model against real ini, status and log files, with a
// scripted service manager and scripted operator answers.

#include "manager/main_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/password.h"
#include "common/text.h"
#include "manager/service_messages.h"
#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"

namespace zq::manager {
namespace {

using test::messageOf;
namespace fs = std::filesystem;

// A service manager that holds its services in memory and remembers calls.
class ScriptedController : public ServiceController, public ServiceQuery {
 public:
  // Services are keyed by name. query returns a copy, while operator[] in the actions below
  // creates an entry for an unknown name.
  std::map<std::string, ServiceInfo> services;
  // One line is recorded per action, in call order, so tests can check both what was done and that
  // nothing was done.
  std::vector<std::string> calls;
  // A non-empty text makes the matching call throw an Error with that text, which lets tests drive
  // the model's failure paths.
  std::string failOpen, failStartType;
  // Counts successful openQuery calls, so a test can tell whether the model refreshed.
  int queries = 0;

  std::unique_ptr<ServiceQuery> openQuery() override {
    // Throwing before the count keeps queries equal to the number of opens that succeeded.
    if (!failOpen.empty()) throw Error(failOpen);
    ++queries;
    // The view refers back to the controller, so it sees services changed after it was opened; it
    // must not outlive the controller.
    struct View : ServiceQuery {
      ScriptedController& c;
      explicit View(ScriptedController& c) : c(c) {}
      std::optional<ServiceInfo> query(const std::string& n) override { return c.query(n); }
    };
    return std::make_unique<View>(*this);
  }
  std::optional<ServiceInfo> query(const std::string& name) override {
    const auto it = services.find(name);
    if (it == services.end()) return std::nullopt;
    return it->second;
  }
  // The state is set and returned at once, with no waiting; timeoutMs is only recorded so tests
  // can check it.
  std::uint32_t StartServiceAndWait(const std::string& name, int timeoutMs) override {
    calls.push_back("start " + name + " " + std::to_string(timeoutMs));
    return services[name].currentState = kRunning;
  }
  // The control code is recorded along with the name and time-out.
  std::uint32_t StopServiceAndWait(const std::string& name, std::uint32_t control,
                                   int timeoutMs) override {
    calls.push_back("stop " + name + " " + std::to_string(control) + " " +
                    std::to_string(timeoutMs));
    return services[name].currentState = kStopped;
  }
  void SetServiceStartType(const std::string& name, std::uint32_t startType) override {
    if (!failStartType.empty()) throw Error(failStartType);
    calls.push_back("type " + name + " " + std::to_string(startType));
    services[name].startType = startType;
  }
};

class ScriptedUi : public OperatorUi {
 public:
  // Answers are consumed from the front, one per question asked.
  std::deque<Answer> answers;
  std::vector<std::string> asked, warnings;
  Answer AskYesNoCancel(const std::string& text) override { return next(text); }
  // Yes maps to true and any other answer to false, for this method and AskOkCancel alike.
  bool AskYesNo(const std::string& text) override { return next(text) == Answer::Yes; }
  bool AskOkCancel(const std::string& text) override { return next(text) == Answer::Yes; }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }

 private:
  // Every question is recorded before it is answered. Running out of answers throws logic_error,
  // so an unplanned question fails the test instead of receiving an arbitrary answer.
  Answer next(const std::string& text) {
    asked.push_back(text);
    if (answers.empty()) throw std::logic_error("unexpected question: " + text);
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
};

// The catalogue spells one group both Связь and СВЯЗЬ. SERVER_ID has a maximum without a minimum,
// and TIMEZONE a minimum that is not a number. Missing has no installed service, and Second uses
// an editor the model rejects.
const char kCatalogue[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<services>
  <service>
    <name>ZQCashServer</name><caption>ZQ Cash Server</caption><iniFile>config.ini</iniFile>
    <params>
      <p><name>HOST</name><caption>Сервер</caption><editor>string</editor><group>Связь</group></p>
      <p><name>PORT</name><caption>Порт</caption><editor>Integer</editor><group>Связь</group>
         <minValue>1</minValue><maxValue>65535</maxValue><defaultValue>2110</defaultValue></p>
      <p><name>LOGIN</name><caption>Логин</caption><editor>string</editor><group>СВЯЗЬ</group></p>
      <p><name>PASSWORD</name><caption>Пароль</caption><editor>password</editor><group>Связь</group></p>
      <p><name>SERVER_ID</name><caption>Номер</caption><editor>integer</editor>
         <maxValue>9</maxValue></p>
      <p><name>TIMEZONE</name><caption>Пояс</caption><editor>integer</editor>
         <minValue>x</minValue><defaultValue>5</defaultValue></p>
      <p><name>TRACE</name><caption>Трассировка</caption><editor>check</editor><defaultValue>0</defaultValue></p>
      <p><name>MODE</name><caption>Режим</caption><editor>comboBox</editor><items><i>a</i><i>b</i></items></p>
    </params>
  </service>
  <service><name>Missing</name><caption>Not installed</caption><iniFile>m.ini</iniFile></service>
  <service><name>Second</name><caption>Second</caption><iniFile>second.ini</iniFile>
    <statusFile>second.status</statusFile>
    <params><p><name>A</name><caption>A</caption><editor>slider</editor></p></params></service>
</services>)";

class MainModelTest : public ::testing::Test {
 protected:
  // The ini, status and log files of a service are found in the directory of its program, so each
  // service gets a directory of its own.
  void SetUp() override {
    fs::create_directories(dir_.path() / "orvex");
    fs::create_directories(dir_.path() / "second");
    exe_ = (dir_.path() / "orvex" / "orvex.exe").string();
    dir_.write("orvex/orvex.exe", "no version here");
    // The braces fill in the program path, the start type and the current state.
    controller_.services["ZQCashServer"] = {exe_, kAutoStart, kRunning};
    controller_.services["Second"] = {(dir_.path() / "second" / "second.exe").string(),
                                      kDemandStart, kStopped};
    model_.setCatalogue(Catalogue::loadText(kCatalogue));
  }
  std::string ini() const { return dir_.read("orvex/config.ini"); }
  std::string iniValue(const std::string& key) const {
    // Reading section Common finds COMMON and common alike; the files written by the tests use
    // both spellings.
    return IniFile(dir_.file("orvex/config.ini")).readString("Common", key, "<none>");
  }
  // Returns -1 when no row has the caption; row() then throws from at(), so a misspelled caption
  // cannot pass silently.
  int rowOf(const std::string& caption) const {
    for (std::size_t i = 0; i < model_.rows().size(); ++i)
      if (model_.rows()[i].caption == ru(caption)) return static_cast<int>(i);
    return -1;
  }
  const ParamRow& row(const std::string& caption) const { return model_.rows().at(rowOf(caption)); }
  void edit(const std::string& caption, const std::string& value) {
    model_.editRow(static_cast<std::size_t>(rowOf(caption)), value);
  }

  test::TempDir dir_;
  std::string exe_;
  ScriptedController controller_;
  ScriptedUi ui_;
  // Declared after controller_ and ui_, so both exist before the model takes them by reference.
  MainModel model_{controller_, ui_};
};

TEST_F(MainModelTest, TheTreeSkipsServicesThatAreNotInstalled) {
  model_.focusedService = "second";  // differs in case: no match
  model_.RefreshServices();
  // Missing has no entry in the controller and gets no node. The other two keep catalogue order.
  ASSERT_EQ(model_.nodes().size(), 2u);
  EXPECT_EQ(model_.nodes()[0].Caption, "ZQ Cash Server");
  EXPECT_EQ(model_.nodes()[1].Caption, "Second");
  // A focused name that matches nothing selects the first node.
  EXPECT_EQ(model_.selectedIndex(), 0);
  model_.focusedService = "Second";
  model_.RefreshServices();
  EXPECT_EQ(model_.selectedIndex(), 1);
  // ExePath comes from the service manager's answer.
  EXPECT_EQ(model_.nodes()[0].ExePath, exe_);
}

TEST_F(MainModelTest, StatusLineAndActionLinkForEveryState) {
  struct Case {
    std::uint32_t state;
    const char* text;
    const char* link;  // nullptr: disabled, caption kept
    StateIcon icon;
  };
  // Stopped and paused offer start. Running and the start and continue phases offer stop. The stop
  // and pause phases disable the link, and state 9 leaves the text empty.
  const Case cases[] = {
      {kStopped, "остановлен", "Запустить сервис", StateIcon::Stopped},
      {kStopPending, "остановка...", nullptr, StateIcon::Other},
      {kStartPending, "запуск...", "Остановить сервис", StateIcon::Other},
      {kPausePending, "постановка на паузу...", nullptr, StateIcon::Other},
      {kRunning, "запущен", "Остановить сервис", StateIcon::Running},
      {kContinuePending, "восстановление...", "Остановить сервис", StateIcon::Other},
      {kPaused, "пауза", "Запустить сервис", StateIcon::Paused},
      {9, "", nullptr, StateIcon::Other},
  };
  // A disabled link keeps the caption of the last enabled one, so the expected caption carries
  // over from case to case.
  std::string lastCaption = ru("Запустить сервис");
  for (const Case& c : cases) {
    controller_.services["ZQCashServer"].currentState = c.state;
    model_.RefreshServices();
    // The status line is a blank, the caption, " - " and the text for the state.
    EXPECT_EQ(model_.statusLine(), " ZQ Cash Server - " + ru(c.text)) << c.state;
    EXPECT_EQ(model_.actionLink().enabled, c.link != nullptr) << c.state;
    if (c.link) lastCaption = ru(c.link);
    EXPECT_EQ(model_.actionLink().caption, lastCaption) << c.state;
    EXPECT_EQ(stateIcon(model_.nodes()[0].CurrentState), c.icon) << c.state;
    // Apply stays enabled in every state while a service is selected.
    EXPECT_TRUE(model_.applyEnabled());
  }
}

TEST_F(MainModelTest, TheStatusFileTellsReadinessAndVersion) {
  controller_.services["Second"].currentState = kRunning;
  model_.focusedService = "Second";
  model_.RefreshServices();  // no status file yet: still starting, no version
  // For a service with a status file, running is reported as start pending until that file says
  // otherwise.
  EXPECT_EQ(model_.nodes()[1].CurrentState, kStartPending);
  EXPECT_EQ(model_.statusLine(), ru(" Second - запуск..."));
  EXPECT_EQ(model_.actionLink().caption, ru("Остановить сервис"));
  // The first line is shown as the version. A second line other than ready keeps the service
  // starting.
  dir_.write("second/second.status", "1.24.0.0\r\n0\r\n");
  model_.RefreshServices();
  EXPECT_EQ(model_.statusLine(), ru(" Second (версия 1.24.0.0) - запуск..."));
  EXPECT_EQ(stateIcon(model_.nodes()[1].CurrentState), StateIcon::Other);
  // ready on the second line, even with LF endings, turns the state into running.
  dir_.write("second/second.status", "1.24.0.0\nready\n");
  model_.RefreshServices();
  EXPECT_EQ(model_.statusLine(), ru(" Second (версия 1.24.0.0) - запущен"));
  EXPECT_EQ(stateIcon(model_.nodes()[1].CurrentState), StateIcon::Running);
  controller_.services["Second"].currentState = kStopped;
  // A stopped service loses the version from its status line.
  model_.RefreshServices();
  EXPECT_EQ(model_.statusLine(), ru(" Second - остановлен"));
}

TEST_F(MainModelTest, AnEmptyCatalogueAndAFailedRefresh) {
  model_.RefreshServices();
  // Opening the manager fails with the message for code 5, and RefreshServices passes that message
  // on unchanged.
  controller_.failOpen = openManagerForQueryMessage(5u);
  EXPECT_EQ(messageOf([&] { model_.RefreshServices(); }), controller_.failOpen);
  EXPECT_EQ(model_.nodes().size(), 2u);  // nothing changed before the failure
  controller_.failOpen.clear();
  // With no services nothing is selected: there is no status line, there are no rows, and there is
  // nothing to apply.
  model_.setCatalogue(Catalogue::loadText("<services/>"));
  model_.RefreshServices();
  EXPECT_TRUE(model_.nodes().empty());
  EXPECT_EQ(model_.statusLine(), "");
  EXPECT_TRUE(model_.rows().empty());
  EXPECT_FALSE(model_.applyEnabled());
}

TEST_F(MainModelTest, RowsFromTheCatalogueAndTheIniFile) {
  // The password is stored as the hex of its scrambled bytes. TIMEZONE is present but has an empty
  // value.
  dir_.write("orvex/config.ini",
             "[COMMON]\r\nHOST=shop\r\nTIMEZONE=\r\nPASSWORD=" +
                 BytesToHex(ScramblePassword(ru("секрет"), kStoredPasswordKey)) + "\r\n");
  model_.RefreshServices();
  model_.BuildParamRows();
  // With no focus stored, the focus follows the selected node and takes that node's caption.
  EXPECT_EQ(model_.focusedService, "ZQ Cash Server");
  const auto& rows = model_.rows();
  ASSERT_EQ(rows.size(), 10u);  // Автозапуск, one group (two spellings), eight parameters
  EXPECT_EQ(rows[0].kind, RowKind::AutoStart);
  EXPECT_EQ(rows[0].caption, ru("Автозапуск"));
  // A service that starts automatically shows True.
  EXPECT_EQ(rows[0].value, "True");
  EXPECT_EQ(rows[1].kind, RowKind::Group);
  EXPECT_EQ(rows[1].caption, ru("Связь"));
  // A parameter under a group records the group row's index as its parent; an ungrouped parameter
  // gets -1.
  EXPECT_EQ(row("Логин").parent, 1);
  EXPECT_EQ(row("Сервер").value, "shop");
  EXPECT_EQ(row("Порт").value, "2110");  // missing: default
  EXPECT_EQ(row("Пояс").value, "5");     // empty: default
  EXPECT_EQ(row("Пароль").value, ru("секрет"));
  EXPECT_EQ(row("Пароль").kind, RowKind::Password);
  EXPECT_EQ(row("Порт").minValue, 1);
  EXPECT_EQ(row("Порт").maxValue, 65535);
  EXPECT_FALSE(row("Номер").minValue.has_value());  // no minimum: no bounds at all
  EXPECT_FALSE(row("Номер").maxValue.has_value());
  EXPECT_EQ(row("Пояс").minValue, -1);  // not a whole number
  EXPECT_FALSE(row("Пояс").maxValue.has_value());
  EXPECT_EQ(row("Режим").items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(row("Трассировка").kind, RowKind::Check);
  EXPECT_EQ(row("Пояс").parent, -1);
  EXPECT_FALSE(model_.paramsModified());
  // Building the rows reads only the ini file, so no log file appears.
  EXPECT_FALSE(fs::exists(dir_.file("orvex/orvex.log")));
}

TEST_F(MainModelTest, AnUnknownEditorStopsTheBuildAfterTheRowsSoFar) {
  model_.RefreshServices();
  // The build throws after the selection has already moved. Only the Автозапуск row remains, False
  // because Second starts on demand.
  EXPECT_EQ(messageOf([&] { model_.selectService(1); }), "Unknown editor type \"slider\".");
  EXPECT_EQ(model_.selectedIndex(), 1);
  ASSERT_EQ(model_.rows().size(), 1u);
  EXPECT_EQ(model_.rows()[0].value, "False");
  // Applying walks the catalogue's parameters and finds no row for A.
  EXPECT_EQ(messageOf([&] { model_.ApplyParams(); }), "Param \"A\" not found.");
}

TEST_F(MainModelTest, ApplyWritesEveryKeyAndScramblesThePassword) {
  // The file has a comment, another section and its own section in lower case. Applying keeps all
  // three and rewrites HOST in place.
  dir_.write("orvex/config.ini", "; kept\r\n[Other]\r\nX=1\r\n[common]\r\nHOST=old\r\n");
  model_.RefreshServices();
  model_.BuildParamRows();
  edit("Сервер", "shop.local");
  edit("Пароль", ru("пароль1"));
  edit("Трассировка", "1");
  EXPECT_TRUE(model_.paramsModified());
  // Apply writes every parameter, including defaults that were only shown and empty values, and
  // scrambles the password before writing.
  model_.ApplyParams();
  EXPECT_FALSE(model_.paramsModified());
  EXPECT_EQ(iniValue("HOST"), "shop.local");
  EXPECT_EQ(iniValue("PORT"), "2110");  // shown default written too
  EXPECT_EQ(iniValue("TIMEZONE"), "5");
  EXPECT_EQ(iniValue("LOGIN"), "");
  EXPECT_EQ(iniValue("PASSWORD"), BytesToHex(ScramblePassword(ru("пароль1"), kStoredPasswordKey)));
  EXPECT_NE(ini().find("PASSWORD="), std::string::npos);
  EXPECT_EQ(ini().find(toNative(ru("пароль1"))), std::string::npos);
  EXPECT_EQ(iniValue("TRACE"), "1");
  EXPECT_EQ(iniValue("MODE"), "");
  // rfind at position 0 checks that the file still starts with its old lines, with HOST replaced
  // where it stood.
  EXPECT_EQ(ini().rfind("; kept\r\n[Other]\r\nX=1\r\n[common]\r\nHOST=shop.local\r\n", 0), 0u)
      << ini();
  // An empty password is stored empty, not scrambled.
  edit("Пароль", "");
  edit("Трассировка", "0");
  model_.ApplyParams();
  EXPECT_EQ(iniValue("PASSWORD"), "");
  EXPECT_EQ(iniValue("TRACE"), "0");
  EXPECT_TRUE(controller_.calls.empty());  // Автозапуск untouched
}

TEST_F(MainModelTest, AutoStartSwitchesTheStartType) {
  model_.RefreshServices();
  model_.BuildParamRows();
  // Row 0 is Автозапуск. False asks for start type 3 and True for 2, each through
  // SetServiceStartType.
  model_.editRow(0, "False");
  model_.ApplyParams();
  model_.editRow(0, "True");
  model_.ApplyParams();
  EXPECT_EQ(controller_.calls,
            (std::vector<std::string>{"type ZQCashServer 3", "type ZQCashServer 2"}));
  EXPECT_EQ(iniValue("PORT"), "2110");  // every key rewritten with the start type

  // A disabled service shows False, and applying False makes no call, so the service stays
  // disabled.
  controller_.services["ZQCashServer"].startType = kDisabledStart;
  controller_.calls.clear();
  model_.RefreshServices();
  model_.BuildParamRows();
  EXPECT_EQ(model_.rows()[0].value, "False");
  model_.ApplyParams();
  EXPECT_TRUE(controller_.calls.empty());  // disabled stays disabled

  // The start type is changed before the ini file is written, so its failure leaves no file
  // behind.
  fs::remove(dir_.file("orvex/config.ini"));
  controller_.failStartType = changeConfigMessage(5);
  model_.editRow(0, "True");
  EXPECT_EQ(messageOf([&] { model_.ApplyParams(); }), controller_.failStartType);
  EXPECT_FALSE(fs::exists(dir_.file("orvex/config.ini")));  // nothing written
}

TEST_F(MainModelTest, LeavingAModifiedServiceAsks) {
  model_.RefreshServices();
  model_.BuildParamRows();
  edit("Сервер", "edited");
  // Cancel keeps the selection, the rows and their edits, and writes nothing.
  ui_.answers = {Answer::Cancel};
  EXPECT_FALSE(model_.selectService(1));
  // For a running service the question first warns that a restart is needed; the two parts are
  // joined by CR.
  EXPECT_EQ(ui_.asked.back(), ru("Новые параметры вступят в силу после перезапуска сервиса.") +
                                  "\r" + ru("Сохранить изменения?"));
  EXPECT_EQ(model_.selectedIndex(), 0);
  EXPECT_EQ(row("Сервер").value, "edited");
  EXPECT_FALSE(fs::exists(dir_.file("orvex/config.ini")));

  // A failing apply keeps the selection and reports nothing.
  controller_.failStartType = changeConfigMessage(5);
  // Answering Yes applies first. The failing start type change makes selectService return false
  // and keeps the selection at 0.
  model_.editRow(0, "False");
  ui_.answers = {Answer::Yes};
  EXPECT_FALSE(model_.selectService(1));
  EXPECT_EQ(model_.selectedIndex(), 0);
  controller_.failStartType.clear();

  // Once apply succeeds the selection moves, and the build for Second then throws.
  ui_.answers = {Answer::Yes};
  EXPECT_THROW(model_.selectService(1), Error);  // applied, then Second's bad editor
  EXPECT_EQ(model_.selectedIndex(), 1);
  EXPECT_EQ(iniValue("HOST"), "edited");

  // No: the edits are dropped; a stopped service gets the short question.
  model_.selectService(0);
  // A stopped service needs no restart, so the model asks the short question.
  controller_.services["ZQCashServer"].currentState = kStopped;
  model_.RefreshServices();
  // Answering No drops this edit, so HOST keeps the value applied earlier.
  edit("Сервер", "dropped");
  ui_.answers = {Answer::No};
  EXPECT_THROW(model_.selectService(1), Error);
  EXPECT_EQ(ui_.asked.back(), ru("Сохранить изменения?"));
  EXPECT_EQ(iniValue("HOST"), "edited");
}

TEST_F(MainModelTest, TimedRefreshesKeepTheEdits) {
  model_.RefreshServices();
  model_.BuildParamRows();
  edit("Сервер", "typed");
  // A refresh updates the nodes but keeps the rows being edited and the modified flag.
  model_.RefreshServices();
  EXPECT_EQ(row("Сервер").value, "typed");
  EXPECT_TRUE(model_.paramsModified());
  ui_.answers = {Answer::Cancel};
  // Cancel aborts the exit. No discards the edits and lets the window close for good.
  EXPECT_FALSE(model_.requestExit());
  EXPECT_FALSE(model_.closingForGood());
  ui_.answers = {Answer::No};
  EXPECT_TRUE(model_.requestExit());
  EXPECT_TRUE(model_.closingForGood());
}

TEST_F(MainModelTest, TheActionLinkAsksThenStartsOrStops) {
  controller_.services["ZQCashServer"].currentState = kStopped;
  model_.RefreshServices();
  const int before = controller_.queries;
  ui_.answers = {Answer::No};
  // Even a declined action refreshes the services afterwards.
  model_.actionLinkClicked();
  EXPECT_EQ(ui_.asked.back(), ru("Запустить сервис \"ZQ Cash Server\"?"));
  EXPECT_TRUE(controller_.calls.empty());
  EXPECT_EQ(controller_.queries, before + 1);  // refreshed all the same
  ui_.answers = {Answer::Yes};
  model_.actionLinkClicked();
  // Start is called with a 1000 ms wait.
  EXPECT_EQ(controller_.calls, (std::vector<std::string>{"start ZQCashServer 1000"}));
  EXPECT_EQ(model_.statusLine(), ru(" ZQ Cash Server - запущен"));
  ui_.answers = {Answer::Yes};
  model_.actionLinkClicked();
  EXPECT_EQ(ui_.asked.back(), ru("Остановить сервис \"ZQ Cash Server\"?"));
  // Stop passes control 1 and the same 1000 ms.
  EXPECT_EQ(controller_.calls.back(), "stop ZQCashServer 1 1000");
  EXPECT_EQ(ui_.asked.size(), 3u);  // one click, one action
}

class LogTest : public MainModelTest {
 protected:
  // Every log test starts with services refreshed and the log page active, the only page on which
  // the log is read.
  void SetUp() override {
    MainModelTest::SetUp();
    model_.RefreshServices();
    model_.setActivePage(kPageLog);
  }
  void append(const std::string& bytes) {
    // The file is opened in binary append mode, so the bytes land unchanged, with no line-end
    // translation.
    std::ofstream(dir_.file("orvex/orvex.log"), std::ios::binary | std::ios::app) << bytes;
  }
};

TEST_F(LogTest, ANeverWrittenLogShowsNothing) {
  // A missing file counts as empty and produces no warning.
  EXPECT_FALSE(model_.RefreshLog().changed());
  EXPECT_EQ(model_.logText(), "");
  // The log sits beside the program, named after it with .log in place of .exe.
  EXPECT_EQ(model_.logFileName(), (dir_.path() / "orvex" / "orvex.log").string());
  EXPECT_TRUE(ui_.warnings.empty());
}

TEST_F(LogTest, GrowthIsAppendedAndLinesAreContinued) {
  const std::string first(99, 'a');
  append(first + "\n");
  LogUpdate u = model_.RefreshLog();
  EXPECT_EQ(model_.logText(), first + "\n");
  // The position counts bytes read: 99 letters and a line feed.
  EXPECT_EQ(model_.logPosition(), 100);
  append("0123456789abcdefghij");
  u = model_.RefreshLog();
  EXPECT_FALSE(u.cleared);
  // Only the new bytes are handed over, and a line without its end is continued by the next read.
  EXPECT_EQ(u.appended, "0123456789abcdefghij");
  EXPECT_EQ(model_.logPosition(), 120);
  append(" end\r\n" + toNative(ru("Служба запущена.")) + "\r\n");
  u = model_.RefreshLog();
  // CR LF comes out as LF, and native text is converted on the way in.
  EXPECT_EQ(model_.logText(),
            first + "\n0123456789abcdefghij end\n" + ru("Служба запущена.") + "\n");
  EXPECT_FALSE(model_.RefreshLog().changed());
}

TEST_F(LogTest, ACharacterCutByAReadIsShownWhole) {
  const std::string word = toNative(ru("ёж"));
  // When a read ends inside a character, the partial bytes are held until the rest arrives and the
  // letter is shown whole; the position still counts every byte.
  append(word.substr(0, 1));
  model_.RefreshLog();
  append(word.substr(1));
  model_.RefreshLog();
  EXPECT_EQ(model_.logText(), ru("ёж"));
  EXPECT_EQ(model_.logPosition(), static_cast<std::int64_t>(word.size()));
}

TEST_F(LogTest, ALongLogShowsItsLast65536Bytes) {
  std::string big;
  for (int i = 0; big.size() < 70000; ++i) big += "line " + std::to_string(i) + "\n";
  append(big);
  // Reading more than 65536 bytes replaces the view with only the last 65536, and the update
  // reports it as cleared.
  LogUpdate u = model_.RefreshLog();
  EXPECT_TRUE(u.cleared);
  EXPECT_EQ(model_.logText(), big.substr(big.size() - 65536));
  append("one more\n");
  u = model_.RefreshLog();
  // Growth on a log that is already past the limit clears and refills the view again instead of
  // appending to it.
  EXPECT_TRUE(u.cleared);
  const std::string all = big + "one more\n";
  EXPECT_EQ(model_.logText(), all.substr(all.size() - 65536));
  EXPECT_EQ(model_.logPosition(), static_cast<std::int64_t>(all.size()));
}

TEST_F(LogTest, AShorterFileEmptiesTheViewThenRefillsIt) {
  append("old line 1\nold line 2\n");
  model_.RefreshLog();
  // Truncating to a shorter file leaves the stored position past the new end.
  std::ofstream(dir_.file("orvex/orvex.log"), std::ios::binary | std::ios::trunc) << "new\n";
  // The first refresh after shrinking only empties the view; the next one reads from the start.
  EXPECT_TRUE(model_.RefreshLog().cleared);
  EXPECT_EQ(model_.logText(), "");
  model_.RefreshLog();
  EXPECT_EQ(model_.logText(), "new\n");
}

TEST_F(LogTest, TheParametersPageDoesNotReadTheLog) {
  append("x\n");
  model_.setActivePage(kPageParams);
  // On the parameters page a refresh reads nothing.
  EXPECT_FALSE(model_.RefreshLog().changed());
  EXPECT_EQ(model_.logText(), "");
  model_.setActivePage(kPageLog);  // switching reads at once
  EXPECT_EQ(model_.logText(), "x\n");
}

TEST_F(MainModelTest, SettingsRoundTripThroughStartUpAndShutDown) {
  // The catalogue is found next to the program, as pelmora.xml.
  dir_.write("pelmora.xml", kCatalogue);
  const std::string program = dir_.file("pelmora.exe");
  const std::string settings = dir_.file("pelmora.ini");
  {
    ScriptedUi ui;
    MainModel first(controller_, ui);
    // Without a settings file, startUp still succeeds and uses default view settings.
    EXPECT_TRUE(first.startUp(program, settings));  // no settings file: defaults
    EXPECT_EQ(first.viewSettings().leftPanelWidth, 250);
    EXPECT_TRUE(first.viewSettings().autoScroll);
    EXPECT_EQ(first.selectedIndex(), 0);
    first.selectService(0);
    ui.answers = {};
    first.focusedService = "Second";
    // shutDown takes the placement, the screen size and the view settings: panel width, active
    // page and auto-scroll.
    first.shutDown({10, 20, 640, 480, 1}, 1280, 1024, {300, kPageLog, false});
    EXPECT_TRUE(ui.warnings.empty());
  }
  // Forms appears as a bare header before its subkey, and booleans are written as False.
  EXPECT_EQ(
      dir_.read("pelmora.ini"),
      "[Forms]\r\n[Forms  TfmMain]\r\nLeft=10\r\nTop=20\r\nWidth=640\r\nHeight=480\r\n"
      "State=1\r\nScreenWidth=1280\r\nScreenHeight=1024\r\n[fmMain]\r\npnLeftWidth=300\r\n"
      "pageControlActivePageIndex=1\r\nfocusedService=Second\r\nchbAutoScrollChecked=False\r\n");
  ScriptedUi ui;
  MainModel second(controller_, ui);
  EXPECT_TRUE(second.startUp(program, settings));
  // Selecting Second at start-up meets its unknown editor. The error is kept in startUpError while
  // startUp still reports success.
  EXPECT_EQ(second.startUpError(), "Unknown editor type \"slider\".");
  EXPECT_EQ(second.viewSettings().leftPanelWidth, 300);
  EXPECT_EQ(second.activePage(), kPageLog);
  EXPECT_FALSE(second.viewSettings().autoScroll);
  EXPECT_EQ(second.selectedIndex(), 1);
  // A window saved minimised (state 1) comes back normal.
  EXPECT_EQ(RestoreFormPlacement(second.settings(), "TfmMain", 1280, 1024).state, 0);

  ScriptedUi badUi;
  MainModel broken(controller_, badUi);
  // Without a catalogue, startUp returns false and keeps the load error.
  EXPECT_FALSE(broken.startUp(dir_.file("none.exe"), ""));
  EXPECT_NE(broken.catalogueError(), "");
  EXPECT_TRUE(broken.nodes().empty());
  broken.shutDown({}, 1, 1, {});
  ASSERT_EQ(badUi.warnings.size(), 1u);  // no file name: the save failed and said so
}

}  // namespace
}  // namespace zq::manager
