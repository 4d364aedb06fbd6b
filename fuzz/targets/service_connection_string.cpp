// Connection strings (terminal-fa:com:3, terminal-fa:tcp:host:7778) and the
// elements of cashRegister.xml they are written to. A string parsed, written
// to an element and read back is the same register; one built from its
// record parses back to it when its parts need no quotes; a string refused
// leaves the element as it was.

#include "common/text.h"
#include "common/xml_document.h"
#include "fuzz/support.h"
#include "service/connection_list.h"

namespace zq::fuzz {

const Bounds kBounds{256, 1 << 20};

namespace {

bool plainPart(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '"') return false;
  return true;
}

// Text an XML file can hold: no control characters (NUL ends a text), and
// not byte 0x98, which has no character in CP1251.
bool cp1251Text(const service::TConnectionRec& r) {
  for (const char c : r.type + r.connection + r.host)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x98') return false;
  return true;
}

}  // namespace

void fuzzOne(std::string_view data) {
  const std::string text(data);
  service::splitConnectionString(text);

  XmlDocument doc;
  doc.loadText(service::kEmptyConnectionList);
  const XmlNode element = doc.root().appendChild("cashRegister");
  element.appendChild("type").setText("before");
  const std::string before = doc.text();

  service::TConnectionRec rec;
  try {
    rec = service::ParseConnectionString(text);
  } catch (const Error&) {
    try {
      service::WriteConnectionElement(text, element);
      fail("a string refused by the parser was written");
    } catch (const Error&) {
    }
    check(doc.text() == before, "a string refused changed the element");
    return;
  }
  service::WriteConnectionElement(text, element);
  const bool com = sameText(rec.connection, "com"), tcp = sameText(rec.connection, "tcp");
  if ((com || tcp) && cp1251Text(rec)) {
    check(service::ReadConnectionElement(element) == rec, "an element reads as another register");
  }
  if ((rec.connection == "com" || rec.connection == "tcp") && plainPart(rec.type) &&
      plainPart(rec.host) && cp1251Text(rec)) {
    const std::string built = service::BuildConnectionString(rec);
    check(service::ParseConnectionString(built) == rec, "a string built reads as another register");
    check(service::ElementConnectionString(element) == built, "the element builds another string");
  }
}

}  // namespace zq::fuzz
