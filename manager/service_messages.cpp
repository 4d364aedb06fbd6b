/*
 * Turns the numeric error codes of service-manager operations into the texts the manager shows.
 * Each operation has its own static map from code to English text, built on the first call, and
 * lookup returns the mapped text or a fallback chosen by that operation. The fallback is either a
 * Russian sentence built with ru or the shared English kUnknownError. Opening the manager for the
 * query is the one case that composes two steps: the numeric overload turns the code into a
 * reason, and the text overload wraps that reason in a fixed sentence. The maps are separate, so
 * one code can read differently per operation, as 5 does.
 */
#include "manager/service_messages.h"

#include <map>

#include "common/text.h"

namespace zq::manager {
namespace {

// Looks code up in table and copies the found C string into a std::string. An unmapped code yields
// other unchanged, so each caller's fallback decides how unknown codes read.
std::string lookup(const std::map<std::uint32_t, const char*>& table, std::uint32_t code,
                   const std::string& other) {
  const auto it = table.find(code);
  return it == table.end() ? other : std::string(it->second);
}

const char kUnknownError[] = "Unknown error.";

}  // namespace

// Only codes 5 and 1065 get their own English reason. Any other code becomes the Russian word for
// error followed by its decimal value, so 87 ends in "87". The result goes through the text
// overload, so both overloads end in the same sentence.
std::string openManagerForQueryMessage(std::uint32_t code) {
  std::string reason;
  switch (code) {
    case 5:
      reason = "The requested access was denied.";
      break;
    case 1065:
      reason = "The specified database does not exist.";
      break;
    default:
      reason = ru("ошибка ") + std::to_string(code);
  }
  return openManagerForQueryMessage(reason);
}

// Both overloads end here: the fixed prefix, then reason, then a closing period.
std::string openManagerForQueryMessage(const std::string& reason) {
  return ru("Невозможно открыть Service Control Manager: ") + reason + ".";
}

// This variant carries no reason, so a caller using it cannot show which code made the open fail.
std::string openManagerMessage() { return ru("Невозможно открыть Service Control Manager."); }

// Only the four listed codes get English text. Any other code falls back to a Russian sentence
// rather than to kUnknownError.
std::string openServiceMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> table = {
      {5, "The handle does not have access to the service."},
      {6, "The specified handle is invalid."},
      {123, "The specified service name is invalid."},
      {1060, "The specified service does not exist."},
  };
  return lookup(table, code, ru("Сервис не найден."));
}

// Code 122 covers a configuration too large for the buffer. Unmapped codes fall back to a Russian
// sentence, as in openServiceMessage.
std::string queryConfigMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> table = {
      {5, "The handle does not have the SERVICE_QUERY_CONFIG access right."},
      {6, "The specified handle is invalid."},
      {122,
       "There is more service configuration information than would fit into the "
       "lpServiceConfig buffer."},
  };
  return lookup(table, code, ru("Невозможно получить конфигурацию сервиса."));
}

// Only the access and handle codes are mapped; every other code reads as kUnknownError.
std::string queryStatusMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> table = {
      {5, "The handle does not have access to the service."},
      {6, "The specified handle is invalid."},
  };
  return lookup(table, code, kUnknownError);
}

// 1053 has the same text as in controlFailureMessage, but the two maps are separate, so editing
// one leaves the other unchanged.
std::string startFailureMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> table = {
      {3, "The service binary file could not be found."},
      {5, "The handle does not have the SERVICE_START access right."},
      {6, "The handle is invalid."},
      {1053,
       "The process for the service was started, but it did not call StartServiceCtrlDispatcher, "
       "or the thread that called StartServiceCtrlDispatcher may be blocked in a control handler "
       "function."},
      {1054, "A thread could not be created for the service."},
      {1055, "The database is locked."},
      {1056, "An instance of the service is already running."},
      {1058, "The service has been disabled."},
      {1068, "The service depends on another service that has failed to start."},
      {1069,
       "The service did not start due to a logon failure. This error occurs if the service is "
       "configured to run under an account that does not have the \"Log on as a service\" right."},
      {1072, "The service has been marked for deletion."},
      {1075,
       "The service depends on a service that does not exist or has been marked for deletion."},
  };
  return lookup(table, code, kUnknownError);
}

// 87 and 1052 both concern the control code, and 1061 names the states in which no control can be
// sent. Unmapped codes read as kUnknownError.
std::string controlFailureMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> table = {
      {5, "The handle does not have the required access right."},
      {6,
       "The specified handle was not obtained using CreateService or OpenService, or the handle "
       "is no longer valid."},
      {87, "The requested control code is undefined."},
      {1051, "The service cannot be stopped because other running services are dependent on it."},
      {1052, "The requested control code is not valid, or it is unacceptable to the service."},
      {1053,
       "The process for the service was started, but it did not call StartServiceCtrlDispatcher, "
       "or the thread that called StartServiceCtrlDispatcher may be blocked in a control handler "
       "function."},
      {1061,
       "The requested control code cannot be sent to the service because the state of the "
       "service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING."},
      {1062, "The service has not been started."},
      {1115, "The system is shutting down."},
  };
  return lookup(table, code, kUnknownError);
}

// Unmapped codes fall back to a Russian sentence. 1072 has the same text as in
// startFailureMessage.
std::string changeConfigMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> table = {
      {5, "The handle does not have the SERVICE_CHANGE_CONFIG access right."},
      {6, "The specified handle is invalid."},
      {87, "A parameter that was specified is invalid."},
      {1057,
       "The account name does not exist, or a service is specified to share the same binary file "
       "as an already installed service but with an account name that is not the same as the "
       "installed service."},
      {1059, "A circular service dependency was specified."},
      {1072, "The service has been marked for deletion."},
      {1078,
       "The display name already exists in the service controller manager database, either as a "
       "service name or as another display name."},
  };
  return lookup(table, code, ru("Невозможно изменить конфигурацию сервиса."));
}

}  // namespace zq::manager
