#include "program/errors.h"

#include "common/console.h"

namespace zeb {

int unseal_error_hook(int number, const std::string& message) {
  if (verbose) {
    std::string line = "\r\n";
    if (number > 0) line += format_text("Error %d: ", {number + 50});
    line += message;
    line += "\r\n";
    console_write(line);
  }
  return number + 50;
}

int zebuser_error_hook(int, const std::string&) { return -1; }

}  // namespace zeb
