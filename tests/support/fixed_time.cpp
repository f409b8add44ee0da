// Preloaded into the program by the process tests: the calendar time, and so the seed of
// rand(), is pinned to AOR_FIXED_TIME (default 1700000000).
#include <cstdlib>
#include <ctime>

extern "C" time_t time(time_t* result) {
  const char* text = std::getenv("AOR_FIXED_TIME");
  const time_t value = text != nullptr ? static_cast<time_t>(std::atoll(text)) : 1700000000;
  if (result != nullptr) {
    *result = value;
  }
  return value;
}
