/*
 * Manages the trace list's lifetime; a repeated InitTracer replaces the list with an empty one.
 */
#include "runtime/tracer.h"

#include <windows.h>

#include <cstdlib>

TTraceList* TraceList = nullptr;

void InitTracer()
{
    std::srand(GetTickCount());
    FinTracer();
    TraceList = new TTraceList();
}

void FinTracer()
{
    delete TraceList;
    TraceList = nullptr;
}
