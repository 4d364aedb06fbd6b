/*
 * Builds and runs the about window as a plain popup with its own window class. showAboutBox either
 * raises the existing window, or registers the class once, allocates an AboutState and creates the
 * window with it. From WM_CREATE on, aboutProc keeps that state in the window's user data, lays
 * out the child controls, colours them and handles the link and every way of closing. On
 * WM_NCDESTROY it clears the caller's handle through the stored reference and frees the fonts and
 * the state, so the next call creates a new window.
 */
#include "manager/win32/about_box.h"

#include <shellapi.h>

#include <string>

#include "common/platform.h"
#include "manager/main_model.h"
#include "manager/win32/ids.h"
#include "manager/win32/wide.h"

namespace zq::manager::win32 {
namespace {

constexpr int kIdFirm = 301;
constexpr int kIdWebSite = 302;
constexpr int kIdCancel = 303;
constexpr int kClientWidth = 380;
constexpr int kClientHeight = 145;

// Owned by the window. reference points at the caller's HWND so it can be cleared on destruction,
// and both fonts live until WM_NCDESTROY deletes them.
struct AboutState {
  HWND* reference = nullptr;
  HFONT bold = nullptr;
  HFONT link = nullptr;
};

// Creates a STATIC child. id 0 is for labels nothing looks up, and extra adds styles such as
// SS_ICON or SS_ETCHEDHORZ.
HWND label(HWND parent, const std::wstring& text, int x, int y, int w, int h, int id = 0,
           DWORD extra = 0) {
  return CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | extra, x, y, w, h,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                         nullptr);
}

LRESULT CALLBACK aboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages that arrive before WM_CREATE stores the pointer, hence the check in
  // WM_NCDESTROY.
  auto* state = reinterpret_cast<AboutState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CREATE: {
      state = static_cast<AboutState*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      const HFONT normal = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
      // Both fonts copy the stock GUI font's description and change only the weight or the
      // underline, so they keep its face and size.
      LOGFONTW lf{};
      GetObjectW(normal, sizeof(lf), &lf);
      lf.lfWeight = FW_BOLD;
      state->bold = CreateFontIndirectW(&lf);
      lf.lfWeight = FW_NORMAL;
      lf.lfUnderline = TRUE;
      state->link = CreateFontIndirectW(&lf);
      HWND icon = label(hwnd, L"", 16, 16, 32, 32, 0, SS_ICON);
      SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_APPLICATION)),
                   0);
      HWND title = label(hwnd, wide(kApplicationTitle), 64, 14, 300, 18);
      SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(state->bold), TRUE);
      const std::wstring version = L"Версия " + wide(GetFileVersionText(executablePath()));
      SendMessageW(label(hwnd, version, 64, 36, 300, 16), WM_SETFONT,
                   reinterpret_cast<WPARAM>(normal), TRUE);
      label(hwnd, L"", 0, 65, kClientWidth, 2, 0, SS_ETCHEDHORZ);
      HWND firm = label(hwnd, wide(ZQ_MAKER_NAME), 12, 78, 150, 16, kIdFirm);
      SendMessageW(firm, WM_SETFONT, reinterpret_cast<WPARAM>(normal), TRUE);
      // The link's right margin equals the maker's left margin.
      const std::wstring url = wide(ZQ_MAKER_URL);
      // Measures with the underlined font the label will use, so the label is exactly as wide as
      // the text. A 150-pixel measure places it at 380 - 150 - 12 = 218.
      HDC dc = GetDC(hwnd);
      SelectObject(dc, state->link);
      SIZE size{};
      GetTextExtentPoint32W(dc, url.c_str(), static_cast<int>(url.size()), &size);
      ReleaseDC(hwnd, dc);
      // SS_NOTIFY makes the static report clicks to this window as WM_COMMAND with its id, which
      // the WM_COMMAND case uses to open the address.
      HWND site =
          label(hwnd, url, kClientWidth - size.cx - 12, 78, size.cx, 16, kIdWebSite, SS_NOTIFY);
      SendMessageW(site, WM_SETFONT, reinterpret_cast<WPARAM>(state->link), TRUE);
      label(hwnd, L"", 0, 103, kClientWidth, 2, 0, SS_ETCHEDHORZ);
      HWND cancel =
          CreateWindowExW(0, L"BUTTON", L"Отмена",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, kClientWidth - 92,
                          112, 80, 25, hwnd, reinterpret_cast<HMENU>(kIdCancel), nullptr, nullptr);
      SendMessageW(cancel, WM_SETFONT, reinterpret_cast<WPARAM>(normal), TRUE);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      // Every static gets a white background to match the class brush; only the link is drawn in
      // blue.
      SetBkColor(dc, RGB(255, 255, 255));
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lp)) == kIdWebSite) SetTextColor(dc, RGB(0, 0, 255));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_SETCURSOR:
      // wp is the window under the cursor, so the hand shows only over the link and everything
      // else gets default handling.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(wp)) == kIdWebSite) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wp) == kIdWebSite) {
        ShellExecuteW(nullptr, L"open", wide(ZQ_MAKER_URL).c_str(), nullptr, nullptr, SW_MAXIMIZE);
        return 0;
      }
      if (LOWORD(wp) == kIdCancel || LOWORD(wp) == IDCANCEL) {
        DestroyWindow(hwnd);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE) DestroyWindow(hwnd);
      return 0;
    case WM_ACTIVATE:
      // Posting WM_CLOSE, rather than destroying here, lets the activation change finish before
      // the window goes.
      if (LOWORD(wp) == WA_INACTIVE) PostMessageW(hwnd, WM_CLOSE, 0, 0);
      break;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      if (state) {
        *state->reference = nullptr;
        DeleteObject(state->bold);
        DeleteObject(state->link);
        delete state;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void showAboutBox(HINSTANCE instance, HWND& box) {
  if (box) {
    ShowWindow(box, SW_SHOW);
    SetForegroundWindow(box);
    return;
  }
  // The class is registered once per process; later calls reuse it.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = aboutProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kAboutClass;
    RegisterClassW(&wc);
    registered = true;
  }
  RECT r{0, 0, kClientWidth, kClientHeight};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Grows the rectangle by frame and caption so the client area is exactly 380 by 145. The window
  // is then centred on the primary screen.
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The window takes ownership of state through lpCreateParams. box gets the handle only once
  // CreateWindowExW returns.
  auto* state = new AboutState{&box};
  box = CreateWindowExW(WS_EX_DLGMODALFRAME, kAboutClass, L"О программе", style,
                        (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                        (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, nullptr, nullptr, instance,
                        state);
  ShowWindow(box, SW_SHOW);
  SetForegroundWindow(box);
}

}  // namespace zq::manager::win32
