#include "driver/entry_point.h"
#include "estimation/stage.h"
