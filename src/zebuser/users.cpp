// The user and application commands. They come with the rewrite of the
// routing directory; until then each reports status 255.
#include "zebuser/zebuser.h"

namespace zeb {

int define_user(AdminRequest&) { return kStatusUnknown; }
int delete_user(AdminRequest&) { return kStatusUnknown; }
int list_users(AdminRequest&) { return kStatusUnknown; }
int verify_user(AdminRequest&) { return kStatusUnknown; }
int change_password(AdminRequest&) { return kStatusUnknown; }
int register_application(AdminRequest&) { return kStatusUnknown; }
int remove_application(AdminRequest&) { return kStatusUnknown; }

}  // namespace zeb
