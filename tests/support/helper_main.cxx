// A small program that the tests start as a separate process, to act as
// another station on the same emulated machine:
//
//   zeb_test_helper lock PATH OFFSET SECONDS   hold a one-byte lock, print
//                                              "locked" and sleep
//   zeb_test_helper unique DIR COUNT           create COUNT unique files in
//                                              DIR and print their paths
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "dos/dos.h"

namespace {

int hold_lock(const char* path, long offset, long seconds) {
  dos::Handle h;
  if (uint16_t e = dos::open(path, dos::kAccessReadWrite | dos::kShareDenyNone, &h)) {
    std::printf("open error %u\n", e);
    return 1;
  }
  if (uint16_t e = dos::lock_region(h, static_cast<uint32_t>(offset), 1)) {
    std::printf("lock error %u\n", e);
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  sleep(static_cast<unsigned>(seconds));
  return 0;
}

int make_unique(const char* dir, long count) {
  for (long i = 0; i < count; ++i) {
    std::string path;
    dos::Handle h;
    if (uint16_t e = dos::create_unique(dir, 0, &path, &h)) {
      std::printf("error %u\n", e);
      return 1;
    }
    (void)dos::close(h);
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "lock") == 0)
    return hold_lock(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "unique") == 0) return make_unique(argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "usage: zeb_test_helper lock PATH OFFSET SECONDS | unique DIR COUNT\n");
  return 2;
}
