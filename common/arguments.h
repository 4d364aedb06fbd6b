#pragma once
// Walks a program's command line: options with values ("--port 5555" or
// "--port=5555"), switches and plain words, with one set of error texts for
// every tool of the tree.
//
//   ArgumentCursor args(argc, argv);
//   while (args.next()) {
//     if (args.is("--port")) port = args.intValue(0, 65535);
//     else if (args.is("--help", "-h")) help = true;
//     else args.unknown();
//   }

#include <string>
#include <string_view>
#include <vector>

namespace zq {

class ArgumentCursor {
 public:
  explicit ArgumentCursor(std::vector<std::string> args);
  // A program's own arguments, argv[0] left out.
  ArgumentCursor(int argc, char** argv)
      : ArgumentCursor(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)) {}

  // Moves to the next argument; false when there is none.
  bool next();
  // The argument as given (for "--name=value", the whole text).
  const std::string& current() const { return current_; }
  // The option's name: the text before "=" of "--name=value", else the whole argument.
  const std::string& name() const { return name_; }
  // True when name() is one of the given spellings.
  template <class... Names>
  bool is(std::string_view first, Names... others) const {
    return name_ == first || ((name_ == std::string_view(others)) || ...);
  }

  // The option's value: the text after "=", or the next argument.
  // Raises zq::Error "NAME needs a value" when there is none.
  std::string value();
  // The value as a whole number within [low, high] (decimal or 0x hex).
  // Raises zq::Error "NAME: expected a number from LOW to HIGH, got 'TEXT'".
  long long intValue(long long low, long long high);
  // The value as a decimal fraction within [low, high].
  double numberValue(double low, double high);
  // Raises zq::Error "unknown option 'ARG' (see --help)".
  [[noreturn]] void unknown() const;

 private:
  std::vector<std::string> args_;
  std::size_t next_ = 0;
  std::string current_;
  std::string name_;
  bool hasInlineValue_ = false;
  std::string inlineValue_;
};

}  // namespace zq
