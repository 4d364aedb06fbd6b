/*
 * ServiceLog is exercised only through the file it leaves in a temporary directory. Each line is a
 * date, then " : ", then the text, and ends with CR LF. A file past a size limit is emptied before
 * the next line, and two threads writing at once never split a line. A path that cannot be opened
 * loses the line without an exception, and keepPrevious moves the current log over the older copy.
 */
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

// Splits on CR LF and fails the test if text is left after the last pair: for "a\r\nb" it returns
// {"a"}, and start stops at 3 instead of 4.
std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = content.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(content.substr(start, pos - start));
  EXPECT_EQ(start, content.size()) << "every line ends with CR LF";
  return lines;
}

TEST(ServiceLog, CreatesTheFileWithADatedLine) {
  test::TempDir dir;
  ServiceLog log(dir.file("orvex.log"));
  log.write(ru("Служба запущена."));
  const auto lines = linesOf(dir.read("orvex.log"));
  ASSERT_EQ(lines.size(), 1u);
  // Regional short date and long time, " : ", the text in the platform's encoding.
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d\S*( [^:]*\d:\d\d:\d\d\S*( \S+)?)? : .+)")))
      << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].find(" : ") + 3), toNative(ru("Служба запущена.")));
}

// The file is kept at 1048703 bytes and emptied at 1048704 (1048576 + 128), so the limit lies
// exactly between those two sizes.
TEST(ServiceLog, EmptiesOnlyPastTheLimit) {
  struct Case {
    std::size_t size;
    bool emptied;
  } cases[] = {{1048576, false}, {1048703, false}, {1048704, true}, {2000000, true}};
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("orvex.log", std::string(c.size, 'x'));
    ServiceLog log(dir.file("orvex.log"));
    log.write("next");
    const std::string content = dir.read("orvex.log");
    // When emptied, only the new line is left; when kept, the old bytes stay untouched and the
    // line is appended after them.
    if (c.emptied) {
      EXPECT_EQ(linesOf(content).size(), 1u) << c.size;
    } else {
      EXPECT_EQ(content.substr(0, c.size), std::string(c.size, 'x')) << c.size;
      EXPECT_GT(content.size(), c.size);
    }
  }
}

TEST(ServiceLog, ConcurrentWritersProduceWholeLines) {
  test::TempDir dir;
  ServiceLog log(dir.file("orvex.log"));
  const std::string a(300, 'a'), b(300, 'b');
  std::thread t1([&] {
    for (int i = 0; i < 200; ++i) log.write(a);
  });
  std::thread t2([&] {
    for (int i = 0; i < 200; ++i) log.write(b);
  });
  t1.join();
  t2.join();
  const auto lines = linesOf(dir.read("orvex.log"));
  // There must be 400 lines, each text wholly a or b: a line broken by the other writer would
  // change the count or mix the letters.
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    const std::string text = line.substr(line.find(" : ") + 3);
    EXPECT_TRUE(text == a || text == b);
  }
}

TEST(ServiceLog, UnwritableLogLosesTheLineQuietly) {
  test::TempDir dir;
  ServiceLog log(dir.file("no/such/dir/orvex.log"));
  EXPECT_NO_THROW(log.write("lost"));
}

TEST(ServiceLog, KeepPreviousReplacesTheOlderCopy) {
  test::TempDir dir;
  ServiceLog log(dir.file("orvex.log"));
  log.keepPrevious();  // no log yet: nothing happens, nothing fails
  dir.write("orvex.log", "second run\r\n");
  dir.write("orvex.log_", "first run\r\n");
  log.keepPrevious();
  EXPECT_EQ(dir.read("orvex.log_"), "second run\r\n");
  // The log is moved, not copied, so orvex.log no longer exists afterwards.
  EXPECT_FALSE(std::filesystem::exists(dir.file("orvex.log")));
}

}  // namespace
}  // namespace zq::service
