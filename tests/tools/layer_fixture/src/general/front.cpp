#include "driver/loader.h"
#include "general/front.h"
#include "io/reader.h"
  #  include <mpi/ranks.h>  // planted: upward, into the MPI program
