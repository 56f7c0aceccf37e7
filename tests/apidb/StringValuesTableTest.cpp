// The StringValues table: rising IDs, the rule that keeps a third row off a shared ID, and the text
// operations the constants and parameter values use.
#include "OpenDatabaseFixture.h"

#include "apidb/WAPIStringValuesTable.h"

namespace {

const char kDuplicated[] = "Duplicated values in the ValueStringID field.";

int32_t AddText(TGVWinAPIStringValuesTable& t, const std::string& text)
{
    t.Table().Append();
    t.SetValueString(text);
    return t.GetValueStringID();
}

} // namespace

TEST(StringValues, ColumnsAndTextsThroughTheInterface)
{
    OpenDatabase fx;
    TGVWinAPIStringValuesTable& t = *fx.db->StringValues;
    ASSERT_EQ(t.Table().FieldCount(), 3);
    EXPECT_EQ(t.Table().Fields(1).FieldName(), "ValueStringID");
    EXPECT_EQ(t.Table().Fields(1).DataType(), ftAutoInc);
    EXPECT_EQ(t.Table().Fields(2).FieldName(), "ValueString");
    EXPECT_EQ(t.Table().Fields(2).Size(), 255);

    IGVWinAPIStringValues* i = nullptr;
    ASSERT_EQ(S_OK, fx.db->Get_StringValuesTable(&i));
    const std::string longest(255, 'x');
    for (const std::string& text : {std::string("same"), std::string("same"), longest}) {
        ASSERT_EQ(S_OK, i->Add());
        ASSERT_EQ(S_OK, i->Set_ValueString(Bstr(text)));
    }
    std::vector<int32_t> ids;
    std::vector<std::string> texts;
    for (t.Table().First(); !t.Table().Eof(); t.Table().Next()) {
        int32_t id = 0;
        Bstr text;
        ASSERT_EQ(S_OK, i->Get_ValueStringID(&id));
        ASSERT_EQ(S_OK, i->Get_ValueString(text.out()));
        ids.push_back(id);
        texts.push_back(text.str());
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3})); // the same text twice is two rows
    EXPECT_EQ(texts, (std::vector<std::string>{"same", "same", longest}));

    IUnknown* same = nullptr;
    ASSERT_EQ(S_OK, t.Intf()->QueryInterface(IID_IGVWinAPIStringValues, reinterpret_cast<void**>(&same)));
    EXPECT_EQ(same, static_cast<IUnknown*>(i));
    same->Release();
    i->Release();
}

TEST(StringValues, AChangedIDIsRefusedOnlyWhenTwoRowsHoldItAlready)
{
    OpenDatabase fx;
    TGVWinAPIStringValuesTable& t = *fx.db->StringValues;
    for (const char* text : {"a", "b", "c"})
        AddText(t, text);
    IGVWinAPITable* i = t.Intf();

    ASSERT_TRUE(t.GotoValueString(3));
    EXPECT_EQ(ErrorTextOf(static_cast<IGVWinAPIStringValues&>(t).Set_ValueStringID(1)), ""); // one holder
    ASSERT_TRUE(t.GotoValueString(2));
    EXPECT_EQ(ErrorTextOf(static_cast<IGVWinAPIStringValues&>(t).Set_ValueStringID(1)), kDuplicated);
    EXPECT_EQ(t.Table().State(), TDataSetState::Edit); // the refused row stays in edit mode
    EXPECT_EQ(S_OK, i->Cancel());

    // A row sharing its ID is edited without a change of ID: no rule runs.
    ASSERT_TRUE(t.GotoValueString(1));
    EXPECT_EQ(Refusal([&] { t.SetValueString("renamed"); }), "");
    // A new row is compared with the reset ID: a third holder of 1 is refused.
    t.Table().Append();
    t.ValueStringIDField().SetValue(TValue::OfInt(1));
    EXPECT_EQ(Refusal([&] { t.Table().Post(); }), kDuplicated);
    t.Table().Cancel();
}

TEST(StringValues, ACancelledEditForgetsItsID)
{
    OpenDatabase fx;
    TGVWinAPIStringValuesTable& t = *fx.db->StringValues;
    AddText(t, "a");
    AddText(t, "b");
    ASSERT_TRUE(t.GotoValueString(2));
    t.SetValueStringID(1); // 1 is now held twice

    t.Table().Edit();
    EXPECT_EQ(t.OldValueStringID, 1);
    t.Table().Cancel();
    EXPECT_EQ(t.OldValueStringID, 0);
    t.Table().Append();
    t.ValueStringIDField().SetValue(TValue::OfInt(1));
    EXPECT_EQ(Refusal([&] { t.Table().Post(); }), kDuplicated);
}

TEST(StringValues, TextsAreStoredInTheirOwnRowOrAppended)
{
    OpenDatabase fx;
    TGVWinAPIStringValuesTable& t = *fx.db->StringValues;
    AddText(t, "first");
    AddText(t, "second");

    bool appended = true;
    EXPECT_EQ(t.StoreText(true, 1, "rewritten", &appended), 1);
    EXPECT_FALSE(appended);
    EXPECT_EQ(t.StoreText(false, 1, "new", &appended), 3);
    EXPECT_TRUE(appended);
    EXPECT_EQ(t.StoreText(true, 42, "no such row", &appended), 4);
    EXPECT_TRUE(appended);
    EXPECT_EQ(t.GetValueString(), "no such row"); // the cursor stays on the written row

    struct Case {
        double id;
        bool held;
    } cases[] = {{1, true}, {1.0, true}, {3, true}, {1.5, false}, {0, false}, {-1, false}, {1e12, false}};
    for (auto& c : cases)
        EXPECT_EQ(t.HasValueString(c.id), c.held) << c.id;

    t.DeleteText(1);
    t.DeleteText(99); // nothing to delete
    EXPECT_FALSE(t.HasValueString(1));
    EXPECT_EQ(t.Table().StoredCount(), 3);
}
