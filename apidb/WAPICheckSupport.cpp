#include "apidb/WAPICheckSupport.h"

#include "apidb/WAPIDatabase.h"
#include "runtime/MemoryProbe.h"

int32_t CellInt(const TValue& value)
{
    int32_t out = 0;
    return ValueToInt32(value, out) ? out : 0;
}

bool CellBool(const TValue& value)
{
    return CellInt(value) != 0;
}

const TValue& StoredCell(TGVCustomWinAPITable& table, int storagePos, int fieldIndex)
{
    return table.Table().StoredValue(storagePos, table.Table().Fields(fieldIndex));
}

const TValue& StoredCell(TGVCustomWinAPITable& table, int storagePos, const char* fieldName)
{
    return table.Table().StoredValue(storagePos, table.Table().FieldByName(fieldName));
}

bool IsReadableRange(uint32_t Address, uint32_t Size, int32_t PlatformID)
{
    return !IsBadAddressRange(Address, Size, PlatformID) && !IsBadReadRange(Address, Size);
}

bool ReadUInt32(uint32_t Address, int32_t PlatformID, uint32_t& value)
{
    return !IsBadAddressRange(Address, 4, PlatformID) && ReadGuarded(Address, &value, 4);
}

std::shared_ptr<TGVDatabaseLink> DatabaseLinkOf(TGVCustomWinAPITable* table)
{
    TGVWinAPIDatabase* db = table ? DatabaseOf(table->Database) : nullptr;
    return db ? db->Link : nullptr;
}
