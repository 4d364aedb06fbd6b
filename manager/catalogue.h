#pragma once
// The catalogue of the services the manager looks after: "pelmora.xml"
// beside the program, read once at start-up. Element names match without
// regard to case; the first of two equal names counts. Texts are CP1251.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq {
class XmlDocument;
}

namespace zq::manager {

struct CatalogueParam {
  std::string name;     // ini key in section "Common"
  std::string caption;  // row caption
  std::string editor;   // as written; checked when the rows are built
  std::string group;    // empty: top level
  std::optional<std::string> defaultValue;
  std::optional<std::string> minValue, maxValue;
  std::string mask;
  std::vector<std::string> items;
};

struct CatalogueService {
  std::string name;     // as registered with the service manager
  std::string caption;  // tree node, status line, questions
  std::string iniFile;  // relative to the executable's directory
  std::string statusFile;
  std::vector<CatalogueParam> params;
};

class Catalogue {
 public:
  // Raise zq::Error for a file that cannot be read or is not XML, and for a
  // service or parameter element that lacks a required element (the message
  // names the element by its position and what it lacks).
  static Catalogue loadFile(const std::string& path);
  static Catalogue loadText(std::string_view bytes);

  const std::vector<CatalogueService>& services() const { return services_; }

 private:
  static Catalogue fromDocument(const XmlDocument& doc);
  std::vector<CatalogueService> services_;
};

// The catalogue's path: the program's own path with the extension ".xml".
std::string cataloguePathFor(const std::string& programPath);

}  // namespace zq::manager
