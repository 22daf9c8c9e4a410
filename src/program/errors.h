// The error hooks of the programs, for set_error_hook() (common/console.h).
#pragma once

#include <string>

namespace zeb {

// UNSEAL: in verbose mode "\r\n", then "Error %d: " with the number when
// it is above 0, the message, "\r\n"; otherwise nothing.
void unseal_error_hook(int number, const std::string& message);

// ZEBUSER: prints nothing.
void zebuser_error_hook(int number, const std::string& message);

}  // namespace zeb
