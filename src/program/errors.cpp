/*
 * Supplies two hooks of one signature: one writes a complete line in verbose mode, the other
 * discards its arguments.
 */
#include "program/errors.h"

#include "common/console.h"

namespace zeb {

void unseal_error_hook(int number, const std::string& message) {
  if (!verbose) return;
  std::string line = "\r\n";
  if (number > 0) line += format_text("Error %d: ", {number});
  line += message;
  line += "\r\n";
  console_write(line);
}

void zebuser_error_hook(int, const std::string&) {}

}  // namespace zeb
