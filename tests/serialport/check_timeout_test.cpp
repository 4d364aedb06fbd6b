// The read budget check, including a tick counter that wraps.

#include <gtest/gtest.h>

#include "common/error.h"
#include "serialport/com_device.h"

using zq::serialport::TComDevice;

namespace {

// Elapsed time is now - start, or across a wrap (top - start) + 1 + now, and only elapsed time
// above the timeout raises; start top - 100 and now 900 give 100 + 1 + 900 = 1001, one over.
TEST(CheckTimeout, BudgetAndWrap) {
  const std::int64_t top = 0xFFFFFFFFLL;
  const struct {
    std::int64_t timeout, start, now;
    bool raises;
  } cases[] = {
      {1000, 5000, 5999, false},     {1000, 5000, 6000, false},  // equality still passes
      {1000, 5000, 6001, true},      {0, 5000, 5000, false},    {0, 5000, 5001, true},
      {1000, top - 100, 200, false},  // wrapped: 301 ms since the start
      {1000, top - 100, 899, false},  // 1000 ms
      {1000, top - 100, 900, true},   // 1001 ms
      {1000, top, 0, false},
  };
  for (const auto& c : cases) {
    if (c.raises) {
      try {
        TComDevice::checkTimeout(c.timeout, c.start, c.now);
        ADD_FAILURE() << c.start << " " << c.now;
      } catch (const zq::Error& e) {
        EXPECT_STREQ(e.what(), "Timeout during operation.");
      }
    } else {
      EXPECT_NO_THROW(TComDevice::checkTimeout(c.timeout, c.start, c.now))
          << c.start << " " << c.now;
    }
  }
}

// The failed open of COM250 leaves the device closed. getComPorts only appends, and each name it
// adds starts with COM.
TEST(ComPorts, MissingPortAndEnumeration) {
  TComDevice dev;
  try {
    dev.open("COM250", 115200, 8, 0, 0, false, false);
    FAIL();
  } catch (const zq::Error& e) {
    EXPECT_STREQ(e.what(), "COM port not found.");
  }
  EXPECT_FALSE(dev.isOpen());
  std::vector<std::string> ports{"keep"};
  TComDevice::getComPorts(ports);
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.front(), "keep");  // appended to, never cleared
  // rfind from position 0 tests for the prefix only.
  for (std::size_t i = 1; i < ports.size(); ++i)
    EXPECT_EQ(ports[i].rfind("COM", 0), 0u) << ports[i];
}

}  // namespace
