#include "core/ProgramEntry.h"
int RunProgram(int, char**) { return 0; }
