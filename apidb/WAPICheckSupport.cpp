#include "apidb/WAPICheckSupport.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamValue.h"
#include "apidb/WAPIParamsTables.h"
#include "runtime/MemoryProbe.h"

int32_t CellInt(const TValue& value)
{
    int32_t out = 0;
    // A value that ValueToInt32 refuses gives 0, the same as a stored 0.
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
    // The platform test comes first, so a refused address never reaches ReadGuarded.
    return !IsBadAddressRange(Address, 4, PlatformID) && ReadGuarded(Address, &value, 4);
}

std::shared_ptr<TGVDatabaseLink> DatabaseLinkOf(TGVCustomWinAPITable* table)
{
    TGVWinAPIDatabase* db = table ? DatabaseOf(table->Database) : nullptr;
    return db ? db->Link : nullptr;
}

TGVValueCache::TGVValueCache() = default;
TGVValueCache::~TGVValueCache() = default;

void TGVValueCache::Refresh(TGVWinAPIDatabase& db)
{
    uint64_t stamp = 0;
    for (TGVCustomWinAPITable* t : db.Tables)
        stamp += t->Table().Changes();
    if (stamp != stamp_) {
        params_.clear();
        values_.clear();
        stamp_ = stamp;
    }
}

const std::vector<ComRef<TGVParamValue>>& TGVValueCache::ValuesOf(
    TGVWinAPIDatabase& db, TGVWinAPICustomParamsTable& table, int32_t recordIndex, int32_t paramID)
{
    Refresh(db);
    auto key = std::make_pair(static_cast<const void*>(&table), paramID);
    auto found = values_.find(key);
    if (found != values_.end())
        return found->second;
    table.LoadValues(recordIndex);
    return values_[key] = table.CachedValues();
}

const ComRef<TGVParam>& TGVValueCache::ParamAt(
    TGVWinAPIDatabase& db, TGVWinAPICustomParamsTable* table, int32_t owner, int32_t pos)
{
    Refresh(db);
    auto key = std::make_tuple(static_cast<const void*>(table), owner, pos);
    auto found = params_.find(key);
    if (found != params_.end())
        return found->second;
    // A row whose object cannot be made raises here, and again at the next ask: nothing is kept.
    ComRef<TGVParam> param = db.GetParam(owner, table, pos);
    return params_[key] = param;
}
