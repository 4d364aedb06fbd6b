/*
 * Shows parameter rows in a two-column report list view and edits their values in place. setRows
 * copies the rows into rows_ and fills the list, and showValue writes each value cell through
 * shownValue. beginEdit either flips a check row at once or opens an editor over the value cell: a
 * combo box, or an edit box with an up-down control for integer rows. commitEdit reads the editor
 * text back into rows_ and reports a change through onEdit_, while cancelEdit only destroys the
 * editor; editor_, spin_ and editingRow_ together mark the one open editor. onNotify turns the
 * list's clicks and keys into beginEdit and draws group rows bold.
 */
#include "manager/win32/property_grid.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "common/text.h"
#include "manager/win32/ids.h"
#include "manager/win32/wide.h"

namespace zq::manager::win32 {

// Password rows show one asterisk per UTF-16 unit of the converted value, so the length shows but
// not the text. Check rows show as checked only when the value equals checkedValue(), so any other
// value, an empty one included, shows as unchecked.
std::wstring shownValue(const ParamRow& row) {
  switch (row.kind) {
    case RowKind::Group:
      return L"";
    case RowKind::Password:
      return std::wstring(wide(row.value).size(), L'*');
    case RowKind::AutoStart:
    case RowKind::Check:
      return row.value == row.checkedValue() ? L"[x]" : L"[  ]";
    default:
      return wide(row.value);
  }
}

// Must run before any other member, because every other method sends messages to list_ and the
// group rows' font is built here.
void PropertyGrid::create(HWND parent, int id, HINSTANCE instance, EditSink onEdit) {
  instance_ = instance;
  onEdit_ = std::move(onEdit);
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                              LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                          0, 0, 10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          instance, nullptr);
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 230;
  // The list view copies the header text when the column is inserted, so pointing at a literal is
  // enough.
  column.pszText = const_cast<wchar_t*>(L"Параметр");
  ListView_InsertColumn(list_, 0, &column);
  column.cx = 200;
  column.pszText = const_cast<wchar_t*>(L"Значение");
  ListView_InsertColumn(list_, 1, &column);
  LOGFONTW lf{};
  // A bold copy of the stock GUI font; onNotify selects it for group rows during custom draw.
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
  lf.lfWeight = FW_BOLD;
  boldFont_ = CreateFontIndirectW(&lf);
}

void PropertyGrid::setRows(const std::vector<ParamRow>& rows) {
  // An open editor is dropped, not committed, because its editingRow_ index would point into the
  // replaced rows.
  cancelEdit();
  rows_ = rows;
  // Redraw stays off while the items are rebuilt; the last two lines turn it back on and repaint
  // the list once.
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const ParamRow& row = rows_[i];
    std::wstring caption = wide(row.caption);
    if (row.kind == RowKind::Group)
      caption = L"\x2212 " + caption;  // groups stand expanded
    else if (row.parent >= 0)
      caption = L"      " + caption;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // The list item index equals the index in rows_, which showValue, beginEdit and custom draw
    // rely on to map items back to rows.
    item.iItem = static_cast<int>(i);
    item.pszText = caption.data();
    ListView_InsertItem(list_, &item);
    showValue(static_cast<int>(i));
  }
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
}

void PropertyGrid::showValue(int row) {
  std::wstring value = shownValue(rows_[row]);
  ListView_SetItemText(list_, row, 1, value.data());
}

void PropertyGrid::move(int x, int y, int width, int height) {
  // The editor sits over the old cell rectangle, so it is closed before the list is resized.
  cancelEdit();
  MoveWindow(list_, x, y, width, height, TRUE);
  // The name column takes 55% of the width but at least 120 pixels, and the value column the rest
  // less 6, at least 60. Width 400 gives 220 and 174; width 200 gives 120 and 74.
  const int first = std::max(120, width * 55 / 100);
  ListView_SetColumnWidth(list_, 0, first);
  ListView_SetColumnWidth(list_, 1, std::max(60, width - first - 6));
}

// Returns -1 when no item has the focus, and beginEdit ignores such an index.
int PropertyGrid::focusedRow() const { return ListView_GetNextItem(list_, -1, LVNI_FOCUSED); }

void PropertyGrid::beginEdit(int row) {
  // Commits any open editor first, so at most one editor exists at a time.
  commitEdit();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  ParamRow& r = rows_[row];
  if (r.kind == RowKind::Group) return;
  if (r.kind == RowKind::Check || r.kind == RowKind::AutoStart) {
    // Check rows flip at once without an editor window; a value equal to neither form becomes
    // checkedValue().
    r.value = r.value == r.checkedValue() ? r.uncheckedValue() : r.checkedValue();
    showValue(row);
    onEdit_(static_cast<std::size_t>(row), r.value);
    return;
  }
  RECT cell{};
  ListView_GetSubItemRect(list_, row, 1, LVIR_BOUNDS, &cell);
  const int width = cell.right - cell.left;
  const int height = cell.bottom - cell.top;
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(list_, WM_GETFONT, 0, 0));
  if (r.kind == RowKind::ComboBox) {
    // The height of eight rows gives the drop-down list room below the cell.
    editor_ = CreateWindowExW(0, WC_COMBOBOXW, L"",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                              cell.left, cell.top - 2, width, height * 8, list_,
                              reinterpret_cast<HMENU>(kIdGridEditor), instance_, nullptr);
    for (const std::string& item : r.items)
      SendMessageW(editor_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
  } else {
    DWORD style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | WS_BORDER;
    if (r.kind == RowKind::Password) style |= ES_PASSWORD;
    // Integer rows leave 18 pixels at the right of the cell for the up-down control.
    const int spinWidth = r.kind == RowKind::Integer ? 18 : 0;
    editor_ =
        CreateWindowExW(0, WC_EDITW, L"", style, cell.left, cell.top, width - spinWidth, height,
                        list_, reinterpret_cast<HMENU>(kIdGridEditor), instance_, nullptr);
    if (r.kind == RowKind::Password) SendMessageW(editor_, EM_SETPASSWORDCHAR, L'*', 0);
    if (r.kind == RowKind::Mask && !r.mask.empty()) {
      // The mask's length bounds the text; the mask itself is the hint.
      SendMessageW(editor_, EM_SETLIMITTEXT, r.mask.size(), 0);
      SendMessageW(editor_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(wide(r.mask).c_str()));
    }
    if (r.kind == RowKind::Integer) {
      // UDS_ALIGNRIGHT moves the control to the right edge of its buddy, so the 0,0 position is
      // replaced. UDS_SETBUDDYINT keeps the edit text in step with the position.
      spin_ = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                              WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS |
                                  UDS_NOTHOUSANDS | UDS_SETBUDDYINT,
                              0, 0, spinWidth, height, list_, reinterpret_cast<HMENU>(kIdGridSpin),
                              instance_, nullptr);
      SendMessageW(spin_, UDM_SETBUDDY, reinterpret_cast<WPARAM>(editor_), 0);
      // UDM_SETRANGE32 takes int bounds, so the 64-bit bounds are clamped; a maxValue of
      // 5000000000 becomes 2147483647. A missing bound means the full int range.
      const auto clampInt = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
      };
      const int lo = r.minValue ? clampInt(*r.minValue) : INT_MIN;
      const int hi = r.maxValue ? clampInt(*r.maxValue) : INT_MAX;
      SendMessageW(spin_, UDM_SETRANGE32, lo, hi);
    }
  }
  SendMessageW(editor_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SetWindowTextW(editor_, wide(r.value).c_str());
  // Selects the whole text so that typing replaces the old value; EM_SETSEL is an edit-box
  // message, so combo boxes skip it.
  if (r.kind != RowKind::ComboBox) SendMessageW(editor_, EM_SETSEL, 0, -1);
  // The subclass routes Enter, Escape and focus loss to editorProc, with this grid passed as the
  // data.
  SetWindowSubclass(editor_, editorProc, 1, reinterpret_cast<DWORD_PTR>(this));
  if (r.kind == RowKind::ComboBox) {
    // A drop-down combo box has an inner edit child that takes the keys and the focus, so that
    // child is subclassed too.
    HWND inner = GetWindow(editor_, GW_CHILD);
    if (inner) SetWindowSubclass(inner, editorProc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  // Set only once the editor is ready; commitEdit reads it to find the row.
  editingRow_ = row;
  SetFocus(editor_);
}

void PropertyGrid::commitEdit() {
  if (!editor_) return;
  // Read before cancelEdit, which resets editingRow_ to -1.
  const int row = editingRow_;
  wchar_t buffer[4096] = {};
  // Reads at most 4095 characters of the editor text.
  GetWindowTextW(editor_, buffer, 4096);
  std::string value = narrow(buffer);
  ParamRow& r = rows_[row];
  // Clamping runs only for integer rows that have a minValue. With bounds 1 and 100, " 250 " trims
  // to 250 and becomes "100", "12ab" becomes "12", and "abc" makes stoll throw, which keeps the
  // old value.
  if (r.kind == RowKind::Integer && r.minValue) {
    // Out of bounds or not a number: the nearest bound / the old value.
    try {
      std::size_t used = 0;
      long long n = std::stoll(trim(value), &used);
      n = std::max<long long>(n, *r.minValue);
      if (r.maxValue) n = std::min<long long>(n, *r.maxValue);
      value = std::to_string(n);
    } catch (const std::exception&) {
      value = r.value;
    }
  }
  // The editor is destroyed before onEdit_ runs, so the callback sees no editor open.
  cancelEdit();
  // An unchanged value updates nothing and reports nothing.
  if (value != r.value) {
    r.value = value;
    showValue(row);
    onEdit_(static_cast<std::size_t>(row), value);
  }
}

void PropertyGrid::cancelEdit() {
  // The members are cleared before DestroyWindow, because destroying the focused editor sends
  // WM_KILLFOCUS to editorProc, which then finds editor_ null and posts nothing.
  HWND editor = editor_;
  HWND spin = spin_;
  editor_ = nullptr;
  spin_ = nullptr;
  editingRow_ = -1;
  if (spin) DestroyWindow(spin);
  if (editor) DestroyWindow(editor);
}

LRESULT CALLBACK PropertyGrid::editorProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                          DWORD_PTR data) {
  // The same procedure serves the editor and a combo box's inner edit; data carries the owning
  // grid.
  auto* self = reinterpret_cast<PropertyGrid*>(data);
  switch (msg) {
    case WM_GETDLGCODE:
      // Asking for all keys keeps Enter and Escape from being taken for dialog navigation.
      return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (wp == VK_RETURN) {
        self->commitEdit();
        return 0;
      }
      if (wp == VK_ESCAPE) {
        self->cancelEdit();
        return 0;
      }
      break;
    case WM_KILLFOCUS: {
      const HWND to = reinterpret_cast<HWND>(wp);
      // Focus moving to the editor, its up-down control, the editor's children or the combo box
      // containing hwnd is a move inside the editor and is ignored. Any other target posts WM_APP
      // + 1 to the list's parent rather than committing here, so nothing is destroyed while this
      // message is still being handled.
      if (self->editor_ && to != self->editor_ && to != self->spin_ &&
          GetParent(to) != self->editor_ && GetParent(hwnd) != to)
        PostMessageW(GetParent(self->list_), WM_APP + 1, 0, 0);  // commit after the focus moved
      break;
    }
    case WM_NCDESTROY:
      // Removes the subclass as the window is finally destroyed.
      RemoveWindowSubclass(hwnd, editorProc, 1);
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

bool PropertyGrid::onNotify(NMHDR* header, LRESULT& result) {
  if (header->hwndFrom != list_) return false;
  if (header->code == NM_CLICK || header->code == NM_DBLCLK) {
    auto* activate = reinterpret_cast<NMITEMACTIVATE*>(header);
    LVHITTESTINFO hit{};
    hit.pt = activate->ptAction;
    ListView_SubItemHitTest(list_, &hit);
    // A single click opens an editor only on the value column, while a double click opens one on
    // either column.
    if (hit.iItem >= 0 && (hit.iSubItem == 1 || header->code == NM_DBLCLK)) beginEdit(hit.iItem);
    result = 0;
    return true;
  }
  if (header->code == LVN_KEYDOWN) {
    auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
    // F2, Space and Enter edit the focused row. Returning false leaves the notification to the
    // caller's default handling.
    if (key->wVKey == VK_F2 || key->wVKey == VK_SPACE || key->wVKey == VK_RETURN)
      beginEdit(focusedRow());
    return false;
  }
  if (header->code == NM_CUSTOMDRAW) {
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
      // Asks for a notification per item, which the item-prepaint branch below needs.
      result = CDRF_NOTIFYITEMDRAW;
      return true;
    }
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
      // dwItemSpec is the item index, checked against rows_ first. Group rows get the bold font
      // and the button-face background, and CDRF_NEWFONT tells the list the font changed.
      if (row < rows_.size() && rows_[row].kind == RowKind::Group) {
        SelectObject(draw->nmcd.hdc, boldFont_);
        draw->clrTextBk = GetSysColor(COLOR_BTNFACE);
        result = CDRF_NEWFONT;
        return true;
      }
    }
    result = CDRF_DODEFAULT;
    return true;
  }
  return false;
}

}  // namespace zq::manager::win32
