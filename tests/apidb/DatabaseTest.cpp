// The database object: its tables, their order and names, and its properties.
#include "DatabaseFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string TableNameOf(IGVWinAPITable* table)
{
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, table->Get_TableName(&name));
    std::string out = FromBSTR(name);
    SysFreeString(name);
    return out;
}

} // namespace

TEST(Database, CreatesTheNineteenTablesInOrder)
{
    const char* names[]
        = {"StringValues", "Libraries", "Platforms", "Types", "Constants", "Structures", "Descriptions",
            "Functions", "StructureParams", "FunctionParams", "FunctionPlatformLinks", "FunctionParamValues",
            "FunctionParamsCombination", "StructureParamValues", "StructureParamsCombination", "FunctionPVPL",
            "StructurePVPL", "FunctionParamsIgnoreList", "StructureParamsIgnoreList"};
    auto db = MakeDatabase();
    int32_t count = 0;
    ASSERT_EQ(S_OK, db->Get_TableCount(&count));
    ASSERT_EQ(19, count);
    for (int32_t i = 0; i < count; ++i) {
        IGVWinAPITable* table = nullptr;
        ASSERT_EQ(S_OK, db->Get_Tables(i, &table));
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(names[i], TableNameOf(table));
        table->Release();
    }
    for (int32_t outside : {-1, 19}) {
        IGVWinAPITable* table = reinterpret_cast<IGVWinAPITable*>(1);
        EXPECT_EQ(S_OK, db->Get_Tables(outside, &table));
        EXPECT_EQ(nullptr, table);
    }
}
