/*
 * On POSIX the platform form is UTF-8, so both directions go through the CP1251 converters.
 */
#include "common/text.h"

namespace zq {

std::string toNative(std::string_view cp1251) { return cp1251ToUtf8(cp1251); }
std::string fromNative(std::string_view native) { return utf8ToCp1251(native); }

}  // namespace zq
