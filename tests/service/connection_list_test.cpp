/*
 * Checks the connection-string functions: splitting a string into parts, parsing it into a
 * TConnectionRec, writing it into the children of a register element, reading an element back into
 * a record, and building the string from an element. A string holds a type and a connection kind,
 * followed by either a COM number or a host and port. Errors surface as exceptions whose text the
 * tests compare exactly.
 */
#include "service/connection_list.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/messages.h"

namespace zq::service {
namespace {

using test::messageOf;

// Each test loads its XML with createMissingChildren set.
XmlDocument listDoc(const std::string& text) {
  XmlDocument doc({.createMissingChildren = true});
  doc.loadText(text);
  return doc;
}

// Parts end at a colon, a blank or a control character, and blanks around parts are dropped. Empty
// parts between or after colons are kept. Quotes keep colons and blanks inside a part, with a
// doubled quote standing for one. An empty string has no parts.
TEST(ConnectionString, SplitsLikeTheListParser) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"terminal-fa:com:3", {"terminal-fa", "com", "3"}},
      {"terminal-fa:tcp::7778", {"terminal-fa", "tcp", "", "7778"}},
      {"terminal-fa:tcp:", {"terminal-fa", "tcp", ""}},
      {"  a : b\t:c  ", {"a", "b", "c"}},
      {"a b:c", {"a", "b", "c"}},  // a blank ends a part like a colon
      {"a\x01"
       "b",
       {"a", "b"}},
      {"x:\"host: with blanks\":\"say \"\"hi\"\"\"", {"x", "host: with blanks", "say \"hi\""}},
      {"", {}},
  };
  // The literal "a\x01" is split from "b" because a hex escape would otherwise swallow the b.
  for (const auto& c : cases) EXPECT_EQ(splitConnectionString(c.text), c.parts) << c.text;
}

// COM takes its number from the third part and ignores anything after it. Any other kind needs a
// host and a nonzero port. A missing part names the index asked for, one past the last part, and a
// non-number fails with the part's text.
TEST(ConnectionString, ParseCases) {
  struct Case {
    const char* text;
    TConnectionRec rec;  // when error is empty
    std::string error;
  } cases[] = {
      {"terminal-fa:com:3", {"terminal-fa", "com", 3, "", 0}, ""},
      {"terminal-fa:COM:3", {"terminal-fa", "COM", 3, "", 0}, ""},
      {"terminal-fa:com:3:00112233", {"terminal-fa", "com", 3, "", 0}, ""},
      {"terminal-fa:tcp:10.0.0.5:7778", {"terminal-fa", "tcp", 0, "10.0.0.5", 7778}, ""},
      {"terminal-fa:udp:h:1", {"terminal-fa", "udp", 0, "h", 1}, ""},  // any non-COM is host:port
      {"terminal-fa:com:0", {}, messages::kNoComPort},
      {"terminal-fa:com:-2", {}, messages::kNoComPort},
      {"terminal-fa:tcp::7778", {}, messages::kNoHost},
      {"terminal-fa:tcp:h:0", {}, messages::kNoPort},
      {"terminal-fa:tcp:somehost", {}, "List index out of bounds (3)"},
      {"terminal-fa", {}, "List index out of bounds (1)"},
      {"terminal-fa:com:x3", {}, "'x3' is not a valid integer value"},
      {"terminal-fa:com:", {}, "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(ParseConnectionString(c.text), c.rec) << c.text;
    } else {
      EXPECT_EQ(messageOf([&] { ParseConnectionString(c.text); }), c.error) << c.text;
    }
  }
}

// Writing a COM string stores an empty host and port 0; a TCP string stores comPort 0. Building
// from the element gives back the text written.
TEST(ConnectionString, ElementRoundTrips) {
  struct Case {
    const char* text;
    const char* comPort;
    const char* host;
    const char* port;
  } cases[] = {
      {"terminal-fa:com:3", "3", "", "0"},
      {"terminal-fa:tcp:10.0.0.5:7778", "0", "10.0.0.5", "7778"},
  };
  for (const auto& c : cases) {
    XmlDocument doc = listDoc(kEmptyConnectionList);
    const XmlNode element = doc.root().appendChild("cashRegister");
    WriteConnectionElement(c.text, element);
    EXPECT_EQ(element.findChild("type").text(), "terminal-fa");
    EXPECT_EQ(element.findChild("comPort").text(), c.comPort);
    EXPECT_EQ(element.findChild("host").text(), c.host);
    EXPECT_EQ(element.findChild("port").text(), c.port);
    EXPECT_EQ(ElementConnectionString(element), c.text);
  }
}

TEST(ConnectionString, FailedWriteLeavesTheElementAlone) {
  XmlDocument doc = listDoc("<root><r><type>t</type><comPort>4</comPort></r></root>");
  const XmlNode element = doc.root().childAt(0);
  const std::string before = doc.text();
  // The failed write must leave the document text unchanged.
  EXPECT_EQ(messageOf([&] { WriteConnectionElement("t:tcp::1", element); }), messages::kNoHost);
  EXPECT_EQ(doc.text(), before);
}

// Reading finds children in any case. With com, a missing comPort reads -1 and port reads 0. With
// tcp, comPort reads 0 and an unreadable port -1. udp keeps the host with both numbers 0. Building
// accepts only lower-case com and tcp and names any other connection in its error.
TEST(ConnectionString, ReadAndBuildCases) {
  struct Case {
    const char* element;  // children of one register element
    TConnectionRec rec;
    std::string built;  // or the build error
  } cases[] = {
      {"<type>terminal-fa</type><connection>com</connection><comPort>3</comPort><host/><port>0</"
       "port>",
       {"terminal-fa", "com", 3, "", 0},
       "terminal-fa:com:3"},
      // Child names are found without regard to case; missing ones read empty.
      {"<TYPE>terminal-fa</TYPE><Connection>com</Connection>",
       {"terminal-fa", "com", -1, "", 0},
       "terminal-fa:com:-1"},
      {"<type>t</type><connection>tcp</connection><comPort>5</comPort><host>h</host><port>x</port>",
       {"t", "tcp", 0, "h", -1},
       "t:tcp:h:-1"},
      {"<type>t</type><connection>udp</connection><comPort>5</comPort><host>h</host><port>9</port>",
       {"t", "udp", 0, "h", 0},
       "Unknown connection \"udp\"."},
      // Read in any case, built only in lower case.
      {"<type>t</type><connection>COM</connection><comPort>3</comPort>",
       {"t", "COM", 3, "", 0},
       "Unknown connection \"COM\"."},
      {"<type>t</type><connection>Tcp</connection><host>h</host><port>7</port>",
       {"t", "Tcp", 0, "h", 7},
       "Unknown connection \"Tcp\"."},
  };
  for (const auto& c : cases) {
    XmlDocument doc =
        listDoc(std::string("<root><cashRegister>") + c.element + "</cashRegister></root>");
    const XmlNode element = doc.root().childAt(0);
    EXPECT_EQ(ReadConnectionElement(element), c.rec) << c.element;
    std::string built;
    try {
      built = ElementConnectionString(element);
    } catch (const Error& e) {
      built = e.what();
    }
    EXPECT_EQ(built, c.built) << c.element;
  }
}

}  // namespace
}  // namespace zq::service
