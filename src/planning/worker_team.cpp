#include "planning/worker_team.h"

#include <limits.h>
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace aor {

namespace {

// The stack size that the runtime gives its threads, as OMP_STACKSIZE (or GOMP_STACKSIZE)
// sets it: a number with an optional unit B, K, M or G (kibibytes by default); 0 when unset
// or unreadable, for the system's default.
std::size_t runtimeStackBytes() {
  const char* text = std::getenv("OMP_STACKSIZE");
  if (text == nullptr) {
    text = std::getenv("GOMP_STACKSIZE");
  }
  if (text == nullptr) {
    return 0;
  }
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  while (*end == ' ' || *end == '\t') {
    ++end;
  }
  std::size_t unit = 1024;
  switch (*end) {
    case 'b':
    case 'B':
      unit = 1;
      break;
    case 'm':
    case 'M':
      unit = std::size_t{1} << 20;
      break;
    case 'g':
    case 'G':
      unit = std::size_t{1} << 30;
      break;
    default:
      break;
  }
  return static_cast<std::size_t>(number) * unit;
}

// A started thread takes its share of the allocator (an arena of its own, reserved when it
// first allocates), as the runtime's threads do, then waits for the others.
extern "C" void* waitForRelease(void* gate) {
  std::free(std::malloc(1));
  auto* mutex = static_cast<pthread_mutex_t*>(gate);
  pthread_mutex_lock(mutex);
  pthread_mutex_unlock(mutex);
  return nullptr;
}

}  // namespace

std::optional<std::string> startWorkerTeam(int threads) {
  const int team = std::min(std::max(threads, 1), std::max(omp_get_thread_limit(), 1));
  // The calling thread is the team's first; the others are started here and held until all
  // exist, so that their stacks are mapped at the same time, as the team's are.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (const std::size_t stack = runtimeStackBytes();
      stack >= static_cast<std::size_t>(PTHREAD_STACK_MIN)) {
    pthread_attr_setstacksize(&attributes, stack);
  }
  pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&gate);
  std::vector<pthread_t> started;
  int failure = 0;
  try {
    started.reserve(static_cast<std::size_t>(team));
  } catch (...) {
    failure = ENOMEM;
  }
  for (int k = 1; k < team && failure == 0; ++k) {
    pthread_t thread{};
    failure = pthread_create(&thread, &attributes, waitForRelease, &gate);
    if (failure == 0) {
      started.push_back(thread);
    }
  }
  pthread_mutex_unlock(&gate);
  for (const pthread_t thread : started) {
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    return "cannot start a team of " + std::to_string(team) + " threads: " + std::strerror(failure);
  }
  // The runtime's own team, which it keeps for later regions, started at once while the
  // stacks just released are still cached. The region has work the compiler cannot drop: an
  // empty one is removed, and the team would then first be started by the input's reader,
  // after the data have taken the address space (where the runtime's failure ends the process
  // in its own words).
  std::atomic<int> members{0};
#pragma omp parallel num_threads(team)
  members.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

}  // namespace aor
