// The error hooks of the programs, for set_error_hook() (common/console.h).
#pragma once

#include <string>

namespace zeb {

// UNSEAL: in verbose mode "\r\n", then "Error %d: " with number + 50 when
// the number is above 0, the message, "\r\n"; returns number + 50.
int unseal_error_hook(int number, const std::string& message);

// ZEBUSER: prints nothing and returns -1.
int zebuser_error_hook(int number, const std::string& message);

}  // namespace zeb
