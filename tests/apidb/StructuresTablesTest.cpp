// The Structures table and its members in StructureParams: names per kind, union sizes, nesting, the
// member that gives a structure's size, the delete rules, the members as parameter objects, and the
// member rules of StructureParams.
#include "ParamTablesFixture.h"
#include "ValueTablesFixture.h"

#include "apidb/WAPIParam.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Columns are checked by position and type, and the calls by slot number check the interface's
// layout as well as its answers.
TEST(StructuresTable, Columns)
{
    ParamsDb d;
    const char* names[] = {"RecId", "ID", "Name", "SizeParam", "IsUnion", "UsedIn"};
    const TFieldType types[] = {ftInteger, ftAutoInc, ftString, ftInteger, ftBoolean, ftInteger};
    TMemData& t = d.structs.Table();
    ASSERT_EQ(t.FieldCount(), 6);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(t.Fields(i).FieldName(), names[i]);
        EXPECT_EQ(t.Fields(i).DataType(), types[i]) << names[i];
    }
    d.Structure("POINT");
    ComRef<IGVWinAPIStructuresTable> s;
    ASSERT_EQ(d.db->Get_StructuresTable(s.put()), S_OK);
    int32_t id = 0;
    // "point" finds the row stored as "POINT": this lookup ignores case, while IsNameUnique
    // compares exactly.
    EXPECT_EQ(CallSlot(s.get(), 90, Bstr("point").s, &id), S_OK); // GetIDByName
    EXPECT_EQ(id, 1);
    VARIANT_BOOL unique = 0;
    EXPECT_EQ(CallSlot(s.get(), 91, Bstr("RECT").s, &unique), S_OK); // IsNameUnique
    EXPECT_EQ(unique, VARIANT_TRUE);
    EXPECT_EQ(d.structs.TableName, "Structures");
    EXPECT_EQ(d.structs.FileName, "Structures.dat");
}

// A name has to be unique within its kind, so "POINT" may be a structure and a union at once.
// Blanks count as a name, the empty text does not. The comparison is exact, as the answer for "u"
// at the end shows.
TEST(StructuresTable, NamesAreUniquePerKind)
{
    struct Case {
        const char* what;
        const char* name;
        bool isUnion;
        bool edit; // rename the first structure instead of adding a row
        const char* error;
    } cases[] = {
        {"a union of a structure's name", "POINT", true, false, ""},
        {"a second structure of the name", "POINT", false, false, "Duplicated name."},
        {"a union of a union's name", "U", true, false, "Duplicated name."},
        {"an empty name", "", false, false, "Invalid name."},
        {"blanks", "  ", false, false, ""},
        {"a rename in another case", "point", false, true, ""},
        {"a rename to another structure's name", "RECT", false, true, "Duplicated name."},
        {"a rename to a union's name", "U", false, true, ""},
    };
    for (auto& c : cases) {
        ParamsDb d;
        d.Structure("POINT");
        d.Structure("RECT");
        d.Structure("U", true);
        TGVWinAPIStructuresTable& s = d.structs;
        std::string error;
        if (c.edit) {
            // Row 0 is POINT. The setter edits and posts in one call, so a refusal comes back as
            // its error text, while adding a row raises.
            d.Go(s, 0);
            error = Failure(s.Set_Name(Bstr(c.name)));
        } else
            error = Raised([&] { d.Structure(c.name, c.isUnion); });
        EXPECT_EQ(error, c.error) << c.what;
    }
    ParamsDb d;
    d.Structure("U", true);
    VARIANT_BOOL unique = 0;
    ASSERT_EQ(d.structs.IsNameUnique(Bstr("U"), &unique), S_OK);
    EXPECT_EQ(unique, VARIANT_FALSE); // whatever kind the question is about
    ASSERT_EQ(d.structs.IsNameUnique(Bstr("u"), &unique), S_OK);
    EXPECT_EQ(unique, VARIANT_TRUE);
}

// The two rules depend on different things: a union of size 0 is refused even with CheckReferences
// off, the nesting rule runs with it on. Nesting needs alternating kinds, so a union with UsedIn 3
// (the union U) is refused and one with UsedIn 1 (POINT) is stored. An owner ID that no row has,
// 99, passes for a union.
TEST(StructuresTable, UnionSizeAndNesting)
{
    struct Case {
        const char* what;
        bool checks;
        bool isUnion;
        int32_t size, usedIn;
        const char* error;
    } cases[] = {
        {"a union of size 0", true, true, 0, 0, "Invalid union size."},
        {"a union of size 0, checks off", false, true, 0, 0, "Invalid union size."},
        {"a union in a union", true, true, 8, 3, "Invalid structure or union ID."},
        {"a union in a union, checks off", false, true, 8, 3, ""},
        {"a union in a structure", true, true, 8, 1, ""},
        {"a union in nothing known", true, true, 8, 99, ""},
        {"a structure in a structure", true, false, 0, 1, "Invalid structure or union ID."},
        {"a structure in a union", true, false, 0, 3, ""},
        {"a structure in nothing", true, false, 0, 0, ""},
    };
    for (auto& c : cases) {
        ParamsDb d;
        d.Structure("POINT"); // 1
        d.Structure("RECT"); // 2
        d.Structure("U", true); // 3
        d.db->CheckReferences = c.checks;
        TMemData& t = d.structs.Table();
        t.Append();
        d.structs.NameField().SetValue(S("NEW"));
        d.structs.IsUnionField().SetValue(B(c.isUnion));
        // For a union this column holds the size itself, not a member's ParamID, so the 8 is
        // stored although no member has that ID.
        d.structs.SizeParamField().SetValue(I(c.size));
        d.structs.UsedInField().SetValue(I(c.usedIn));
        EXPECT_EQ(Failure(d.structs.Intf()->Post()), c.error) << c.what;
        if (*c.error)
            t.Cancel();
    }
    ParamsDb d;
    d.Structure("POINT");
    int32_t size = 5;
    ASSERT_EQ(d.structs.Get_UnionSize(&size), S_OK);
    EXPECT_EQ(size, 0); // a structure has none
    d.Structure("U", true);
    ASSERT_EQ(d.structs.Get_UnionSize(&size), S_OK);
    EXPECT_EQ(size, 4);
}

// A changed SizeParam is checked in two steps: a member with that ParamID must exist, then its
// type must be a whole number. The member need not belong to the structure being edited: cbOther
// of OTHER serves POINT. The refusals depend on CheckReferences.
TEST(StructuresTable, TheSizeMemberMustBeAWholeNumber)
{
    struct Case {
        const char* what;
        const char* member; // the member named in SizeParam
        const char* error;
    } cases[] = {
        {"a DWORD member of another structure", "cbOther", ""},
        {"a member typed by a structure", "pt",
            "Parameter, set in the SizeParam field, must have a numerical type."},
        {"a member of a float type", "f",
            "Parameter, set in the SizeParam field, must have a numerical type."},
        {"a member of an unknown type", "lost", "Invalid type id"},
        {"no such member", nullptr, "Invalid param id."},
    };
    for (auto& c : cases) {
        ParamsDb d;
        int32_t dword = d.Type("DWORD", 10);
        int32_t single = d.Type("FLOAT", 12);
        int32_t other = d.Structure("OTHER");
        int32_t point = d.Structure("POINT");
        // One member for each way the type check can go: a whole number, a structure (the trailing
        // 2 marks the type ID as a structure's), a float, and 999, which no type has.
        std::map<std::string, int32_t> ids = {{"cbOther", d.Param(d.sp, other, 0, "cbOther", dword)},
            {"pt", d.Param(d.sp, other, 1, "pt", point, 2)}, {"f", d.Param(d.sp, other, 2, "f", single)},
            {"lost", d.Param(d.sp, other, 3, "lost", 999)}};
        int32_t paramID = c.member ? ids[c.member] : 999;
        d.Go(d.structs, 1);
        EXPECT_EQ(Failure(d.structs.Set_SizeParam(paramID)), c.error) << c.what;
        if (*c.error) {
            // The refused edit is still pending. After Cancel the same value is again a change
            // from the stored one, so the second attempt shows that it is the switched-off checks
            // that let it through.
            d.structs.Table().Cancel();
            d.db->CheckReferences = false;
            EXPECT_EQ(Failure(d.structs.Set_SizeParam(paramID)), "") << c.what;
        }
    }

    // Re-posting without changing SizeParam does not look at the member again.
    ParamsDb d;
    int32_t dword = d.Type("DWORD", 10);
    int32_t s = d.Structure("WNDCLASSEX");
    int32_t cb = d.Param(d.sp, s, 0, "cbSize", dword);
    d.Go(d.structs, 0);
    ASSERT_EQ(Failure(d.structs.Set_SizeParam(cb)), "");
    // Checks are off while cbSize gets the unknown type 999 and on again before the structure is
    // posted. A post that looked the member up would now fail with "Invalid type id".
    d.Go(d.sp, 0);
    d.db->CheckReferences = false;
    d.sp.Set_ParamType(999);
    d.db->CheckReferences = true;
    d.Go(d.structs, 0);
    EXPECT_EQ(Failure(d.structs.Set_UsedIn(0)), "");
    // Set_UnionSize on a structure writes SizeParam, which is then a member's ParamID.
    EXPECT_EQ(Failure(d.structs.Set_UnionSize(77)), "Invalid param id.");
}

// The delete looks for members of the structure and for function parameters typed by it, and
// refuses on either while CheckReferences is on. Nothing cascades: with checks off the structure
// goes and its members stay stored.
TEST(StructuresTable, DeleteRules)
{
    struct Case {
        const char* what;
        bool checks;
        bool member, functionParam;
        const char* error;
    } cases[] = {
        {"a structure with members", true, true, false,
            "Cannot delete a record since it has child records in the StructureParams table."},
        {"the type of a function parameter", true, false, true,
            "Cannot delete a record since it has child records in the FunctionParams table."},
        {"both, checks off", false, true, true, ""},
        {"nothing refers to it", true, false, false, ""},
    };
    for (auto& c : cases) {
        ParamsDb d;
        int32_t f = d.Function("GetCursorPos");
        int32_t point = d.Structure("POINT");
        d.Param(d.fp, f, 0, "first");
        if (c.functionParam)
            d.Param(d.fp, f, 1, "lpPoint", point, 2);
        d.Param(d.fp, f, 2, "last", point, 4); // a union-typed parameter is not looked for
        if (c.member)
            d.Param(d.sp, point, 0, "x");
        // Row 0 is not the matching parameter, which is in row 1, so a cursor left behind by the
        // search would show.
        d.Go(d.fp, 0);
        d.db->CheckReferences = c.checks;
        d.Go(d.structs, 0);
        EXPECT_EQ(Failure(d.structs.Intf()->Delete()), c.error) << c.what;
        EXPECT_EQ(d.structs.Table().StoredCount(), *c.error ? 1 : 0) << c.what;
        EXPECT_EQ(d.Pos(d.fp), 0) << c.what; // the parameters' cursor is back where it was
        EXPECT_EQ(d.sp.Table().StoredCount(), c.member ? 1 : 0) << c.what; // members are not deleted
    }
}

// Members are found through the current structure, then by ParamPos or name. A miss is no error:
// the call returns S_OK and the reference is empty.
TEST(StructuresTable, MembersAsParameterObjects)
{
    ParamsDb d;
    int32_t dword = d.Type("DWORD", 10);
    int32_t point = d.Structure("POINT");
    int32_t empty = d.Structure("EMPTY");
    // y is stored first but has ParamPos 1, so storage order and member order differ:
    // Get_Params(1) has to return the member in storage row 0.
    d.Param(d.sp, point, 1, "y", dword);
    d.Param(d.sp, point, 0, "x", dword);
    d.Go(d.structs, 0);
    int32_t count = 0;
    ASSERT_EQ(d.structs.Get_ParamCount(&count), S_OK);
    EXPECT_EQ(count, 2);

    ComRef<IGVParam> p;
    ASSERT_EQ(d.structs.Get_Params(1, p.put()), S_OK);
    ASSERT_TRUE(p);
    Bstr name;
    p->Get_ParamName(name.out());
    EXPECT_EQ(name.str(), "y");
    ASSERT_EQ(d.structs.Get_Params(2, p.put()), S_OK);
    EXPECT_FALSE(p);

    // Storage row 1 is x and the wanted y is in row 0, so a search that stayed on its match would
    // be noticed.
    d.Go(d.sp, 1);
    ASSERT_EQ(d.structs.GetParamByName(Bstr("Y"), p.put()), S_OK); // without regard to case
    ASSERT_TRUE(p);
    int32_t pos = -1;
    p->Get_ParamPos(&pos);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(d.Pos(d.sp), 1); // the members' cursor is back
    ASSERT_EQ(d.structs.GetParamByName(Bstr("z"), p.put()), S_OK);
    EXPECT_FALSE(p);

    // GetIDByName also moves the Structures cursor to the row it finds, so the calls after it
    // answer for EMPTY, which has no members.
    d.structs.GetIDByName(Bstr("EMPTY"), &count);
    EXPECT_EQ(count, empty);
    ASSERT_EQ(d.structs.GetParamByName(Bstr("x"), p.put()), S_OK);
    EXPECT_FALSE(p);
    ASSERT_EQ(d.structs.Get_ParamCount(&count), S_OK);
    EXPECT_EQ(count, 0);

    // Row 0 is y of POINT while the current structure is EMPTY: DeleteParam goes by ParamID alone,
    // whoever owns the member.
    d.structs.DeleteParam(d.sp.Table().StoredValue(0, d.sp.ParamIDField()).i);
    EXPECT_EQ(d.sp.Table().StoredCount(), 1);
    d.structs.DeleteParam(999);
    EXPECT_EQ(d.sp.Table().StoredCount(), 1);
}

// The name rule compares exactly, works within one owner and holds even with checks off. The owner
// and value rules follow CheckReferences, and the value rule covers union members alone: ValueID 9
// is refused under U but stored under POINT.
TEST(StructureParams, MemberRules)
{
    struct Case {
        const char* what;
        bool checks;
        int32_t owner; // 1 the structure, 2 the union, 9 none
        const char* name;
        int32_t valueID; // 1 a value of StructureParamValues, 9 none
        const char* error;
    } cases[] = {
        {"a second member of a name", false, 1, "x", 0, "Duplicated values in the ParamName field."},
        {"a name of another owner", true, 2, "x", 0, ""},
        {"a name in another case", true, 1, "X", 0, ""},
        {"no such owner", true, 9, "z", 0, "Invalid structure or union ID."},
        {"no such owner, checks off", false, 9, "z", 0, ""},
        {"a union member of an unknown value", true, 2, "z", 9, "Invalid value ID."},
        {"a union member of a known value", true, 2, "z", 1, ""},
        {"a structure member of any value", true, 1, "z", 9, ""},
        {"a union member of an unknown value, checks off", false, 2, "z", 9, ""},
    };
    for (auto& c : cases) {
        ParamsDb d;
        d.Structure("POINT");
        d.Structure("U", true);
        int32_t member = d.Param(d.sp, 1, 0, "x");
        d.Value(*d.db->StructureParamValues, member, 1);
        d.db->CheckReferences = c.checks;
        TMemData& t = d.sp.Table();
        // The columns are filled before the single post because the rules need them together: "x"
        // is a duplicate under owner 1 and free under owner 2.
        t.Append();
        d.sp.IdentifireIDField().SetValue(I(c.owner));
        d.sp.ParamPosField().SetValue(I(1));
        d.sp.ParamNameField().SetValue(S(c.name));
        d.sp.ValueIDField().SetValue(I(c.valueID));
        EXPECT_EQ(Failure(d.sp.Intf()->Post()), c.error) << c.what;
        if (*c.error)
            t.Cancel();
    }

    // A member inserted after a post with an empty name, or a union member with ValueID 0, is compared
    // with the reset values and not checked.
    ParamsDb d;
    d.Structure("U", true);
    d.Param(d.sp, 1, 0, "");
    // The post has reset the remembered values, and the next new row is compared with these. A
    // second empty name in the same union equals the old one, counts as unchanged, and so the
    // duplicate rule does not run.
    EXPECT_EQ(d.sp.OldParamName, "");
    EXPECT_EQ(d.sp.OldValueID, 0);
    EXPECT_EQ(Raised([&] { d.Param(d.sp, 1, 1, ""); }), "");
    d.Go(d.sp, 0);
    // This time ValueID changes from 0 to 5, which no value row has, so the check does run.
    EXPECT_EQ(Failure(d.sp.Set_ValueID(5)), "Invalid value ID.");
    d.sp.Table().Cancel();
    EXPECT_EQ(d.sp.OldValueID, 0); // forgotten with the cancelled edit
}

TEST(StructureParams, OwnerByNameAndUnionOwner)
{
    // Both ways of finding a structure, with and without an index on ID, have to give the same
    // answers.
    for (bool indexed : {false, true}) {
        ParamsDb d;
        d.Structure("POINT");
        int32_t u = d.Structure("LARGE_INTEGER", true);
        d.Param(d.sp, 1, 0, "x");
        if (indexed)
            d.structs.DoBuildIndex("ID");
        d.structs.Table().First();
        EXPECT_EQ(d.sp.GetStructureName(), "POINT");
        // -2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer that was not written
        // would fail the comparison.
        VARIANT_BOOL isUnion = -2;
        d.sp.Get_OwnerIsUnion(&isUnion);
        EXPECT_EQ(isUnion, VARIANT_FALSE);
        // The structure is looked up without regard to case and its ID stored in the member: the
        // owner goes from 1 to 2. The unknown name further down leaves the owner at 2 and begins
        // no edit.
        d.sp.SetStructureName("large_integer");
        EXPECT_EQ(d.sp.GetIdentifireID(), u);
        d.sp.Get_OwnerIsUnion(&isUnion);
        EXPECT_EQ(isUnion, VARIANT_TRUE) << indexed;
        EXPECT_FALSE(d.sp.OwnerIsUnion(99));
        d.sp.SetStructureName("NoSuchStructure");
        EXPECT_EQ(d.sp.GetIdentifireID(), u);
        EXPECT_EQ(d.sp.Table().State(), TDataSetState::Browse);
        EXPECT_EQ(d.Pos(d.structs), 0); // the bracket put the Structures cursor back
    }
}

} // namespace
