#pragma once
// The parameter inspector: a two-column list of the model's rows with group
// rows and in-place editors (spin with bounds, plain, mask, password,
// drop-down, check).

#include <windows.h>

#include <functional>
#include <vector>

#include "manager/main_model.h"

namespace zq::manager::win32 {

class PropertyGrid {
 public:
  // onEdit(row, value): a value the operator changed.
  using EditSink = std::function<void(std::size_t, const std::string&)>;

  void create(HWND parent, int id, HINSTANCE instance, EditSink onEdit);
  HWND handle() const { return list_; }
  void setRows(const std::vector<ParamRow>& rows);
  void move(int x, int y, int width, int height);
  // Moves the text of an open editor into its row and closes it.
  void commitEdit();
  void cancelEdit();
  // Handles the list's notifications; true when taken.
  bool onNotify(NMHDR* header, LRESULT& result);
  int focusedRow() const;

 private:
  static LRESULT CALLBACK editorProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void beginEdit(int row);
  void showValue(int row);

  HWND list_ = nullptr;
  HWND editor_ = nullptr;
  HWND spin_ = nullptr;
  HINSTANCE instance_ = nullptr;
  HFONT boldFont_ = nullptr;
  int editingRow_ = -1;
  std::vector<ParamRow> rows_;
  EditSink onEdit_;
};

// The text a row's value shows in the list.
std::wstring shownValue(const ParamRow& row);

}  // namespace zq::manager::win32
