#include "common/text.h"

namespace zq {

// On Windows the files people edit are in the ANSI code page already.
std::string toNative(std::string_view cp1251) { return std::string(cp1251); }
std::string fromNative(std::string_view native) { return std::string(native); }

}  // namespace zq
