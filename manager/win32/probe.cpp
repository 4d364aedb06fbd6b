// pelmora-probe: reads from outside what pelmora's main window shows, the
// way an operator sees it, for the smoke test. Prints UTF-8 lines.
//   pelmora-probe show   open the window from the tray
//   pelmora-probe dump   print the tree, the status line, the link and the rows
//   pelmora-probe tab-log | tab-params   screen position of that page's tab
//   pelmora-probe log    print what the log view shows
//   pelmora-probe about  "О программе..." and the box's caption
//   pelmora-probe exit   "Закрыть Service Manager"

#include <windows.h>
// The common controls need the types of windows.h first.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "manager/win32/ids.h"

using namespace zq::manager::win32;

namespace {

// Converts in two passes: first to get the byte count, then to fill the buffer. Empty input
// returns early, because a zero length is rejected by WideCharToMultiByte.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring windowText(HWND h) {
  // The system marshals WM_GETTEXT across processes. Text longer than 4095 characters is cut.
  wchar_t buffer[4096] = {};
  SendMessageW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// Memory in pelmora's process for the list and tree messages that carry
// pointers.
class Remote {
 public:
  // Tree, list and tab messages carry pointers that are valid only inside the owning process. So
  // 8192 bytes are allocated there, with the struct at offset 0 and the text buffer at
  // kTextOffset.
  explicit Remote(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    memory_ = static_cast<char*>(
        VirtualAllocEx(process_, nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~Remote() {
    VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  // Returns an address inside the other process. It is only passed in messages and never
  // dereferenced here.
  char* at(std::size_t offset) const { return memory_ + offset; }
  void write(std::size_t offset, const void* data, std::size_t size) const {
    WriteProcessMemory(process_, memory_ + offset, data, size, nullptr);
  }
  void read(std::size_t offset, void* data, std::size_t size) const {
    ReadProcessMemory(process_, memory_ + offset, data, size, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  char* memory_ = nullptr;
};

// The text buffer of 1024 wide characters spans bytes 1024..3071, clear of the struct and inside
// the 8192-byte block.
constexpr std::size_t kTextOffset = 1024;
constexpr int kTextChars = 1024;

void dumpTree(HWND tree) {
  Remote remote(tree);
  // Walks only top-level items, matching the flat list the main window inserts.
  for (HTREEITEM item = TreeView_GetRoot(tree); item; item = TreeView_GetNextSibling(tree, item)) {
    TVITEMW tv{};
    tv.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = TVIS_SELECTED;
    tv.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
    tv.cchTextMax = kTextChars;
    // The struct is copied in, filled by the control in its own process, then read back for the
    // image and selection state.
    remote.write(0, &tv, sizeof(tv));
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.at(0)));
    remote.read(0, &tv, sizeof(tv));
    std::wstring text(kTextChars, L'\0');
    remote.read(kTextOffset, text.data(), kTextChars * sizeof(wchar_t));
    // Trims the text at its first null.
    text.resize(wcslen(text.c_str()));
    // Names follow the image list's colour order in the main window.
    static const char* icons[] = {"stopped", "running", "paused", "other"};
    std::printf("node: %s | icon=%s%s\n", utf8(text).c_str(),
                tv.iImage >= 0 && tv.iImage < 4 ? icons[tv.iImage] : "?",
                (tv.state & TVIS_SELECTED) ? " | selected" : "");
  }
}

std::wstring listText(HWND list, const Remote& remote, int row, int column) {
  LVITEMW lv{};
  lv.iSubItem = column;
  lv.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
  lv.cchTextMax = kTextChars;
  remote.write(0, &lv, sizeof(lv));
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at(0)));
  std::wstring text(kTextChars, L'\0');
  remote.read(kTextOffset, text.data(), kTextChars * sizeof(wchar_t));
  text.resize(wcslen(text.c_str()));
  return text;
}

void dumpRows(HWND list) {
  Remote remote(list);
  const int count = ListView_GetItemCount(list);
  for (int i = 0; i < count; ++i)
    std::printf("row: %s | %s\n", utf8(listText(list, remote, i, 0)).c_str(),
                utf8(listText(list, remote, i, 1)).c_str());
}

}  // namespace

// Exit codes are 2 for usage errors, 1 when the window is missing or a wait times out, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelmora-probe show|dump|tab-log|tab-params|log|about|exit\n");
    return 2;
  }
  const std::string command = argv[1];
  HWND main = FindWindowW(kMainClass, nullptr);
  if (!main) {
    std::printf("no window\n");
    return 1;
  }
  if (command == "show") {
    PostMessageW(main, WM_COMMAND, kCmdOpen, 0);
    // Polls up to 50 × 100 ms, about 5 seconds, for the window to appear.
    for (int i = 0; i < 50 && !IsWindowVisible(main); ++i) Sleep(100);
    return IsWindowVisible(main) ? 0 : 1;
  }
  if (command == "tab-log" || command == "tab-params") {
    // Where the page's tab is on the screen, for a real click on it.
    HWND tabs = GetDlgItem(main, kIdTabs);
    Remote remote(tabs);
    // Index 1 is the log tab and 0 the parameters tab, the order in which the main window inserts
    // them.
    SendMessageW(tabs, TCM_GETITEMRECT, command == "tab-log" ? 1 : 0,
                 reinterpret_cast<LPARAM>(remote.at(0)));
    RECT r{};
    remote.read(0, &r, sizeof(r));
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // TCM_GETITEMRECT gives the tab's client coordinates, so the centre is converted to the
    // screen.
    ClientToScreen(tabs, &centre);
    std::printf("%ld %ld\n", centre.x, centre.y);
    return 0;
  }
  if (command == "log") {
    std::printf("%s\n", utf8(windowText(GetDlgItem(main, kIdLog))).c_str());
    return 0;
  }
  if (command == "about") {
    PostMessageW(main, WM_COMMAND, kCmdAbout, 0);
    HWND about = nullptr;
    for (int i = 0; i < 50 && !(about = FindWindowW(kAboutClass, nullptr)); ++i) Sleep(100);
    if (!about) return 1;
    std::printf("about: %s\n", utf8(windowText(about)).c_str());
    return 0;
  }
  if (command == "exit") {
    PostMessageW(main, WM_COMMAND, kCmdExit, 0);
    // Waits up to 10 seconds for the window to be destroyed. It stays if the model refuses to
    // exit.
    for (int i = 0; i < 100 && IsWindow(main); ++i) Sleep(100);
    return IsWindow(main) ? 1 : 0;
  }
  // Any other command, "dump" included, falls through to the full dump.
  std::printf("title: %s\n", utf8(windowText(main)).c_str());
  std::printf("visible: %d\n", IsWindowVisible(main) ? 1 : 0);
  dumpTree(GetDlgItem(main, kIdTree));
  std::printf("status: %s\n", utf8(windowText(GetDlgItem(main, kIdStatusLine))).c_str());
  HWND link = GetDlgItem(main, kIdActionLink);
  std::printf("link: %s | %s\n", utf8(windowText(link)).c_str(),
              IsWindowEnabled(link) ? "enabled" : "disabled");
  dumpRows(GetDlgItem(main, kIdGrid));
  std::fflush(stdout);
  return 0;
}
