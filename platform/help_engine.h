// The program's help book: a window asks for the topic of its context number.
#pragma once

namespace dh {

class IHelpEngine {
 public:
  virtual ~IHelpEngine() = default;
  // Shows the help topic of a context number (2 the Error Table, 3 an error's details,
  // 5 the Call List).
  virtual void ShowContext(int context) = 0;
};

}  // namespace dh
