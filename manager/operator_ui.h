#pragma once
// What the model asks of the window it is drawn in: the operator's answers
// and warnings (message boxes captioned with the application title), and the
// commit of a value still being typed in an editor.

#include <string>

namespace zq::manager {

enum class Answer { Yes, No, Cancel };

class OperatorUi {
 public:
  virtual ~OperatorUi() = default;
  virtual Answer AskYesNoCancel(const std::string& text) = 0;  // question icon
  virtual bool AskYesNo(const std::string& text) = 0;          // question icon
  virtual bool AskOkCancel(const std::string& text) = 0;       // information icon
  virtual void ShowWarning(const std::string& text) = 0;       // exclamation icon
  // Moves the text of an open in-place editor into its row.
  virtual void commitEdit() {}
};

}  // namespace zq::manager
