// The parameter tables: their columns, the uniqueness and array-size rules, the owner of a function
// parameter, the column setters, type names and kinds, the value cache and the removal of a
// parameter's values.
#include "ParamTablesFixture.h"
#include "ValueTablesFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(ParamsTables, ColumnsInOrder)
{
    ParamsDb d;
    // The expected columns by position, so adding, moving or retyping a column in the tables means
    // changing this list as well.
    const std::vector<std::pair<const char*, TFieldType>> common
        = {{"ParamID", ftAutoInc}, {"IdentifireID", ftInteger}, {"ParamType", ftInteger},
            {"ParamTypeID", ftSmallint}, {"ByReference", ftBoolean}, {"ArrayRef", ftSmallint},
            {"ParamName", ftString}, {"ParamPos", ftSmallint}, {"ValueUsage", ftBoolean},
            {"HasValues", ftSmallint}, {"HasIgnoreConditions", ftSmallint}, {"CheckConditions", ftInteger},
            {"ArraySize", ftInteger}, {"ArraySizeKind", ftSmallint}, {"OtherTypesPossible", ftBoolean}};
    auto members = common;
    // A structure's table has the same columns, followed by two of its own.
    members.push_back({"ValueID", ftInteger});
    members.push_back({"ValueIsNotSet", ftBoolean});
    for (auto& [table, columns] : {std::pair{&d.fp.Table(), common}, std::pair{&d.sp.Table(), members}}) {
        // Field 0 is RecId, so column i of the list is field i + 1, and 15 common columns make 16
        // fields. The assertion stops the test before the loop could read past the last field.
        ASSERT_EQ(table->FieldCount(), int(columns.size()) + 1);
        EXPECT_EQ(table->Fields(0).FieldName(), "RecId");
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(table->Fields(int(i) + 1).FieldName(), columns[i].first);
            EXPECT_EQ(table->Fields(int(i) + 1).DataType(), columns[i].second) << columns[i].first;
        }
    }
    EXPECT_EQ(d.fp.Table().FieldByName("ParamName").Size(), 50);
    EXPECT_EQ(d.fp.TableName, "FunctionParams");
    EXPECT_EQ(d.fp.FileName, "FunctionParams.dat");
    EXPECT_EQ(d.sp.TableName, "StructureParams");
    EXPECT_EQ(d.sp.FileName, "StructureParams.dat");
}

TEST(ParamsTables, InterfacesAnswerTheirIIDsAndSlots)
{
    ParamsDb d;
    int32_t f = d.Function("CreateFileA");
    d.Param(d.fp, f, 3, "dwShareMode");
    ComRef<IGVWinAPIFunctionParamsTable> fp;
    ASSERT_EQ(d.db->Get_FunctionParamsTable(fp.put()), S_OK);
    // A raw pointer, so the reference gained from QueryInterface is given back by hand below.
    IGVWinAPIParametersTable* parent = nullptr;
    ASSERT_EQ(fp->QueryInterface(IID_IGVWinAPIParametersTable, reinterpret_cast<void**>(&parent)), S_OK);
    int32_t v = -1;
    EXPECT_EQ(CallSlot(parent, 74, &v), S_OK); // Get_ParamPos
    EXPECT_EQ(v, 3);
    parent->Release();
    // The slot numbers go on after those of the parent interface, so a method inserted in the
    // parent would shift them and break this call.
    EXPECT_EQ(CallSlot(fp.get(), 108, &v), S_OK); // Get_FunctionID
    EXPECT_EQ(v, f);
    int32_t g = d.Function("CreateFileW");
    EXPECT_EQ(CallSlot(fp.get(), 109, g), S_OK); // Set_FunctionID
    EXPECT_EQ(d.fp.GetIdentifireID(), g);
    int32_t s = d.Structure("POINT");
    ComRef<IGVWinAPIStructureParamsTable> sp;
    ASSERT_EQ(d.db->Get_StructureParamsTable(sp.put()), S_OK);
    d.Param(d.sp, s, 0, "x");
    // -2 is neither VARIANT_TRUE nor VARIANT_FALSE, so a call that wrote nothing would be noticed.
    VARIANT_BOOL isUnion = -2;
    EXPECT_EQ(CallSlot(sp.get(), 114, &isUnion), S_OK); // Get_OwnerIsUnion
    EXPECT_EQ(isUnion, VARIANT_FALSE);
}

TEST(ParamsTables, UniqueIdAndPositionPerOwner)
{
    // The cases start from two rows of owner 1: "a" with ParamID 1 at position 0 and "b" with
    // ParamID 2 at position 1. Those that edit change "a". The appended row with a taken ParamID
    // uses the free position 5, so the id alone can cause its refusal.
    struct Case {
        const char* what;
        bool append;
        int32_t owner, pos;
        const char* name;
        int32_t paramID; // 0: the table numbers it, or an edit keeps it
        const char* error;
    } cases[] = {
        {"another owner's position", true, 2, 0, "x", 0, ""},
        {"a taken position", true, 1, 1, "x", 0, "Duplicated param position."},
        {"a taken ParamID", true, 1, 5, "x", 1, "Duplicated values in the ParamID field."},
        {"an edit of the name only", false, 1, 0, "renamed", 0, ""},
        {"an edit to a taken position", false, 1, 1, "a", 0, "Duplicated param position."},
        {"an edit to a taken ParamID", false, 1, 0, "a", 2, "Duplicated values in the ParamID field."},
        {"an edit to a free position", false, 1, 7, "a", 0, ""},
    };
    for (auto& c : cases) {
        ParamsDb d;
        // Owners 1 and 2 have no function rows. Uniqueness is still enforced, as it does not
        // depend on this switch.
        d.db->CheckReferences = false;
        d.Param(d.fp, 1, 0, "a");
        d.Param(d.fp, 1, 1, "b");
        TMemData& t = d.fp.Table();
        if (c.append)
            t.Append();
        else {
            t.First();
            t.Edit();
        }
        d.fp.IdentifireIDField().SetValue(I(c.owner));
        d.fp.ParamPosField().SetValue(I(c.pos));
        d.fp.ParamNameField().SetValue(S(c.name));
        if (c.paramID)
            d.fp.ParamIDField().SetValue(I(c.paramID));
        EXPECT_EQ(Failure(d.fp.Intf()->Post()), c.error) << c.what;
        // A refused post leaves the row in insert or edit state, so Browse is expected exactly
        // when the error text is empty.
        EXPECT_EQ(t.State() == TDataSetState::Browse, !*c.error) << c.what;
    }
}

TEST(ParamsTables, ARowInsertedAfterAPostIsComparedWithResetValues)
{
    ParamsDb d;
    // Lets rows be stored for the owners 0 and 4, which no function has.
    d.db->CheckReferences = false;
    d.Param(d.fp, 0, 0, "a");
    // The remembered owner and position are 0 after the post: a second row at (0, 0) is not checked.
    EXPECT_EQ(Raised([&] { d.Param(d.fp, 0, 0, "b"); }), "");

    // A cancelled edit leaves nothing behind: the next insert at its place is checked.
    d.Param(d.fp, 4, 2, "c");
    d.fp.Table().Edit();
    d.fp.Table().Cancel();
    // Had the cancel kept owner 4 and position 2, the insert below would match the remembered
    // values, count as unchanged and slip past the duplicate check.
    EXPECT_EQ(d.fp.OldIdentifireID, 0);
    EXPECT_EQ(d.fp.OldParamPos, 0);
    EXPECT_EQ(Raised([&] { d.Param(d.fp, 4, 2, "d"); }), "Duplicated param position.");
}

TEST(ParamsTables, ArraySizeByKind)
{
    // The kind decides what the size means: under 1 it is a ParamID, under 2 a fixed number that
    // must not be 0, under 3 the id of a constant. Kind 0 sets the size to 0, but with the checks
    // off it is stored as given. The unknown kind 9 is stored with its size unchecked.
    struct Case {
        const char* what;
        bool checks;
        // The kind is held as an int so that 256 can be written here; the cast to BYTE turns it
        // into 0.
        int32_t kind, size;
        const char* error;
        int32_t storedKind, storedSize;
    } cases[] = {
        {"none clears the size", true, 0, 7, "", 0, 0},
        {"none, checks off", false, 0, 7, "", 0, 7},
        {"a kind's low byte", true, 256, 7, "", 0, 0},
        {"fixed 0", true, 2, 0, "Invalid array size.", 0, 0},
        {"fixed 0, checks off", false, 2, 0, "", 2, 0},
        {"fixed 4", true, 2, 4, "", 2, 4},
        {"another owner's parameter", true, 1, 1, "", 1, 1},
        {"no such parameter", true, 1, 99, "Invalid array size.", 0, 0},
        {"a constant", true, 3, 1, "", 3, 1},
        {"no such constant", true, 3, 42, "Invalid array size.", 0, 0},
        {"an unknown kind", true, 9, 42, "", 9, 42},
    };
    for (auto& c : cases) {
        ParamsDb d;
        // The first constant gets id 1, which the case "a constant" refers to.
        d.Add(*d.db->Constants,
            {{"Name", S("MAX_PATH")}, {"ConstantValue", TValue::OfFloat(260)}, {"ConstantKind", I(1)}});
        int32_t f = d.Function("GetTempPathA");
        int32_t other = d.Function("GetWindowTextA");
        // Added first, so this parameter of another function gets ParamID 1. The one added next is
        // left as the current row, and SetArraySize works on that one.
        d.Param(d.fp, other, 0, "hWnd");
        d.Param(d.fp, f, 0, "lpBuffer");
        // Set after the rows are in place, so it affects the tested call alone.
        d.db->CheckReferences = c.checks;
        std::string error = Failure(d.fp.SetArraySize(c.size, BYTE(c.kind)));
        EXPECT_EQ(error, c.error) << c.what;
        // For a refused size the stored values in the case are fillers and are not compared.
        if (*c.error)
            continue;
        EXPECT_EQ(d.Int(d.fp, "ArraySizeKind"), c.storedKind) << c.what;
        EXPECT_EQ(d.Int(d.fp, "ArraySize"), c.storedSize) << c.what;
    }
}

TEST(ParamsTables, AFunctionParameterNeedsItsFunction)
{
    ParamsDb d;
    int32_t f = d.Function("CloseHandle");
    int32_t g = d.Function("ReadFile");
    d.Param(d.fp, f, 0, "hObject");
    EXPECT_EQ(Failure(d.fp.Set_FunctionID(99)), "Invalid function ID");
    // The refused setter leaves the row in edit; the cancel restores the stored owner before the
    // next try.
    d.fp.Table().Cancel();
    EXPECT_EQ(Failure(d.fp.Set_FunctionID(g)), "");
    d.db->CheckReferences = false;
    EXPECT_EQ(Failure(d.fp.Set_FunctionID(99)), "");
    EXPECT_EQ(d.fp.GetIdentifireID(), 99);
}

TEST(ParamsTables, OwnerByFunctionName)
{
    ParamsDb d;
    int32_t f = d.Function("CreateFileA");
    int32_t g = d.Function("CreateFileW");
    d.Param(d.fp, f, 0, "lpFileName");
    EXPECT_EQ(d.fp.GetFunctionName(), "CreateFileA");
    d.fp.SetFunctionName("createfilew"); // without regard to case
    EXPECT_EQ(d.fp.GetIdentifireID(), g);
    // An unknown name is passed over without an error: the owner stays and no edit is left open.
    d.fp.SetFunctionName("NoSuchFunction");
    EXPECT_EQ(d.fp.GetIdentifireID(), g);
    EXPECT_EQ(d.fp.Table().State(), TDataSetState::Browse);
    // Owner 77 can be stored only with the checks off; with no function to look up, the name is
    // empty.
    d.db->CheckReferences = false;
    d.fp.SetIdentifireID(77);
    EXPECT_EQ(d.fp.GetFunctionName(), "");
}

TEST(ParamsTables, SettersPostOnceAndAFailedOneKeepsTheRowInEdit)
{
    ParamsDb d;
    d.db->CheckReferences = false;
    d.Param(d.fp, 1, 0, "a");
    d.Param(d.fp, 1, 1, "b");
    // Set_ValueUsage with a value that is neither 0 nor 1 writes nothing but still posts: here the
    // post meets the position the edit took.
    d.fp.Table().Edit();
    // Moves "b", the current row, from position 1 to position 0, which "a" holds.
    d.fp.ParamPosField().SetValue(I(0));
    EXPECT_EQ(Failure(d.fp.Set_ValueUsage(2)), "Duplicated param position.");
    EXPECT_EQ(d.fp.Table().State(), TDataSetState::Edit);
    EXPECT_EQ(Failure(d.fp.Set_ParamPos(5)), ""); // one more setter posts both changes
    // Row index 1 is "b"; reading the stored value shows that the post went through and not just
    // the edit.
    EXPECT_EQ(d.fp.Table().StoredValue(1, d.fp.ParamPosField()), I(5));

    // The cases run in this order on one row and build on each other: "value usage 2 keeps it"
    // expects the 1 stored just before it. A type reference of 5 is stored as 0, while 4 is kept.
    struct Case {
        const char* what;
        std::function<HRESULT()> set;
        const char* column;
        int32_t stored;
    } cases[] = {
        {"value usage 1", [&] { return d.fp.Set_ValueUsage(1); }, "ValueUsage", 1},
        {"value usage 2 keeps it", [&] { return d.fp.Set_ValueUsage(2); }, "ValueUsage", 1},
        {"value usage 0", [&] { return d.fp.Set_ValueUsage(0); }, "ValueUsage", 0},
        {"type ref 4", [&] { return d.fp.Set_ParamTypeID(4); }, "ParamTypeID", 4},
        {"type ref 5 is none", [&] { return d.fp.Set_ParamTypeID(5); }, "ParamTypeID", 0},
        {"by reference", [&] { return d.fp.Set_ByReference(1); }, "ByReference", 1},
        {"check conditions", [&] { return d.fp.Set_CheckConditions(0xC1); }, "CheckConditions", 0xC1},
        {"array ref", [&] { return d.fp.Set_ArrayRef(2); }, "ArrayRef", 2},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Failure(c.set()), "") << c.what;
        EXPECT_EQ(d.Int(d.fp, c.column), c.stored) << c.what;
    }

    // The raw numbers go straight into the fields, past the setters, to show what the getters make
    // of them. A type reference of 9 reads as 0, and HasValues 2 reads as true.
    // HasIgnoreConditions reads as true for 1 but false for -1.
    struct Read {
        const char* column;
        int32_t stored;
        BYTE typeID;
        VARIANT_BOOL hasValues, hasIgnore;
    } reads[] = {{"ParamTypeID", 9, 0, 0, 0}, {"HasValues", 2, 0, -1, 0},
        {"HasIgnoreConditions", -1, 0, 0, 0}, {"HasIgnoreConditions", 1, 0, 0, -1}};
    for (auto& r : reads) {
        d.fp.Table().Edit();
        // The three columns are cleared before the tested one is written; done later, the clearing
        // would wipe the case's own value.
        d.fp.Table().FieldByName("ParamTypeID").SetValue(I(0));
        d.fp.Table().FieldByName("HasValues").SetValue(I(0));
        d.fp.Table().FieldByName("HasIgnoreConditions").SetValue(I(0));
        d.fp.Table().FieldByName(r.column).SetValue(I(r.stored));
        d.fp.Table().Post();
        // 7 is not an expected result, so an output left unwritten fails the comparison.
        BYTE typeID = 7;
        VARIANT_BOOL hasValues = 7, hasIgnore = 7;
        d.fp.Get_ParamTypeID(&typeID);
        d.fp.Get_HasValues(&hasValues);
        d.fp.Get_HasIgnoreConditions(&hasIgnore);
        EXPECT_EQ(typeID, r.typeID) << r.column;
        EXPECT_EQ(hasValues, r.hasValues) << r.column;
        EXPECT_EQ(hasIgnore, r.hasIgnore) << r.column;
    }
}

TEST(ParamsTables, TypeNamesAndKinds)
{
    ParamsDb d;
    int32_t dword = d.Type("DWORD", 10, 300);
    d.Type("POINT", 1); // a type and a structure of one name
    int32_t point = d.Structure("POINT");
    int32_t rect = d.Structure("RECT");
    int32_t f = d.Function("GetCursorPos");
    d.Param(d.fp, f, 0, "lpPoint", dword);

    // The type reference picks the table for the lookup: 3 the types, 2 the structures, 1 the
    // functions. References 4 and 0 give no name, nor does an id without a row such as 999. A kind
    // other than 0 comes from the types table, here 10 for DWORD.
    struct Case {
        int32_t typeRef, type;
        const char* name;
        BYTE kind;
    } cases[] = {{3, dword, "DWORD", 10}, {2, rect, "RECT", 0}, {1, f, "GetCursorPos", 0}, {4, point, "", 0},
        {3, 999, "", 0}, {0, dword, "", 0}};
    for (auto& c : cases) {
        // Needed to store references that lead nowhere, such as type 999.
        d.db->CheckReferences = false;
        d.fp.Table().Edit();
        d.fp.ParamTypeIDField().SetValue(I(c.typeRef));
        d.fp.ParamTypeField().SetValue(I(c.type));
        d.fp.Table().Post();
        Bstr name;
        BYTE kind = 99;
        EXPECT_EQ(d.fp.Get_ParamTypeName(name.out()), S_OK);
        EXPECT_EQ(d.fp.Get_TypeKind(&kind), S_OK);
        EXPECT_EQ(name.str(), c.name) << c.typeRef << " " << c.type;
        EXPECT_EQ(kind, c.kind) << c.typeRef << " " << c.type;
        // Reads the kind by row position instead of from the current row; both ways must agree.
        EXPECT_EQ(d.fp.GetRecordTypeKind(d.Pos(d.fp)), c.kind);
    }
    // The table holds one row, at position 0, so -1 and 1 lie just outside it and give 0 instead
    // of failing.
    EXPECT_EQ(d.fp.GetRecordTypeKind(-1), 0);
    EXPECT_EQ(d.fp.GetRecordTypeKind(1), 0);

    // The name sets both the reference and the id, without regard to case. "point" exists as a
    // type and as a structure, and the type wins; "rect" is found among the structures. "dw" is
    // enough to find DWORD. "Nothing" matches no name and changes nothing, so it expects what "dw"
    // stored, and the order of the cases matters.
    struct Named {
        const char* name;
        int32_t typeRef, type;
    } named[] = {{"point", 3, dword + 1}, {"rect", 2, rect}, {"dw", 3, dword}, {"Nothing", 3, dword}};
    for (auto& n : named) {
        EXPECT_EQ(Failure(d.fp.Set_ParamTypeName(Bstr(n.name))), "") << n.name;
        EXPECT_EQ(d.Int(d.fp, "ParamTypeID"), n.typeRef) << n.name;
        EXPECT_EQ(d.Int(d.fp, "ParamType"), n.type) << n.name;
    }
}

TEST(ParamsTables, TheLookedIntoTableKeepsItsCursorAndFilter)
{
    ParamsDb d;
    d.Structure("POINT");
    int32_t rect = d.Structure("RECT");
    d.Structure("SIZE");
    d.db->CheckReferences = false;
    d.Param(d.fp, 1, 0, "lpRect", rect, 2);
    TGVWinAPIStructuresTable& s = d.structs;
    // Hides the very row that the parameter refers to, so a lookup that respected the filter would
    // miss it.
    s.DoAddFilter("Name", S("RECT"), uint8_t(FilterOperation::NotEqual), FilterConnectorAnd);
    s.DoSetFiltered(true);
    // Puts the cursor on a row other than the one looked up, so a cursor that was not restored
    // would show.
    s.Table().Last(); // SIZE
    Bstr name;
    ASSERT_EQ(d.fp.Get_ParamTypeName(name.out()), S_OK);
    EXPECT_EQ(name.str(), "RECT"); // found although the filter hides it
    EXPECT_EQ(s.GetName(), "SIZE");
    EXPECT_TRUE(s.Table().Filtered());
    // POINT and SIZE are visible and RECT is hidden again, so the filter is back in effect and not
    // merely flagged as on.
    EXPECT_EQ(s.Table().RecordCount(), 2);
}

// Two parameters of one function: nCmdShow in row 0 and hWnd in row 1. The members are initialized
// in the order of their declaration, and both parameters need f, so f must stay ahead of them.
struct ValuesFixture : ParamsDb {
    int32_t f = Function("ShowWindow");
    int32_t show = Param(fp, f, 1, "nCmdShow");
    int32_t other = Param(fp, f, 0, "hWnd");
    TGVWinAPIParamValuesTable& values = *db->FunctionParamValues;
    ValuesFixture()
    {
        // The value of hWnd sits between those of nCmdShow, so collecting values has to skip a
        // foreign row. The order 1, 5, 3 is unsorted, which tells table order from an order by
        // value.
        Value(values, show, 1);
        Value(values, other, 0);
        Value(values, show, 5);
        Value(values, show, 3);
    }
    // Reads the cache through the value objects and converts the numbers to double, so the
    // comparison does not depend on the variant type they are kept in.
    std::vector<double> Cached()
    {
        std::vector<double> out;
        for (auto& v : fp.CachedValues()) {
            VARIANT x;
            // A variant must be initialized before it is passed on or cleared.
            VariantInit(&x);
            v->Get_Value(&x);
            VariantChangeType(&x, &x, 0, VT_R8);
            out.push_back(x.dblVal);
            VariantClear(&x);
        }
        return out;
    }
};

TEST(ParamsTables, ValueCacheOfTheCurrentRow)
{
    // The values are collected once without an index on ParamID and once with it; both ways must
    // give the same values in the same order.
    for (bool indexed : {false, true}) {
        ValuesFixture d;
        if (indexed)
            d.values.DoBuildIndex("ParamID");
        // The filter shows the value of hWnd alone, so the three values of the current parameter
        // must be found although they are hidden.
        d.values.DoAddFilter("ParamID", I(d.other), uint8_t(FilterOperation::Equal), FilterConnectorAnd);
        d.values.DoSetFiltered(true);
        d.Go(d.fp, 0);
        ASSERT_EQ(d.fp.RefreshValues(), S_OK);
        EXPECT_EQ(d.Cached(), (std::vector<double>{1, 5, 3})) << indexed;
        EXPECT_TRUE(d.values.Table().Filtered()); // the values table's own filter is back
        EXPECT_EQ(d.values.Table().RecordCount(), 1);

        int32_t count = 0;
        ComRef<IGVParamValue> v;
        d.fp.Get_ValueCount(&count);
        EXPECT_EQ(count, 3);
        // An index just outside the range, -1 or the count itself, succeeds and returns a null
        // object; callers have to test the object and not the result code.
        EXPECT_EQ(d.fp.Get_Values(-1, v.put()), S_OK);
        EXPECT_FALSE(v);
        EXPECT_EQ(d.fp.Get_Values(count, v.put()), S_OK);
        EXPECT_FALSE(v);
        ASSERT_EQ(d.fp.Get_Values(1, v.put()), S_OK);
        int32_t paramID = 0;
        v->Get_ParamID(&paramID);
        EXPECT_EQ(paramID, d.show);

        // The texts are set on the cached objects themselves. Two share SW_SHOW, so the lookup
        // must return 5, the earlier one, and not 3.
        d.fp.CachedValues()[0]->ValueText = "SW_HIDE";
        d.fp.CachedValues()[1]->ValueText = "SW_SHOW";
        d.fp.CachedValues()[2]->ValueText = "SW_SHOW";
        Var byName; // the first of that text, compared exactly
        ASSERT_EQ(d.fp.GetValueByName(Bstr("SW_SHOW"), &byName.v), S_OK);
        ASSERT_EQ(VariantChangeType(&byName.v, &byName.v, 0, VT_R8), S_OK);
        EXPECT_EQ(byName.v.dblVal, 5);
        // Text that differs in case is not found; that is reported as S_OK with a VT_NULL variant,
        // not as a failure.
        Var none;
        ASSERT_EQ(d.fp.GetValueByName(Bstr("sw_show"), &none.v), S_OK);
        EXPECT_EQ(none.v.vt, VT_NULL);

        d.Go(d.fp, 1); // moving leaves the cache of the row loaded last
        EXPECT_EQ(d.Cached().size(), 3u);
        // The argument is a row position, not a ParamID: row 1 is hWnd, whose single value 0
        // replaces the three cached ones.
        d.fp.LoadValues(1);
        EXPECT_EQ(d.Cached(), std::vector<double>{0});
    }
}

TEST(ParamsTables, DeletingAParameterDeletesItsValues)
{
    // The values go with their parameter whether the reference checks are on or off.
    for (bool checks : {true, false}) {
        ValuesFixture d;
        d.db->CheckReferences = checks;
        // The values of the parameter to be deleted are hidden by this filter and must be removed
        // all the same.
        d.values.DoAddFilter("ParamID", I(d.other), uint8_t(FilterOperation::Equal), FilterConnectorAnd);
        d.values.DoSetFiltered(true);
        d.Go(d.fp, 0);
        ASSERT_EQ(Failure(d.fp.Intf()->Delete()), "");
        const TMemData& t = d.values.Table();
        // Three of the four values belonged to the deleted parameter; the one left is that of
        // hWnd.
        ASSERT_EQ(t.StoredCount(), 1) << checks;
        EXPECT_EQ(t.StoredValue(0, d.values.ParamIDField()), I(d.other));
        // The caller's filter must still be on after the removal has worked through the hidden
        // rows.
        EXPECT_TRUE(t.Filtered());
    }
}

} // namespace
