#include "config/RegCfig.h"
