#include "io/reader.h"

#include "driver/run_parameters.h"
#include "estimation/stage.h"  // planted: the input and output use no stage
