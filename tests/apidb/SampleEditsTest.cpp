// Edits of an opened database of real functions: operations that span tables leave nothing half done,
// refused calls leave no row pending, and lookups by name take the row of that very name.
#include "SampleDatabase.h"

#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIPlatformsTable.h"
#include "apidb/WAPITypesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"

#include <string>

namespace {

struct OpenSample {
    SampleDatabaseFolder files;
    Messages messages;
    ComRef<TGVWinAPIDatabase> db = MakeDatabase(true);
    OpenSample()
    {
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(S_OK, db->Set_FileName(Bstr(files.File())));
        EXPECT_EQ(S_OK, db->Open());
        EXPECT_EQ(S_OK, db->Get_Loaded(&loaded));
        EXPECT_EQ(VARIANT_TRUE, loaded);
    }
    TGVCustomWinAPITable& operator[](int32_t index) const { return *db->Table(index); }
    // One column of every stored row, in storage order, joined by ",".
    std::string Column(int32_t index, const char* column) const
    {
        TMemData& t = db->Table(index)->Table();
        std::string out;
        for (int pos = 0; pos < t.StoredCount(); ++pos)
            out += (pos ? "," : "") + ValueText(t.StoredValue(pos, t.FieldByName(column)));
        return out;
    }
    void Go(int32_t index, const char* column, const TValue& value) const
    {
        ASSERT_TRUE(db->Table(index)->Table().Locate(column, {value})) << column;
    }
};

} // namespace

TEST(SampleEdits, APlatformIDThatAReferringTableCannotHoldMovesNoRow)
{
    OpenSample fx;
    IGVWinAPIParamValuePlatformLinks* pvpl = fx.db->FunctionPVPL;
    ASSERT_EQ(S_OK, pvpl->SetLink(3, 3, VARIANT_TRUE)); // OPEN_EXISTING on Windows NT
    const std::string links = fx.Column(tiFunctionPlatformLinks, "PlatformID");
    fx.Go(tiPlatforms, "PlatformName", S("Windows NT"));
    IGVWinAPIPlatformsTable* platforms = fx.db->Platforms;
    // FunctionPVPL keeps its platforms in 16 bits.
    EXPECT_TRUE(FAILED(platforms->Set_PlatformID(40000)));
    EXPECT_EQ(links, fx.Column(tiFunctionPlatformLinks, "PlatformID"));
    EXPECT_EQ("3", fx.Column(tiFunctionPVPL, "PlatformID"));
    EXPECT_TRUE(fx.db->CheckReferences);
    fx[tiPlatforms].Table().Cancel();
    EXPECT_EQ("1,2,3,4,5", fx.Column(tiPlatforms, "PlatformID"));

    // An ID every referring table can hold moves them all.
    ASSERT_EQ(S_OK, platforms->Set_PlatformID(30000));
    EXPECT_EQ("30000", fx.Column(tiFunctionPVPL, "PlatformID"));
    EXPECT_EQ("1,2,30000,4,5,1,2,30000,4,5", fx.Column(tiFunctionPlatformLinks, "PlatformID"));
}

TEST(SampleEdits, RefusedLinksAndRulesLeaveNoRowPending)
{
    OpenSample fx;
    IGVWinAPIParamValuePlatformLinks* pvpl = fx.db->FunctionPVPL;
    EXPECT_TRUE(FAILED(pvpl->SetLink(999999, 1, VARIANT_TRUE))); // no such value
    EXPECT_EQ(TDataSetState::Browse, fx[tiFunctionPVPL].Table().State());
    ASSERT_EQ(S_OK, pvpl->SetLink(1, 1, VARIANT_TRUE));
    EXPECT_EQ("1", fx.Column(tiFunctionPVPL, "ParamValueID"));

    IGVWinAPIParamValues* values = fx.db->FunctionParamValues;
    EXPECT_TRUE(FAILED(values->SetCombination(1, 999999, 1, -1, 0)));
    EXPECT_EQ(TDataSetState::Browse, fx[tiFunctionParamsCombination].Table().State());
    ASSERT_EQ(S_OK, values->SetCombination(1, 2, -1, -1, 0)); // CREATE_NEW excludes CREATE_ALWAYS
    EXPECT_EQ("1", fx.Column(tiFunctionParamsCombination, "FirstID"));
    EXPECT_EQ("-1", fx.Column(tiFunctionParamsCombination, "Combination"));
}

TEST(SampleEdits, SetCombinationKeepsTheCallersSwitchesAndSeesEveryRule)
{
    OpenSample fx;
    IGVWinAPIParamValues* values = fx.db->FunctionParamValues;
    ASSERT_EQ(S_OK, values->SetCombination(1, 2, -1, -1, 0));
    TGVCustomWinAPITable& rules = fx[tiFunctionParamsCombination];
    rules.DoAddFilter("FirstID", I(1), uint8_t(FilterOperation::NotEqual), 0);
    rules.DoSetFiltered(true);
    fx.db->CheckReferences = false;
    ASSERT_EQ(S_OK, values->SetCombination(1, 2, 1, -1, 0)); // the hidden rule changes, none is added
    EXPECT_FALSE(fx.db->CheckReferences);
    EXPECT_EQ("1", fx.Column(tiFunctionParamsCombination, "Combination"));
    EXPECT_TRUE(rules.Table().Filtered());
    ASSERT_EQ(S_OK, values->SetCombination(2, 1, 0, -1, 0));
    EXPECT_FALSE(fx.db->CheckReferences);
    EXPECT_EQ(0, rules.Table().StoredCount());
}

TEST(SampleEdits, AddParamTakesTheNextFreePosition)
{
    OpenSample fx;
    IGVWinAPIFunctionsTable* functions = fx.db->Functions;
    struct Case {
        const char* function;
        const char* positions; // of the function's parameters afterwards, in storage order
    } cases[] = {{"CreateFileA", "0,1,2,3,4,5,6,7"}, {"GetTickCount", "0"}, {"GetTickCount", "0,1"}};
    for (const Case& c : cases) {
        fx.Go(tiFunctions, "Name", S(c.function));
        const int32_t id = fx.db->Functions->GetID();
        ComRef<IGVParam> param;
        ASSERT_EQ(S_OK, functions->AddParam(param.put())) << c.function;
        ASSERT_TRUE(param);
        TMemData& t = fx[tiFunctionParams].Table();
        std::string positions;
        for (int pos = 0; pos < t.StoredCount(); ++pos)
            if (t.StoredValue(pos, t.FieldByName("IdentifireID")).i == id)
                positions += (positions.empty() ? "" : ",")
                    + ValueText(t.StoredValue(pos, t.FieldByName("ParamPos")));
        EXPECT_EQ(c.positions, positions) << c.function;
    }
}

TEST(SampleEdits, ATypeOfThatVeryNameWinsOverOneItBegins)
{
    OpenSample fx;
    // wchar_t stands before WCHAR, and "WCHAR" begins "wchar_t" without regard to case.
    for (const char* name : {"wchar_t", "WCHAR"}) {
        TMemData& t = fx[tiTypes].Table();
        t.Append();
        for (const char* column : {"TypeNamePascal", "TypeNameC", "TypeNameBasic"})
            t.FieldByName(column).SetValue(S(name));
        t.FieldByName("TypeKind").SetValue(I(9));
        t.FieldByName("TypeSize").SetValue(I(2));
        t.Post();
    }
    IGVWinAPITypesTable* types = fx.db->Types;
    int32_t wcharT = 0, wchar = 0, prefix = 0;
    ASSERT_EQ(S_OK, types->GetTypeIDByName(Bstr("wchar_t"), &wcharT));
    ASSERT_EQ(S_OK, types->GetTypeIDByName(Bstr("WCHAR"), &wchar));
    ASSERT_EQ(S_OK, types->GetTypeIDByName(Bstr("WCH"), &prefix));
    EXPECT_EQ(8, wcharT);
    EXPECT_EQ(9, wchar);
    EXPECT_EQ(8, prefix); // no type is named so: the first that begins with it
    fx.Go(tiFunctionParams, "ParamName", S("lpText"));
    IGVWinAPIFunctionParamsTable* params = fx.db->FunctionParams;
    ASSERT_EQ(S_OK, params->Set_ParamTypeName(Bstr("WCHAR")));
    int32_t type = 0;
    ASSERT_EQ(S_OK, params->Get_ParamType(&type));
    EXPECT_EQ(9, type);
}
