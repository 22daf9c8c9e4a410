/*
 * Asks the DOS layer whether an opened message could be removed, and turns a refusal into a report
 * and a closed handle.
 */
#include "unseal/removable.h"

#include "common/console.h"
#include "common/dosfile.h"
#include "dos/access.h"

namespace zeb {

bool message_removable(const Mailbox& mailbox, const std::string& path, int handle) {
  const auto h = static_cast<dos::Handle>(handle);
  // The held folder is preferred; the path serves only without one.
  const uint16_t refused = mailbox.folder ? dos::check_removable(*mailbox.folder, h) : dos::check_removable(path, h);
  // Here the handle stays open for the caller.
  if (refused == 0) return true;
  (void)file_close(handle);  // only read from
  if (refused == dos::kAccessDenied)
    report_error(kErrorUnnumbered, " Cannot remove %s : read-only, or its folder is not writable; left in the mailbox ", {path});
  else
    report_error(kErrorUnnumbered, " Cannot remove %s : DOS error %d; left in the mailbox ", {path, static_cast<int>(refused)});
  return false;
}

}  // namespace zeb
