// The trace list: made empty as the library loads, freed with its entries as it unloads.
#pragma once

#include <string>
#include <vector>

using TTraceList = std::vector<std::string>;

extern TTraceList* TraceList;

// Seeds the random-number generator from the clock and makes the empty list.
void InitTracer();
void FinTracer();
