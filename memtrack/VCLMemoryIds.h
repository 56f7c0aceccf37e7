// Catalogue ids of the "VCL Memory" hook library, group and item. Start-up sets them when it registers
// the item (memory tracking on only); they stay 0 otherwise, and the allocation handler then records
// nothing (0 are the ids of the built-in "Errors" entries).
#pragma once

#include <cstdint>

inline int32_t VclMemoryLibraryId = 0;
inline int32_t VclMemoryGroupId = 0;
inline int32_t VclMemoryItemId = 0;
