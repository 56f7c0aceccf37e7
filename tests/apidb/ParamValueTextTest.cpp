// Parameter values resolved to the values the checks compare and to their texts, over a real database:
// numbers, texts of the StringValues table and named constants, with and without the checks' index.
#include "DatabaseFixture.h"
#include "ValueTablesFixture.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStringValuesTable.h"

namespace {

// Writes constants, texts and value rows into an open database and checks both directions: how a
// row's stored type and number become a value and a text, and how SetValue turns a given value
// into a type and a number. Depending on the type, the number is the value itself or the id of a
// row in Constants or StringValues. Here the reference checks are off and the parameters table is
// detached. DatabaseWithParams attaches it again for the HasValues marks, and tests about refused
// posts switch the checks on themselves.
struct Database {
    // Must stay the first member: the references below are bound to tables of this database, and
    // members are initialised in the order of their declaration.
    ComRef<TGVWinAPIDatabase> db = MakeDatabase();
    TGVWinAPIParamValuesTable& values = *db->FunctionParamValues;
    TGVWinAPIConstantsTable& constants = *db->Constants;
    TGVWinAPIStringValuesTable& strings = *db->StringValues;

    Database()
    {
        for (TGVCustomWinAPITable* t : db->Tables)
            t->Table().Open();
        // No parameters here: neither their rows nor their value marks are what these tests look at.
        db->CheckReferences = false;
        values.ParamsTable = nullptr;
    }
    // The id is read while the new constant is still the current row. Value rows of type 4 store
    // it as their number.
    int32_t AddConstant(const std::string& name, uint8_t kind, const Var& value)
    {
        constants.Table().Append();
        constants.NameField().SetValue(TValue::OfStr(name));
        constants.StoreValue(value.v, kind);
        return constants.IDField().AsInteger();
    }
    // A value row with the stored type and value; its storage position.
    int32_t AddValue(int32_t type, double value, bool hex = false, int32_t condition = 0)
    {
        values.Table().Append();
        // No parameter with this id exists in the plain Database, so the post goes through only
        // while the reference checks are off.
        values.ParamIDField().SetValue(TValue::OfInt(1));
        values.ParamValueTypeField().SetValue(TValue::OfInt(type));
        values.ParamValueField().SetValue(TValue::OfFloat(value));
        values.ValueHexadecimalField().SetValue(TValue::OfBool(hex));
        values.ParamValueConditionField().SetValue(TValue::OfInt(condition));
        values.Table().Post();
        return values.Table().CurrentStoredPos();
    }
    // The resolved value as "kind:text" and the row's text.
    std::pair<std::string, std::string> Resolve(int32_t pos)
    {
        Var v;
        // Runs before the text is asked for, because GetRecordValueText takes the resolved value
        // along with the position.
        values.GetRecordValue(pos, v.v);
        // The kind goes in front because the shown text cannot tell the types apart: 255 prints
        // the same as VT_I4 and as VT_R8.
        std::string kind = v.v.vt == VT_EMPTY ? "empty"
            : v.v.vt == VT_NULL               ? "null"
            : v.v.vt == VT_I4                 ? "int"
            : v.v.vt == VT_R8                 ? "float"
            : v.v.vt == VT_BOOL               ? "bool"
            : v.v.vt == VT_BSTR               ? "text"
                                              : "vt" + std::to_string(v.v.vt);
        TValue t = FromVariant(v.v);
        std::string shown = t.kind == TValue::Float ? FloatToText(t.d)
            : t.kind == TValue::Str                 ? t.s
            : t.kind == TValue::Bool                ? (t.i ? "true" : "false")
            : t.kind == TValue::Null                ? ""
                                                    : std::to_string(t.i);
        return {kind + ":" + shown, values.GetRecordValueText(pos, v.v)};
    }
};

TEST(ParamValueText, RowsResolveByTheirType)
{
    Database fx;
    const int32_t five = fx.AddConstant("FIVE", 1, Var(5));
    const int32_t title = fx.AddConstant("TITLE", 2, Var("Caption"));
    fx.strings.Table().Append();
    fx.strings.SetValueString("hello");
    const int32_t hello = fx.strings.GetValueStringID();
    struct Case {
        int32_t type;
        double value;
        bool hex;
        std::string resolved, text;
    } cases[] = {
        {4, double(five), false, "int:5", "FIVE"},
        {4, double(title), true, "text:Caption", "TITLE"},
        {4, 99, false, "empty:", ""},
        {1, 255, false, "int:255", "255"},
        {1, 255, true, "int:255", "$FF"},
        {0, 255, true, "float:255", "255"},
        {0, 2.5, false, "float:" + FloatToText(2.5), FloatToText(2.5)},
        {10, 4294967295.0, true, "float:-1", "$FFFFFFFF"}, // shown unsigned, as the constant's text
        {10, 4294967295.0, false, "float:-1", "4294967295"},
        {9, 65535, false, "float:65535", "65535"},
        {3, 0, false, "bool:false", "False"},
        {3, 1, false, "bool:true", "True"},
        {13, 4096.4, false, "int:4096", "4096"},
        {14, 4294967297.0, true, "int:1", "$1"},
        {2, double(hello), false, "text:hello", "hello"},
        {5, 777, false, "text:", ""},
        {16, 1, true, "null:", ""},
    };
    for (const Case& c : cases) {
        const int32_t pos = fx.AddValue(c.type, c.value, c.hex);
        auto [resolved, text] = fx.Resolve(pos);
        EXPECT_EQ(resolved, c.resolved) << c.type << " " << c.value;
        EXPECT_EQ(text, c.text) << c.type << " " << c.value;
    }
}

TEST(ParamValueText, ConstantsAreFoundThroughTheChecksIndexWithoutMovingTheCursor)
{
    Database fx;
    fx.AddConstant("ONE", 1, Var(1));
    const int32_t two = fx.AddConstant("TWO", 7, Var(2));
    const int32_t named = fx.AddValue(4, two);
    const int32_t missing = fx.AddValue(4, 42);
    fx.constants.Loaded = true; // the index is kept for loaded tables only
    fx.constants.DoBuildIndex("ID");
    ASSERT_EQ(fx.constants.GetIndexFieldNames(), "ID");
    fx.constants.Table().First();
    // Resolve asks for the value and then for the text, so both searches run through the index
    // before the cursor is checked to be still on ONE.
    EXPECT_EQ(fx.Resolve(named), (std::pair<std::string, std::string>{"int:2", "TWO"}));
    EXPECT_EQ(fx.Resolve(missing), (std::pair<std::string, std::string>{"empty:", ""}));
    EXPECT_EQ(fx.constants.NameField().AsString(), "ONE");

    // Without the index the search saves the table's state for the value; the text leaves the cursor
    // on the constant found, and a filter that hides it does not hide it from either.
    fx.constants.DoClearIndex();
    // Only ONE passes this filter while the value row refers to TWO, so a search among the visible
    // rows alone would find nothing.
    fx.constants.DoAddFilter("Name", TValue::OfStr("ONE"), uint8_t(FilterOperation::Equal), 0);
    fx.constants.DoSetFiltered(true);
    Var v;
    fx.values.GetRecordValue(named, v.v);
    EXPECT_EQ(v.v.vt, VT_I4);
    EXPECT_EQ(fx.constants.NameField().AsString(), "ONE");
    EXPECT_EQ(fx.values.GetRecordValueText(named, v.v), "TWO");
    EXPECT_TRUE(fx.constants.Table().Filtered());
    EXPECT_EQ(fx.Resolve(missing), (std::pair<std::string, std::string>{"empty:", ""}));
    // Only the positions 0 and 1 exist. A position out of range raises, unlike a missing constant,
    // which resolves to an empty value.
    EXPECT_THROW(fx.values.GetRecordValue(7, v.v), EListError);
}

TEST(ParamValueText, CurrentRowThroughTheInterface)
{
    Database fx;
    // CallSlot counts in the method table of the pointer it is given, so the object is first
    // converted to its IGVWinAPIParamValues part.
    IGVWinAPIParamValues* i = fx.values.Intf() ? static_cast<IGVWinAPIParamValues*>(&fx.values) : nullptr;
    // An empty table has no current row: no value and no texts.
    Var v;
    Bstr text;
    // Slot 81 gives the value, 83 its text and 84 the text with the condition in front. Without a
    // row they still succeed.
    ASSERT_EQ(CallSlot(i, 81, &v.v), S_OK);
    EXPECT_EQ(v.v.vt, VT_EMPTY);
    ASSERT_EQ(CallSlot(i, 84, text.out()), S_OK);
    EXPECT_EQ(text.str(), "");

    fx.AddValue(1, 255, true, 0x81);
    ASSERT_EQ(CallSlot(i, 83, text.out()), S_OK);
    EXPECT_EQ(text.str(), "$FF");
    ASSERT_EQ(CallSlot(i, 84, text.out()), S_OK);
    EXPECT_EQ(text.str(), "<> $FF");
    fx.values.Table().Edit();
    fx.values.ParamValueConditionField().SetValue(TValue::OfInt(9));
    fx.values.ParamValueField().SetValue(TValue::OfFloat(16));
    // An edit in progress: the posted row answers.
    ASSERT_EQ(i->Get_ParamValue(&v.v), S_OK);
    EXPECT_EQ(v.v.lVal, 255);
    fx.values.Table().Post();
    ASSERT_EQ(i->Get_ValueConditionText(text.out()), S_OK);
    // The posted 16 shows as $10 because the row is still hexadecimal. Condition 9 has no sign of
    // its own, so only the blank between sign and number is left in front.
    EXPECT_EQ(text.str(), " $10");
}

} // namespace

namespace {

// Reads by storage position and never moves the cursor, so it can be called in the middle of an
// edit. Two rows come out as "1=other 2=first", in storage order.
std::string StoredTexts(TGVWinAPIStringValuesTable& strings)
{
    std::string out;
    const TMemData& t = strings.Table();
    for (int pos = 0; pos < t.StoredCount(); ++pos)
        out += (pos ? " " : "") + std::to_string(t.StoredValue(pos, strings.ValueStringIDField()).i) + "="
            + t.StoredValue(pos, strings.ValueStringField()).s;
    return out;
}

TEST(ParamValueStore, SetValueStoresEachKindAsItsNumber)
{
    Database fx;
    const int32_t five = fx.AddConstant("FIVE", 1, Var(5));
    // SetValue works on the current row, so one has to exist first; the cases then rewrite this
    // same row in turn.
    fx.AddValue(1, 0);
    IGVWinAPIParamValues* i = &fx.values;
    Var yes, no;
    yes.v.vt = no.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    no.v.boolVal = VARIANT_FALSE;
    struct Case {
        // A temporary bound to a reference member in a braced list lives as long as the list
        // itself, so values such as Var(1) are still there when the loop runs.
        const Var& value;
        BYTE type;
        double stored;
    } cases[] = {
        {yes, 3, 1},
        {Var(1), 3, 1},
        {no, 3, 0},
        {Var(0), 3, 0},
        {Var("FIVE"), 4, double(five)},
        {Var("12"), 1, 12},
        {Var(-3), 12, -3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CallSlot(i, 99, c.value.v, c.type), S_OK) << int(c.type);
        // True is stored as 1 and not as the -1 of VARIANT_TRUE. The name FIVE is stored as the
        // constant's id, and the text "12" as the number 12.
        EXPECT_EQ(fx.values.ParamValueField().AsFloat(), c.stored) << int(c.type);
        EXPECT_EQ(fx.values.ParamValueTypeField().AsInteger(), c.type);
    }

    // A name no constant has: refused, the row left in edit mode with the new type.
    ASSERT_EQ(i->SetValue(Var(1).v, 1), S_OK);
    EXPECT_EQ(FailureText(i->SetValue(Var("SIX").v, 4)), "Invalid contant name.");
    EXPECT_EQ(fx.values.Table().State(), TDataSetState::Edit);
    EXPECT_EQ(fx.values.ParamValueTypeField().AsInteger(), 4);
    fx.values.Table().Cancel();
    EXPECT_EQ(fx.values.ParamValueTypeField().AsInteger(), 1);
}

TEST(ParamValueStore, AValueOwnsTheTextItStores)
{
    Database fx;
    fx.strings.Table().Append();
    fx.strings.SetValueString("other");
    IGVWinAPIParamValues* i = &fx.values;
    fx.AddValue(1, 1); // a number that happens to equal the other text's id

    // The old number is 1, but its type is a plain number, so it must not be taken for the text
    // with id 1. A new text gets id 2 and "other" stays untouched.
    ASSERT_EQ(i->SetValue(Var("first").v, 2), S_OK);
    EXPECT_EQ(StoredTexts(fx.strings), "1=other 2=first");
    EXPECT_EQ(fx.values.ParamValueField().AsFloat(), 2);
    ASSERT_EQ(i->SetValue(Var("second").v, 5), S_OK); // its own text, rewritten in place
    EXPECT_EQ(StoredTexts(fx.strings), "1=other 2=second");
    // No longer a text: the text goes once the post is accepted.
    fx.db->CheckReferences = true;
    // The refused post leaves the row in edit mode. The text has to survive until then, because
    // the Cancel brings back the type and number that refer to it.
    EXPECT_EQ(FailureText(i->SetValue(Var(7).v, 1)), "Invalid param id.");
    EXPECT_EQ(StoredTexts(fx.strings), "1=other 2=second");
    fx.values.Table().Cancel();
    fx.db->CheckReferences = false;
    // The same change with the checks off is accepted, and only now does the text with id 2 go.
    ASSERT_EQ(i->SetValue(Var(7).v, 1), S_OK);
    EXPECT_EQ(StoredTexts(fx.strings), "1=other");

    // A refused post and a cancel: the text the store appended goes, a text typed in by hand stays.
    fx.db->CheckReferences = true;
    EXPECT_EQ(FailureText(i->SetValue(Var("lost").v, 2)), "Invalid param id.");
    // Ids of removed texts are not given out again: "lost" gets 3 although 2 is free. "brief"
    // later uses up 4, which is why "kept" ends up with 5.
    EXPECT_EQ(StoredTexts(fx.strings), "1=other 3=lost");
    fx.values.Table().Cancel();
    EXPECT_EQ(StoredTexts(fx.strings), "1=other");
    fx.values.Table().Edit();
    fx.values.ParamValueTypeField().SetValue(TValue::OfInt(2));
    // The row now refers to text 1 without having stored it. Cancel has to tell such a reference
    // from a text that SetValue appended, or it would delete "other".
    fx.values.ParamValueField().SetValue(TValue::OfFloat(1));
    fx.values.Table().Cancel();
    EXPECT_EQ(StoredTexts(fx.strings), "1=other");

    // A text stored by a refused post and replaced by a number before the row is posted goes too.
    EXPECT_EQ(FailureText(i->SetValue(Var("brief").v, 2)), "Invalid param id.");
    fx.db->CheckReferences = false;
    // The row is still being edited after the refused post, so this call replaces a text that no
    // posted row ever referred to. Comparing with the posted row alone would leave it behind.
    ASSERT_EQ(i->SetValue(Var(9).v, 1), S_OK);
    EXPECT_EQ(StoredTexts(fx.strings), "1=other");

    // From one text kind to the other the text stays.
    ASSERT_EQ(i->SetValue(Var("kept").v, 2), S_OK);
    fx.values.Table().Edit();
    // The type is written straight to the field and not through SetValue, so the post itself must
    // see that 2 and 5 both refer to a text and keep it.
    fx.values.ParamValueTypeField().SetValue(TValue::OfInt(5));
    fx.values.Table().Post();
    EXPECT_EQ(StoredTexts(fx.strings), "1=other 5=kept");
}

} // namespace

namespace {

// Sets the ParamsTable that the base constructor cleared, so that adding, moving and deleting
// values updates the HasValues marks. The reference checks stay off until a test turns them on.
struct DatabaseWithParams : Database {
    TGVWinAPIFunctionParamsTable& params = *db->FunctionParams;
    DatabaseWithParams() { values.ParamsTable = &params; }
    // The ParamID is not set here. Ids are given out from 1 while positions start at 0, so
    // AddParam(0) makes parameter 1.
    void AddParam(int32_t position)
    {
        params.Table().Append();
        params.IdentifireIDField().SetValue(TValue::OfInt(1));
        params.ParamPosField().SetValue(TValue::OfInt(position));
        params.ParamNameField().SetValue(TValue::OfStr("p" + std::to_string(position)));
        params.Table().Post();
    }
    // HasValues of the parameters, in storage order.
    std::string Marks()
    {
        // The marks are read as signed 16-bit numbers: 0 for a parameter no value has touched yet,
        // 1 for one with values and -1 for one that lost its last value.
        std::string out;
        const TMemData& t = params.Table();
        for (int pos = 0; pos < t.StoredCount(); ++pos)
            out += (pos ? "," : "") + std::to_string(int16_t(t.StoredValue(pos, params.HasValuesField()).i));
        return out;
    }
    void Delete(int32_t valueID)
    {
        // Deleting acts on the current row, so the value is located first. A failed ASSERT_TRUE
        // leaves only this helper, before the Delete could hit another row.
        ASSERT_TRUE(values.DoLocateRecord("ParamValueID", {TValue::OfInt(valueID)}, false));
        values.Table().Delete();
    }
};

TEST(ParamValueStore, ParametersKnowWhetherTheyHaveValues)
{
    DatabaseWithParams fx;
    fx.AddParam(0);
    fx.AddParam(1);
    fx.AddParam(2);
    EXPECT_EQ(fx.Marks(), "0,0,0");
    auto add = [&](int32_t param) {
        fx.values.Table().Append();
        fx.values.ParamIDField().SetValue(TValue::OfInt(param));
        fx.values.Table().Post();
        return fx.values.ParamValueIDField().AsInteger();
    };
    const int32_t a = add(1), b = add(1), c = add(2);
    EXPECT_EQ(fx.Marks(), "1,1,0");
    // Parameter 1 owns a and b, so its mark stays until b is deleted too.
    fx.Delete(a);
    EXPECT_EQ(fx.Marks(), "1,1,0");
    fx.Delete(b);
    EXPECT_EQ(fx.Marks(), "-1,1,0");

    // A value moved to another parameter.
    ASSERT_TRUE(fx.values.DoLocateRecord("ParamValueID", {TValue::OfInt(c)}, false));
    // A move changes two marks: parameter 2 loses its only value and goes to -1, parameter 3 gets
    // its first and goes to 1.
    ASSERT_EQ(fx.values.Set_ParamID(3), S_OK);
    EXPECT_EQ(fx.Marks(), "-1,-1,1");
    // The parameters table's own filter and cursor are left as they were.
    fx.params.DoAddFilter("ParamPos", TValue::OfInt(1), uint8_t(FilterOperation::Equal), 0);
    fx.params.DoSetFiltered(true);
    ASSERT_EQ(fx.values.Set_ParamID(1), S_OK);
    EXPECT_EQ(fx.Marks(), "1,-1,-1");
    EXPECT_EQ(fx.params.Table().RecordCount(), 1);
    EXPECT_EQ(fx.params.ParamIDField().AsInteger(), 2);
}

TEST(ParamValueStore, ReferencesAreCheckedWhileTheChecksAreOn)
{
    DatabaseWithParams fx;
    fx.AddParam(0);
    const int32_t one = fx.AddConstant("ONE", 1, Var(1));
    fx.strings.Table().Append();
    fx.strings.SetValueString("text");
    const int32_t text = fx.strings.GetValueStringID();
    // The post looks up the parameter first, then a text for types 2 and 5 or a constant for type
    // 4. With the checks off, ids without a row are stored as they are. A constant id of 1.5 is
    // refused and not cut down to 1.
    struct Case {
        bool checks;
        int32_t param, type;
        double value;
        std::string result;
    } cases[] = {
        {true, 1, 1, 5, "stored"},
        {true, 7, 1, 5, "Invalid param id."},
        {false, 7, 1, 5, "stored"},
        {true, 1, 2, double(text), "stored"},
        {true, 1, 5, 99, "Invalid string id."},
        {true, 1, 4, double(one), "stored"},
        {true, 1, 4, 99, "Invalid constant id."},
        {true, 1, 4, 1.5, "Invalid constant id."},
        {false, 1, 4, 99, "stored"},
    };
    for (const Case& c : cases) {
        fx.db->CheckReferences = c.checks;
        fx.values.Table().Append();
        fx.values.ParamIDField().SetValue(TValue::OfInt(c.param));
        fx.values.ParamValueTypeField().SetValue(TValue::OfInt(c.type));
        fx.values.ParamValueField().SetValue(TValue::OfFloat(c.value));
        std::string result = FailureText(fx.values.Intf()->Post());
        EXPECT_EQ(result == "<succeeded>" ? "stored" : result, c.result)
            << c.param << " " << c.type << " " << c.value;
        // A refused post leaves the row unfinished; it has to be dropped before the next case
        // appends its own.
        if (fx.values.Table().State() != TDataSetState::Browse)
            fx.values.Table().Cancel();
    }

    // An edit that leaves the value as it is does not look it up again.
    fx.db->CheckReferences = true;
    // The current row is the last case, type 4 with the number 99, which no constant has. Looking
    // it up again would refuse the post, so S_OK shows that an unchanged value is not checked.
    ASSERT_EQ(fx.values.Set_ParamID(1), S_OK);
    EXPECT_EQ(fx.values.ParamValueField().AsFloat(), 99);
}

} // namespace

namespace {

TEST(ParamValueStore, LoadedValuesMarkTheirParameters)
{
    DatabaseWithParams fx;
    fx.AddParam(0);
    fx.AddParam(1);
    TempFolder folder;
    folder.Write("FunctionParamValues.dat",
        "RecId;ParamValueID;ParamID;ParamValueActive;ParamValueType;ParamValue;ValueHexadecimal;"
        "ParamValueCondition;Notify;PlatformID\r\n"
        "1;1;2;;1;16;;0;;-1\r\n"
        "2;4;2;;1;32;;1;;-1\r\n");
    // The parameters have to exist before the load, because the marks are written into their rows.
    fx.values.DoLoadFromFile(folder.path + "FunctionParamValues.dat");
    EXPECT_TRUE(fx.values.Loaded);
    // RecId is not stored, and the fields left empty in the file come out as 0. The first line
    // becomes value 1 of parameter 2, with type 1, number 16 and platform -1.
    EXPECT_EQ(StoredRows(fx.values), "1,2,0,1,16,0,0,0,-1 4,2,0,1,32,0,1,0,-1");
    // Both values belong to parameter 2. Parameter 1 keeps its 0 and does not turn to -1, so
    // loading marks only parameters that got a value.
    EXPECT_EQ(fx.Marks(), "0,1");
}

} // namespace
