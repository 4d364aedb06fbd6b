// A log held open without sharing by another program (an editor, a backup
// tool): the line is lost and the writer goes on.

#include <gtest/gtest.h>
#include <windows.h>

#include "service/service_log.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

TEST(ServiceLogLocked, LineIsLostWithoutFailingTheCaller) {
  test::TempDir dir;
  const std::string path = dir.file("orvex.log");
  ServiceLog log(path);
  log.write("before");
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_NO_THROW(log.write("while held"));
  CloseHandle(held);
  log.write("after");
  const std::string content = dir.read("orvex.log");
  EXPECT_NE(content.find("before"), std::string::npos);
  EXPECT_EQ(content.find("while held"), std::string::npos);
  EXPECT_NE(content.find("after"), std::string::npos);
}

}  // namespace
}  // namespace zq::service
