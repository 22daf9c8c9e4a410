// What the application commands share with the user commands.
#pragma once

#include <string>
#include <string_view>

namespace zeb {

// The work of command 02 for one user and one application ("*": the whole
// user), without the status report: the status. The caller holds the
// directory lock.
[[nodiscard]] int delete_user_of(std::string user_name, std::string_view application);

}  // namespace zeb
