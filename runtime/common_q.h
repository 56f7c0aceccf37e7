// Names of compiler-runtime routines by kind, made as the library loads and freed as it unloads.
#pragma once

#include <string>
#include <vector>

struct TRoutineNameLists {
    std::vector<std::string> RuntimeHelpers;
    std::vector<std::string> ExceptionHandlers;
    std::vector<std::string> StackProbes;
    std::vector<std::string> ExitRoutines;
};

extern TRoutineNameLists* RoutineNames;

void InitCommonQ();
void FinCommonQ();
