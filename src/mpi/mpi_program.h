// The general front end on the ranks of an MPI job: the same options, output and messages,
// the estimation divided among the ranks, and the same output to the byte as one process.
#pragma once

namespace aor::mpi {

// Runs on every rank of MPI_COMM_WORLD (MPI initialised with at least
// MPI_THREAD_FUNNELED). Returns the rank's exit status: the general front end's statuses,
// the same on every rank for a refusal before the estimation. A rank that fails during the
// estimation ends the whole job (MPI_Abort) after a message naming it.
int runMpiProgram(int argc, char** argv);

}  // namespace aor::mpi
