#pragma once
// Settings of `zq-appserver serve`, from the command line. Every period is a
// setting so that tests run with short ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zq::appserver {

struct ServerOptions {
  std::string listenAddress = "127.0.0.1";
  int port = 7777;
  std::string controlAddress = "127.0.0.1";
  int controlPort = 7778;
  std::string database = ":memory:";
  std::string usersFile;  // "login:password" lines, hashed into tbUser at start
  std::string initSql;    // a SQL file run at start
  std::string filesDir;   // what requests 80 and 78 offer
  std::string logFile;    // empty: standard error

  std::string serverType = "ZQ";
  std::int32_t serverId = 1;
  std::string serverVersion = "2.116.0";  // a trailing "+" marks a multi-server
  int seedLength = 8;
  std::string reverseKey = "\x2B\x56\x39";
  int hashIterations = 20000;

  double loginTimeoutSeconds = 30;  // from accept to a finished login
  double keepaliveSeconds = 60;     // empty batch on a quiet reverse channel; 0 = never
  double pushTimeoutSeconds = 60;   // default wait for a pushed batch's reply
  double gapTimeoutSeconds = 30;    // longest silence inside an unfinished message
  std::size_t maxMessageBytes = 4u << 20;
  int maxConnections = 2048;

  std::vector<std::string> faults;
};

// Raises zq::Error with a message for bad options; sets help for --help.
ServerOptions parseServerOptions(const std::vector<std::string>& args, bool& help);
std::string serverUsage();

}  // namespace zq::appserver
