#pragma once
// The connection list "cashRegister.xml": one element per register with the
// children type, connection, comPort, host and port; and the connection
// string, its one-line form (terminal-fa:com:3, terminal-fa:tcp:host:7778),
// which keys the worker pool.
//
// Reading is lenient about case ("COM" is a COM register), building is not
// (only "com" and "tcp" give a string), so an element written in another case
// is read but never served.

#include <string>
#include <vector>

#include "common/xml_document.h"

namespace zq::service {

struct TConnectionRec {
  std::string type;        // "terminal-fa"; not interpreted
  std::string connection;  // "com" or "tcp"
  int comPort = 0;         // 0 for TCP
  std::string host;        // empty for COM
  int port = 0;            // 0 for COM

  bool operator==(const TConnectionRec&) const = default;
};

// The messages of the conversions, as callers compare them.
namespace messages {
extern const std::string kNoComPort;  // "Не указан COM-порт."
extern const std::string kNoHost;     // "Не указан хост."
extern const std::string kNoPort;     // "Не указан порт."
}  // namespace messages

// The document the service starts from when it has none.
inline constexpr char kEmptyConnectionList[] = "<?xml version=\"1.0\"?><root></root>";

// Splits at colons; blanks and control characters end a part too and are
// dropped; a part in double quotes keeps its colons and blanks ("" is one
// quote inside it). A colon at the very end gives a last empty part.
std::vector<std::string> splitConnectionString(const std::string& text);

// Raises zq::Error with the messages above, or the conversion and list-index
// errors for a missing part or a number that is not one. Parts after those
// used are ignored (the COM scan appends the serial number).
TConnectionRec ParseConnectionString(const std::string& text);
// Parses text, then sets the element's five children (creating missing
// ones). A failure leaves the element as it was.
void WriteConnectionElement(const std::string& text, const XmlNode& element);
// Never fails: an empty or non-numeric number reads as -1; a number the
// connection does not use becomes 0.
TConnectionRec ReadConnectionElement(const XmlNode& element);
// Only "com" and "tcp" in lower case; anything else raises
// "Unknown connection \"<connection>\".".
std::string BuildConnectionString(const TConnectionRec& rec);
std::string ElementConnectionString(const XmlNode& element);

}  // namespace zq::service
