// Preloaded into a program by the process tests: every allocation of more than
// AOR_FAIL_MALLOC_ABOVE bytes fails, as it would when memory runs out.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's own allocator, which the replacement below calls for what it lets through.
extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

extern "C" void* malloc(std::size_t size) {
  static const std::size_t limit = [] {
    const char* text = std::getenv("AOR_FAIL_MALLOC_ABOVE");
    return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10))
                           : static_cast<std::size_t>(-1);
  }();
  if (size > limit) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
