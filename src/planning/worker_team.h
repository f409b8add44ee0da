// The worker team, started before a run so that a team the system cannot give is refused
// in the program's words.
#pragma once

#include <optional>
#include <string>

namespace aor {

// Starts the OpenMP runtime's team of `threads` (at most its thread limit) once, before any
// work, after checking with threads of the stack size the runtime will give its own
// (OMP_STACKSIZE or GOMP_STACKSIZE, else the system's default) that the system can start
// them: the runtime ends the process with a message of its own when it cannot start one. The
// runtime keeps the started threads for later teams of up to `threads`, so a later shortage
// of memory fails an allocation instead, which the programs report. The refusal `cannot
// start a team of N threads: REASON`; nothing when they started.
std::optional<std::string> startWorkerTeam(int threads);

}  // namespace aor
