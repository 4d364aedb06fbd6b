#pragma once
// TfmMain in Qt Widgets: the Linux window over the core's MainModel, with the
// tray icon, the two timers and standard message boxes for the questions.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "manager/main_model.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;
class QDialog;

namespace zq::manager::qt {

QString fromCp1251(const std::string& text);
std::string toCp1251(const QString& text);

class MainWindow : public QMainWindow, public OperatorUi {
 public:
  // settingsFile empty: none. The window starts hidden in the tray unless
  // the catalogue failed to load.
  MainWindow(ServiceController& controller, const std::string& programPath,
             const std::string& settingsFile);
  ~MainWindow() override;

  Answer AskYesNoCancel(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  bool AskOkCancel(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void commitEdit() override;

  // Tests answer the questions themselves.
  std::function<Answer(const std::string&)> answerHook;

  MainModel& model() { return *model_; }
  QTreeWidget* tree() const { return tree_; }
  QLabel* statusLine() const { return status_; }
  QLabel* actionLink() const { return link_; }
  QTreeWidget* inspector() const { return inspector_; }
  QPlainTextEdit* logView() const { return log_; }
  QTabWidget* pages() const { return pages_; }
  QCheckBox* autoScroll() const { return autoScroll_; }
  QPushButton* applyButton() const { return apply_; }
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // The handlers behind the controls, for tests and the shell alike.
  void onServiceTimer();
  void onLogTimer();
  bool selectNode(int index);
  void applyClicked();
  void linkClicked();
  void exitForGood();
  void showFromTray();
  void showAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showTree();
  void showStatus();
  void showRows();
  void showLog(const LogUpdate& update);
  void showError(const std::exception& e);
  void saveSettings();

  std::unique_ptr<MainModel> model_;
  QSplitter* splitter_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPlainTextEdit* errorPanel_ = nullptr;
  QLabel* link_ = nullptr;
  QLabel* status_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QTreeWidget* inspector_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QCheckBox* autoScroll_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* serviceTimer_ = nullptr;
  QTimer* logTimer_ = nullptr;
  QPointer<QDialog> about_;
  bool showing_ = false;
  bool saved_ = false;
};

}  // namespace zq::manager::qt
