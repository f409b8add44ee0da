// The general front end on an MPI job: run as `mpirun -np R angle-outlier-rank-mpi ...`.
#include <mpi.h>

#include <cstdio>

#include "general/options.h"
#include "mpi/mpi_program.h"

int main(int argc, char** argv) {
  // Only the calling thread of each rank calls MPI; the worker teams never do.
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  if (provided < MPI_THREAD_FUNNELED) {
    std::fprintf(stderr, "%s: the MPI library does not allow threads beside MPI\n",
                 aor::general::kMpiProgramName);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  const int status = aor::mpi::runMpiProgram(argc, argv);
  MPI_Finalize();
  return status;
}
