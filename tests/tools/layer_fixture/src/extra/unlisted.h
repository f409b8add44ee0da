#pragma once
#include "driver/run_parameters.h"
