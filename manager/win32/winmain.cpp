// pelmora.exe: the operator's tray program for the services of ZQ.

#include <windows.h>
// The common controls need the types of windows.h first.
#include <commctrl.h>

#include "manager/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES |
                                            ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES |
                                            ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  zq::manager::win32::MainWindow window(instance);
  window.create(showCommand);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
