#pragma once
// XML documents for the connection list and the manager's catalogue. Texts
// are CP1251 inside the program; the file's own encoding (UTF-8, or
// windows-1251 when its declaration says so) is dealt with at load and save.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

namespace zq {

// A light handle to one element, valid while its document lives and holds
// the element. Handles act like pointers: copying one does not copy the
// element, and the mutators are const. A null handle reads as empty.
class XmlNode {
 public:
  XmlNode() = default;
  bool isNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

  std::string name() const;
  // The element's text ("" for none and for a null handle).
  std::string text() const;
  void setText(const std::string& text) const;

  // Child elements only; comments and text are not counted.
  std::size_t childCount() const;
  std::vector<XmlNode> children() const;
  // Null when index is out of range.
  XmlNode childAt(std::size_t index) const;
  // The first child element of that name, compared without regard to case.
  // A missing one is appended empty when the document creates missing
  // children, else the handle is null.
  XmlNode child(const std::string& name) const;
  // Like child() but never creates.
  XmlNode findChild(const std::string& name) const;
  XmlNode appendChild(const std::string& name) const;
  void removeChild(const XmlNode& child) const;
  XmlNode parent() const;

  bool hasAttribute(const std::string& name) const;
  std::string attribute(const std::string& name, const std::string& defaultValue = {}) const;
  void setAttribute(const std::string& name, const std::string& value) const;

 private:
  friend class XmlDocument;
  XmlNode(pugi::xml_node_struct* node, bool createMissing)
      : node_(node), createMissing_(createMissing) {}
  pugi::xml_node_struct* checked(const char* operation) const;

  pugi::xml_node_struct* node_ = nullptr;
  bool createMissing_ = false;
};

enum class XmlEncoding { Utf8, Cp1251 };

class XmlDocument {
 public:
  struct Options {
    // Reading a missing child element by name creates it empty.
    bool createMissingChildren = false;
  };

  XmlDocument();
  explicit XmlDocument(Options options);
  ~XmlDocument();
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;

  // The bytes of a file. Raises zq::Error for text that is not XML (also for
  // empty text) or an encoding other than UTF-8 and windows-1251; the
  // document is then left as it was. Without a declared encoding the text is
  // UTF-8, or CP1251 when it is not valid UTF-8 (a file edited by hand).
  void loadText(std::string_view bytes);
  // Path in the platform's narrow encoding. A missing file raises too.
  void loadFile(const std::string& path);

  // The document as saveFile writes it, in its encoding(), behind a BOM when
  // the text loaded had one.
  std::string text() const;
  // Replaces the file as a whole, so that a reader never sees half of it.
  void saveFile(const std::string& path) const;

  // The document (root) element; null when the document is empty.
  XmlNode root() const;
  // windows-1251 when the loaded text declared it, else UTF-8.
  XmlEncoding encoding() const { return encoding_; }
  const Options& options() const { return options_; }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  XmlEncoding encoding_ = XmlEncoding::Utf8;
  bool bom_ = false;
  Options options_;
};

}  // namespace zq
