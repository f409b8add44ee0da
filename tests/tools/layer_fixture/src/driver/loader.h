#pragma once
#include "driver/work_arrays.h"
#include "io/reader.h"
