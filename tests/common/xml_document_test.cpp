#include "common/xml_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "common/text.h"
#include "tests/support/temp_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmptyList = "<?xml version=\"1.0\"?><root></root>";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(XmlDocument, BuildsAndReadsAConnectionList) {
  XmlDocument doc({.createMissingChildren = true});
  doc.loadText(kEmptyList);
  XmlNode root = doc.root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(root.childCount(), 0u);

  XmlNode reg = root.appendChild("cashRegister");
  reg.child("type").setText("terminal-fa");
  reg.child("connection").setText("tcp");
  reg.child("comPort").setText("0");
  reg.child("host").setText("192.168.0.20");
  reg.child("port").setText("7778");

  XmlDocument again({.createMissingChildren = true});
  again.loadText(doc.text());
  EXPECT_EQ(again.text(), doc.text());  // serialising is stable
  XmlNode first = again.root().childAt(0);
  EXPECT_EQ(first.name(), "cashRegister");
  EXPECT_EQ(first.childCount(), 5u);
  EXPECT_EQ(first.child("COMPORT").text(), "0");
  EXPECT_EQ(first.child("Host").text(), "192.168.0.20");
  EXPECT_EQ(first.child("port").text(), "7778");
  // Reading a missing child creates it empty.
  EXPECT_EQ(first.child("serial").text(), "");
  EXPECT_EQ(first.childCount(), 6u);
  EXPECT_EQ(first.childAt(5).name(), "serial");
}

TEST(XmlDocument, ChildrenByIndexAndName) {
  XmlDocument doc;
  doc.loadText(
      "<list><!-- note --><A>1</A>\n  text<b x='1'>2</b><B>3</B><?pi?><c><d>4</d></c></list>");
  XmlNode root = doc.root();
  EXPECT_EQ(root.childCount(), 4u);
  ASSERT_EQ(root.children().size(), 4u);
  EXPECT_EQ(root.childAt(0).text(), "1");
  EXPECT_EQ(root.childAt(3).name(), "c");
  EXPECT_FALSE(root.childAt(4));
  // The first of equal names counts, whatever the case.
  EXPECT_EQ(root.child("B").text(), "2");
  EXPECT_EQ(root.child("a").text(), "1");
  EXPECT_EQ(root.child("C").child("D").text(), "4");
  EXPECT_EQ(root.child("c").child("d").parent().parent(), root);
  // Without the option a missing child is a null handle, and stays missing.
  EXPECT_FALSE(root.child("missing"));
  EXPECT_EQ(root.child("missing").text(), "");
  EXPECT_EQ(root.child("missing").childCount(), 0u);
  EXPECT_EQ(root.childCount(), 4u);
  EXPECT_THROW(root.child("missing").setText("x"), Error);

  root.removeChild(root.child("b"));
  EXPECT_EQ(root.child("b").text(), "3");
  EXPECT_FALSE(root.parent());
}

TEST(XmlDocument, AttributesAndEscaping) {
  XmlDocument doc;
  doc.loadText("<r Name='x'/>");
  XmlNode r = doc.root();
  EXPECT_TRUE(r.hasAttribute("name"));
  EXPECT_EQ(r.attribute("NAME"), "x");
  EXPECT_EQ(r.attribute("other", "def"), "def");
  r.setAttribute("name", "a\"b'<&>");
  r.setAttribute("new", "1");
  r.setText("<tag> & \"quotes\"");
  XmlDocument copy;
  copy.loadText(doc.text());
  EXPECT_EQ(copy.root().attribute("Name"), "a\"b'<&>");
  EXPECT_EQ(copy.root().attribute("new"), "1");
  EXPECT_EQ(copy.root().text(), "<tag> & \"quotes\"");

  // Names must be names: they go into the file unescaped.
  for (const char* bad : {"", "a b", "1x", "a<b", "a>", "x\"y"}) {
    EXPECT_THROW(r.appendChild(bad), Error) << bad;
    EXPECT_THROW(r.setAttribute(bad, "v"), Error) << bad;
  }
  // Emptying the text leaves an empty element.
  r.setText("");
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(doc.text().find("&lt;tag"), std::string::npos);
}

TEST(XmlDocument, EncodingsComeOutCp1251) {
  struct Case {
    std::string bytes;
    XmlEncoding encoding;
  };
  const std::string word = "Касса №1";  // UTF-8 in this source
  const std::vector<Case> cases = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><c a=\"" + word + "\">" + word + "</c></r>",
       XmlEncoding::Utf8},
      {"<r><c a=\"" + word + "\">" + word + "</c></r>", XmlEncoding::Utf8},
      {"\xEF\xBB\xBF<r><c a=\"" + word + "\">" + word + "</c></r>", XmlEncoding::Utf8},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><c a=\"" + ru(word) + "\">" + ru(word) +
           "</c></r>",
       XmlEncoding::Cp1251},
      {"<?xml version='1.0' encoding = 'CP1251' ?><r><c a=\"" + ru(word) + "\">" + ru(word) +
           "</c></r>",
       XmlEncoding::Cp1251},
      // No declaration and not UTF-8: a file saved by hand in CP1251.
      {"<r><c a=\"" + ru(word) + "\">" + ru(word) + "</c></r>", XmlEncoding::Utf8},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    doc.loadText(c.bytes);
    EXPECT_EQ(doc.encoding(), c.encoding) << c.bytes;
    EXPECT_EQ(doc.root().child("c").text(), ru(word)) << c.bytes;
    EXPECT_EQ(doc.root().child("c").attribute("a"), ru(word)) << c.bytes;
    // Saved in its own encoding, and read back the same.
    const std::string saved = doc.text();
    EXPECT_NE(saved.find(c.encoding == XmlEncoding::Cp1251 ? ru(word) : word), std::string::npos);
    XmlDocument back;
    back.loadText(saved);
    EXPECT_EQ(back.root().child("C").text(), ru(word));
  }
  XmlDocument doc;
  doc.loadText(kEmptyList);
  doc.root().appendChild(ru("Касса")).setText(ru("тест"));
  EXPECT_NE(doc.text().find("<Касса>тест</Касса>"), std::string::npos);
}

// A declaration that is not looked at (behind a BOM, after a stray byte)
// names another encoding than the text is read in: the document is saved
// declaring the encoding it is written in, so it loads again as the same.
TEST(XmlDocument, ADeclarationThatDisagreesIsSavedAsTheEncodingItIsIn) {
  const std::string word = "Касса №1";  // UTF-8 in this source
  for (const std::string& bytes :
       {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><c>" + word + "</c></r>",
        "\xFF<?xml version=\"1.0\" encoding=\"koi8-r\"?><r><c>" + ru(word) + "</c></r>",
        // an attribute whose name only ends in "encoding" names none
        "<?xml veencoding=\"windows-1251\"?><r><c>" + word + "</c></r>",
        // what only looks like a declaration (a processing instruction)
        "<?xml0 encoding=\"windows-1251\"?><r><c>" + ru(word) + "</c></r>",
        "<?xml0 encoding=\"windows-1251\"?><r><c>" + ru(word) +
            "</c></r><?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        // the byte CP1251 leaves unassigned, in a name
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><c a\x98=\"1\">" + ru(word) +
            "</c></r>",
        // a declaration behind that, with an attribute named like no other
        "<?xml0 encoding=\"windows-1251\"?><?xml version=\"1.0\" \xFF\x8B"
        "encoding=\"koi8-r\"?><r><c>" +
            ru(word) + "</c></r>"}) {
    XmlDocument doc;
    doc.loadText(bytes);
    EXPECT_EQ(doc.root().child("c").text(), ru(word)) << bytes;
    XmlDocument back;
    ASSERT_NO_THROW(back.loadText(doc.text())) << doc.text();
    EXPECT_EQ(back.root().child("c").text(), ru(word)) << doc.text();
    EXPECT_EQ(back.text(), doc.text());
    EXPECT_EQ(back.encoding(), doc.encoding()) << doc.text();
  }
}

// A text taken as UTF-8 (behind a BOM, or under a declaration that says so)
// with bytes that are not: they read as "?" and are saved as U+FFFD, so the
// file loads back the same even where the BOM or the declaration does not
// come back (a declaration pugixml does not see as one is written anew).
TEST(XmlDocument, BytesThatAreNotUtf8InAUtf8TextLoadBackTheSame) {
  const std::string ka = ru("К");
  for (const std::string& bytes :
       {std::string("\xEF\xBB\xBF<r><c>\xD0\x9A\x81</c></r>"),
        std::string("<?xml\xDB encoding=\"UTF-8\"?><r><c>\xD0\x9A\x81</c></r>"),
        std::string("\xEF\xBB\xBF<r><c>\xD0\x9A\xC0\x80</c></r>")}) {
    XmlDocument doc;
    doc.loadText(bytes);
    EXPECT_EQ(doc.root().child("c").text().substr(0, 2), ka + "?");
    XmlDocument back;
    back.loadText(doc.text());
    EXPECT_EQ(back.root().child("c").text(), doc.root().child("c").text()) << doc.text();
    EXPECT_EQ(back.text(), doc.text());
  }
  XmlDocument withBom;
  withBom.loadText("\xEF\xBB\xBF<r/>");
  EXPECT_EQ(withBom.text().rfind("\xEF\xBB\xBF", 0), 0u);  // the BOM is kept
}

// A comment or instruction inside a text splits it; read, saved and set,
// the text is the whole of it.
TEST(XmlDocument, TextSplitByACommentIsOneText) {
  XmlDocument doc;
  doc.loadText("<r><c>ab<!-- x -->cd<?p q?>ef<d/></c></r>");
  EXPECT_EQ(doc.root().child("c").text(), "abcdef");
  XmlDocument back;
  back.loadText(doc.text());
  EXPECT_EQ(back.root().child("c").text(), "abcdef");
  doc.root().child("c").setText("z");
  EXPECT_EQ(doc.root().child("c").text(), "z");
  EXPECT_NE(doc.text().find("<c>z<d />"), std::string::npos) << doc.text();
}

TEST(XmlDocument, BadXmlRaisesAndKeepsTheDocument) {
  XmlDocument doc;
  doc.loadText(kEmptyList);
  const std::string garbage("\x00\x01\xFF\xFE<<>>&&\x80", 11);
  for (const std::string& bad :
       {std::string(), std::string("not xml"), std::string("<root>"), std::string("<a></b>"),
        std::string("<a x='1></a>"), std::string("<?xml version=\"1.0\"?>"), garbage,
        std::string("<?xml version=\"1.0\" encoding=\"koi8-r\"?><r/>")}) {
    try {
      doc.loadText(bad);
      ADD_FAILURE() << "loaded: " << bad;
    } catch (const Error& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_EQ(doc.root().name(), "root");
  }
  try {
    doc.loadText("<a></b>");
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid XML: ", 0), 0u) << e.what();
  }
}

TEST(XmlDocument, FilesAreReplacedWhole) {
  const test::TempDir temp;
  const fs::path dir = temp.path();
  const std::string path = temp.file("cashRegister.xml");

  XmlDocument doc;
  EXPECT_THROW(doc.loadFile(path), Error);
  doc.loadText(kEmptyList);
  doc.saveFile(path);
  EXPECT_EQ(readFile(path), doc.text());

  doc.root().appendChild("cashRegister").appendChild("type").setText("terminal-fa");
  doc.saveFile(path);
  EXPECT_EQ(readFile(path), doc.text());
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  XmlDocument loaded;
  loaded.loadFile(path);
  EXPECT_EQ(loaded.root().child("cashregister").child("TYPE").text(), "terminal-fa");
  EXPECT_THROW(doc.saveFile((dir / "missing" / "x.xml").string()), Error);
}

}  // namespace
}  // namespace zq
