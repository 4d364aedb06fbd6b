/*
 * Runs the service manager's main window as a Win32 shell over MainModel: it builds the child
 * controls, lays them out around a draggable splitter, and keeps a tray icon. Two self-rearming
 * timers poll the model for service states and new log text. User input goes into model calls, and
 * the window then redraws the tree, the status area, the grid and the log from the model. `create`
 * passes `this` through CreateWindowExW so that `windowProc` can route every message to `handle`.
 * WM_CREATE starts the model and restores the saved placement, and WM_DESTROY stores the placement
 * and view settings back through the model, but only once start-up has run (`started_`).
 */
#include "manager/win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "common/platform.h"
#include "manager/manager_platform.h"
#include "manager/win32/about_box.h"
#include "manager/win32/ids.h"
#include "manager/win32/wide.h"

namespace zq::manager::win32 {
namespace {

// Callback message for the tray icon. It sits in the WM_APP range, like kCommitEdit, so it cannot
// collide with system messages.
constexpr UINT kTrayMessage = WM_APP + 10;
// Handled in `handle` by committing the grid's pending cell edit.
constexpr UINT kCommitEdit = WM_APP + 1;
// Each timer handler kills its own timer before working and re-arms it afterwards, so a tick
// cannot re-enter a refresh that is still running, for example while a message box pumps messages.
constexpr UINT_PTR kServiceTimer = 1;
constexpr UINT_PTR kLogTimer = 2;
// Layout sizes in pixels, all used by `layout`.
constexpr int kHeaderHeight = 24;
constexpr int kLinkHeight = 22;
constexpr int kErrorHeight = 60;
constexpr int kSplitter = 4;
constexpr int kButtonHeight = 25;
// Smallest widths of the left panel and of the right side. `layout` clamps `leftWidth_` with them.
constexpr int kMinLeft = 50;
constexpr int kMinRight = 150;

// Draws one state icon: a filled disc of the state's colour.
HICON stateIconImage(COLORREF colour) {
  // The icon is made of two bitmaps. In the monochrome mask, white marks transparent and the black
  // disc marks opaque. The colour bitmap is black outside the disc, so the background shows
  // through around it.
  const int size = 16;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP colourBits = CreateCompatibleBitmap(screen, size, size);
  HBITMAP maskBits = CreateBitmap(size, size, 1, 1, nullptr);
  // Keeps the DC's original bitmap so it can be selected back before the bitmaps are deleted,
  // because GDI objects cannot be deleted while selected.
  HGDIOBJ old = SelectObject(dc, maskBits);
  PatBlt(dc, 0, 0, size, size, WHITENESS);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  Ellipse(dc, 2, 2, 14, 14);
  SelectObject(dc, colourBits);
  PatBlt(dc, 0, 0, size, size, BLACKNESS);
  HBRUSH brush = CreateSolidBrush(colour);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(64, 64, 64));
  SelectObject(dc, brush);
  SelectObject(dc, pen);
  Ellipse(dc, 2, 2, 14, 14);
  SelectObject(dc, old);
  ICONINFO info{TRUE, 0, 0, maskBits, colourBits};
  // CreateIconIndirect copies both bitmaps, so they are deleted right after.
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(brush);
  DeleteObject(pen);
  DeleteObject(colourBits);
  DeleteObject(maskBits);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return icon;
}

// The returned indexes refer to the image list built in createControls. Its colour order (red,
// green, yellow, grey) has to line up with the kIcon constants.
int iconIndex(std::uint32_t state) {
  switch (stateIcon(state)) {
    case StateIcon::Stopped:
      return kIconStopped;
    case StateIcon::Running:
      return kIconRunning;
    case StateIcon::Paused:
      return kIconPaused;
    default:
      return kIconOther;
  }
}

// Creates a visible child with a placeholder 10x10 size that `layout` replaces. The control id
// travels in the HMENU slot so that GetDlgItem (`control`) can find the window later.
HWND make(const wchar_t* cls, const std::wstring& text, DWORD style, HWND parent, int id,
          DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                         nullptr);
}

// Multiline edit controls need CRLF line breaks, so a CR is put before every LF. For example,
// "a\nb" becomes "a\r\nb".
std::wstring withCrLf(const std::string& text) {
  std::wstring out;
  for (wchar_t c : wide(text)) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

}  // namespace

// The controller is built first because the model is given a reference to it. The header declares
// `controller_` before `model_`, so the model is destroyed first.
MainWindow::MainWindow(HINSTANCE instance) : instance_(instance) {
  controller_ = makeServiceController();
  model_ = std::make_unique<MainModel>(*controller_, *this);
}

// These handles come from createControls and stay null if the window was never created. `appIcon_`
// is a shared system icon and is not freed.
MainWindow::~MainWindow() {
  if (icons_) ImageList_Destroy(icons_);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(boldFont_), static_cast<HGDIOBJ>(linkFont_),
                    static_cast<HGDIOBJ>(logFont_), static_cast<HGDIOBJ>(panelBrush_),
                    static_cast<HGDIOBJ>(errorBrush_)})
    if (o) DeleteObject(o);
}

// The show command is ignored. Without WS_VISIBLE the window starts hidden, and WM_CREATE decides
// whether it is shown. `this` becomes lpCreateParams for `windowProc`.
void MainWindow::create(int) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  appIcon_ = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIcon = appIcon_;
  RegisterClassW(&wc);
  hwnd_ =
      CreateWindowExW(0, kMainClass, wide(kApplicationTitle).c_str(), WS_OVERLAPPEDWINDOW,
                      CW_USEDEFAULT, CW_USEDEFAULT, 641, 433, nullptr, nullptr, instance_, this);
}

// Messages that arrive before WM_NCCREATE (such as WM_GETMINMAXINFO) find no stored pointer and go
// to DefWindowProcW. An exception from any handler is shown in a message box and the message
// returns 0, so no exception crosses the system callback.
LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    return self->handle(msg, wp, lp);
  } catch (const std::exception& e) {
    self->showError(e);
    return 0;
  }
}

void MainWindow::createControls() {
  // The panel colour is the button face lightened by 30 per channel and capped at 255. For
  // example, a face of (240,240,240) becomes (255,255,255), and (200,200,200) becomes
  // (230,230,230).
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  panelColour_ = RGB(std::min(255, GetRValue(face) + 30), std::min(255, GetGValue(face) + 30),
                     std::min(255, GetBValue(face) + 30));
  panelBrush_ = CreateSolidBrush(panelColour_);
  errorBrush_ = CreateSolidBrush(RGB(255, 255, 255));
  const HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW lf{};
  // Takes the default GUI font's metrics as the base: bold for the headers and status line,
  // underlined for the action link.
  GetObjectW(gui, sizeof(lf), &lf);
  lf.lfWeight = FW_BOLD;
  boldFont_ = CreateFontIndirectW(&lf);
  lf.lfWeight = FW_NORMAL;
  lf.lfUnderline = TRUE;
  linkFont_ = CreateFontIndirectW(&lf);
  LOGFONTW mono{};
  // A negative height asks for a 13-pixel character height. The Cyrillic charset matches the
  // Russian log text.
  mono.lfHeight = -13;
  mono.lfCharSet = RUSSIAN_CHARSET;
  mono.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  wcscpy(mono.lfFaceName, L"Courier New");
  logFont_ = CreateFontIndirectW(&mono);

  auto font = [&](HWND h, HFONT f) { SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(f), 0); };
  font(make(L"STATIC", L" Сервисы", SS_LEFT | SS_CENTERIMAGE, hwnd_, kIdServicesHeader), boldFont_);
  font(make(L"BUTTON", L"\x21bb", BS_PUSHBUTTON | BS_FLAT, hwnd_, kIdServicesRefresh), gui);
  HWND tree = make(WC_TREEVIEWW, L"",
                   WS_TABSTOP | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | TVS_DISABLEDRAGDROP, hwnd_,
                   kIdTree, WS_EX_CLIENTEDGE);
  // Starts with room for 4 images and never grows. The insertion order below sets the icon
  // indexes.
  icons_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 0);
  for (COLORREF c : {RGB(220, 40, 40), RGB(40, 170, 60), RGB(240, 200, 40), RGB(150, 150, 150)}) {
    HICON icon = stateIconImage(c);
    // The image list keeps its own copy of the icon, so the temporary icon is destroyed.
    ImageList_AddIcon(icons_, icon);
    DestroyIcon(icon);
  }
  TreeView_SetImageList(tree, icons_, TVSIL_NORMAL);
  font(tree, gui);
  HWND error = make(WC_EDITW, L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, hwnd_, kIdErrorMemo,
                    WS_EX_CLIENTEDGE);
  font(error, gui);
  // The error memo stays hidden until a service refresh fails. `layout` reads its visibility to
  // decide the tree's height.
  ShowWindow(error, SW_HIDE);
  font(make(L"STATIC", L"Запустить сервис", SS_NOTIFY | SS_CENTERIMAGE, hwnd_, kIdActionLink),
       linkFont_);
  font(make(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS, hwnd_, kIdStatusLine),
       boldFont_);
  font(make(L"BUTTON", L"\x21bb", BS_PUSHBUTTON | BS_FLAT, hwnd_, kIdStatusRefresh), gui);
  HWND tabs = make(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, hwnd_, kIdTabs);
  font(tabs, gui);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(L"Параметры");
  TabCtrl_InsertItem(tabs, 0, &item);
  item.pszText = const_cast<wchar_t*>(L"Лог");
  TabCtrl_InsertItem(tabs, 1, &item);
  // Each finished cell edit goes straight into the model by row index.
  grid_.create(hwnd_, kIdGrid, instance_,
               [this](std::size_t row, const std::string& value) { model_->editRow(row, value); });
  font(grid_.handle(), gui);
  font(make(L"BUTTON", L"Применить", BS_PUSHBUTTON | WS_TABSTOP, hwnd_, kIdApply), gui);
  HWND log = make(WC_EDITW, L"",
                  ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL |
                      ES_AUTOVSCROLL | ES_NOHIDESEL,
                  hwnd_, kIdLog, WS_EX_CLIENTEDGE);
  // A limit of 0 raises the edit control to its maximum size, so the log is not cut at the default
  // text limit.
  SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
  font(log, logFont_);
  font(make(L"BUTTON", L"Автопрокрутка", BS_AUTOCHECKBOX | WS_TABSTOP, hwnd_, kIdAutoScroll), gui);
  // "Очистить" stays hidden, as designed.
  HWND clear = make(L"BUTTON", L"Очистить", BS_PUSHBUTTON, hwnd_, kIdClearLog);
  ShowWindow(clear, SW_HIDE);

  // Hints of the refresh buttons.
  HWND tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                              hwnd_, nullptr, instance_, nullptr);
  // TTF_IDISHWND makes `uId` the button's handle, and TTF_SUBCLASS lets the tooltip watch that
  // button's mouse messages itself. The buttons must already exist.
  for (int id : {kIdServicesRefresh, kIdStatusRefresh}) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(control(id));
    ti.lpszText = const_cast<wchar_t*>(L"Обновить");
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void MainWindow::layout() {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  const int width = rc.right, height = rc.bottom;
  // Clamps `leftWidth_` to [kMinLeft, width-kMinRight-kSplitter]. The std::max keeps the upper
  // bound from falling below the lower one in narrow windows. For example, at width 600 the range
  // is 50..446, so a drag to 500 is held at 446.
  leftWidth_ = std::clamp(leftWidth_, kMinLeft, std::max(kMinLeft, width - kMinRight - kSplitter));
  const int lw = leftWidth_;
  MoveWindow(control(kIdServicesHeader), 0, 0, lw, kHeaderHeight, TRUE);
  // A 22-pixel square button, 2 px in from the panel's right edge and 1 px down.
  MoveWindow(control(kIdServicesRefresh), lw - 22 - 2, 1, 22, 22, TRUE);
  const bool errorShown = IsWindowVisible(control(kIdErrorMemo));
  // The tree ends above the link row, and also above the error memo when that is shown. For
  // example, at height 400 with the memo visible, treeBottom is 400-22-60 = 318.
  const int treeBottom = height - kLinkHeight - (errorShown ? kErrorHeight : 0);
  MoveWindow(control(kIdTree), 0, kHeaderHeight, lw, treeBottom - kHeaderHeight, TRUE);
  MoveWindow(control(kIdErrorMemo), 0, treeBottom, lw, kErrorHeight, TRUE);
  MoveWindow(control(kIdActionLink), 6, height - kLinkHeight, lw - 6, kLinkHeight, TRUE);

  // The right side starts after the splitter gap. That gap is also the drag zone tested in
  // WM_SETCURSOR and WM_LBUTTONDOWN.
  const int rx = lw + kSplitter, rw = width - rx;
  MoveWindow(control(kIdStatusLine), rx, 0, rw, kHeaderHeight, TRUE);
  MoveWindow(control(kIdStatusRefresh), rx + rw - 22 - 2, 1, 22, 22, TRUE);
  MoveWindow(control(kIdTabs), rx, kHeaderHeight + 2, rw, height - kHeaderHeight - 2, TRUE);
  // TabCtrl_AdjustRect with FALSE turns the tab control's window rectangle into its page area.
  // That area is then offset by the tab's own position to get parent coordinates.
  RECT page{0, 0, rw, height - kHeaderHeight - 2};
  TabCtrl_AdjustRect(control(kIdTabs), FALSE, &page);
  const int px = rx + page.left, py = kHeaderHeight + 2 + page.top;
  const int pw = page.right - page.left, ph = page.bottom - page.top;
  const bool params = TabCtrl_GetCurSel(control(kIdTabs)) == kPageParams;
  // Reserves a row for the bottom button with 4 px of margin above and below it.
  const int bottom = ph - kButtonHeight - 8;
  grid_.move(px, py, pw, bottom);
  MoveWindow(control(kIdApply), px + pw - 90, py + bottom + 4, 90, kButtonHeight, TRUE);
  MoveWindow(control(kIdLog), px, py, pw, bottom, TRUE);
  MoveWindow(control(kIdAutoScroll), px + 2, py + bottom + 4, 160, kButtonHeight, TRUE);
  MoveWindow(control(kIdClearLog), px + pw - 90, py + bottom + 4, 90, kButtonHeight, TRUE);
  // Both pages' controls share the same rectangle, and only the current page's controls are shown.
  // Raising them to HWND_TOP puts them above the tab control, which was created earlier and so
  // sits above them in the z-order.
  for (int id : {kIdGrid, kIdApply}) ShowWindow(control(id), params ? SW_SHOW : SW_HIDE);
  for (int id : {kIdLog, kIdAutoScroll}) ShowWindow(control(id), params ? SW_HIDE : SW_SHOW);
  for (int id : {kIdGrid, kIdApply, kIdLog, kIdAutoScroll})
    SetWindowPos(control(id), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void MainWindow::showTree() {
  HWND tree = control(kIdTree);
  // While this flag is set, onTreeSelection ignores the selection notifications that
  // DeleteAllItems and SelectItem send. Without it, rebuilding the tree would ask the model to
  // switch services.
  showingTree_ = true;
  // Redraw is off during the rebuild and turned back on, with an invalidate, at the end.
  SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
  TreeView_DeleteAllItems(tree);
  HTREEITEM selected = nullptr;
  const auto& nodes = model_->nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::wstring text = wide(nodes[i].Caption);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    ins.item.pszText = text.data();
    ins.item.iImage = ins.item.iSelectedImage = iconIndex(nodes[i].CurrentState);
    // The item's lParam holds the node index, which onTreeSelection reads back.
    ins.item.lParam = static_cast<LPARAM>(i);
    HTREEITEM item = TreeView_InsertItem(tree, &ins);
    // A selectedIndex of -1, or one beyond the nodes, leaves no item selected.
    if (static_cast<int>(i) == model_->selectedIndex()) selected = item;
  }
  if (selected) TreeView_SelectItem(tree, selected);
  SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(tree, nullptr, TRUE);
  showingTree_ = false;
}

void MainWindow::showStatus() {
  SetWindowTextW(control(kIdStatusLine), wide(model_->statusLine()).c_str());
  SetWindowTextW(control(kIdActionLink), wide(model_->actionLink().caption).c_str());
  EnableWindow(control(kIdActionLink), model_->actionLink().enabled);
  EnableWindow(control(kIdApply), model_->applyEnabled());
  // The hidden clear button follows the same enabled state as Apply.
  EnableWindow(control(kIdClearLog), model_->applyEnabled());
}

void MainWindow::showModel() {
  showTree();
  showStatus();
  grid_.setRows(model_->rows());
  // The log view is rewritten here only when there are no rows or the log text is empty. Otherwise
  // it keeps its text and changes arrive through showLog.
  if (model_->rows().empty() || model_->logText().empty())
    SetWindowTextW(control(kIdLog), withCrLf(model_->logText()).c_str());
}

// Updates the log view while keeping the user's position. The selection and first visible line are
// taken before the change and restored after it, unless auto-scroll is checked, in which case the
// view jumps to the end.
void MainWindow::showLog(const LogUpdate& update) {
  // With no change there is no repaint, so the user's scrolling is left alone.
  if (!update.changed()) return;
  HWND log = control(kIdLog);
  DWORD start = 0, end = 0;
  SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const int firstLine = static_cast<int>(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
  SendMessageW(log, WM_SETREDRAW, FALSE, 0);
  if (update.cleared) {
    SetWindowTextW(log, withCrLf(model_->logText()).c_str());
  } else {
    const int length = GetWindowTextLengthW(log);
    // With the caret collapsed at the end, EM_REPLACESEL inserts the appended text there without
    // resetting the whole text. FALSE makes the insertion non-undoable.
    SendMessageW(log, EM_SETSEL, length, length);
    SendMessageW(log, EM_REPLACESEL, FALSE,
                 reinterpret_cast<LPARAM>(withCrLf(update.appended).c_str()));
  }
  if (Button_GetCheck(control(kIdAutoScroll)) == BST_CHECKED) {
    const int length = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, length, length);
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
  } else {
    SendMessageW(log, EM_SETSEL, start, end);
    const int now = static_cast<int>(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
    // Scrolls by the difference between the old and new first line. For example, a saved line of
    // 10 with a current line of 0 scrolls down 10 lines.
    SendMessageW(log, EM_LINESCROLL, 0, firstLine - now);
  }
  SendMessageW(log, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(log, nullptr, TRUE);
}

void MainWindow::showError(const std::exception& e) {
  MessageBoxW(hwnd_, wide(e.what()).c_str(), wide(kApplicationTitle).c_str(), MB_OK | MB_ICONSTOP);
}

// Anything other than Yes or No, including closing the box, counts as Cancel.
Answer MainWindow::AskYesNoCancel(const std::string& text) {
  switch (MessageBoxW(hwnd_, wide(text).c_str(), wide(kApplicationTitle).c_str(),
                      MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      return Answer::Yes;
    case IDNO:
      return Answer::No;
    default:
      return Answer::Cancel;
  }
}

bool MainWindow::AskYesNo(const std::string& text) {
  return MessageBoxW(hwnd_, wide(text).c_str(), wide(kApplicationTitle).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool MainWindow::AskOkCancel(const std::string& text) {
  return MessageBoxW(hwnd_, wide(text).c_str(), wide(kApplicationTitle).c_str(),
                     MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

void MainWindow::ShowWarning(const std::string& text) {
  MessageBoxW(hwnd_, wide(text).c_str(), wide(kApplicationTitle).c_str(), MB_OK | MB_ICONWARNING);
}

// A minimized window is restored first, then shown and brought to the front.
void MainWindow::showFromTray() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
}

void MainWindow::trayMenu() {
  // An open about box is closed before the tray menu appears.
  if (about_) DestroyWindow(about_);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kCmdOpen, L"Открыть Service Manager");
  AppendMenuW(menu, MF_STRING, kCmdAbout, L"О программе...");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kCmdExit, L"Закрыть Service Manager");
  POINT p;
  GetCursorPos(&p);
  // The window must be in the foreground for the menu to close when the user clicks elsewhere.
  // Without TPM_RETURNCMD the chosen item arrives as WM_COMMAND and is handled by the kCmd cases.
  SetForegroundWindow(hwnd_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
}

void MainWindow::onServiceTimer() {
  KillTimer(hwnd_, kServiceTimer);
  HWND error = control(kIdErrorMemo);
  try {
    model_->RefreshServices();
    // On success a visible error memo is hidden. On failure the memo shows the exception text.
    // `layout` runs only when the memo's visibility changes, because the tree's height depends on
    // it.
    if (IsWindowVisible(error)) {
      ShowWindow(error, SW_HIDE);
      layout();
    }
  } catch (const std::exception& e) {
    SetWindowTextW(error, wide(e.what()).c_str());
    if (!IsWindowVisible(error)) {
      ShowWindow(error, SW_SHOW);
      layout();
    }
  }
  // The tree and status are redrawn after failure too, so the icons always show the model's
  // current view.
  showTree();
  showStatus();
  SetTimer(hwnd_, kServiceTimer, kServiceTimerMs, nullptr);
}

void MainWindow::onLogTimer() {
  KillTimer(hwnd_, kLogTimer);
  try {
    // Log refresh errors are dropped, and the next tick tries again.
    showLog(model_->RefreshLog());
  } catch (const std::exception&) {
  }
  SetTimer(hwnd_, kLogTimer, kLogTimerMs, nullptr);
}

// Handles TVN_SELCHANGING. Setting `result` to TRUE vetoes the selection change. With `changing`
// false the call does nothing.
void MainWindow::onTreeSelection(LPARAM lp, LRESULT& result, bool changing) {
  if (showingTree_) return;
  auto* nm = reinterpret_cast<NMTREEVIEWW*>(lp);
  if (changing) {
    // The model asks about unsaved edits; a cancel keeps the selection.
    grid_.commitEdit();
    // A change to no item passes -1.
    const int index = nm->itemNew.hItem ? static_cast<int>(nm->itemNew.lParam) : -1;
    try {
      if (!model_->selectService(index)) {
        result = TRUE;
        return;
      }
    } catch (const std::exception& e) {
      // After an exception the change is not vetoed, and the grid, status and log are reloaded
      // from whatever the model now holds.
      showError(e);
    }
    grid_.setRows(model_->rows());
    showStatus();
    SetWindowTextW(control(kIdLog), withCrLf(model_->logText()).c_str());
  }
}

void MainWindow::exitForGood() {
  // The pending edit is committed before asking, and the window survives if requestExit returns
  // false.
  grid_.commitEdit();
  if (!model_->requestExit()) return;
  DestroyWindow(hwnd_);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      createControls();
      NOTIFYICONDATAW nid{};
      nid.cbSize = sizeof(nid);
      nid.hWnd = hwnd_;
      nid.uID = 1;
      nid.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
      nid.uCallbackMessage = kTrayMessage;
      nid.hIcon = appIcon_;
      // `szTip` holds 64 characters. Copying at most 63 into the zeroed struct leaves the last
      // character as a terminator.
      wcsncpy(nid.szTip, wide(kApplicationTitle).c_str(), 63);
      Shell_NotifyIconW(NIM_ADD, &nid);

      std::string settingsFile;
      try {
        // If the settings path cannot be found, startUp receives an empty string.
        settingsFile = settingsFilePath(executablePath());
      } catch (const std::exception&) {
      }
      const bool catalogueLoaded = model_->startUp(executablePath(), settingsFile);
      const FormPlacement p =
          RestoreFormPlacement(model_->settings(), "TfmMain", GetSystemMetrics(SM_CXSCREEN),
                               GetSystemMetrics(SM_CYSCREEN));
      WINDOWPLACEMENT wp{};
      wp.length = sizeof(wp);
      wp.rcNormalPosition = {p.left, p.top, p.left + p.width, p.top + p.height};
      // SW_HIDE applies the saved rectangle without showing the window, which stays in the tray
      // unless the catalogue failed.
      wp.showCmd = SW_HIDE;
      SetWindowPlacement(hwnd_, &wp);
      leftWidth_ = model_->viewSettings().leftPanelWidth;
      TabCtrl_SetCurSel(control(kIdTabs), model_->activePage());
      Button_SetCheck(control(kIdAutoScroll),
                      model_->viewSettings().autoScroll ? BST_CHECKED : BST_UNCHECKED);
      layout();
      showModel();
      // A "cleared" update rewrites the whole log view from the model's log text.
      showLog({true, {}});
      SetTimer(hwnd_, kServiceTimer, kServiceTimerMs, nullptr);
      SetTimer(hwnd_, kLogTimer, kLogTimerMs, nullptr);
      // Tells WM_DESTROY that start-up finished, so settings may be saved.
      started_ = true;
      if (!catalogueLoaded) {
        // State 2 means maximized, the same encoding WM_DESTROY writes.
        ShowWindow(hwnd_, p.state == 2 ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        MessageBoxW(hwnd_, wide(model_->catalogueError()).c_str(), wide(kApplicationTitle).c_str(),
                    MB_OK | MB_ICONSTOP);
      } else if (!model_->startUpError().empty()) {
        MessageBoxW(hwnd_, wide(model_->startUpError()).c_str(), wide(kApplicationTitle).c_str(),
                    MB_OK | MB_ICONSTOP);
      }
      // Otherwise the program starts in the tray.
      return 0;
    }
    case WM_SIZE:
      // Minimizing hides the window, so it lives only in the tray until the tray icon or the menu
      // shows it again.
      if (wp == SIZE_MINIMIZED) {
        ShowWindow(hwnd_, SW_HIDE);
        return 0;
      }
      layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // The user cannot shrink the window below 350x250.
      info->ptMinTrackSize = {350, 250};
      return 0;
    }
    case WM_SETCURSOR: {
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(hwnd_, &p);
      // The splitter is the kSplitter-wide strip just right of the left panel. Only the main
      // window's own client area shows there, so `wp` must be the main window.
      if (reinterpret_cast<HWND>(wp) == hwnd_ && p.x >= leftWidth_ &&
          p.x < leftWidth_ + kSplitter) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        return TRUE;
      }
      // The hand cursor appears only while the link is enabled.
      if (reinterpret_cast<HWND>(wp) == control(kIdActionLink) &&
          IsWindowEnabled(control(kIdActionLink))) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    }
    case WM_LBUTTONDOWN:
      // Capturing the mouse keeps the moves coming while the drag leaves the window.
      if (GET_X_LPARAM(lp) >= leftWidth_ && GET_X_LPARAM(lp) < leftWidth_ + kSplitter) {
        dragging_ = true;
        SetCapture(hwnd_);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (dragging_) {
        // The raw x position is taken as is, and `layout` clamps it into range.
        leftWidth_ = GET_X_LPARAM(lp);
        layout();
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
      }
      return 0;
    // Read-only edits send WM_CTLCOLORSTATIC too, which is why the error memo and the log get
    // their white background here. The returned brush paints the control's background.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      if (id == kIdServicesHeader || id == kIdStatusLine) {
        SetTextColor(dc, RGB(0, 0, 128));
        SetBkColor(dc, panelColour_);
        return reinterpret_cast<LRESULT>(panelBrush_);
      }
      if (id == kIdErrorMemo) {
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(errorBrush_);
      }
      if (id == kIdActionLink) {
        SetTextColor(dc, IsWindowEnabled(reinterpret_cast<HWND>(lp)) ? RGB(0, 0, 128)
                                                                     : GetSysColor(COLOR_GRAYTEXT));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      if (id == kIdLog) {
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
      }
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      LRESULT result = 0;
      // The property grid gets the first chance at every notification and may supply the result.
      if (grid_.onNotify(header, result)) return result;
      if (header->idFrom == kIdTree && header->code == TVN_SELCHANGINGW) {
        onTreeSelection(lp, result, true);
        return result;
      }
      // A tab switch commits the edit, swaps the visible controls through `layout`, stores the
      // page and reloads the log.
      if (header->idFrom == kIdTabs && header->code == TCN_SELCHANGE) {
        grid_.commitEdit();
        layout();
        model_->setActivePage(TabCtrl_GetCurSel(control(kIdTabs)));
        showLog({true, {}});
        return 0;
      }
      break;
    }
    case kCommitEdit:
      grid_.commitEdit();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kIdServicesRefresh:
          // Exceptions from these commands reach windowProc's catch and are shown as an error box.
          model_->RefreshServices();
          showTree();
          showStatus();
          return 0;
        case kIdStatusRefresh:
          grid_.commitEdit();
          model_->refreshSelected();
          showModel();
          showLog({true, {}});
          return 0;
        case kIdApply:
          grid_.commitEdit();
          model_->ApplyParams();
          grid_.setRows(model_->rows());
          return 0;
        case kIdActionLink:
          // The static control sends STN_CLICKED only because it was created with SS_NOTIFY.
          if (HIWORD(wp) == STN_CLICKED) {
            model_->actionLinkClicked();
            showTree();
            showStatus();
          }
          return 0;
        case kIdClearLog:
          return 0;
        case kCmdOpen:
          showFromTray();
          return 0;
        case kCmdAbout:
          showAboutBox(instance_, about_);
          return 0;
        case kCmdExit:
          exitForGood();
          return 0;
      }
      break;
    case kTrayMessage:
      // Without NIM_SETVERSION, the tray callback's lParam carries the mouse message itself.
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          showFromTray();
          return 0;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          trayMenu();
          return 0;
      }
      return 0;
    case WM_TIMER:
      if (wp == kServiceTimer) onServiceTimer();
      if (wp == kLogTimer) onLogTimer();
      return 0;
    case WM_CLOSE:
      // The close button only hides the window to the tray. Only when the model reports
      // closingForGood does WM_CLOSE reach DefWindowProcW, which destroys the window.
      if (!model_->closingForGood()) {
        ShowWindow(hwnd_, SW_HIDE);
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      // Never blocks logoff. When WM_ENDSESSION confirms the session ends, the window is destroyed
      // so settings are saved.
      return TRUE;
    case WM_ENDSESSION:
      if (wp) {
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY: {
      // The timers stop first, and the tray icon is removed with the same hWnd and uID 1 used to
      // add it.
      KillTimer(hwnd_, kServiceTimer);
      KillTimer(hwnd_, kLogTimer);
      NOTIFYICONDATAW nid{};
      nid.cbSize = sizeof(nid);
      nid.hWnd = hwnd_;
      nid.uID = 1;
      Shell_NotifyIconW(NIM_DELETE, &nid);
      if (started_) {
        WINDOWPLACEMENT wpl{};
        wpl.length = sizeof(wpl);
        GetWindowPlacement(hwnd_, &wpl);
        const RECT& r = wpl.rcNormalPosition;
        // The state is saved as 0 normal, 2 maximized or 1 minimized. Minimized is checked last,
        // so it wins.
        int state = 0;
        if (IsZoomed(hwnd_)) state = 2;
        if (IsIconic(hwnd_)) state = 1;
        ViewSettings view;
        view.leftPanelWidth = leftWidth_;
        view.activePage = TabCtrl_GetCurSel(control(kIdTabs));
        view.autoScroll = Button_GetCheck(control(kIdAutoScroll)) == BST_CHECKED;
        model_->shutDown(
            {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
             static_cast<int>(r.bottom - r.top), state},
            GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), view);
      }
      // Ends the message loop, and with it the program.
      PostQuitMessage(0);
      return 0;
    }
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace zq::manager::win32
