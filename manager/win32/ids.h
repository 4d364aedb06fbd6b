#pragma once
// Control and command identifiers of pelmora's window; the smoke test's
// probe finds the controls by them.

namespace zq::manager::win32 {

enum ControlId : int {
  kIdServicesHeader = 100,
  kIdServicesRefresh = 101,
  kIdTree = 102,
  kIdErrorMemo = 103,
  kIdActionLink = 104,
  kIdStatusLine = 110,
  kIdStatusRefresh = 111,
  kIdTabs = 112,
  kIdGrid = 120,
  kIdApply = 121,
  kIdGridEditor = 122,
  kIdGridSpin = 123,
  kIdLog = 130,
  kIdAutoScroll = 131,
  kIdClearLog = 132,
  kCmdOpen = 200,
  kCmdAbout = 201,
  kCmdExit = 202,
};

// The probe reads a tree item's state icon from its image index.
enum IconIndex : int { kIconStopped = 0, kIconRunning = 1, kIconPaused = 2, kIconOther = 3 };

inline constexpr wchar_t kMainClass[] = L"TfmMain";
inline constexpr wchar_t kAboutClass[] = L"TfmAbout";

}  // namespace zq::manager::win32
