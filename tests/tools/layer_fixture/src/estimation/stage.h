#pragma once
#include <vector>

#include "driver/work_arrays.h"
#include "estimation/other_stage.h"
#include "random/draws.h"
// #include "driver/pipeline.h" in a comment is no include
#include "driver/pipeline.h"  // planted: upward, into the driver
