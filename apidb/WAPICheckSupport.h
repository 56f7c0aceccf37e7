// Small pieces the parameter objects and the call checker share: reading stored cells as numbers and
// the tests that guard every read of the traced process.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <cstdint>
#include <string>

// A stored cell as an integer (Null and texts 0, Booleans 0 or -1, floats rounded half to even), and as
// a Boolean (not 0).
int32_t CellInt(const TValue& value);
bool CellBool(const TValue& value);
// The stored cell of a column of the row at a storage position; raises for a position outside the
// stored rows.
const TValue& StoredCell(TGVCustomWinAPITable& table, int storagePos, int fieldIndex);
const TValue& StoredCell(TGVCustomWinAPITable& table, int storagePos, const char* fieldName);

// The kinds whose values are texts, held through a pointer.
inline bool IsTextKind(uint8_t kind)
{
    return kind == uint8_t(TypeKind::String) || kind == uint8_t(TypeKind::UNIString);
}

// Whether Size bytes at Address lie in the platform's user range and can be read now.
bool IsReadableRange(uint32_t Address, uint32_t Size, int32_t PlatformID);
// A pointer value the debug runtimes leave in fresh memory counts as nil, like 0.
inline bool IsNilPointer(uint32_t value)
{
    return value == 0 || value == 0xCDCDCDCD;
}
// Reads a 32-bit value when the 4 bytes pass IsReadableRange.
bool ReadUInt32(uint32_t Address, int32_t PlatformID, uint32_t& value);
