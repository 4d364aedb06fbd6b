/*
 * Tests the INI reader and writer: integer parsing, lookup without regard to case, and CP1251
 * values stored in the native encoding. It also covers in-place edits that keep every other byte,
 * creation of missing files and sections, rereading before each write, rejection of names and
 * values that would forge lines, and tolerance of garbage. The fixture writes and reads the file's
 * raw bytes, so results are compared byte for byte.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "common/text.h"
#include "tests/support/temp_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("config.ini"); }

  void put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string get() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test::TempDir dir_;
  std::string path_;
};

// Blanks and tabs around the number are ignored, and a 0x prefix means hex in either case. Hex up
// to 32 bits wraps, so 0xFFFFFFFF is -1. Decimal outside the int range, more than 32 hex bits or
// any stray character gives 0.
TEST(IniInteger, Texts) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"12", 12},
      {" 12", 12},
      {"12 ", 12},
      {"+7", 7},
      {"-5", -5},
      {"00012", 12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0xFFFFFFFF", -1},
      {"0x7FFFFFFF", INT_MAX},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"", 0},
      {"abc", 0},
      {"12abc", 0},
      {"1 2", 0},
      {"-", 0},
      {"0x", 0},
      {"0xG", 0},
      {"0x100000000", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"1.5", 0},
      {"--1", 0},
      {"\t3\t", 3},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseIniInteger(text), value) << text;
}

TEST_F(IniFileTest, ReadsWithoutRegardToCase) {
  put("; settings\r\n"
      "[Common]\r\n"
      "HOST = server.local \r\n"
      "Port=0x10\r\n"
      "LOGIN=\"user name\"\r\n"
      "EMPTY=\r\n"
      "Bad=12abc\r\n"
      "# note=1\r\n"
      "[ other ]\r\n"
      "host=elsewhere\r\n");
  // Section and key names match without regard to case. Section names and values are trimmed,
  // quotes around a value are removed, and lines starting with ; or # are comments.
  const IniFile ini(path_);
  EXPECT_EQ(ini.readString("COMMON", "host", "d"), "server.local");
  EXPECT_EQ(ini.readString("Other", "HOST", "d"), "elsewhere");
  EXPECT_EQ(ini.readInteger("common", "PORT", 5), 16);
  EXPECT_EQ(ini.readString("Common", "login", ""), "user name");
  // A present but unparseable integer reads as 0 rather than the default.
  EXPECT_EQ(ini.readInteger("Common", "Bad", 5), 0);
  // Missing keys and empty integers take the default; an empty text is a value.
  EXPECT_EQ(ini.readInteger("Common", "EMPTY", 7), 7);
  EXPECT_EQ(ini.readString("Common", "EMPTY", "d"), "");
  EXPECT_EQ(ini.readInteger("Common", "SERVER_ID", 0), 0);
  EXPECT_EQ(ini.readString("Nowhere", "HOST", "d"), "d");
  EXPECT_FALSE(ini.valueExists("Common", "note"));
  EXPECT_TRUE(ini.valueExists("common", "EMPTY"));
  EXPECT_TRUE(ini.sectionExists("OTHER"));
  EXPECT_FALSE(ini.sectionExists("none"));
  // Names come back as written, trimmed, in file order.
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Common", "other"}));
  EXPECT_EQ(ini.keys("COMMON"),
            (std::vector<std::string>{"HOST", "Port", "LOGIN", "EMPTY", "Bad"}));
}

TEST_F(IniFileTest, ValuesAreCp1251InsideAndNativeInTheFile) {
  put(toNative(ru("[Common]\r\nКАССА=Касса №1\r\n")));
  IniFile ini(path_);
  EXPECT_EQ(ini.readString("common", ru("касса"), ""), ru("Касса №1"));
  ini.writeString("Common", "CAPTION", ru("Служба"));
  EXPECT_EQ(get(), toNative(ru("[Common]\r\nКАССА=Касса №1\r\nCAPTION=Служба\r\n")));
}

TEST_F(IniFileTest, WritingOneKeyKeepsTheRestByteForByte) {
  // LF line ends, comments, spacing, a duplicate-looking key in another
  // section, blank lines: all stay.
  const std::string before =
      "; orvex\n"
      "[Common]\n"
      "HOST=srv\n"
      "SERVER_ID = 0\n"
      "; keep me\n"
      "TIMEZONE=3\n"
      "\n"
      "[Other]\n"
      "server_id=9\n";
  put(before);
  IniFile ini(path_);
  // The existing line keeps its own key spelling and spacing and only the value changes; the same
  // key in [Other] is untouched.
  ini.writeInteger("common", "Server_Id", 42);
  std::string expected = before;
  // 13 is the length of SERVER_ID = 0.
  expected.replace(expected.find("SERVER_ID = 0"), 13, "SERVER_ID = 42");
  EXPECT_EQ(get(), expected);
  EXPECT_EQ(ini.readInteger("Common", "SERVER_ID", 0), 42);
  EXPECT_EQ(IniFile(path_).readInteger("Other", "SERVER_ID", 0), 9);

  // A new key goes after the last line of its section, before the blank.
  ini.writeString("COMMON", "LOGIN", "admin");
  // 11 is the length of TIMEZONE=3 with its line break.
  expected.replace(expected.find("TIMEZONE=3\n"), 11, "TIMEZONE=3\nLOGIN=admin\n");
  EXPECT_EQ(get(), expected);

  // A new section is appended.
  ini.writeInteger("Extra", "N", -1);
  // A blank line separates the new section, and new lines take the file's LF breaks.
  EXPECT_EQ(get(), expected + "\n[Extra]\nN=-1\n");
}

TEST_F(IniFileTest, MissingFileAndSectionAreCreated) {
  IniFile ini(path_);
  EXPECT_FALSE(ini.sectionExists("Common"));
  ini.writeString("Common", "HOST", "h");
  ini.writeInteger("Common", "PORT", 211);
  EXPECT_EQ(get(), "[Common]\r\nHOST=h\r\nPORT=211\r\n");

  put("[A]\r\nx=1");  // no line break at the end
  IniFile(path_).writeInteger("A", "y", 2);
  // The unterminated last line gets a break before the new key.
  EXPECT_EQ(get(), "[A]\r\nx=1\r\ny=2\r\n");
  IniFile(path_).writeInteger("A", "x", 3);
  EXPECT_EQ(get(), "[A]\r\nx=3\r\ny=2\r\n");

  // Mixed breaks stay as they were; new lines take the first one's style.
  put("[A]\nx=1\r\n\r[B]\r\nz=0");
  IniFile(path_).writeInteger("B", "y", 2);
  // The first break is LF, so the break added after z=0 and the new line both use LF. The lone CR
  // still ends a line, since [B] is found as a section.
  EXPECT_EQ(get(), "[A]\nx=1\r\n\r[B]\r\nz=0\ny=2\n");
}

TEST_F(IniFileTest, WriteReadsTheFileAfresh) {
  put("[Common]\r\nHOST=h\r\n");
  IniFile ini(path_);
  put("[Common]\r\nHOST=h\r\nLOGIN=changed elsewhere\r\n");
  ini.writeInteger("Common", "SERVER_ID", 5);
  // The line written elsewhere after construction survives, so a write rereads the file rather
  // than saving the copy read at construction.
  EXPECT_EQ(get(), "[Common]\r\nHOST=h\r\nLOGIN=changed elsewhere\r\nSERVER_ID=5\r\n");
  EXPECT_EQ(ini.readString("Common", "LOGIN", ""), "changed elsewhere");
}

TEST_F(IniFileTest, ValuesCannotMakeUpKeysOrSections) {
  put("[Common]\r\nHOST=h\r\n");
  IniFile ini(path_);
  EXPECT_THROW(ini.writeString("Common", "HOST", "x\r\nPASSWORD=00"), Error);
  EXPECT_THROW(ini.writeString("Common", "HOST", "x\nPASSWORD=00"), Error);
  EXPECT_THROW(ini.writeString("Common", "A=B", "x"), Error);
  EXPECT_THROW(ini.writeString("Co]mmon", "A", "x"), Error);
  EXPECT_THROW(ini.writeString("Common", " ", "x"), Error);
  EXPECT_EQ(get(), "[Common]\r\nHOST=h\r\n");
}

TEST_F(IniFileTest, GarbageReadsAsNoValues) {
  std::string garbage;
  unsigned seed = 12345;
  for (int i = 0; i < 4096; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and bits 16 to 23 give each byte.
    seed = seed * 1103515245 + 12345;
    garbage += static_cast<char>((seed >> 16) & 0xFF);
  }
  // Without [ no line can open a section, so no key can be found.
  garbage.erase(std::remove(garbage.begin(), garbage.end(), '['), garbage.end());
  put(garbage);
  IniFile ini(path_);
  EXPECT_TRUE(ini.sections().empty());
  EXPECT_EQ(ini.readString("Common", "HOST", "d"), "d");
  EXPECT_EQ(ini.readInteger("Common", "PORT", 3), 3);
  // Writing keeps the garbage and adds the key after it.
  ini.writeInteger("Common", "PORT", 1);
  // The garbage stays as a byte-for-byte prefix of the rewritten file.
  EXPECT_TRUE(get().compare(0, garbage.size(), garbage) == 0);
  EXPECT_EQ(IniFile(path_).readInteger("Common", "PORT", 3), 1);
}

// A byte sequence that only an over-lenient decoder reads as '=' is not a key:
// changing such a "key" once replaced the whole line with the bare value.
TEST_F(IniFileTest, OverlongEqualsSignIsNoKey) {
  put("[Common]\r\nHOST\xC0\xBDh\r\n");
  IniFile ini(path_);
  // Without a plain = byte the line holds no key, so the write appends a new HOST line and leaves
  // the old one in place.
  EXPECT_TRUE(ini.keys("Common").empty());
  ini.writeString("Common", "HOST", "x");
  EXPECT_EQ(get(), "[Common]\r\nHOST\xC0\xBDh\r\nHOST=x\r\n");
  EXPECT_EQ(IniFile(path_).readString("Common", "HOST", "d"), "x");
}

TEST_F(IniFileTest, UnwritableFileRaises) {
  IniFile ini((dir_.path() / "no_such_dir" / "x.ini").string());
  // Reading an unreachable file gives defaults; only writing raises.
  EXPECT_EQ(ini.readString("Common", "HOST", "d"), "d");
  EXPECT_THROW(ini.writeString("Common", "HOST", "h"), Error);
}

}  // namespace
}  // namespace zq
