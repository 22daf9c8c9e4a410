// A library that the tests preload into a program (LD_PRELOAD) to make its
// large allocations fail, as they do when memory runs out: malloc (under
// operator new, which the programs link statically) gives nothing for
// every request of at least ZEB_TEST_MALLOC_LIMIT bytes once
// ZEB_TEST_MALLOC_SKIP such requests have been served, so that operator new
// throws std::bad_alloc. The first refusal writes "fail_malloc: refused" to
// standard error, so that a sweep knows when it has passed every large
// allocation of a run.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

unsigned long long number(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : 0;
}

unsigned long long g_served = 0;
bool g_said = false;

}  // namespace

extern "C" void* malloc(std::size_t size) {
  static const unsigned long long limit = number("ZEB_TEST_MALLOC_LIMIT");
  static const unsigned long long skip = number("ZEB_TEST_MALLOC_SKIP");
  if (limit != 0 && size >= limit && g_served++ >= skip) {
    if (!g_said) {
      g_said = true;
      const char text[] = "fail_malloc: refused\n";
      (void)!::write(2, text, sizeof text - 1);
    }
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
