/*
 * Checks what the program learns about itself and its host: the version text embedded in the
 * executable, its path and directory, the computer name and, outside Windows, the open-file limit.
 */
#include "common/platform.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>

namespace zq {
namespace {

TEST(Platform, ExecutableCarriesTheProductVersion) {
  EXPECT_EQ(productVersion(), ZQ_EXPECTED_VERSION);
  EXPECT_EQ(GetFileVersionText(executablePath()), ZQ_EXPECTED_VERSION);
}

TEST(Platform, FilesWithoutAVersionGiveEmptyText) {
  const auto path = std::filesystem::temp_directory_path() / "zq-no-version.bin";
  // The marker's prefix without a version after it is not a version.
  std::ofstream(path, std::ios::binary) << std::string("ZQ-FILEVERSION=\0x", 17);
  EXPECT_EQ(GetFileVersionText(path.string()), "");
  std::filesystem::remove(path);
  EXPECT_EQ(GetFileVersionText("no such file"), "");
}

TEST(Platform, ExecutableDirEndsWithASeparator) {
  const std::string dir = executableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), pathSeparator());
  EXPECT_EQ(executablePath().rfind(dir, 0), 0u);
  EXPECT_FALSE(computerName().empty());
}

#ifndef _WIN32
TEST(Platform, TheOpenFileLimitIsRaisedToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // With a hard limit of 256 or less, lowering the limit to 256 and then raising it could not be
  // told apart.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 256)
    GTEST_SKIP() << "hard limit too low";
  rlimit lowered = limit;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const long now = raiseOpenFileLimit();
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  EXPECT_GT(now, 256);
}
#endif

}  // namespace
}  // namespace zq
