#ifndef MOX_SR_ERRORS_H
#define MOX_SR_ERRORS_H

// input_error: a fault of the user's input (a file, a column, an option),
// reported as one line on standard error with exit status 2.

#include <stdexcept>
#include <string>

namespace mox::sr {

class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit status of a run stopped by bad input.
inline constexpr int INPUT_ERROR_STATUS = 2;

}  // namespace mox::sr

#endif
