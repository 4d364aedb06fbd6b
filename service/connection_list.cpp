/*
 * Converts between a register element of the connection list and its one-line connection string,
 * in both directions. Text is cut into parts by splitConnectionString, checked into a
 * TConnectionRec by ParseConnectionString, and stored by WriteConnectionElement as five child
 * elements. Going back, ReadConnectionElement reads those children into a record and
 * BuildConnectionString turns it into a string; ElementConnectionString chains the two. Parse
 * failures raise zq::Error.
 */
#include "service/connection_list.h"

#include <charconv>
#include <string_view>

#include "common/error.h"
#include "common/text.h"
#include "common/translator.h"

namespace zq::service {

namespace messages {
const std::string kNoComPort = ru("Не указан COM-порт.");
const std::string kNoHost = ru("Не указан хост.");
const std::string kNoPort = ru("Не указан порт.");
}  // namespace messages

namespace {

// Every byte up to and including space counts as blank, so tabs, newlines and other control
// characters separate parts too; the unsigned cast keeps bytes above 0x7F as text.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A decimal integer with an optional sign, nothing around it.
bool parseDecimal(const std::string& text, int& out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // One leading plus is skipped by hand because from_chars accepts a minus but not a plus; a
  // second plus or nothing after it is refused. "+5" gives 5, while "++5" and "+" give false.
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  const auto [end, ec] = std::from_chars(first, last, out);
  // The whole text must be consumed, so "3 " and "3x" fail; a value outside int also fails through
  // ec.
  return ec == std::errc() && end == last;
}

int integerPart(const std::string& text) {
  int value = 0;
  if (!parseDecimal(text, value)) throw Error("'" + text + "' is not a valid integer value");
  return value;
}

const std::string& part(const std::vector<std::string>& parts, std::size_t index) {
  if (index >= parts.size())
    throw Error("List index out of bounds (" + std::to_string(index) + ")");
  return parts[index];
}

std::string childText(const XmlNode& element, const char* name) {
  return element.child(name).text();
}

int childNumber(const XmlNode& element, const char* name) {
  int value = 0;
  // Blanks around the number are trimmed first; -1 marks an empty or non-numeric child, which a
  // caller can tell from a real port.
  return parseDecimal(trim(childText(element, name)), value) ? value : -1;
}

}  // namespace

std::vector<std::string> splitConnectionString(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skipBlanks = [&] {
    while (i < n && isBlank(text[i])) ++i;
  };
  skipBlanks();
  // Trace: "terminal-fa:tcp:host:7778" gives the parts terminal-fa, tcp, host, 7778; "a::b" gives
  // a, an empty part, b, because an unquoted part stops at once on a colon.
  while (i < n) {
    std::string piece;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // Inside quotes a doubled quote stands for one quote and does not end the part.
          if (i + 1 < n && text[i + 1] == '"') {
            piece += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        piece += text[i++];
      }
    } else {
      while (i < n && !isBlank(text[i]) && text[i] != ':') piece += text[i++];
    }
    parts.push_back(std::move(piece));
    skipBlanks();
    if (i < n && text[i] == ':') {
      // Only a colon as the last character adds an empty part; "a:" gives a and an empty part.
      if (i + 1 == n) parts.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return parts;
}

TConnectionRec ParseConnectionString(const std::string& text) {
  const auto parts = splitConnectionString(text);
  TConnectionRec rec;
  rec.type = part(parts, 0);
  rec.connection = part(parts, 1);
  // The match ignores case, and every other connection is read in the TCP shape with host and
  // port.
  if (sameText(rec.connection, "com")) {
    rec.comPort = integerPart(part(parts, 2));
    // Zero or a negative COM number is refused with the COM-port message.
    if (rec.comPort <= 0) RaiseError(messages::kNoComPort);
  } else {
    rec.host = part(parts, 2);
    if (rec.host.empty()) RaiseError(messages::kNoHost);
    rec.port = integerPart(part(parts, 3));
    if (rec.port <= 0) RaiseError(messages::kNoPort);
  }
  return rec;
}

void WriteConnectionElement(const std::string& text, const XmlNode& element) {
  // The text is fully parsed before any child is touched, so a failure leaves the element as it
  // was.
  const TConnectionRec rec = ParseConnectionString(text);
  auto set = [&](const char* name, const std::string& value) {
    XmlNode child = element.findChild(name);
    if (!child) child = element.appendChild(name);
    child.setText(value);
  };
  set("type", rec.type);
  set("connection", rec.connection);
  set("comPort", std::to_string(rec.comPort));
  set("host", rec.host);
  set("port", std::to_string(rec.port));
}

TConnectionRec ReadConnectionElement(const XmlNode& element) {
  TConnectionRec rec;
  rec.type = childText(element, "type");
  rec.connection = childText(element, "connection");
  rec.host = childText(element, "host");
  rec.comPort = childNumber(element, "comPort");
  rec.port = childNumber(element, "port");
  // The case-insensitive tests zero only the number the connection does not use, so "COM" keeps
  // its comPort.
  if (!sameText(rec.connection, "com")) rec.comPort = 0;
  if (!sameText(rec.connection, "tcp")) rec.port = 0;
  return rec;
}

std::string BuildConnectionString(const TConnectionRec& rec) {
  std::string text = rec.type + ":" + rec.connection + ":";
  // These tests are case-sensitive, unlike the reading above.
  if (rec.connection == "com") return text + std::to_string(rec.comPort);
  if (rec.connection == "tcp") return text + rec.host + ":" + std::to_string(rec.port);
  RaiseError("Unknown connection \"" + rec.connection + "\".");
}

std::string ElementConnectionString(const XmlNode& element) {
  return BuildConnectionString(ReadConnectionElement(element));
}

}  // namespace zq::service
