#pragma once
#include "driver/run_parameters.h"
#include "driver/loader.h"  // planted: the parameter headers include no other layer
