#include "common/xml_document.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <sstream>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

pugi::xml_node wrap(pugi::xml_node_struct* node) { return pugi::xml_node(node); }

// Element and attribute names are written into the file as they are, so they
// must be names, not markup.
void checkName(const std::string& name) {
  bool ok = !name.empty();
  for (std::size_t i = 0; ok && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0xC0;
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    ok = letter || (i > 0 && other);
  }
  if (!ok) throw Error("Invalid XML name \"" + name + "\"");
}

// The length of the UTF-8 sequence at s[i], or 0 when it is malformed.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t extra;
  if (b < 0x80)
    extra = 0;
  else if (b >= 0xC2 && b < 0xE0)
    extra = 1;
  else if ((b & 0xF0) == 0xE0)
    extra = 2;
  else if (b >= 0xF0 && b < 0xF5)
    extra = 3;
  else
    return 0;
  if (i + extra >= s.size() && extra > 0) return 0;
  for (std::size_t k = 1; k <= extra; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return extra + 1;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0, n; i < s.size(); i += n)
    if ((n = utf8SequenceAt(s, i)) == 0) return false;
  return true;
}

// Each malformed byte replaced by U+FFFD, so that the document only ever
// holds UTF-8 and is saved as text that loads back the same.
std::string repairedUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceAt(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The encoding named in the XML declaration at the start of text, or "".
std::string declaredEncoding(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return {};
  const std::string_view decl = text.substr(0, text.find("?>"));
  // The attribute itself, not a name that ends in it.
  std::size_t at = decl.find("encoding");
  while (at != std::string_view::npos && static_cast<unsigned char>(decl[at - 1]) > ' ')
    at = decl.find("encoding", at + 1);
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  auto skipBlanks = [&] {
    while (i < decl.size() && static_cast<unsigned char>(decl[i]) <= ' ') ++i;
  };
  skipBlanks();
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  skipBlanks();
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const std::size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return {};
  return std::string(decl.substr(i + 1, end - i - 1));
}

bool isCp1251Name(const std::string& name) {
  for (const char* known : {"windows-1251", "cp1251", "win-1251", "x-cp1251"})
    if (sameText(name, known)) return true;
  return false;
}

bool isUtf8Name(const std::string& name) {
  for (const char* known : {"utf-8", "utf8", "us-ascii", "ascii"})
    if (sameText(name, known)) return true;
  return false;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot open the file " + fromNative(path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error("Cannot read the file " + fromNative(path));
  return bytes;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw Error("Cannot write the file " + fromNative(path));
}

}  // namespace

// ------------------------------------------------------------------- XmlNode

pugi::xml_node_struct* XmlNode::checked(const char* operation) const {
  if (!node_) throw Error(std::string("XML element missing (") + operation + ")");
  return node_;
}

std::string XmlNode::name() const { return node_ ? utf8ToCp1251(wrap(node_).name()) : ""; }

namespace {

bool isText(pugi::xml_node n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

}  // namespace

// All of the element's own text: a comment or instruction in the middle
// splits it into pieces that are written back as one.
std::string XmlNode::text() const {
  std::string utf8;
  if (node_)
    for (pugi::xml_node c = wrap(node_).first_child(); c; c = c.next_sibling())
      if (isText(c)) utf8 += c.value();
  return utf8ToCp1251(utf8);
}

void XmlNode::setText(const std::string& text) const {
  pugi::xml_node node = wrap(checked("setText"));
  // The first piece of text takes the new one in its place; the others go
  // (all of them for an empty text: an empty element rather than one holding
  // an empty text node).
  pugi::xml_node first = text.empty() ? pugi::xml_node() : node.find_child(isText);
  while (pugi::xml_node other =
             node.find_child([&](pugi::xml_node n) { return isText(n) && n != first; }))
    node.remove_child(other);
  if (!text.empty()) node.text().set(cp1251ToUtf8(text).c_str());
}

std::size_t XmlNode::childCount() const {
  std::size_t n = 0;
  if (node_)
    for (pugi::xml_node c = wrap(node_).first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) ++n;
  return n;
}

std::vector<XmlNode> XmlNode::children() const {
  std::vector<XmlNode> out;
  if (node_)
    for (pugi::xml_node c = wrap(node_).first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element)
        out.push_back(XmlNode(c.internal_object(), createMissing_));
  return out;
}

XmlNode XmlNode::childAt(std::size_t index) const {
  if (node_)
    for (pugi::xml_node c = wrap(node_).first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && index-- == 0)
        return XmlNode(c.internal_object(), createMissing_);
  return {};
}

XmlNode XmlNode::findChild(const std::string& name) const {
  if (node_)
    for (pugi::xml_node c = wrap(node_).first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && sameText(utf8ToCp1251(c.name()), name))
        return XmlNode(c.internal_object(), createMissing_);
  return {};
}

XmlNode XmlNode::child(const std::string& name) const {
  XmlNode found = findChild(name);
  if (!found && node_ && createMissing_) return appendChild(name);
  return found;
}

XmlNode XmlNode::appendChild(const std::string& name) const {
  checkName(name);
  pugi::xml_node added = wrap(checked("appendChild")).append_child(cp1251ToUtf8(name).c_str());
  return XmlNode(added.internal_object(), createMissing_);
}

void XmlNode::removeChild(const XmlNode& child) const {
  if (!wrap(checked("removeChild")).remove_child(wrap(child.node_)))
    throw Error("XML element is not a child (removeChild)");
}

XmlNode XmlNode::parent() const {
  if (!node_) return {};
  pugi::xml_node p = wrap(node_).parent();
  return p.type() == pugi::node_element ? XmlNode(p.internal_object(), createMissing_) : XmlNode();
}

bool XmlNode::hasAttribute(const std::string& name) const {
  if (node_)
    for (pugi::xml_attribute a = wrap(node_).first_attribute(); a; a = a.next_attribute())
      if (sameText(utf8ToCp1251(a.name()), name)) return true;
  return false;
}

std::string XmlNode::attribute(const std::string& name, const std::string& defaultValue) const {
  if (node_)
    for (pugi::xml_attribute a = wrap(node_).first_attribute(); a; a = a.next_attribute())
      if (sameText(utf8ToCp1251(a.name()), name)) return utf8ToCp1251(a.value());
  return defaultValue;
}

void XmlNode::setAttribute(const std::string& name, const std::string& value) const {
  pugi::xml_node node = wrap(checked("setAttribute"));
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (sameText(utf8ToCp1251(a.name()), name)) {
      a.set_value(cp1251ToUtf8(value).c_str());
      return;
    }
  checkName(name);
  node.append_attribute(cp1251ToUtf8(name).c_str()).set_value(cp1251ToUtf8(value).c_str());
}

// --------------------------------------------------------------- XmlDocument

namespace {

bool plainVersion(const std::string& v) {
  return !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
}

// The document is saved as the text it was read in only if its declaration
// says so where the reader looks: at the start, naming the encoding it is
// kept in. A declaration pugixml finds elsewhere (after a stray byte, behind
// what only looked like one), one naming another encoding, or attributes the
// textual look-up could misread would make the saved file load as other text
// or not at all. So the document keeps one declaration, first, with a plain
// version, the encoding when it named one or is CP1251, and "standalone".
void settleDeclaration(pugi::xml_document& doc, XmlEncoding encoding) {
  const pugi::xml_node first = doc.first_child();
  const bool leading = first.type() == pugi::node_declaration;
  std::string version = "1.0";
  std::string named;
  std::string standalone;
  if (leading) {
    if (plainVersion(first.attribute("version").value()))
      version = first.attribute("version").value();
    named = first.attribute("encoding").value();
    const std::string s = first.attribute("standalone").value();
    if (s == "yes" || s == "no") standalone = s;
  }
  const bool cp1251 = encoding == XmlEncoding::Cp1251;
  const bool right = cp1251 ? isCp1251Name(named) : isUtf8Name(named);
  if (!right && (cp1251 || !named.empty())) named = cp1251 ? "windows-1251" : "UTF-8";
  while (pugi::xml_node d =
             doc.find_child([](pugi::xml_node n) { return n.type() == pugi::node_declaration; }))
    doc.remove_child(d);
  if (!leading && !cp1251) return;  // saved behind the default declaration
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = version.c_str();
  if (!named.empty()) decl.append_attribute("encoding") = named.c_str();
  if (!standalone.empty()) decl.append_attribute("standalone") = standalone.c_str();
}

}  // namespace

XmlDocument::XmlDocument() : XmlDocument(Options{}) {}
XmlDocument::XmlDocument(Options options)
    : doc_(std::make_unique<pugi::xml_document>()), options_(options) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

void XmlDocument::loadText(std::string_view bytes) {
  XmlEncoding encoding = XmlEncoding::Utf8;
  std::string utf8;
  const bool bom = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
  if (bom) {
    utf8 = bytes.substr(kUtf8Bom.size());
  } else {
    const std::string declared = declaredEncoding(bytes);
    if (isCp1251Name(declared)) {
      encoding = XmlEncoding::Cp1251;
      utf8 = cp1251ToUtf8(bytes);
    } else if (!declared.empty() && !isUtf8Name(declared)) {
      throw Error("Unsupported XML encoding \"" + declared + "\"");
    } else if (declared.empty() && !validUtf8(bytes)) {
      utf8 = cp1251ToUtf8(bytes);
    } else {
      utf8 = bytes;
    }
  }

  // Text taken as UTF-8 (behind a BOM, or declared so) may still hold bytes
  // that are not.
  if (!validUtf8(utf8)) utf8 = repairedUtf8(utf8);

  auto fresh = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = fresh->load_buffer(
      utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!result)
    throw Error(std::string("Invalid XML: ") + result.description() + " at offset " +
                std::to_string(result.offset));
  settleDeclaration(*fresh, encoding);
  doc_ = std::move(fresh);
  encoding_ = encoding;
  bom_ = bom;
}

void XmlDocument::loadFile(const std::string& path) { loadText(readWholeFile(path)); }

std::string XmlDocument::text() const {
  std::ostringstream out;
  // The BOM goes back too: it is what makes the text UTF-8 when it has no
  // declaration, whatever bytes it holds.
  if (bom_) out << kUtf8Bom;
  doc_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return encoding_ == XmlEncoding::Cp1251 ? utf8ToCp1251(out.str()) : out.str();
}

void XmlDocument::saveFile(const std::string& path) const {
  const std::string bytes = text();
  // Write beside the file and rename over it: the service reads this file
  // while another thread may be writing it.
  const std::string temporary = path + ".tmp";
  writeWholeFile(temporary, bytes);
  bool replaced = false;
  try {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms permissions = fs::status(path, ec).permissions();
    if (!ec && permissions != fs::perms::unknown) fs::permissions(temporary, permissions, ec);
    fs::rename(temporary, path, ec);
    replaced = !ec;
  } catch (const std::exception&) {
    // A path the file system layer cannot convert: fall through.
  }
  if (!replaced) {
    // Some systems refuse to replace a file that a reader holds open; a
    // direct write is then still better than no write.
    std::remove(temporary.c_str());
    writeWholeFile(path, bytes);
  }
}

XmlNode XmlDocument::root() const {
  return XmlNode(doc_->document_element().internal_object(), options_.createMissingChildren);
}

}  // namespace zq
