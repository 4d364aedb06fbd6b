#pragma once
// A marking code with both GS1 verification parts (GS 91 and GS 92): the
// emulated drive checks it positive.

#include <string>

namespace zq::faemu {

inline const std::string kGoodCode =
    "0104600439931256"
    "21ABCDEFG"
    "\x1D"
    "91EE06"
    "\x1D"
    "92abcdef==";

}  // namespace zq::faemu
