// The manager's catalogue (pelmora.xml). A catalogue that loads reads the
// same services and parameters after its document is written again, and a
// refused document names what it refuses.

#include "common/error.h"
#include "common/xml_document.h"
#include "fuzz/support.h"
#include "manager/catalogue.h"

namespace zq::fuzz {

const Bounds kBounds{256, 1 << 20};

namespace {

using manager::Catalogue;

// Everything the catalogue holds, as one text.
std::string describe(const Catalogue& c) {
  std::string out;
  const auto field = [&](const std::string& s) { out += std::to_string(s.size()) + ":" + s; };
  const auto optional = [&](const std::optional<std::string>& s) {
    if (s)
      field(*s);
    else
      out += "-";
  };
  for (const manager::CatalogueService& s : c.services()) {
    out += "S";
    field(s.name);
    field(s.caption);
    field(s.iniFile);
    field(s.statusFile);
    for (const manager::CatalogueParam& p : s.params) {
      out += "P";
      field(p.name);
      field(p.caption);
      field(p.editor);
      field(p.group);
      optional(p.defaultValue);
      optional(p.minValue);
      optional(p.maxValue);
      field(p.mask);
      for (const std::string& item : p.items) field(item);
    }
  }
  return out;
}

}  // namespace

void fuzzOne(std::string_view data) {
  Catalogue first;
  try {
    first = Catalogue::loadText(data);
  } catch (const Error& e) {
    check(*e.what() != '\0', "a catalogue refused without a reason");
    return;
  }
  XmlDocument doc;
  doc.loadText(data);
  const Catalogue again = Catalogue::loadText(doc.text());
  check(describe(again) == describe(first), "a catalogue reads otherwise after its file is saved");
}

}  // namespace zq::fuzz
