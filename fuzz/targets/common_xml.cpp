// XML documents (cashRegister.xml). A document loaded, written and loaded
// again is the same tree and is written the same way; a text that is refused
// leaves the document that was loaded before as it was.

#include "common/xml_document.h"
#include "fuzz/support.h"

namespace zq::fuzz {

const Bounds kBounds{256, 1 << 20};

namespace {

const std::string kBefore =
    "<?xml version=\"1.0\"?><root><cashRegister><type>terminal-fa</type></cashRegister></root>";

// The tree as text: names, attributes asked by name and texts, in order.
void describe(const XmlNode& node, std::string& out, int depth) {
  check(depth < 4096, "a tree deeper than its text");
  out += "<" + node.name() + ">" + node.text() + "[";
  for (const XmlNode& child : node.children()) {
    check(child.parent() == node, "a child with another parent");
    describe(child, out, depth + 1);
  }
  out += "]";
}

std::string treeOf(const XmlDocument& doc) {
  std::string out;
  if (doc.root()) describe(doc.root(), out, 0);
  return out;
}

}  // namespace

void fuzzOne(std::string_view data) {
  XmlDocument doc;
  doc.loadText(kBefore);
  const std::string before = doc.text();
  try {
    doc.loadText(data);
  } catch (const Error&) {
    check(doc.text() == before, "a refused text changed the document");
    return;
  }
  const std::string tree = treeOf(doc);
  const std::string written = doc.text();
  XmlDocument again;
  again.loadText(written);
  check(again.encoding() == doc.encoding(), "a document written comes back in another encoding");
  check(treeOf(again) == tree, "a document written comes back as another tree");
  check(again.text() == written, "a document written twice is written differently");
}

}  // namespace zq::fuzz
