#pragma once
// "О программе": title, version, maker and web address; closes itself when
// it loses the focus.

#include <windows.h>

namespace zq::manager::win32 {

// Shows the box, creating it when none exists; box is the main window's
// reference, cleared when the box goes.
void showAboutBox(HINSTANCE instance, HWND& box);

}  // namespace zq::manager::win32
