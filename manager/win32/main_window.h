#pragma once
// TfmMain: the native window over the core's MainModel, with the tray icon,
// the two timers and the message boxes the model asks for.

#include <windows.h>
// The common controls need the types of windows.h first.
#include <commctrl.h>

#include <memory>

#include "manager/main_model.h"
#include "manager/win32/property_grid.h"

namespace zq::manager::win32 {

class MainWindow : public OperatorUi {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  // Creates the window (in the tray unless the catalogue failed).
  void create(int showCommand);

  Answer AskYesNoCancel(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  bool AskOkCancel(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void commitEdit() override { grid_.commitEdit(); }

 private:
  static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void createControls();
  void layout();
  void showModel();
  void showTree();
  void showStatus();
  void showLog(const LogUpdate& update);
  void showFromTray();
  void showError(const std::exception& e);
  void trayMenu();
  void onServiceTimer();
  void onLogTimer();
  void onTreeSelection(LPARAM lp, LRESULT& result, bool changing);
  void exitForGood();
  HWND control(int id) const { return GetDlgItem(hwnd_, id); }

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HWND about_ = nullptr;
  std::unique_ptr<ServiceController> controller_;
  std::unique_ptr<MainModel> model_;
  PropertyGrid grid_;
  HIMAGELIST icons_ = nullptr;
  HICON appIcon_ = nullptr;
  HFONT boldFont_ = nullptr, linkFont_ = nullptr, logFont_ = nullptr;
  HBRUSH panelBrush_ = nullptr, errorBrush_ = nullptr;
  COLORREF panelColour_ = 0;
  int leftWidth_ = 250;
  bool dragging_ = false;
  bool showingTree_ = false;
  bool started_ = false;
};

}  // namespace zq::manager::win32
