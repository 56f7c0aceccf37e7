// The Constants table: its post rules, values of every kind with their texts, string constants whose
// texts live in the StringValues table, and what a cancel takes back.
#include "OpenDatabaseFixture.h"

#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStringValuesTable.h"

namespace {

Var Double(double d)
{
    Var v;
    v.v.vt = VT_R8;
    v.v.dblVal = d;
    return v;
}

struct ConstantsFixture : OpenDatabase {
    TGVWinAPIConstantsTable& t = *db->Constants;
    IGVWinAPIConstantsTable& i = *db->Constants;
    TGVWinAPIStringValuesTable& texts = *db->StringValues;

    // Appends a constant; the text of the refusal, empty when it posted (a refused row is cancelled).
    std::string Add(const std::string& name, int32_t kind = 1, double value = 0, bool hex = false)
    {
        t.Table().Append();
        t.NameField().SetValue(TValue::OfStr(name));
        t.ConstantKindField().SetValue(TValue::OfInt(kind));
        t.ConstantValueField().SetValue(TValue::OfFloat(value));
        t.ConstantHexField().SetValue(TValue::OfBool(hex));
        std::string error = Refusal([&] { t.Table().Post(); });
        if (!error.empty())
            t.Table().Cancel();
        return error;
    }
    std::string Text()
    {
        Bstr text;
        EXPECT_EQ(S_OK, i.Get_ValueText(text.out()));
        return text.str();
    }
    // SetValue through the interface; the error text.
    std::string Set(const Var& value, uint8_t kind) { return ErrorTextOf(i.SetValue(value, kind)); }
};

} // namespace

TEST(Constants, ColumnsInOrder)
{
    ConstantsFixture fx;
    const std::pair<const char*, TFieldType> columns[] = {{"ID", ftAutoInc}, {"Name", ftString},
        {"ConstantValue", ftFloat}, {"ConstantHex", ftBoolean}, {"ConstantKind", ftSmallint}};
    ASSERT_EQ(fx.t.Table().FieldCount(), 6);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(fx.t.Table().Fields(c + 1).FieldName(), columns[c].first);
        EXPECT_EQ(fx.t.Table().Fields(c + 1).DataType(), columns[c].second);
    }
}

TEST(Constants, NamesAreUniqueExactly)
{
    ConstantsFixture fx;
    ASSERT_EQ(fx.Add("MAX_PATH"), "");
    EXPECT_EQ(fx.Add("MAX_PATH"), "Duplicated constant name - 'MAX_PATH'");
    EXPECT_EQ(fx.Add("Max_Path"), ""); // case makes another name
    EXPECT_EQ(fx.Add(""), "");
    EXPECT_EQ(fx.Add(""), ""); // a name a new row keeps from its reset value is not checked

    ASSERT_EQ(S_OK, fx.i.Set_Name(Bstr("LAST")));
    EXPECT_EQ(ErrorTextOf(fx.i.Set_Name(Bstr("Max_Path"))), "Duplicated constant name - 'Max_Path'");
    EXPECT_EQ(S_OK, fx.i.CancelRecord());

    VARIANT_BOOL unique = 0;
    ASSERT_EQ(S_OK, fx.i.IsNameUnique(Bstr("MAX_PATH"), &unique));
    EXPECT_EQ(unique, VARIANT_FALSE);
    ASSERT_EQ(S_OK, fx.i.IsNameUnique(Bstr("max_path"), &unique));
    EXPECT_EQ(unique, VARIANT_TRUE);

    int32_t id = 0;
    ASSERT_EQ(S_OK, fx.i.GetIDByName(Bstr("max_path"), &id)); // looked up without regard to case
    EXPECT_EQ(id, 1);
    Bstr name;
    ASSERT_EQ(S_OK, fx.i.GetNameByID(2, name.out()));
    EXPECT_EQ(name.str(), "Max_Path");
    ASSERT_EQ(S_OK, fx.i.GetIDByName(Bstr("NONE"), &id));
    EXPECT_EQ(id, -1);
}

TEST(Constants, OnlyAChangedKindIsChecked)
{
    ConstantsFixture fx;
    for (int32_t kind : {4, 12, 15, 16, 0x10C})
        EXPECT_EQ(fx.Add("K" + std::to_string(kind), kind), "Invalid constant value type.") << kind;
    for (int32_t kind : {0, 1, 3, 6, 7, 8, 9, 10, 11, 13, 14})
        EXPECT_EQ(fx.Add("K" + std::to_string(kind), kind), "") << kind;

    ASSERT_TRUE(fx.t.Table().Locate("Name", {TValue::OfStr("K1")}));
    EXPECT_EQ(fx.Set(Var(1), 12), "Invalid constant value type.");
    EXPECT_EQ(fx.t.Table().State(), TDataSetState::Edit);
    EXPECT_EQ(fx.Set(Var(1), 10), ""); // the same edit corrected
    BYTE kind = 0;
    ASSERT_EQ(S_OK, fx.i.Get_ConstantKind(&kind));
    EXPECT_EQ(kind, 10);
}

TEST(Constants, ValueTexts)
{
    struct Case {
        int32_t kind;
        double value;
        bool hex;
        const char* text;
    } cases[] = {
        {1, -3.7, false, "-3"}, {7, 3.9, true, "3"}, {8, -1e15, false, "-1000000000000000"},
        {6, 255, false, "255"}, {6, 255, true, "$FF"}, {6, 2.5, false, "2.5"},
        {10, 4294967295.0, false, "4294967295"}, {10, 4294967295.0, true, "$FFFFFFFF"}, {9, 2.5, false, "2"},
        {9, 3.5, true, "$4"}, {11, 4294967297.0, false, "1"}, {10, -1, false, "4294967295"},
        {3, 0, false, "False"}, {3, -0.5, false, "True"}, {0, 1.5, false, "1.5"}, {0, 1e-6, false, "1E-6"},
        {13, 4096, false, ""}, {14, 4096, true, ""}, {2, 99, false, ""}, // no such text
    };
    for (auto& c : cases) {
        ConstantsFixture fx;
        fx.t.Table().Append(); // read from the unposted row
        fx.t.ConstantKindField().SetValue(TValue::OfInt(c.kind));
        fx.t.ConstantValueField().SetValue(TValue::OfFloat(c.value));
        fx.t.ConstantHexField().SetValue(TValue::OfBool(c.hex));
        EXPECT_EQ(fx.Text(), c.text) << c.kind << " " << c.value << (c.hex ? " hex" : "");
    }
}

TEST(Constants, BooleanAndNumberValues)
{
    ConstantsFixture fx;
    ASSERT_EQ(fx.Add("B"), "");
    struct Case {
        Var value;
        uint8_t kind;
        double stored;
    } cases[] = {
        {Var(0), 3, 0},
        {Var(7), 3, 1},
        {Var("True"), 3, 1},
        {Var(-3), 1, -3},
        {Var("12"), 10, 12},
    };
    for (auto& c : cases) {
        ASSERT_EQ(fx.Set(c.value, c.kind), "");
        EXPECT_EQ(fx.t.ConstantValueField().AsFloat(), c.stored);
        EXPECT_EQ(fx.t.GetConstantKind(), c.kind);
    }
    EXPECT_NE(fx.Set(Var("not a number"), 1), "");
    EXPECT_EQ(S_OK, fx.i.CancelRecord());

    ASSERT_EQ(fx.Set(Double(4294967295.0), 10), "");
    VARIANT v;
    ASSERT_EQ(S_OK, fx.i.Get_Value(&v));
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, -1.0); // as the database reads an unsigned 32-bit value back
}

TEST(Constants, StringConstantsKeepTheirTextInTheStringValuesTable)
{
    ConstantsFixture fx;
    ASSERT_EQ(fx.Add("NUMBER", 1, 1), "");
    ASSERT_EQ(fx.Add("OTHER", 1, 2), "");
    ASSERT_EQ(fx.Set(Var("kernel32"), 2), ""); // OTHER: a new text
    EXPECT_EQ(fx.t.ConstantValueField().AsFloat(), 1);
    ASSERT_EQ(fx.Set(Var("  user32 "), 5), ""); // rewrites its own text
    EXPECT_EQ(fx.t.ConstantValueField().AsFloat(), 1);
    EXPECT_EQ(fx.texts.Table().StoredCount(), 1);
    EXPECT_EQ(fx.Text(), "user32");
    VARIANT v;
    ASSERT_EQ(S_OK, fx.i.Get_Value(&v));
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(FromBSTR(v.bstrVal), "  user32 ");
    VariantClear(&v);

    // NUMBER holds the value 1, which is also a text ID: it is not taken over.
    ASSERT_TRUE(fx.t.Table().Locate("Name", {TValue::OfStr("NUMBER")}));
    ASSERT_EQ(fx.Set(Var("gdi32"), 2), "");
    EXPECT_EQ(fx.t.ConstantValueField().AsFloat(), 2);
    EXPECT_EQ(fx.texts.Table().StoredCount(), 2);

    // A string constant must name a stored text, whatever the reference checks say.
    fx.Unchecked([&] { EXPECT_EQ(fx.Add("LOST", 2, 9), "Invalid string id."); });
    // Its text can go, after which the constant reads as empty.
    fx.texts.DeleteText(2);
    EXPECT_EQ(fx.Text(), "");
}

TEST(Constants, ACancelTakesBackOnlyTheTextsTheEditAppended)
{
    ConstantsFixture fx;
    ASSERT_EQ(fx.Add("TEXT"), "");
    ASSERT_EQ(fx.Set(Var("kept"), 2), "");
    ASSERT_EQ(fx.Add("NUMBER", 1, 5), "");
    auto refusedEdit = [&](const char* name) {
        ASSERT_TRUE(fx.t.Table().Locate("Name", {TValue::OfStr(name)}));
        fx.t.Table().Edit();
        fx.t.NameField().SetValue(TValue::OfStr(name == std::string("TEXT") ? "NUMBER" : "TEXT"));
    };

    // The number becomes a string constant; the post is refused and the edit cancelled.
    refusedEdit("NUMBER");
    EXPECT_EQ(fx.Set(Var("dropped"), 2), "Duplicated constant name - 'TEXT'");
    EXPECT_EQ(fx.texts.Table().StoredCount(), 2);
    ASSERT_EQ(S_OK, fx.i.CancelRecord());
    EXPECT_EQ(fx.texts.Table().StoredCount(), 1);
    EXPECT_EQ(fx.t.GetConstantKind(), 1);
    EXPECT_EQ(fx.t.ConstantValueField().AsFloat(), 5);

    // A string constant that changes to the other string kind rewrites its own text, which a cancel
    // leaves: the constant still names it.
    refusedEdit("TEXT");
    EXPECT_NE(fx.Set(Var("rewritten"), 5), "");
    ASSERT_EQ(S_OK, fx.i.CancelRecord());
    ASSERT_TRUE(fx.t.Table().Locate("Name", {TValue::OfStr("TEXT")}));
    EXPECT_EQ(fx.Text(), "rewritten");

    // A new row given another constant's text ID by hand: cancelling it leaves that text alone.
    fx.t.Table().Append();
    fx.t.NameField().SetValue(TValue::OfStr("TEXT"));
    fx.t.ConstantKindField().SetValue(TValue::OfInt(2));
    fx.t.ConstantValueField().SetValue(TValue::OfFloat(1));
    EXPECT_NE(ErrorTextOf(fx.i.Post()), "");
    ASSERT_EQ(S_OK, fx.i.CancelRecord());
    EXPECT_TRUE(fx.texts.HasValueString(1));
}

TEST(Constants, AConstantInUseIsKept)
{
    const std::string prefix = "Cannot delete a constant since it has child records in the ";
    auto id = [](int32_t i) { return TValue::OfInt(i); };
    auto value = [](double v) { return TValue::OfFloat(v); };
    struct Case {
        int32_t constantID;
        const char* table; // the table whose rows keep it; nil when none does
    } cases[] = {{1, "FunctionParamValues"}, {2, "StructureParamValues"}, {3, "StructureParams"},
        {4, nullptr}, {5, nullptr}};
    for (bool checks : {true, false}) {
        for (auto& c : cases) {
            ConstantsFixture fx;
            for (const char* name : {"A", "B", "C", "D", "E"})
                ASSERT_EQ(fx.Add(name), "");
            StoreDirect(*fx.db->FunctionParamValues, {{"ParamValueType", id(4)}, {"ParamValue", value(1)}});
            StoreDirect(*fx.db->StructureParamValues, {{"ParamValueType", id(4)}, {"ParamValue", value(2)}});
            StoreDirect(*fx.db->StructureParams, {{"ArraySizeKind", id(3)}, {"ArraySize", id(3)}});
            StoreDirect(*fx.db->FunctionParams, {{"ArraySizeKind", id(3)}, {"ArraySize", id(4)}});
            // Values and sizes that are plain numbers equal to E's ID.
            StoreDirect(*fx.db->FunctionParamValues, {{"ParamValueType", id(1)}, {"ParamValue", value(5)}});
            StoreDirect(*fx.db->StructureParams, {{"ArraySizeKind", id(2)}, {"ArraySize", id(5)}});
            fx.db->StructureParams->DoAddFilter("ArraySize", id(99), uint8_t(FilterOperation::Equal), 0);
            fx.db->StructureParams->DoSetFiltered(true); // hidden rows still count
            fx.db->CheckReferences = checks;
            ASSERT_TRUE(fx.t.Table().Locate("ID", {id(c.constantID)}));
            // A structure member's array size keeps its constant also while checks are off.
            const bool kept = c.table && (checks || std::string(c.table) == "StructureParams");
            const std::string expected = kept ? prefix + c.table + " table." : "";
            EXPECT_EQ(ErrorTextOf(fx.i.Delete()), expected) << c.constantID;
            EXPECT_EQ(fx.t.Table().StoredCount(), expected.empty() ? 4 : 5) << c.constantID;
        }
    }
}

TEST(Constants, ClosingEmptiesTheTableWhateverRefersToIt)
{
    ConstantsFixture fx;
    ASSERT_EQ(fx.Add("A"), "");
    StoreDirect(
        *fx.db->StructureParams, {{"ArraySizeKind", TValue::OfInt(3)}, {"ArraySize", TValue::OfInt(1)}});
    StoreDirect(
        *fx.db->FunctionParams, {{"ArraySizeKind", TValue::OfInt(3)}, {"ArraySize", TValue::OfInt(1)}});
    fx.db->DeferTableLoading = 1;
    EXPECT_EQ(S_OK, fx.t.Intf()->EmptyTable());
    EXPECT_EQ(fx.t.Table().StoredCount(), 0);
    EXPECT_TRUE(fx.db->CheckReferences);
}

TEST(Constants, LoadingRunsTheRowRules)
{
    Messages shown;
    TempFolder dir;
    const std::string header = "RecId;ID;Name;ConstantValue;ConstantHex;ConstantKind\r\n";
    dir.Write("StringValues.dat", "RecId;ValueStringID;ValueString\r\n1;1;kernel32\r\n2;4;user32\r\n");
    struct Case {
        const char* rows;
        bool loads;
    } cases[] = {
        {"1;1;MAX_PATH;260;False;10\r\n2;2;LIBRARY;4;False;2\r\n3;3;HEX;255;True;6\r\n", true},
        {"1;1;LOST;3;False;2\r\n", false}, // no text 3
        {"1;1;TWICE;1;False;1\r\n2;2;TWICE;2;False;1\r\n", false},
        {"1;1;FLOAT;1.5;False;12\r\n", false},
    };
    for (auto& c : cases) {
        OpenDatabase fx;
        fx.db->Silent = 0;
        fx.db->StringValues->DoLoadFromFile(dir.path + "StringValues.dat");
        ASSERT_TRUE(fx.db->StringValues->Loaded);
        dir.Write("Constants.dat", header + c.rows);
        shown.shown.clear();
        fx.db->Constants->DoLoadFromFile(dir.path + "Constants.dat");
        EXPECT_EQ(fx.db->Constants->Loaded, c.loads) << c.rows;
        EXPECT_EQ(shown.shown.size(), c.loads ? 0u : 1u) << c.rows;
        if (!c.loads)
            continue;
        TGVWinAPIConstantsTable& t = *fx.db->Constants;
        const char* texts[] = {"260", "user32", "$FF"};
        int n = 0;
        for (t.Table().First(); !t.Table().Eof(); t.Table().Next())
            EXPECT_EQ(t.ValueText(), texts[n++]);
    }
}
