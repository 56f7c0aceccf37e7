// Columns of the tables whose own definitions are still to come, added to a fresh database when the
// table has none of them yet.
#pragma once

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIIgnoreLists.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIPlatformsTable.h"
#include "apidb/WAPIStructuresTable.h"

#include <utility>
#include <vector>

// Looks each column up on its own, so a column the table already has keeps its type and size, and
// just the missing ones are added. The table is opened last, once its columns are in place. A
// table that is already active is not opened again, so repeating a call with the same list changes
// nothing.
inline void EnsureColumns(TGVCustomWinAPITable* table, std::vector<std::pair<const char*, TFieldType>> columns)
{
    TMemData& data = table->Table();
    // Strings need a length: LibraryName gets 64, while LibraryID, an ftAutoInc, gets 0.
    for (auto& [name, type] : columns)
        if (!data.FindField(name))
            data.AddField(name, type, type == ftString ? 64 : 0);
    if (!data.Active())
        data.Open();
}

inline void EnsureFixtureColumns(TGVWinAPIDatabase& db)
{
    EnsureColumns(db.Libraries, {{"LibraryID", ftAutoInc}, {"LibraryName", ftString}});
    EnsureColumns(db.Platforms, {{"PlatformID", ftAutoInc}, {"PlatformName", ftString}});
    EnsureColumns(db.Functions, {{"LibraryID", ftInteger}, {"ResultType", ftInteger}, {"ResultTypeID", ftSmallint},
                                    {"ResultByRef", ftBoolean}, {"OrdinalNo", ftInteger},
                                    {"ResultConditions", ftInteger}});
    EnsureColumns(db.Structures, {{"SizeParam", ftInteger}, {"IsUnion", ftBoolean}, {"UsedIn", ftInteger}});
    std::vector<std::pair<const char*, TFieldType>> params = {{"ParamID", ftAutoInc}, {"IdentifireID", ftInteger},
        {"ParamType", ftInteger}, {"ParamTypeID", ftSmallint}, {"ByReference", ftBoolean}, {"ArrayRef", ftSmallint},
        {"ParamName", ftString}, {"ParamPos", ftSmallint}, {"ValueUsage", ftBoolean}, {"HasValues", ftSmallint},
        {"HasIgnoreConditions", ftSmallint}, {"CheckConditions", ftInteger}, {"ArraySize", ftInteger},
        {"ArraySizeKind", ftSmallint}, {"OtherTypesPossible", ftBoolean}};
    EnsureColumns(db.FunctionParams, params);
    // FunctionParams has already been handled with the 15 columns above, so these two reach
    // StructureParams alone, which gets 17. Moving them up would give them to both tables.
    params.push_back({"ValueID", ftInteger});
    params.push_back({"ValueIsNotSet", ftBoolean});
    EnsureColumns(db.StructureParams, params);
    std::vector<std::pair<const char*, TFieldType>> ignore = {{"ParamID", ftInteger}, {"ParamValueID", ftInteger},
        {"PlatformID", ftInteger}, {"Ignore", ftBoolean}, {"Notify", ftBoolean}};
    EnsureColumns(db.FunctionParamsIgnoreList, ignore);
    // Added between the two calls for the same reason: FunctionParamsIgnoreList is asked for five
    // columns, StructureParamsIgnoreList for six.
    ignore.push_back({"FunctionID", ftInteger});
    EnsureColumns(db.StructureParamsIgnoreList, ignore);
}
