// Small pieces the parameter objects and the call checker share: reading stored cells as numbers and
// the tests that guard every read of the traced process.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class TGVParam;
class TGVParamValue;
class TGVWinAPICustomParamsTable;
class TGVWinAPIDatabase;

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

// What the parameter and value objects keep of their database: the lock that every check holds, so
// that checks from several threads take their turns over the shared tables, and whether the database
// is still there. The database clears Alive, under the lock, when it goes; objects that outlive it
// then answer failure results instead of reaching into freed tables.
struct TGVDatabaseLink {
    TGVDatabaseLink() { InitializeCriticalSection(&Lock); }
    ~TGVDatabaseLink() { DeleteCriticalSection(&Lock); }
    TGVDatabaseLink(const TGVDatabaseLink&) = delete;
    TGVDatabaseLink& operator=(const TGVDatabaseLink&) = delete;
    CRITICAL_SECTION Lock;
    bool Alive = true;
};

class TGVDatabaseLock {
public:
    explicit TGVDatabaseLock(TGVDatabaseLink& link)
        : link_(link)
    {
        EnterCriticalSection(&link_.Lock);
    }
    ~TGVDatabaseLock() { LeaveCriticalSection(&link_.Lock); }
    TGVDatabaseLock(const TGVDatabaseLock&) = delete;
    TGVDatabaseLock& operator=(const TGVDatabaseLock&) = delete;

private:
    TGVDatabaseLink& link_;
};

// The link of the database that owns the table; nil for a table of another owner.
std::shared_ptr<TGVDatabaseLink> DatabaseLinkOf(TGVCustomWinAPITable* table);

// Runs a slot's body under the database's lock; a database that is gone fails the slot. Without a
// link (a table of another owner) the body runs as it is.
template <class Body> HRESULT WithDatabase(const std::shared_ptr<TGVDatabaseLink>& link, Body&& body) noexcept
{
    return WAPISafeCall([&] {
        if (!link) {
            body();
            return;
        }
        TGVDatabaseLock lock(*link);
        if (!link->Alive)
            throw std::runtime_error("The database is gone");
        body();
    });
}

// The parameter and value objects of parameter rows, made once and handed out as copies. Making them
// searches the tables, resolves constants and texts and looks up platform links and pair rules, which
// would otherwise be done anew for every parameter of every check; they are kept until any table of the
// database changes. Used under the database's lock.
class TGVValueCache {
public:
    TGVValueCache();
    ~TGVValueCache();
    // The prototypes of the row's value objects; the caller copies them.
    const std::vector<ComRef<TGVParamValue>>& ValuesOf(
        TGVWinAPIDatabase& db, TGVWinAPICustomParamsTable& table, int32_t recordIndex, int32_t paramID);
    // The prototype of the parameter object at the owner's position (as the database's GetParam makes
    // it), nil when there is none; the caller copies it.
    const ComRef<TGVParam>& ParamAt(
        TGVWinAPIDatabase& db, TGVWinAPICustomParamsTable* table, int32_t owner, int32_t pos);

private:
    void Refresh(TGVWinAPIDatabase& db);

    uint64_t stamp_ = ~uint64_t(0);
    std::map<std::pair<const void*, int32_t>, std::vector<ComRef<TGVParamValue>>> values_;
    std::map<std::tuple<const void*, int32_t, int32_t>, ComRef<TGVParam>> params_;
};
