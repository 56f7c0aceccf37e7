/*
 * Keeps four groups of runtime routine names in one heap object that InitCommonQ builds and
 * FinCommonQ frees.
 */
#include "runtime/common_q.h"

TRoutineNameLists* RoutineNames = nullptr;

void InitCommonQ()
{
    FinCommonQ();
    // The groups fill the struct by position, so their order must match its fields: helpers,
    // exception handlers, stack probes, exit routines.
    RoutineNames = new TRoutineNameLists{
        {"_allmul", "_alldiv", "_allrem", "_aulldiv", "_aullrem", "_allshl", "_allshr", "_aullshr", "_ftol",
            "_ftol2", "memcpy", "memmove", "memset"},
        {"_except_handler2", "_except_handler3", "_except_handler4", "__CxxFrameHandler",
            "__CxxFrameHandler3", "_CxxThrowException", "@System@@HandleAnyException$qqrv",
            "@System@@HandleFinally$qqrv", "@System@@RaiseExcept$qqrv"},
        {"_chkstk", "__chkstk", "_alloca_probe", "_alloca_probe_8", "_alloca_probe_16"},
        {"exit", "_exit", "_cexit", "_c_exit", "abort", "ExitProcess", "ExitThread", "TerminateProcess",
            "@System@@Halt0$qqrv"},
    };
}

void FinCommonQ()
{
    delete RoutineNames;
    RoutineNames = nullptr;
}
