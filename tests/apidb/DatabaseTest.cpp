// The database object: its tables, their order and names, and its properties.
#include "DatabaseFixture.h"

#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIDescriptionTable.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIIgnoreLists.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPILinksTables.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIPlatformsTable.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// The getter hands over a string that the caller has to free, so it is copied before
// SysFreeString.
std::string TableNameOf(IGVWinAPITable* table)
{
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, table->Get_TableName(&name));
    std::string out = FromBSTR(name);
    SysFreeString(name);
    return out;
}

// A nil pointer of the interface type a table getter hands out.
template <class C, class T> T* NilOf(HRESULT (__stdcall C::*)(T**))
{
    // The getter is never called here. Its type alone lets the compiler deduce T, so each getter
    // yields a pointer of its own interface type.
    return nullptr;
}

} // namespace

// The position of a table is its index everywhere else, so a changed order breaks the ti constants
// as well as this list.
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
        // Each pointer handed out carries a reference of its own, which has to be given back.
        table->Release();
    }
    for (int32_t outside : {-1, 19}) {
        // Starts from a non-nil value so that the check proves the call writes nil. An index just
        // outside either end, -1 or 19, is answered with S_OK and not with an error.
        IGVWinAPITable* table = reinterpret_cast<IGVWinAPITable*>(1);
        EXPECT_EQ(S_OK, db->Get_Tables(outside, &table));
        EXPECT_EQ(nullptr, table);
    }
}

TEST(Database, NewDatabaseProperties)
{
    auto db = MakeDatabase();
    // Neither VARIANT_TRUE nor VARIANT_FALSE, so the first getter cannot pass without writing it.
    VARIANT_BOOL b = 1;
    BYTE ide = 0;
    EXPECT_EQ(S_OK, db->Get_IDEType(&ide));
    EXPECT_EQ(2, ide);
    EXPECT_STREQ("TypeNameBasic", TypeNameField());
    EXPECT_EQ(S_OK, db->Get_CheckReferences(&b));
    EXPECT_EQ(VARIANT_TRUE, b);
    EXPECT_EQ(S_OK, db->Get_DeferTableLoading(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    EXPECT_EQ(S_OK, db->Get_PropertiesSaved(&b));
    EXPECT_EQ(VARIANT_TRUE, b);
    EXPECT_EQ(S_OK, db->Get_Loaded(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    EXPECT_EQ(S_OK, db->Get_Silent(&b));
    EXPECT_EQ(VARIANT_TRUE, b);
    EXPECT_EQ(-1, db->CurrentPlatformID);
    for (auto get : {&TGVWinAPIDatabase::Get_FileName, &TGVWinAPIDatabase::Get_AuxText}) {
        BSTR s = nullptr;
        EXPECT_EQ(S_OK, (db.get()->*get)(&s));
        // SysStringLen gives 0 for a nil string as well as for an empty one, so either answer is
        // accepted.
        EXPECT_EQ(0u, SysStringLen(s));
        SysFreeString(s);
    }
    for (int32_t arg : {0, 1, -1}) {
        // Reset on each turn, because the previous turn left VARIANT_FALSE there and would hide a
        // call that writes nothing.
        b = 1;
        EXPECT_EQ(S_OK, db->QueryStub(arg, &b));
        EXPECT_EQ(VARIANT_FALSE, b);
    }
    EXPECT_EQ(E_UNEXPECTED, db->Get_Loaded(nullptr)); // a nil out parameter fails, it does not crash
}

TEST(Database, NamedGettersHandOutTheTableOfTheirIndex)
{
    auto db = MakeDatabase();
    // The table name through the named getter, which answers a table interface of its own.
    auto nameVia = [&](auto getter) {
        // The getters return different interfaces, so the variable takes its type from the getter.
        // TableNameOf accepts them all as the common table interface.
        auto* table = NilOf(getter);
        EXPECT_EQ(S_OK, (db.get()->*getter)(&table));
        if (!table)
            return std::string("<nil>");
        std::string name = TableNameOf(table);
        table->Release();
        return name;
    };
    // The getters run while this list is being built; the loop below only compares their names
    // with the table stored at each index.
    const std::pair<int32_t, std::string> cases[] = {
        {0, nameVia(&TGVWinAPIDatabase::Get_StringValuesTable)},
        {1, nameVia(&TGVWinAPIDatabase::Get_LibrariesTable)},
        {2, nameVia(&TGVWinAPIDatabase::Get_PlatformsTable)},
        {3, nameVia(&TGVWinAPIDatabase::Get_TypesTable)},
        {4, nameVia(&TGVWinAPIDatabase::Get_ConstantsTable)},
        {5, nameVia(&TGVWinAPIDatabase::Get_StructuresTable)},
        {6, nameVia(&TGVWinAPIDatabase::Get_DescriptionTable)},
        {7, nameVia(&TGVWinAPIDatabase::Get_FunctionsTable)},
        {8, nameVia(&TGVWinAPIDatabase::Get_StructureParamsTable)},
        {9, nameVia(&TGVWinAPIDatabase::Get_FunctionParamsTable)},
        {10, nameVia(&TGVWinAPIDatabase::Get_FunctionPlatformLinks)},
        {11, nameVia(&TGVWinAPIDatabase::Get_FunctionParamValuesTable)},
        {12, nameVia(&TGVWinAPIDatabase::Get_FunctionParamValuesCombinationTable)},
        {13, nameVia(&TGVWinAPIDatabase::Get_StructureParamValuesTable)},
        {14, nameVia(&TGVWinAPIDatabase::Get_StructureParamValuesCombinationTable)},
        {15, nameVia(&TGVWinAPIDatabase::Get_FunctionPVPL)},
        {16, nameVia(&TGVWinAPIDatabase::Get_StructurePVPL)},
        {17, nameVia(&TGVWinAPIDatabase::Get_FunctionParamsIgnoreList)},
        {18, nameVia(&TGVWinAPIDatabase::Get_StructureParamsIgnoreList)},
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ(db->Table(index)->TableName, name) << index;
}

// The steps run in order on one database and build on each other. Setting the value already held
// keeps PropertiesSaved true; the first real change clears it, and going back to 2 at the end does
// not set it again.
TEST(Database, IDETypeSetsTheTypeNameColumnAndClearsPropertiesSaved)
{
    auto db = MakeDatabase();
    struct Step {
        BYTE value;
        const char* typeNameField;
        bool propertiesSaved;
    } steps[] = {
        {2, "TypeNameBasic", true}, // the current value changes nothing
        {0, "TypeNamePascal", false},
        {1, "TypeNameC", false},
        {5, "TypeNameC", false}, // stored, but names no column: the previous one stays
        {2, "TypeNameBasic", false},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(S_OK, db->Set_IDEType(step.value));
        BYTE ide = 0;
        VARIANT_BOOL saved = 0;
        EXPECT_EQ(S_OK, db->Get_IDEType(&ide));
        EXPECT_EQ(step.value, ide);
        // TypeNameField takes no database, so the column name is not read from this object. The
        // last step brings it back to "TypeNameBasic", the name the test of a new database
        // expects.
        EXPECT_STREQ(step.typeNameField, TypeNameField()) << int(step.value);
        EXPECT_EQ(S_OK, db->Get_PropertiesSaved(&saved));
        EXPECT_EQ(step.propertiesSaved ? VARIANT_TRUE : VARIANT_FALSE, saved) << int(step.value);
    }
}

namespace {

// Puts the variant's type into the text, so that an integer 7 and a floating 7 compare as
// different results.
std::string VariantText(const VARIANT& v)
{
    switch (v.vt) {
    case VT_NULL:
        return "Null";
    case VT_I4:
        return "I4 " + std::to_string(v.lVal);
    case VT_R8: {
        char buf[64];
        // Seventeen significant digits tell any two doubles apart, which is why 0.1 appears as
        // 0.10000000000000001.
        snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal);
        return buf;
    }
    case VT_BOOL:
        // A valid VARIANT_BOOL is -1 or 0. Anything else, such as a plain 1, is shown as "Bool ?"
        // and fails the comparison.
        return v.boolVal == VARIANT_TRUE ? "Bool True" : v.boolVal == VARIANT_FALSE ? "Bool False" : "Bool ?";
    case VT_BSTR:
        return "Str '" + FromBSTR(v.bstrVal) + "'";
    default:
        return "vt " + std::to_string(v.vt);
    }
}

// The variant may own a string, so the text is made before VariantClear frees it.
std::string Converted(TGVWinAPIDatabase& db, uint8_t kind, double value)
{
    VARIANT v = db.ConstantToVariant(kind, value);
    std::string text = VariantText(v);
    VariantClear(&v);
    return text;
}

} // namespace

TEST(Database, ConstantToVariantGivesEachKindItsType)
{
    auto db = MakeDatabase();
    // Integer kinds round first and then keep their low bits: for kind 6, 300 leaves 300 - 256 =
    // 44 and -1 leaves 255; for kind 1, 2147483648 wraps to -2147483648. Kind 10 wraps too,
    // 4294967295 becoming -1, but returns it as a floating value. Kind 3 is true for anything but
    // zero, negative zero included. Kinds 2 and 5 need string rows and have their own test.
    struct Case {
        uint8_t kind;
        double value;
        const char* result;
    } cases[] = {
        {0, 1.25, "R8 1.25"},
        {8, 1e18, "R8 1e+18"},
        {11, -3.5, "R8 -3.5"},
        {12, 0.1, "R8 0.10000000000000001"},
        {15, 7, "R8 7"},
        {1, 2.5, "I4 2"}, // halves round to the even neighbour
        {1, 3.5, "I4 4"},
        {1, -2.5, "I4 -2"},
        {7, 4294967296.0 + 5, "I4 5"}, // the low 32 bits
        {1, 2147483648.0, "I4 -2147483648"},
        {6, 300, "I4 44"},
        {6, -1, "I4 255"},
        {10, 4294967295.0, "R8 -1"},
        {9, 65535, "R8 65535"},
        {10, 2.5, "R8 2"},
        {3, 0.0, "Bool False"},
        {3, -0.0, "Bool False"},
        {3, -0.5, "Bool True"},
        {4, 7, "Null"},
        {13, 7, "Null"},
        {14, 7, "Null"},
        {16, 7, "Null"},
        {255, 7, "Null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, Converted(*db, c.kind, c.value)) << int(c.kind) << " " << c.value;
}

// 1e19 lies beyond the signed 64-bit range, which ends near 9.22e18, and infinity and NaN have no
// integer value at all. The limit is not 32 bits, since kind 7 accepts 4294967301 in the table
// above.
TEST(Database, ConstantToVariantRefusesNumbersNoIntegerKindCanHold)
{
    auto db = MakeDatabase();
    for (double value : {1e19, -1e19, std::numeric_limits<double>::infinity(), std::nan("")})
        for (uint8_t kind : {1, 6, 10})
            EXPECT_THROW(db->ConstantToVariant(kind, value), std::exception) << int(kind) << " " << value;
    // Kind 12 keeps the floating value and does no rounding, so the same number passes.
    EXPECT_EQ("R8 1e+19", Converted(*db, 12, 1e19));
}

TEST(Database, ConstantToVariantFindsStringValuesWithAndWithoutTheirIndex)
{
    auto db = MakeDatabase();
    TGVCustomWinAPITable& strings = *db->Table(tiStringValues);
    // The table has to be active before rows can be appended to it.
    ASSERT_EQ(S_OK, strings.put_Active(VARIANT_TRUE));
    for (auto [id, text] : {std::pair<int32_t, const char*>{3, "three"}, {7, "seven"}}) {
        strings.Table().Append();
        strings.Table().FieldByName("ValueStringID").SetValue(TValue::OfInt(id));
        strings.Table().FieldByName("ValueString").SetValue(TValue::OfStr(text));
        strings.Table().Post();
    }
    // The rows were appended and not read from a file, so the test marks the table as loaded
    // itself.
    strings.Loaded = true;
    // The first turn searches without an index and the second with one; the results must be the
    // same.
    for (bool indexed : {false, true}) {
        if (indexed)
            strings.DoBuildIndex("ValueStringID");
        ASSERT_EQ(indexed ? "ValueStringID" : "", strings.GetIndexFieldNames());
        strings.Table().Last(); // "seven": neither way may move the cursor
        // Both kinds take the number as a ValueStringID. An ID with no row, 4 here, gives an empty
        // string and not Null.
        for (uint8_t kind : {2, 5}) {
            EXPECT_EQ("Str 'three'", Converted(*db, kind, 3)) << indexed;
            EXPECT_EQ("Str 'seven'", Converted(*db, kind, 7)) << indexed;
            EXPECT_EQ("Str ''", Converted(*db, kind, 4)) << indexed;
        }
        EXPECT_EQ("seven", strings.Table().FieldByName("ValueString").AsString()) << indexed;
    }
}

// A text as a BSTR for the length of a call.
struct BSTRText {
    BSTR s;
    explicit BSTRText(const char* text)
        : s(ToBSTR(text))
    {
    }
    ~BSTRText() { SysFreeString(s); }
    operator BSTR() const { return s; }
};

// A table held past its database forgets it and its neighbours: it answers as a table of no database.
TEST(Database, TablesHeldPastTheDatabaseAnswerWithoutIt)
{
    ComRef<IGVWinAPIFunctionsTable> functions;
    ComRef<IGVWinAPIParamValuePlatformLinks> links;
    ComRef<IGVWinAPIParamValues> values;
    ComRef<IGVWinAPIFunctionParamsTable> params;
    {
        ComRef<TGVWinAPIDatabase> db = MakeDatabase();
        for (TGVCustomWinAPITable* t : db->Tables)
            t->Table().Open();
        ASSERT_EQ(S_OK, db->Get_FunctionsTable(functions.put()));
        ASSERT_EQ(S_OK, db->Get_FunctionPVPL(links.put()));
        ASSERT_EQ(S_OK, db->Get_FunctionParamValuesTable(values.put()));
        ASSERT_EQ(S_OK, db->Get_FunctionParamsTable(params.put()));
        TMemData& libs = db->Libraries->Table();
        libs.Append();
        libs.FieldByName("LibraryName").SetValue(TValue::OfStr("kernel32.dll"));
        libs.Post();
        TMemData& f = db->Functions->Table();
        f.Append();
        f.FieldByName("Name").SetValue(TValue::OfStr("CloseHandle"));
        f.FieldByName("LibraryID").SetValue(TValue::OfInt(1));
        f.Post();
        int32_t id = -1;
        ASSERT_EQ(S_OK, functions->FindFunction(BSTRText("CloseHandle"), BSTRText("kernel32.dll"), 0, &id));
        ASSERT_EQ(1, id);
    }
    int32_t id = 7;
    EXPECT_EQ(S_OK, functions->FindFunction(BSTRText("CloseHandle"), BSTRText("kernel32.dll"), 0, &id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(S_OK, functions->FindFunction(BSTRText("CloseHandle"), BSTRText(""), 0, &id));
    EXPECT_EQ(-1, id);
    IGVWinAPIDatabase* owner = reinterpret_cast<IGVWinAPIDatabase*>(1);
    EXPECT_EQ(S_OK, functions->Get_Database(&owner));
    EXPECT_EQ(nullptr, owner);
    IGVWinAPIParamValues* linked = reinterpret_cast<IGVWinAPIParamValues*>(1);
    EXPECT_EQ(S_OK, links->Get_ParamValuesTable(&linked));
    EXPECT_EQ(nullptr, linked);
    IGVWinAPIParametersTable* paramsOfValues = reinterpret_cast<IGVWinAPIParametersTable*>(1);
    EXPECT_EQ(S_OK, values->Get_ParamsTable(&paramsOfValues));
    EXPECT_EQ(nullptr, paramsOfValues);
    int32_t count = 5;
    EXPECT_EQ(S_OK, functions->Get_ParamCount(&count));
    EXPECT_EQ(0, count);
    // Their own rows still take edits whose rules would look into the neighbours.
    EXPECT_EQ(S_OK, functions->Set_Name(BSTRText("CloseHandleEx")));
    EXPECT_EQ(S_OK, links->SetLink(1, 2, VARIANT_TRUE));
    EXPECT_EQ(S_OK, params->Set_FunctionName(BSTRText("CloseHandle")));
}
