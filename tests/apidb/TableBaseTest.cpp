// The signature table base: its slots as a foreign caller reaches them, the filter conditions, the
// state stack, value lookups, the field bounds and emptying a table.
#include "TableFixtures.h"

namespace {

// Four rows with IDs 1 to 4. FreeLibrary is given no Flag and no row is given a Count, so those
// values are Null. The database is declared before the table because the table is built on it and
// has to be destroyed first.
struct Fixture {
    TestDatabase db;
    Held<TestTable> t{TestTable::New(&db)};
    Fixture()
    {
        t.t().Open();
        AddRow(*t.obj, 1, "GetProcAddress", true);
        AddRow(*t.obj, 2, "GetModuleHandle", false);
        AddRow(*t.obj, 3, "LoadLibrary", true);
        AddRow(*t.obj, 4, "FreeLibrary");
    }
};

using Self = void*;
// Reads entry n of the virtual table that the object's first pointer leads to, with QueryInterface
// as entry 0. Calling by number pins the binary layout that foreign callers depend on, which a
// call by method name would not.
void* Slot(IGVWinAPITable* t, int n)
{
    return (*reinterpret_cast<void***>(t))[n];
}

TEST(Table, OwnSlotsFollowTheDataSetSlots)
{
    Fixture fx;
    IGVWinAPITable* t = fx.t.I();
    fx.t->Loaded = true;
    VARIANT_BOOL b = 0;
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self, VARIANT_BOOL*)>(Slot(t, 50))(t, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    Bstr name;
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self, BSTR*)>(Slot(t, 62))(t, name.out()), S_OK);
    EXPECT_EQ(name.str(), "Tests");
    LONG options = 0;
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self, LONG*)>(Slot(t, 72))(t, &options), S_OK);
    EXPECT_EQ(options, 1); // partial compares on, case-sensitive
    CHAR delimiter = 0;
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self, CHAR*)>(Slot(t, 59))(t, &delimiter), S_OK);
    EXPECT_EQ(delimiter, ';');
    // Slots 44 and 45 are both the data set's Cancel, 36 and 46 both its Edit.
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self)>(Slot(t, 46))(t), S_OK);
    EXPECT_EQ(fx.t.t().State(), TDataSetState::Edit);
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self)>(Slot(t, 45))(t), S_OK);
    EXPECT_EQ(fx.t.t().State(), TDataSetState::Browse);
    // The interface's low bit turns partial compares on while foNoPartialCompare turns them off,
    // so writing 0 has to come out as that flag being set.
    ASSERT_EQ(reinterpret_cast<HRESULT(__stdcall*)(Self, LONG)>(Slot(t, 73))(t, 0), S_OK);
    EXPECT_EQ(fx.t.t().FilterOptions, foNoPartialCompare);

    IGVWinAPITable* again = nullptr;
    ASSERT_EQ(t->QueryInterface(IID_IGVWinAPITable, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, t);
    again->Release();
    UINT count = 7;
    t->GetTypeInfoCount(&count);
    EXPECT_EQ(count, 0u); // tables have no dispatch type information
}

// Operations 1 to 6 are equal, not equal, greater, less, at least and at most; the other numbers
// used below leave the result so far unchanged. Connector 0 joins with AND, 1 with OR. In the
// options, 1 lets a text match as a prefix and 2 ignores case.
struct Condition {
    const char* field;
    TValue value;
    uint8_t operation, connector;
};

// Take ID = 1 OR ID = 4 AND Flag = False. ID 1 is True after the OR, but its Flag is True, so it
// drops out; ID 4 stays because its Null Flag reads False. If AND bound tighter, ID 1 would be
// visible too.
TEST(Table, FilterConditionsCombineLeftToRight)
{
    // The unknown-operation cases use connectors that tell "unchanged" from a fixed answer: ID 2
    // is False before an OR, where a True would let it in, and ID 1 is True before an AND, where a
    // False would hide it.
    struct Case {
        const char* what;
        std::vector<Condition> conditions;
        uint32_t options;
        const char* visible;
    } cases[] = {
        {"no condition", {}, 1, "GetProcAddress,GetModuleHandle,LoadLibrary,FreeLibrary"},
        {"equal", {{"ID", TValue::OfInt(3), 1, 0}}, 1, "LoadLibrary"},
        {"not equal", {{"ID", TValue::OfInt(3), 2, 0}}, 1, "GetProcAddress,GetModuleHandle,FreeLibrary"},
        {"greater, less", {{"ID", TValue::OfInt(1), 3, 0}, {"ID", TValue::OfInt(4), 4, 0}}, 1,
            "GetModuleHandle,LoadLibrary"},
        {"at least, at most", {{"ID", TValue::OfInt(2), 5, 0}, {"ID", TValue::OfInt(3), 6, 0}}, 1,
            "GetModuleHandle,LoadLibrary"},
        {"unknown operation after False keeps False",
            {{"ID", TValue::OfInt(1), 1, 0}, {"ID", TValue::OfInt(99), 0, 1}}, 1, "GetProcAddress"},
        {"unknown operation after True keeps True", {{"ID", TValue::OfInt(1), 1, 0}, {"ID", TValue(), 9, 0}},
            1, "GetProcAddress"},
        {"unknown operation first accepts", {{"ID", TValue(), 0, 0}}, 1,
            "GetProcAddress,GetModuleHandle,LoadLibrary,FreeLibrary"},
        // (A or B) and C: no precedence of AND over OR.
        {"left to right",
            {{"ID", TValue::OfInt(1), 1, 0}, {"ID", TValue::OfInt(4), 1, 1},
                {"Flag", TValue::OfBool(false), 1, 0}},
            1, "FreeLibrary"},
        {"partial compare on", {{"Name", TValue::OfStr("Get"), 1, 0}}, 1, "GetProcAddress,GetModuleHandle"},
        {"partial compare off", {{"Name", TValue::OfStr("Get"), 1, 0}}, 0, ""},
        {"case-sensitive", {{"Name", TValue::OfStr("loadlibrary"), 1, 0}}, 1, ""},
        {"case-insensitive", {{"Name", TValue::OfStr("loadlibrary"), 1, 0}}, 3, "LoadLibrary"},
        {"Null Boolean reads False", {{"Flag", TValue::OfBool(false), 1, 0}}, 1,
            "GetModuleHandle,FreeLibrary"},
        {"Null integer reads 0", {{"Count", TValue::OfInt(0), 1, 0}}, 1,
            "GetProcAddress,GetModuleHandle,LoadLibrary,FreeLibrary"},
    };
    for (auto& c : cases) {
        Fixture fx;
        // Filtering is on before the conditions arrive, so the visible rows also show that adding
        // a condition takes effect at once.
        fx.t->DoSetFilterOptions(c.options);
        fx.t->DoSetFiltered(true);
        for (auto& k : c.conditions)
            fx.t->DoAddFilter(k.field, k.value, k.operation, k.connector);
        EXPECT_EQ(VisibleNames(*fx.t.obj), c.visible) << c.what;
    }

    Fixture fx; // conditions on a field the table lacks are not taken; unfiltered, conditions do nothing
    ASSERT_EQ(fx.t.I()->AddFilter(Bstr("Nope"), Var(1), 1, 0), S_OK);
    ASSERT_EQ(fx.t.I()->AddFilter(Bstr("ID"), Var(1), 1, 0), S_OK);
    EXPECT_EQ(fx.t.t().RecordCount(), 4);
    ASSERT_EQ(fx.t.I()->Set_Filtered(VARIANT_TRUE), S_OK);
    EXPECT_EQ(VisibleNames(*fx.t.obj), "GetProcAddress");
    ASSERT_EQ(fx.t.I()->ClearFilters(), S_OK);
    EXPECT_EQ(fx.t.t().RecordCount(), 1); // clearing does not re-run the filter
    ASSERT_EQ(fx.t.I()->Refilter(), S_OK);
    EXPECT_EQ(fx.t.t().RecordCount(), 4);
}

TEST(Table, NullTextMatchesAnEmptyCondition)
{
    Fixture fx;
    AddRow(*fx.t.obj, 5, "");
    fx.t.t().Last();
    fx.t.t().Edit();
    // AddRow stored an empty text; Clear turns it into Null, a different stored value that has to
    // match the empty condition all the same.
    fx.t->NameField().Clear();
    fx.t.t().Post();
    // With partial compares off the condition has to equal the whole text; an empty text is a
    // prefix of any name.
    fx.t->DoSetFilterOptions(0);
    fx.t->DoSetFiltered(true);
    fx.t->DoAddFilter("Name", TValue::OfStr(""), 1, 0);
    EXPECT_EQ(fx.t.t().RecordCount(), 1);
    EXPECT_EQ(fx.t->GetID(), 5);
}

// Switching the filter posts a pending edit first; when that post is refused the switch keeps its
// value, so that switching again after the edit is sorted out takes effect.
TEST(Table, ARefusedPostLeavesTheFilteredSwitchAsItWas)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    t.DoAddFilter("ID", TValue::OfInt(3), 1, 0);
    t.Table().First();
    t.Table().Edit();
    t.NameField().SetValue(TValue::OfStr("Refused"));
    t.refusePost = "Not now.";
    // The pending edit is posted before the switch is touched. The refusal comes out as
    // E_UNEXPECTED with its message as the last error, and the edit stays open.
    EXPECT_EQ(fx.t.I()->Set_Filtered(VARIANT_TRUE), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), "Not now.");
    VARIANT_BOOL filtered = VARIANT_TRUE;
    ASSERT_EQ(fx.t.I()->Get_Filtered(&filtered), S_OK);
    EXPECT_EQ(filtered, VARIANT_FALSE);
    EXPECT_EQ(t.Table().State(), TDataSetState::Edit);

    t.refusePost.clear();
    // Cancel drops the changed name; with nothing left to post, the same call now turns the filter
    // on.
    ASSERT_EQ(fx.t.I()->Cancel(), S_OK);
    ASSERT_EQ(fx.t.I()->Set_Filtered(VARIANT_TRUE), S_OK);
    EXPECT_EQ(VisibleNames(t), "LoadLibrary");
}

// A push saves the Filtered switch, the conditions and the current record; a pop brings back the
// latest saved set.
TEST(Table, StatesNestAndComeBackWithFilterConditionsAndCursor)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    t.DoSetFiltered(true);
    t.DoAddFilter("Flag", TValue::OfBool(true), 1, 0);
    t.Table().Last(); // LoadLibrary
    ASSERT_EQ(fx.t.I()->PushState(), S_OK);

    t.DoClearFilters();
    t.DoAddFilter("Name", TValue::OfStr("Get"), 1, 0);
    t.Table().First(); // GetProcAddress
    t.Table().Next(); // GetModuleHandle
    ASSERT_EQ(fx.t.I()->PushState(), S_OK);

    // This third state is not pushed. The pop replaces it and has to restore the switch as well as
    // the conditions.
    t.DoClearFilters();
    t.DoSetFiltered(false);
    t.Table().Last();
    EXPECT_EQ(t.GetName(), "FreeLibrary");

    ASSERT_EQ(fx.t.I()->PopState(), S_OK);
    EXPECT_TRUE(t.Table().Filtered());
    EXPECT_EQ(t.GetName(), "GetModuleHandle");
    EXPECT_EQ(VisibleNames(t), "GetProcAddress,GetModuleHandle");

    t.Table().Last();
    ASSERT_EQ(fx.t.I()->PopState(), S_OK);
    EXPECT_EQ(t.GetName(), "LoadLibrary");
    EXPECT_EQ(VisibleNames(t), "GetProcAddress,LoadLibrary");

    ASSERT_EQ(fx.t.I()->PopState(), S_OK); // an empty stack: nothing
    EXPECT_EQ(VisibleNames(t), "GetProcAddress,LoadLibrary");

    // A saved record the filter now hides: the first record instead.
    t.Table().Last();
    // Saved on LoadLibrary. Its Flag then becomes False, so the restored filter hides the very
    // record the state points at and the cursor cannot return to it.
    t.DoPushState();
    t.Table().Edit();
    t.Flag().SetValue(TValue::OfBool(false));
    t.Table().Post();
    t.DoPopState();
    EXPECT_EQ(t.GetName(), "GetProcAddress");
}

TEST(Table, LookupValueIgnoresTheFilterAndKeepsTheCursor)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    t.Table().First();
    t.Table().Edit();
    t.NameField().SetValue(TValue::OfStr("  Padded  "));
    t.Table().Post();
    t.DoSetFiltered(true);
    t.DoAddFilter("ID", TValue::OfInt(2), 1, 0);
    // ID 2 is the one visible record, while the lookups below want IDs 1 and 3: they have to
    // search the stored rows past the filter and leave the cursor here.
    ASSERT_EQ(t.GetID(), 2);

    Var value;
    BYTE found = 7;
    // The arguments are the key field, the result field and the key value. A found text comes back
    // trimmed: the stored name has two blanks on either side.
    ASSERT_EQ(fx.t.I()->LookupValue(Bstr("ID"), Bstr("Name"), Var(1), &value.v, &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(FromVariant(value.v), TValue::OfStr("Padded"));
    ASSERT_EQ(fx.t.I()->LookupValue(Bstr("Name"), Bstr("ID"), Var("LoadLibrary"), &value.v, &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value.v.vt, VT_I4);
    EXPECT_EQ(value.v.lVal, 3);
    EXPECT_EQ(t.GetID(), 2);

    struct Miss {
        const char *key, *result;
        Var value;
    } misses[] = {
        {"Name", "ID", Var("loadlibrary")}, // texts compare exactly
        {"ID", "Name", Var(99)},
        {"Nope", "Name", Var(1)},
        {"ID", "Nope", Var(1)},
    };
    // A miss and an unknown field name both give S_OK with found 0. The value is set to Null, so
    // the result of the earlier hit cannot be taken for an answer.
    for (auto& m : misses) {
        ASSERT_EQ(fx.t.I()->LookupValue(Bstr(m.key), Bstr(m.result), m.value, &value.v, &found), S_OK);
        EXPECT_EQ(found, 0) << m.key << " " << m.result;
        EXPECT_EQ(value.v.vt, VT_NULL);
    }
}

TEST(Table, FieldsOfTheInterfaceLeaveTheRecordIdOut)
{
    Fixture fx;
    IGVWinAPITable* t = fx.t.I();
    LONG count = 0;
    ASSERT_EQ(t->get_FieldCount(&count), S_OK);
    // The count includes the record ID at index 0, which the interface answers with null, so the
    // usable indexes run from 1 to count - 1. Outside that range the call still returns S_OK,
    // whereas an unknown field name is an error.
    for (LONG index : {0L, count, -1L, count + 5}) {
        IGVDataField* f = reinterpret_cast<IGVDataField*>(1);
        ASSERT_EQ(t->get_Fields(index, &f), S_OK) << index;
        EXPECT_EQ(f, nullptr) << index;
    }
    IGVDataField* f = nullptr;
    ASSERT_EQ(t->get_Fields(count - 1, &f), S_OK);
    ASSERT_NE(f, nullptr);
    Bstr name;
    f->get_FieldName(name.out());
    EXPECT_EQ(name.str(), "Count");
    f->Release();

    EXPECT_EQ(t->get_FieldByName(Bstr("Nope"), &f), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), "Field 'Nope' not found");
    // The setter accepts True without effect; the property still reads False.
    ASSERT_EQ(t->put_AutoRecNo(VARIANT_TRUE), S_OK);
    VARIANT_BOOL autoRecNo = VARIANT_TRUE;
    ASSERT_EQ(t->get_AutoRecNo(&autoRecNo), S_OK);
    EXPECT_EQ(autoRecNo, VARIANT_FALSE);
}

TEST(Table, BookmarksOfTheTable)
{
    Fixture fx;
    IGVWinAPITable* t = fx.t.I();
    fx.t.t().Last();
    IGVDataBookMark* bm = nullptr;
    ASSERT_EQ(t->GetBookMark(&bm), S_OK);
    ASSERT_NE(bm, nullptr);
    VARIANT_BOOL valid = 0;
    ASSERT_EQ(t->BookmarkValid(bm, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    fx.t.t().First();
    ASSERT_EQ(t->GoToBookMark(bm), S_OK);
    EXPECT_EQ(fx.t->GetName(), "FreeLibrary");
    // Freeing makes the bookmark invalid but does not end the object: bm may still be passed in
    // until its Release.
    ASSERT_EQ(t->FreeBookMark(bm), S_OK);
    ASSERT_EQ(t->BookmarkValid(bm, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    fx.t.t().First();
    ASSERT_EQ(t->GoToBookMark(bm), S_OK); // no longer valid: nothing
    EXPECT_EQ(fx.t->GetName(), "GetProcAddress");
    ASSERT_EQ(t->FreeBookMark(bm), S_OK); // once only; the release gives it back again harmlessly
    bm->Release();
    ASSERT_EQ(t->BookmarkValid(nullptr, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    EXPECT_EQ(t->GoToBookMark(nullptr), S_OK);
    EXPECT_EQ(t->FreeBookMark(nullptr), S_OK);
}

TEST(Table, PostsAndDeletesClearSaved)
{
    Fixture fx;
    IGVWinAPITable* t = fx.t.I();
    // Saved is set by hand before both operations, so each has to clear it itself, the post even
    // though no column was changed.
    fx.t->Saved = true;
    ASSERT_EQ(t->Edit(), S_OK);
    ASSERT_EQ(t->Post(), S_OK);
    EXPECT_FALSE(fx.t->Saved);
    fx.t->Saved = true;
    ASSERT_EQ(t->Delete(), S_OK);
    EXPECT_FALSE(fx.t->Saved);
    EXPECT_EQ(fx.t.t().StoredCount(), 3);
    EXPECT_EQ(t->Post(), E_UNEXPECTED); // the in-memory table's own post: not in edit mode
}

TEST(Table, EmptyTableDeletesEveryRecordThroughTheHandlers)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    t.Loaded = true;
    // The filter leaves ID 2 alone visible with the cursor on it, yet the four rows all have to
    // go: emptying switches the filter off and starts from the first record.
    t.DoSetFiltered(true);
    t.DoAddFilter("ID", TValue::OfInt(2), 1, 0);
    t.Table().Last();
    t.log.clear();
    ASSERT_EQ(fx.t.I()->EmptyTable(), S_OK);
    EXPECT_EQ(t.Table().StoredCount(), 0);
    EXPECT_FALSE(t.Table().Filtered());
    EXPECT_FALSE(t.Loaded);
    // Reference checks are off during the deletes, as the log shows, and have to be on again
    // afterwards.
    EXPECT_TRUE(fx.db.checks);
    EXPECT_FALSE(t.Table().ControlsDisabled());
    std::vector<std::string> expected
        = {"delete GetProcAddress checks off", "delete GetModuleHandle checks off",
            "delete LoadLibrary checks off", "delete FreeLibrary checks off"};
    EXPECT_EQ(t.log, expected);
}

TEST(Table, EmptyTableRunsOnlyWhenLoadingIsDeferredAndBrowsing)
{
    {
        Fixture fx;
        fx.db.defer = false;
        fx.t->Loaded = true;
        fx.t->DoEmptyTable();
        EXPECT_EQ(fx.t.t().StoredCount(), 4);
        EXPECT_TRUE(fx.t->Loaded);
    }
    {
        Fixture fx;
        fx.t.t().Edit();
        fx.t->DoEmptyTable();
        EXPECT_EQ(fx.t.t().StoredCount(), 4);
    }
    {
        Fixture fx; // a refusing delete rule: the error reaches the caller, the switches come back
        fx.t->Loaded = true;
        fx.t->refuseDelete = "Still referred to.";
        EXPECT_EQ(fx.t.I()->EmptyTable(), E_UNEXPECTED);
        EXPECT_EQ(LastErrorText(), "Still referred to.");
        EXPECT_TRUE(fx.db.checks);
        EXPECT_FALSE(fx.t.t().ControlsDisabled());
        // The rule refuses the first delete, so no row is gone, and Loaded keeps its value because
        // the emptying did not finish.
        EXPECT_EQ(fx.t.t().StoredCount(), 4);
        EXPECT_TRUE(fx.t->Loaded);
    }
}

TEST(Table, FilterRecordObjectsReadAndWriteTheirFields)
{
    ComRef<TGVFilterRecord> r(new TGVFilterRecord);
    r->AddRef();
    IGVFilterRecord* f = r.get();
    ASSERT_EQ(f->Set_FieldName(Bstr("Name")), S_OK);
    ASSERT_EQ(f->Set_Value(Var("abc")), S_OK);
    ASSERT_EQ(f->Set_Operation(5), S_OK);
    ASSERT_EQ(f->Set_Connector(1), S_OK);
    Bstr name;
    Var value;
    BYTE op = 0, connector = 0;
    ASSERT_EQ(f->Get_FieldName(name.out()), S_OK);
    ASSERT_EQ(f->Get_Value(&value.v), S_OK);
    ASSERT_EQ(f->Get_Operation(&op), S_OK);
    ASSERT_EQ(f->Get_Connector(&connector), S_OK);
    EXPECT_EQ(name.str(), "Name");
    EXPECT_EQ(FromVariant(value.v), TValue::OfStr("abc"));
    EXPECT_EQ(op, 5);
    EXPECT_EQ(connector, 1);
    // A null output pointer is reported as an error, not written through.
    EXPECT_EQ(f->Get_Operation(nullptr), E_UNEXPECTED);
}

} // namespace
