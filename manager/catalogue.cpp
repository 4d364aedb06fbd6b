/*
 * Builds the service catalogue from an XML document: each child of the root is a service, and each
 * child of a service's params element is one of its parameters. loadFile and loadText only parse
 * the XML and pass the document to fromDocument, which fills services_ in document order. A
 * missing required child raises Error with a message naming the element by its 1-based position
 * and tag; a missing optional child becomes an empty string or an empty optional.
 */
#include "manager/catalogue.h"

#include <filesystem>

#include "common/error.h"
#include "common/xml_document.h"

namespace zq::manager {
namespace {

// Gives the child's text; a missing child throws, e.g. "Service element 2 <service> of the
// catalogue lacks the element <name>."
std::string required(const XmlNode& element, const std::string& child, const std::string& what) {
  const XmlNode node = element.findChild(child);
  if (!node) throw Error(what + " lacks the element <" + child + ">.");
  return node.text();
}

// An absent child gives nullopt and a present but empty one gives an empty string, so callers can
// tell the two apart.
std::optional<std::string> optionalText(const XmlNode& element, const std::string& child) {
  const XmlNode node = element.findChild(child);
  if (!node) return std::nullopt;
  return node.text();
}

}  // namespace

Catalogue Catalogue::loadFile(const std::string& path) {
  XmlDocument doc;
  doc.loadFile(path);
  return fromDocument(doc);
}

Catalogue Catalogue::loadText(std::string_view bytes) {
  XmlDocument doc;
  doc.loadText(bytes);
  return fromDocument(doc);
}

Catalogue Catalogue::fromDocument(const XmlDocument& doc) {
  Catalogue result;
  const std::vector<XmlNode> services = doc.root().children();
  for (std::size_t i = 0; i < services.size(); ++i) {
    const XmlNode& element = services[i];
    const std::string what =
        "Service element " + std::to_string(i + 1) + " <" + element.name() + "> of the catalogue";
    CatalogueService service;
    service.name = required(element, "name", what);
    service.caption = required(element, "caption", what);
    service.iniFile = required(element, "iniFile", what);
    service.statusFile = optionalText(element, "statusFile").value_or("");
    const std::vector<XmlNode> params = element.findChild("params").children();
    for (std::size_t j = 0; j < params.size(); ++j) {
      const XmlNode& p = params[j];
      // The service's name is read first so that a parameter's error message can name its service.
      const std::string pwhat = "Parameter element " + std::to_string(j + 1) + " <" + p.name() +
                                "> of service \"" + service.name + "\"";
      CatalogueParam param;
      param.name = required(p, "name", pwhat);
      param.caption = required(p, "caption", pwhat);
      param.editor = required(p, "editor", pwhat);
      param.group = optionalText(p, "group").value_or("");
      param.defaultValue = optionalText(p, "defaultValue");
      param.minValue = optionalText(p, "minValue");
      param.maxValue = optionalText(p, "maxValue");
      param.mask = optionalText(p, "mask").value_or("");
      // Item texts are kept in document order.
      for (const XmlNode& item : p.findChild("items").children())
        param.items.push_back(item.text());
      service.params.push_back(std::move(param));
    }
    result.services_.push_back(std::move(service));
  }
  return result;
}

// "dir/manager.exe" gives "dir/manager.xml"; a path without an extension gets ".xml" appended.
std::string cataloguePathFor(const std::string& programPath) {
  return std::filesystem::path(programPath).replace_extension(".xml").string();
}

}  // namespace zq::manager
