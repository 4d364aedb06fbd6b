// The Qt window on the offscreen platform: what it shows for a scripted
// service manager, editing into a real config.ini, the question on leaving a
// modified service, the log view following a growing file, and the settings
// written on exit and read at the next start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/password.h"
#include "common/text.h"
#include "manager/qt/main_window_qt.h"
#include "manager/service_messages.h"
#include "tests/support/temp_dir.h"

namespace zq::manager::qt {
namespace {

namespace fs = std::filesystem;

// Stands in for the service manager on both interfaces: `services` is the scripted state the
// window reads, and `calls` records each start, stop and start-type change in order, so a test can
// check that nothing else was asked of the manager.
class ScriptedController : public ServiceController, public ServiceQuery {
 public:
  std::map<std::string, ServiceInfo> services;
  std::vector<std::string> calls;
  // The returned view holds a reference back to this controller, so a state a test changes in
  // `services` after the window opens is seen at the next query; the view must not outlive the
  // controller.
  std::unique_ptr<ServiceQuery> openQuery() override {
    struct View : ServiceQuery {
      ScriptedController& c;
      explicit View(ScriptedController& c) : c(c) {}
      std::optional<ServiceInfo> query(const std::string& n) override { return c.query(n); }
    };
    return std::make_unique<View>(*this);
  }
  // A name absent from `services` yields no info, and the tree test expects only two services, so
  // "Missing" from pelmora.xml never reaches the tree.
  std::optional<ServiceInfo> query(const std::string& name) override {
    const auto it = services.find(name);
    if (it == services.end()) return std::nullopt;
    return it->second;
  }
  // Moves straight to running and returns that state, with no pending step; `services[name]` adds
  // an empty entry for an unknown name rather than failing.
  std::uint32_t StartServiceAndWait(const std::string& name, int) override {
    calls.push_back("start " + name);
    return services[name].currentState = kRunning;
  }
  std::uint32_t StopServiceAndWait(const std::string& name, std::uint32_t, int) override {
    calls.push_back("stop " + name);
    return services[name].currentState = kStopped;
  }
  // Logged as "type <name> <number>", which lets the apply test expect exactly one start-type
  // change and its value.
  void SetServiceStartType(const std::string& name, std::uint32_t type) override {
    calls.push_back("type " + name + " " + std::to_string(type));
    services[name].startType = type;
  }
};

// The Russian captions and texts in this file are UTF-8 source literals; fromUtf8 turns them into
// QString so they compare with widget text.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

class QtWindowTest : public ::testing::Test {
 protected:
  // "ZQCashServer" points at a/orvex, whose directory holds the config.ini named in pelmora.xml
  // and later orvex.log; "Other" points at b/other, which is never written; PORT's group differs
  // from HOST's only in letter case.
  void SetUp() override {
    fs::create_directories(dir_.path() / "a");
    fs::create_directories(dir_.path() / "b");
    dir_.write("a/orvex", "no version");
    dir_.write("a/config.ini", "[Common]\nHOST=shop\n");
    controller_.services["ZQCashServer"] = {dir_.file("a/orvex"), kDemandStart, kStopped};
    controller_.services["Other"] = {dir_.file("b/other"), kAutoStart, kRunning};
    dir_.write("pelmora.xml", R"(<services>
  <s><name>ZQCashServer</name><caption>ZQ Cash Server</caption><iniFile>config.ini</iniFile>
    <params>
      <p><name>HOST</name><caption>Сервер</caption><editor>string</editor><group>Связь</group></p>
      <p><name>PORT</name><caption>Порт</caption><editor>integer</editor><group>связь</group>
         <minValue>1</minValue><maxValue>65535</maxValue><defaultValue>2110</defaultValue></p>
      <p><name>PASSWORD</name><caption>Пароль</caption><editor>password</editor></p>
    </params></s>
  <s><name>Missing</name><caption>Missing</caption><iniFile>m.ini</iniFile></s>
  <s><name>Other</name><caption>Other</caption><iniFile>o.ini</iniFile></s>
</services>)");
  }
  // Each window built here gets its questions answered by `answer_` instead of a dialog, and each
  // question's text is appended to `asked_`, so a test both steers and reads the prompts.
  std::unique_ptr<MainWindow> open() {
    auto w =
        std::make_unique<MainWindow>(controller_, dir_.file("pelmora"), dir_.file("pelmora.ini"));
    w->answerHook = [this](const std::string& text) {
      asked_.push_back(text);
      return answer_;
    };
    return w;
  }
  // Searches every level of the inspector by the caption in column 0 and returns the first match,
  // or null when no row has that caption.
  QTreeWidgetItem* rowItem(MainWindow& w, const char* caption) {
    const auto found = w.inspector()->findItems(u(caption), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  // Types into a row's editor as the operator does and leaves it.
  void type(MainWindow& w, const char* caption, const QString& text) {
    QTreeWidgetItem* item = rowItem(w, caption);
    ASSERT_NE(item, nullptr) << caption;
    // Column 1 holds the value; making it current first lets indexWidget(currentIndex()) find the
    // editor that editItem opens.
    w.inspector()->setCurrentItem(item, 1);
    w.inspector()->editItem(item, 1);
    QWidget* editor = w.inspector()->indexWidget(w.inspector()->currentIndex());
    ASSERT_NE(editor, nullptr) << caption;
    // Selecting all before typing replaces the old value instead of appending to it.
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      spin->selectAll();
      QTest::keyClicks(spin, text);
    } else {
      auto* edit = qobject_cast<QLineEdit*>(editor);
      ASSERT_NE(edit, nullptr);
      edit->selectAll();
      // Key clicks carry Latin-1 only; Cyrillic goes in as typed text.
      if (text.toLatin1() == text.toUtf8())
        QTest::keyClicks(edit, text);
      else
        edit->insert(text);
    }
    // Commits the open editor the way leaving the cell would; the check after processing events
    // confirms the editor was closed.
    w.commitEdit();
    QApplication::processEvents();
    EXPECT_EQ(w.inspector()->indexWidget(w.inspector()->currentIndex()), nullptr);
  }

  test::TempDir dir_;
  ScriptedController controller_;
  std::vector<std::string> asked_;
  Answer answer_ = Answer::Yes;
};

TEST_F(QtWindowTest, TreeStatusLineAndLinkForEachState) {
  auto w = open();
  EXPECT_FALSE(w->isVisible());  // starts in the tray
  ASSERT_EQ(w->tree()->topLevelItemCount(), 2);
  EXPECT_EQ(w->tree()->topLevelItem(0)->text(0), "ZQ Cash Server");
  EXPECT_EQ(w->tree()->topLevelItem(1)->text(0), "Other");
  EXPECT_EQ(w->tree()->currentItem(), w->tree()->topLevelItem(0));
  // Each case sets the scripted state, runs one timer tick and checks the status line, the link
  // text, whether the link can be clicked, and the icon kept in the item's user data; only
  // stop-pending disables the link.
  const struct {
    std::uint32_t state;
    const char* text;
    const char* link;
    bool enabled;
    StateIcon icon;
  } cases[] = {
      {kStopped, "остановлен", "Запустить сервис", true, StateIcon::Stopped},
      {kRunning, "запущен", "Остановить сервис", true, StateIcon::Running},
      {kStopPending, "остановка...", "Остановить сервис", false, StateIcon::Other},
      {kPaused, "пауза", "Запустить сервис", true, StateIcon::Paused},
      {kStartPending, "запуск...", "Остановить сервис", true, StateIcon::Other},
  };
  for (const auto& c : cases) {
    controller_.services["ZQCashServer"].currentState = c.state;
    w->onServiceTimer();
    EXPECT_EQ(w->statusLine()->text(), u(" ZQ Cash Server - ") + u(c.text));
    EXPECT_TRUE(w->actionLink()->text().contains(u(c.link)))
        << w->actionLink()->text().toStdString();
    EXPECT_EQ(w->actionLink()->isEnabled(), c.enabled);
    EXPECT_EQ(w->tree()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), static_cast<int>(c.icon));
  }
  controller_.services["ZQCashServer"].currentState = kStopped;
  w->onServiceTimer();
  // With Yes the link asks its question and starts the service; the scripted start reports running
  // at once, so the status line changes without another tick.
  answer_ = Answer::Yes;
  w->linkClicked();
  EXPECT_EQ(asked_.back(), ru("Запустить сервис \"ZQ Cash Server\"?"));
  EXPECT_EQ(controller_.calls, (std::vector<std::string>{"start ZQCashServer"}));
  EXPECT_EQ(w->statusLine()->text(), u(" ZQ Cash Server - запущен"));
}

TEST_F(QtWindowTest, RowsEditedAndAppliedIntoConfigIni) {
  auto w = open();
  ASSERT_EQ(w->inspector()->topLevelItemCount(), 3);  // Автозапуск, Связь, Пароль
  QTreeWidgetItem* group = w->inspector()->topLevelItem(1);
  EXPECT_EQ(group->text(0), u("Связь"));
  ASSERT_EQ(group->childCount(), 2);  // two spellings, one group
  EXPECT_EQ(group->child(0)->text(1), "shop");
  EXPECT_EQ(group->child(1)->text(1), "2110");
  QTreeWidgetItem* autoStart = w->inspector()->topLevelItem(0);
  EXPECT_EQ(autoStart->text(0), u("Автозапуск"));
  EXPECT_EQ(autoStart->checkState(1), Qt::Unchecked);

  type(*w, "Сервер", "shop.local");
  type(*w, "Пароль", u("секрет"));
  type(*w, "Порт", "70000");  // the spin box keeps to its bounds
  autoStart->setCheckState(1, Qt::Checked);
  // The password row shows a mask, not the typed text, while the file receives the scrambled hex
  // form checked below.
  EXPECT_EQ(rowItem(*w, "Пароль")->text(1), "******");
  EXPECT_TRUE(w->model().paramsModified());
  QTest::mouseClick(w->applyButton(), Qt::LeftButton);
  const IniFile ini(dir_.file("a/config.ini"));
  EXPECT_EQ(ini.readString("Common", "HOST", ""), "shop.local");
  // Typing 70000 stops at 7000, because a fifth digit would pass the 65535 maximum and the spin
  // box refuses it.
  EXPECT_EQ(ini.readString("Common", "PORT", ""), "7000");
  EXPECT_EQ(ini.readString("Common", "PASSWORD", ""),
            BytesToHex(ScramblePassword(ru("секрет"), kStoredPasswordKey)));
  // Only the start-type change reaches the controller; applying parameters neither starts nor
  // stops the service.
  EXPECT_EQ(controller_.calls, (std::vector<std::string>{"type ZQCashServer 2"}));
  EXPECT_FALSE(w->model().paramsModified());
}

TEST_F(QtWindowTest, LeavingAModifiedServiceAsksAndCancelStays) {
  // The service runs, so the question warns that new parameters take effect only after a restart.
  controller_.services["ZQCashServer"].currentState = kRunning;
  auto w = open();
  type(*w, "Сервер", "edited");
  // Cancel must keep both the selection on the first service and the unsaved edit.
  answer_ = Answer::Cancel;
  w->tree()->setCurrentItem(w->tree()->topLevelItem(1));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], ru("Новые параметры вступят в силу после перезапуска сервиса.") + "\r" +
                           ru("Сохранить изменения?"));
  EXPECT_EQ(w->tree()->currentItem(), w->tree()->topLevelItem(0));
  EXPECT_EQ(rowItem(*w, "Сервер")->text(1), "edited");
  // With Yes the edit is written to config.ini before the selection moves, and the status line
  // then follows the newly selected service.
  answer_ = Answer::Yes;
  w->tree()->setCurrentItem(w->tree()->topLevelItem(1));
  EXPECT_EQ(w->tree()->currentItem(), w->tree()->topLevelItem(1));
  EXPECT_EQ(IniFile(dir_.file("a/config.ini")).readString("Common", "HOST", ""), "edited");
  EXPECT_EQ(w->statusLine()->text(), u(" Other - запущен"));
}

TEST_F(QtWindowTest, TheLogViewFollowsAGrowingFile) {
  auto w = open();
  // The log sits next to the service executable a/orvex; "second " has no newline, so a later
  // append must continue that same line.
  std::ofstream(dir_.file("a/orvex.log"), std::ios::binary) << "first line\nsecond ";
  w->onLogTimer();
  EXPECT_EQ(w->logView()->toPlainText(), "");  // the page "Параметры" reads nothing
  // Switching to the log page loads the file at once, without waiting for a timer tick.
  w->pages()->setCurrentIndex(kPageLog);
  EXPECT_EQ(w->logView()->toPlainText(), "first line\nsecond ");
  // The appended text is in the native encoding; the view has to decode it and add only the new
  // bytes, so "second " and "half" end up on one line.
  std::ofstream(dir_.file("a/orvex.log"), std::ios::binary | std::ios::app)
      << "half\n"
      << toNative(ru("Служба запущена.")) << "\n";
  w->onLogTimer();
  EXPECT_EQ(w->logView()->toPlainText(), u("first line\nsecond half\nСлужба запущена.\n"));
}

TEST_F(QtWindowTest, SettingsAreSavedOnExitAndRestored) {
  {
    // The window lives in an inner scope, so it is destroyed after exitForGood writes the settings
    // and before the file is read.
    auto w = open();
    w->tree()->setCurrentItem(w->tree()->topLevelItem(1));
    w->pages()->setCurrentIndex(kPageLog);
    w->autoScroll()->setChecked(false);
    w->setGeometry(40, 50, 700, 500);
    w->exitForGood();
  }
  const std::string saved = dir_.read("pelmora.ini");
  // The settings file uses CRLF line ends and a section name with two spaces, matched byte for
  // byte here.
  EXPECT_NE(saved.find("[Forms  TfmMain]\r\nLeft=40\r\nTop=50\r\nWidth=700\r\nHeight=500\r\n"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("focusedService=Other\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("chbAutoScrollChecked=False\r\n"), std::string::npos) << saved;
  // A second window over the same settings file must restore the selected service, the page, the
  // checkbox and the geometry.
  auto again = open();
  EXPECT_EQ(again->tree()->currentItem(), again->tree()->topLevelItem(1));
  EXPECT_EQ(again->pages()->currentIndex(), kPageLog);
  EXPECT_FALSE(again->autoScroll()->isChecked());
  EXPECT_EQ(again->geometry(), QRect(40, 50, 700, 500));
}

TEST_F(QtWindowTest, ClosingHidesAndTheAboutBoxGoesWithTheFocus) {
  auto w = open();
  w->showFromTray();
  EXPECT_TRUE(w->isVisible());
  // Closing only hides the window to the tray; the settings are not written and the model is not
  // marked as ending.
  w->close();
  EXPECT_FALSE(w->isVisible());  // hidden, not ended
  EXPECT_FALSE(w->model().closingForGood());
  EXPECT_TRUE(w->trayIcon()->isVisible());
  EXPECT_FALSE(fs::exists(dir_.file("pelmora.ini")));  // written only at the real end

  w->showFromTray();
  w->showAbout();
  QDialog* about = nullptr;
  // The about box is found as the visible top-level dialog, because showAbout returns no handle to
  // it.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible()) about = d;
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->windowTitle(), u("О программе"));
  // QPointer turns null if the dialog is deleted, so the final check accepts either deletion or
  // hiding.
  QPointer<QDialog> watch(about);
  QApplication::setActiveWindow(about);
  QApplication::setActiveWindow(w.get());  // the focus goes elsewhere
  QApplication::processEvents();
  // Delivers pending deleteLater requests, which processEvents alone does not handle.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull() || !watch->isVisible());
}

}  // namespace
}  // namespace zq::manager::qt

int main(int argc, char** argv) {
  // The platform has to be set before QApplication is built, since the constructor picks it;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication is built before gtest parses argv, so Qt takes out its own options first.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
