#include <pybind11/pybind11.h>

#include "planning/plan.h"
#include "mpi/ranks.h"  // planted: the Python module is not an MPI program
