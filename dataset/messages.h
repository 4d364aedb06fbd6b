/*
 * Holds the in-memory table's failure texts as fixed string constants, so the wording that is
 * raised and the wording callers compare against stay one and the same.
 */
#pragma once
// Texts of the in-memory table's failures (callers compare them).

#include <string_view>

namespace zq::dataset::msg {

inline constexpr std::string_view kNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view kNotActive = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kIsActive = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view kEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view kNoFields = "Dataset has no fields";
// These two are the failures gotoBookmark names, so changing their wording breaks any caller that
// compares against it.
inline constexpr std::string_view kForeignBookmark = "Bookmark belongs to another dataset";
inline constexpr std::string_view kRecordNotFound = "Record not found";
inline constexpr std::string_view kDuplicateField = "Duplicate field name";
inline constexpr std::string_view kCircularLink = "Circular datalinks are not allowed";

}  // namespace zq::dataset::msg
