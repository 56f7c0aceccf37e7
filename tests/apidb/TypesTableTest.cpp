// The Types table: the rules on a row's own values, the name column chosen by the naming style, and
// the lookups by ID and by name.
#include "OpenDatabaseFixture.h"

#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPITypesTable.h"

namespace {

// One row as TypesFixture::Add appends it, its fields in the order of the columns after TypeID.
// kind and size are plain int32_t, so a case can also hold values the table must refuse, such as
// kind 4 or size -4.
struct TypeRow {
    const char* pascalName;
    const char* cName;
    const char* basicName;
    int32_t kind;
    int32_t size;
};

// t and i are two views of the same db->Types object: t reaches its fields and cursor directly, i
// goes through the interface and returns an HRESULT. A change made through one is therefore seen
// through the other.
struct TypesFixture : OpenDatabase {
    TGVWinAPITypesTable& t = *db->Types;
    IGVWinAPITypesTable& i = *db->Types;
    // The naming style outlives the database object, so a test that chose C or Pascal would pass
    // that choice on to the next one. Basic is put back because later tests count on starting from
    // it.
    ~TypesFixture() { SetTypeNameField(uint8_t(IDEType::Basic)); }
    // Appends a row; the text of the refusal, empty when it posted.
    std::string Add(const TypeRow& r, int32_t id = 0)
    {
        t.Table().Append();
        // With id 0 the field is left alone and the auto-increment column numbers the row: 1, 2
        // and so on in a new table. Another id is written as given, which lets a test ask for a
        // taken one.
        if (id)
            t.TypeIDField().SetValue(TValue::OfInt(id));
        t.Table().FieldByName("TypeNamePascal").SetValue(TValue::OfStr(r.pascalName));
        t.Table().FieldByName("TypeNameC").SetValue(TValue::OfStr(r.cName));
        t.Table().FieldByName("TypeNameBasic").SetValue(TValue::OfStr(r.basicName));
        t.TypeKindField().SetValue(TValue::OfInt(r.kind));
        t.TypeSizeField().SetValue(TValue::OfInt(r.size));
        std::string error = Refusal([&] { t.Table().Post(); });
        // A refused post leaves the row pending in insert state; cancelling it drops the row, so
        // the next Add starts from stored rows alone.
        if (!error.empty())
            t.Table().Cancel();
        return error;
    }
    // Expects S_OK for an unknown ID too: the interface reports a missing row by an empty name,
    // not by a failure code.
    std::string NameByID(int32_t id)
    {
        Bstr name;
        EXPECT_EQ(S_OK, i.GetTypeNameByID(id, name.out()));
        return name.str();
    }
    int32_t IDByName(const char* name)
    {
        // A name that is not found gives S_OK and -1, so an id still at 0 would mean that the call
        // did not write its result.
        int32_t id = 0;
        EXPECT_EQ(S_OK, i.GetTypeIDByName(Bstr(name), &id));
        return id;
    }
    bool Unique(const char* name)
    {
        VARIANT_BOOL unique = 0;
        EXPECT_EQ(S_OK, i.IsTypeNameUnique(Bstr(name), &unique));
        // VARIANT_TRUE is -1, so an answer of 1 would count as not unique here.
        return unique == VARIANT_TRUE;
    }
};

// Passes the row rules as it stands. Its three names differ, so a test can tell from a name alone
// which column was read or written.
const TypeRow kInteger{"Integer", "int", "Long", 1, 4};

} // namespace

TEST(Types, ColumnsInOrder)
{
    TypesFixture fx;
    const std::pair<const char*, TFieldType> columns[]
        = {{"TypeID", ftAutoInc}, {"TypeNamePascal", ftString}, {"TypeNameC", ftString},
            {"TypeNameBasic", ftString}, {"TypeKind", ftInteger}, {"TypeSize", ftInteger}};
    // Seven fields are the six listed below and field 0 in front of them, which is why the loop
    // compares columns[c] with field c + 1.
    ASSERT_EQ(fx.t.Table().FieldCount(), 7);
    for (int c = 0; c < 6; ++c) {
        const TField& f = fx.t.Table().Fields(c + 1);
        EXPECT_EQ(f.FieldName(), columns[c].first);
        EXPECT_EQ(f.DataType(), columns[c].second);
        EXPECT_EQ(f.Size(), f.DataType() == ftString ? 20 : 0) << f.FieldName();
    }
}

TEST(Types, RowRulesInTheirOrder)
{
    // The first row breaks several rules at once and must report the Pascal name, which shows that
    // the names are checked before kind and size. Blanks and a tab count as empty. The row with
    // kind 4 and size 0 likewise shows the kind checked before the size.
    struct Case {
        TypeRow row;
        const char* error;
    } cases[] = {
        {{" ", "\t", "  ", 4, 0}, "Invalid type name (Pascal)"},
        {{"Integer", "", "Long", 1, 4}, "Invalid type name (C++)"},
        {{"Integer", "int", " ", 1, 4}, "Invalid type name (Basic)"},
        {{"Integer", "int", "Long", 4, 0}, "Invalid type kind."},
        {{"Integer", "int", "Long", 1, 0}, "Invalid type size."},
        {{"Integer", "int", "Long", 1, -4}, "Invalid type size."},
        {{"Byte", "char", "Byte", 6, 1}, ""},
    };
    for (auto& c : cases) {
        // A new table for each case, so that no posted row of an earlier case can influence the
        // result.
        TypesFixture fx;
        EXPECT_EQ(fx.Add(c.row), c.error) << c.row.pascalName << " " << c.row.kind << " " << c.row.size;
    }
    TypesFixture fx; // every kind but Constant posts
    // Size 1 satisfies the size rule, so the kind alone decides here. Code 0, Unknown, posts like
    // the others.
    for (int32_t kind = 0; kind < TypeKindCount; ++kind)
        EXPECT_EQ(fx.Add({"T", "T", "T", kind, 1}), kind == 4 ? "Invalid type kind." : "") << kind;
}

TEST(Types, AChangedTypeIDMustBeFree)
{
    TypesFixture fx;
    ASSERT_EQ(fx.Add(kInteger), "");
    ASSERT_EQ(fx.Add({"Byte", "char", "Byte", 6, 1}), "");
    // The first two rows were numbered 1 and 2, so 2 is taken and 7 is free.
    EXPECT_EQ(fx.Add(kInteger, 2), "Duplicated type ID.");
    EXPECT_EQ(fx.Add(kInteger, 7), "");

    EXPECT_EQ(ErrorTextOf(fx.i.Set_TypeID(1)), "Duplicated type ID."); // the current row is 7
    // The refused change is still pending in the row; cancelling brings ID 7 back, so that the
    // next setter posts a row with a valid ID.
    EXPECT_EQ(S_OK, fx.i.CancelRecord());
    EXPECT_EQ(ErrorTextOf(fx.i.Set_TypeSize(8)), ""); // its own ID again: not a duplicate
    // A cancelled edit leaves nothing behind for the next insert to be compared with.
    fx.t.Table().Edit();
    fx.t.Table().Cancel();
    EXPECT_EQ(fx.Add(kInteger, 7), "Duplicated type ID.");
}

TEST(Types, TheNamingStyleChoosesTheNameColumn)
{
    TypesFixture fx;
    ASSERT_EQ(fx.Add(kInteger), "");
    ASSERT_EQ(S_OK, fx.db->Set_IDEType(uint8_t(IDEType::C)));
    // Writes the column of the style in force, so the C name alone changes from int to long while
    // the other two keep their text.
    ASSERT_EQ(S_OK, fx.i.Set_TypeName(Bstr("long")));
    TMemData& t = fx.t.Table();
    EXPECT_EQ(t.FieldByName("TypeNameC").AsString(), "long");
    EXPECT_EQ(t.FieldByName("TypeNamePascal").AsString(), "Integer");
    EXPECT_EQ(t.FieldByName("TypeNameBasic").AsString(), "Long");

    ASSERT_EQ(S_OK, fx.db->Set_IDEType(uint8_t(IDEType::Pascal)));
    Bstr name;
    ASSERT_EQ(S_OK, fx.i.Get_TypeName(name.out()));
    EXPECT_EQ(name.str(), "Integer");
    EXPECT_EQ(fx.NameByID(1), "Integer");
    EXPECT_EQ(fx.IDByName("long"), -1); // a C name is no Pascal name
}

TEST(Types, KindAndSizeThroughTheInterface)
{
    TypesFixture fx;
    ASSERT_EQ(fx.Add(kInteger), "");
    EXPECT_EQ(S_OK, fx.i.Set_TypeKind(BYTE(TypeKind::Unsigned32)));
    EXPECT_EQ(ErrorTextOf(fx.i.Set_TypeKind(BYTE(TypeKind::Constant))), "Invalid type kind.");
    // Drops the refused kind from the edited row. Otherwise the next setter would post the row
    // with Constant still in it.
    EXPECT_EQ(S_OK, fx.i.CancelRecord());
    EXPECT_EQ(S_OK, fx.i.Set_TypeSize(2));
    BYTE kind = 0;
    int32_t size = 0, id = 0;
    ASSERT_EQ(S_OK, fx.i.Get_TypeKind(&kind));
    ASSERT_EQ(S_OK, fx.i.Get_TypeSize(&size));
    ASSERT_EQ(S_OK, fx.i.Get_TypeID(&id));
    EXPECT_EQ(kind, BYTE(TypeKind::Unsigned32));
    EXPECT_EQ(size, 2);
    EXPECT_EQ(id, 1);
    fx.t.Table().Edit(); // a stored kind beyond a byte reads as its low byte
    // 0x105 is 261, which posts because the kind rule refuses 4 and not numbers beyond a byte;
    // read as a BYTE it gives 5.
    fx.t.TypeKindField().SetValue(TValue::OfInt(0x105));
    fx.t.Table().Post();
    ASSERT_EQ(S_OK, fx.i.Get_TypeKind(&kind));
    EXPECT_EQ(kind, 5);
}

TEST(Types, LookupsByIDAndByName)
{
    TypesFixture fx;
    ASSERT_EQ(fx.Add({"Integer", "int", "Integer", 1, 4}), "");
    ASSERT_EQ(fx.Add({"Word", "WORD", "Word", 9, 2}), "");
    ASSERT_EQ(fx.Add({"Int64", "__int64", "int", 8, 8}), "");

    EXPECT_EQ(fx.IDByName("INT"), 3); // the name itself, in any case, before any name it begins
    EXPECT_EQ(fx.IDByName("inte"), 1); // else the first name that begins with it, in any case
    EXPECT_EQ(fx.IDByName("WO"), 2);
    EXPECT_EQ(fx.IDByName("Float"), -1);
    EXPECT_TRUE(fx.Unique("Int"));
    EXPECT_FALSE(fx.Unique("int"));
    EXPECT_FALSE(fx.Unique("Word"));

    EXPECT_EQ(fx.NameByID(3), "int");
    EXPECT_EQ(fx.t.TypeIDField().AsInteger(), 3); // the cursor stays on the row found
    EXPECT_EQ(fx.NameByID(9), "");
    EXPECT_EQ(fx.t.TypeIDField().AsInteger(), 3);
    fx.t.Loaded = true; // the same through the sorted index, which only a loaded table builds
    ASSERT_EQ(S_OK, fx.i.BuildIndex(Bstr("TypeID")));
    ASSERT_EQ(fx.t.GetIndexFieldNames(), "TypeID");
    EXPECT_EQ(fx.NameByID(2), "Word");
    EXPECT_EQ(fx.NameByID(9), "");
}

TEST(Types, ATypeInUseIsKeptWhileChecksAreOn)
{
    const char* kFunctions
        = "Cannot delete a record.\n\rIt is referred to by records in the Functions table.";
    const char* kParams
        = "Cannot delete a record.\n\rIt is referred to by records in the FunctionParams table.";
    const char* kMembers
        = "Cannot delete a record.\n\rIt is referred to by records in the StructureParams table.";
    const TValue type = TValue::OfInt(int32_t(TypeRefKind::Type));
    auto id = [](int32_t i) { return TValue::OfInt(i); };
    // Type 1 is used by a function result, 2 by a parameter and 3 by a structure member. Type 4 is
    // used by no row whose reference kind is Type, so it may go.
    struct Case {
        int32_t typeID;
        const char* error;
    } cases[] = {{1, kFunctions}, {2, kParams}, {3, kMembers}, {4, ""}};
    for (bool checks : {true, false}) {
        for (auto& c : cases) {
            // Deleting changes the stored rows, so each case needs its own four types with IDs 1
            // to 4.
            TypesFixture fx;
            for (int n = 0; n < 4; ++n)
                ASSERT_EQ(fx.Add(kInteger), "");
            StoreDirect(*fx.db->Functions, {{"ResultTypeID", type}, {"ResultType", id(1)}});
            StoreDirect(*fx.db->FunctionParams, {{"ParamTypeID", type}, {"ParamType", id(2)}});
            StoreDirect(*fx.db->StructureParams, {{"ParamTypeID", type}, {"ParamType", id(3)}});
            // Rows of other kinds whose number happens to be type 4's ID.
            for (int32_t kind : {1, 2, 4})
                StoreDirect(*fx.db->FunctionParams, {{"ParamTypeID", id(kind)}, {"ParamType", id(4)}});
            // A filter that hides the referring rows does not hide the references.
            const std::pair<TGVCustomWinAPITable*, const char*> filters[]
                = {{fx.db->Functions, "ResultTypeID"}, {fx.db->FunctionParams, "ParamTypeID"}};
            // No stored row has 99 in these columns, so the filter leaves no visible row; the
            // count proves that before the deletion is tried.
            for (auto& f : filters) {
                f.first->DoAddFilter(f.second, id(99), uint8_t(FilterOperation::Equal), 0);
                f.first->DoSetFiltered(true);
                ASSERT_EQ(f.first->Table().RecordCount(), 0);
            }
            fx.db->CheckReferences = checks;
            ASSERT_TRUE(fx.t.Table().Locate("TypeID", {id(c.typeID)}));
            EXPECT_EQ(ErrorTextOf(fx.i.Delete()), checks ? c.error : "") << c.typeID;
            // A refused deletion keeps all four rows. With the checks off, or for type 4, three
            // remain.
            EXPECT_EQ(fx.t.Table().StoredCount(), checks && *c.error ? 4 : 3) << c.typeID;
        }
    }
}
