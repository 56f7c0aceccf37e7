// The sorted index: building it, searching it through LocateRecord and FindInIndex, and keeping it
// true while records are posted, cancelled and deleted.
#include "TableFixtures.h"

namespace {

// Names with repeats, IDs out of order, Count as a second key field.
struct Fixture {
    TestDatabase db;
    Messages messages;
    Held<TestTable> t{TestTable::New(&db)};
    Fixture()
    {
        t.t().Open();
        struct Row {
            int32_t id;
            const char* name;
            int count;
        } rows[] = {{5, "Beta", 2}, {2, "Alpha", 1}, {9, "Beta", 1}, {4, "Gamma", 3}, {7, "Beta", 2}};
        for (auto& r : rows) {
            AddRow(*t.obj, r.id, r.name);
            t.t().Edit();
            t.t().FieldByName("Count").SetValue(TValue::OfInt(r.count));
            t.t().Post();
        }
        t->Loaded = true;
    }
    bool Locate(const std::string& fields, const Var& value)
    {
        VARIANT_BOOL found = 7;
        EXPECT_EQ(t.I()->LocateRecord(Bstr(fields), value, &found), S_OK);
        return found == VARIANT_TRUE;
    }
    void Build(const std::string& fields) { ASSERT_EQ(t.I()->BuildIndex(Bstr(fields)), S_OK); }
    std::string Names() const
    {
        Bstr s;
        t.I()->Get_IndexFieldNames(s.out());
        return s.str();
    }
    // The entries kept in step are those a fresh build gives.
    void ExpectInStep()
    {
        std::vector<int32_t> kept = t->Index;
        t->DoBuildIndex(t->GetIndexFieldNames());
        EXPECT_EQ(kept, t->Index);
        EXPECT_EQ(int(kept.size()), t.t().StoredCount());
    }
};

Var Key(std::vector<TValue> values)
{
    return Var::Array(std::move(values));
}

TEST(TableIndex, OneFieldIndexFindsRecordsByBinarySearch)
{
    Fixture fx;
    fx.Build("ID");
    EXPECT_EQ(fx.Names(), "ID");
    EXPECT_EQ(fx.t->Index, (std::vector<int32_t>{1, 3, 0, 4, 2})); // IDs 2, 4, 5, 7, 9
    ASSERT_TRUE(fx.Locate("ID", Var(7)));
    EXPECT_EQ(fx.t->GetName(), "Beta");
    EXPECT_EQ(fx.t.t().CurrentStoredPos(), 4);
    EXPECT_FALSE(fx.Locate("ID", Var(3)));
    EXPECT_EQ(fx.t.t().CurrentStoredPos(), 4); // a miss leaves the cursor
    int32_t at = -5;
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfInt(9)}, &at), 3);
    EXPECT_EQ(at, 4);
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfInt(1)}, &at), -1);
    EXPECT_EQ(at, -1);
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfStr("x")}), -1); // no entry can hold it
}

TEST(TableIndex, TwoFieldIndexAndTheKeyShape)
{
    Fixture fx;
    fx.Build("Name;Count");
    ASSERT_TRUE(fx.Locate("Name;Count", Key({TValue::OfStr("Beta"), TValue::OfInt(1)})));
    EXPECT_EQ(fx.t->GetID(), 9);
    EXPECT_FALSE(fx.Locate("Name;Count", Key({TValue::OfStr("Alpha"), TValue::OfInt(2)})));

    struct Bad {
        const char* fields;
        Var key;
    } bad[] = {
        {"Name;Count", Var("Beta")},
        {"Name;Count", Key({TValue::OfStr("Beta")})},
    };
    for (auto& b : bad) {
        VARIANT_BOOL found;
        EXPECT_EQ(fx.t.I()->LocateRecord(Bstr(b.fields), b.key, &found), E_UNEXPECTED);
        EXPECT_EQ(LastErrorText(), "Invalid search value");
    }
    fx.Build("Name");
    VARIANT_BOOL found;
    EXPECT_EQ(fx.t.I()->LocateRecord(Bstr("Name"), Key({TValue::OfStr("Beta")}), &found), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), "Invalid search value");
    EXPECT_THROW(fx.t->FindInIndex({TValue::OfStr("Beta"), TValue::OfInt(1)}), Exception);

    fx.Build("Name;Count"); // removing a column of the index drops the index
    ASSERT_EQ(fx.t.I()->ClearFieldsEx(Bstr("ID\r\nName")), S_OK);
    EXPECT_EQ(fx.Names(), "");
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfStr("Beta")}), -1);
    EXPECT_EQ(
        fx.t.I()->LocateRecord(Bstr("Name;Count"), Key({TValue::OfStr("Beta"), TValue::OfInt(1)}), &found),
        E_UNEXPECTED);
}

TEST(TableIndex, EqualKeysFindTheFirstRecordTheFilterLetsThrough)
{
    Fixture fx;
    fx.Build("Name");
    ASSERT_TRUE(fx.Locate("Name", Var("Beta")));
    EXPECT_EQ(fx.t->GetID(), 5);
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfStr("Beta")}), 1);

    fx.t->DoSetFiltered(true);
    fx.t->DoAddFilter("ID", TValue::OfInt(5), 2, 0); // hides the first Beta
    fx.t.t().First();
    ASSERT_TRUE(fx.Locate("Name", Var("Beta")));
    EXPECT_EQ(fx.t->GetID(), 9);
    fx.t->DoClearFilters();
    fx.t->DoAddFilter("Name", TValue::OfStr("Beta"), 2, 0);
    fx.t.t().Last();
    EXPECT_FALSE(fx.Locate("Name", Var("Beta")));
    EXPECT_EQ(fx.t->GetName(), "Gamma"); // the cursor stays
}

// A key longer than its text column is in no record, through the index as without it.
TEST(TableIndex, AKeyLongerThanItsColumnFindsNothing)
{
    Fixture fx;
    const std::string full(55, 'n');
    AddRow(*fx.t.obj, 11, full);
    fx.Build("Name");
    fx.t.t().First();
    for (const char* fields : {"Name", "NAME"}) {
        EXPECT_FALSE(fx.Locate(fields, Var(full + "x"))) << fields;
        EXPECT_EQ(fx.t->GetID(), 5) << fields; // the cursor stays
        ASSERT_TRUE(fx.Locate(fields, Var(full))) << fields;
        EXPECT_EQ(fx.t->GetID(), 11) << fields;
        fx.t.t().First();
    }
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfStr(full + "x")}), -1);
    EXPECT_EQ(fx.t->FindInIndex({TValue::OfStr(full)}), 6);
}

TEST(TableIndex, OnlyTheExactFieldListUsesTheIndex)
{
    Fixture fx;
    fx.Build("Name");
    EXPECT_FALSE(fx.Locate("Name", Var("gamma"))); // the index compares case and all
    ASSERT_TRUE(fx.Locate("NAME", Var("gamma"))); // the in-memory table's search ignores case
    EXPECT_EQ(fx.t->GetID(), 4);
    ASSERT_EQ(fx.t.I()->ClearIndex(), S_OK);
    EXPECT_EQ(fx.Names(), "");
    ASSERT_TRUE(fx.Locate("Name", Var("gamma")));

    Fixture unloaded; // a table that was not loaded gets no usable index
    unloaded.t->Loaded = false;
    unloaded.Build("Name");
    EXPECT_EQ(unloaded.Names(), "");
    ASSERT_TRUE(unloaded.Locate("Name", Var("gamma")));
    EXPECT_TRUE(unloaded.messages.shown.empty());
}

TEST(TableIndex, UnknownFieldNamesKeepThePreviousIndex)
{
    for (const char* fields : {"ID;", "ID;Nope", ""}) {
        Fixture fx;
        fx.Build("Name");
        fx.Build(fields);
        std::string name = std::string(fields).substr(std::min<size_t>(3, std::string(fields).size()));
        ASSERT_EQ(fx.messages.shown.size(), 1u) << fields;
        EXPECT_EQ(fx.messages.shown[0].text, "Invalid field name: '" + name + "'");
        EXPECT_EQ(fx.messages.shown[0].caption, "Error");
        EXPECT_EQ(fx.messages.shown[0].flags, UINT(MB_ICONSTOP));
        EXPECT_EQ(fx.Names(), "Name") << fields;
        ASSERT_TRUE(fx.Locate("Name", Var("Gamma"))) << fields; // and it still answers
        AddRow(*fx.t.obj, 11, "Delta");
        fx.ExpectInStep();
    }
    Fixture silent;
    silent.db.silent = true;
    silent.Build("Nope");
    EXPECT_TRUE(silent.messages.shown.empty());
}

TEST(TableIndex, EntriesFollowEditsPostsAndCancels)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    fx.Build("ID");
    // The record with the lowest key moves to the top.
    ASSERT_TRUE(fx.Locate("ID", Var(2)));
    t.SetID(20);
    EXPECT_EQ(t.Index.front(), 3);
    EXPECT_EQ(t.Index.back(), 1);
    EXPECT_FALSE(fx.Locate("ID", Var(2)));
    ASSERT_TRUE(fx.Locate("ID", Var(20)));
    EXPECT_EQ(t.GetName(), "Alpha");
    fx.ExpectInStep();

    // A new record is found at once.
    AddRow(t, 3, "New");
    t.Table().First();
    ASSERT_TRUE(fx.Locate("ID", Var(3)));
    EXPECT_EQ(t.GetName(), "New");
    fx.ExpectInStep();

    // An edit that keeps its key, one that is cancelled, then an append.
    ASSERT_TRUE(fx.Locate("ID", Var(9)));
    t.SetName("Kept");
    t.Table().Edit();
    t.IDField().SetValue(TValue::OfInt(30));
    t.Table().Cancel();
    AddRow(t, 8, "After cancel");
    fx.ExpectInStep();
    ASSERT_TRUE(fx.Locate("ID", Var(9)));
    EXPECT_EQ(t.GetName(), "Kept");

    // Editing one of several equal keys moves that record's own entry.
    fx.Build("Name");
    ASSERT_TRUE(fx.Locate("ID", Var(7))); // the last Beta
    t.SetName("Zeta");
    fx.ExpectInStep();
    ASSERT_TRUE(fx.Locate("Name", Var("Beta")));
    EXPECT_EQ(t.GetID(), 5);
}

// After a post that takes the record out of the filter the cursor stands on a neighbour: the entry
// kept in step is still the posted record's own.
TEST(TableIndex, APostThatLeavesTheFilterMovesThePostedRecordsEntry)
{
    for (const char* fields : {"ID", "Name;Count"}) {
        Fixture fx;
        TestTable& t = *fx.t.obj;
        fx.Build(fields);
        t.DoSetFiltered(true);
        t.DoAddFilter("ID", TValue::OfInt(10), 4, 0); // IDs below 10
        ASSERT_TRUE(fx.Locate("ID", Var(9))) << fields; // Beta 1, stored third
        t.Table().Edit();
        t.IDField().SetValue(TValue::OfInt(12));
        t.NameField().SetValue(TValue::OfStr("Omega"));
        t.Table().Post();
        EXPECT_EQ(t.Table().RecordCount(), 4) << fields;
        fx.ExpectInStep();
        t.DoSetFiltered(false);
        auto locateKey = [&](int32_t id, const char* name, int count) {
            return std::string(fields) == "ID"
                ? fx.Locate(fields, Var(id))
                : fx.Locate(fields, Key({TValue::OfStr(name), TValue::OfInt(count)}));
        };
        EXPECT_FALSE(locateKey(9, "Beta", 1)) << fields; // the old key is gone
        ASSERT_TRUE(locateKey(12, "Omega", 1)) << fields;
        EXPECT_EQ(t.GetID(), 12) << fields;
        ASSERT_TRUE(locateKey(4, "Gamma", 3)) << fields; // the neighbour keeps its own entry
        EXPECT_EQ(t.GetID(), 4) << fields;
        ASSERT_TRUE(locateKey(5, "Beta", 2)) << fields;
        EXPECT_EQ(t.GetID(), 5) << fields;
    }
}

TEST(TableIndex, EntriesStayTrueAfterDeletes)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    fx.Build("Name");
    ASSERT_TRUE(fx.Locate("ID", Var(9))); // the middle Beta, stored third
    ASSERT_EQ(fx.t.I()->Delete(), S_OK);
    fx.ExpectInStep();
    ASSERT_TRUE(fx.Locate("Name", Var("Gamma")));
    EXPECT_EQ(t.GetID(), 4);
    ASSERT_TRUE(fx.Locate("ID", Var(5)));
    ASSERT_EQ(fx.t.I()->Delete(), S_OK); // the first Beta, stored first
    fx.ExpectInStep();
    ASSERT_TRUE(fx.Locate("Name", Var("Beta")));
    EXPECT_EQ(t.GetID(), 7);
    ASSERT_TRUE(fx.Locate("Name", Var("Alpha")));
    EXPECT_EQ(t.GetID(), 2);

    Fixture empty; // an index of no records, then one
    empty.t->Loaded = true;
    ASSERT_EQ(empty.t.I()->ClearRecords(), S_OK);
    empty.Build("ID");
    EXPECT_EQ(empty.t->FindInIndex({TValue::OfInt(5)}), -1);
    AddRow(*empty.t.obj, 5, "Only");
    EXPECT_EQ(empty.t->Index, std::vector<int32_t>{0});
    EXPECT_EQ(empty.t->FindInIndex({TValue::OfInt(5)}), 1);
}

TEST(TableIndex, ReloadingAnIndexedTableRebuildsTheIndex)
{
    Fixture fx;
    TempFolder dir;
    fx.db.fileName = dir.path + "sigbase.wdb";
    dir.Write("Tests.dat", "RecId;ID;Name\r\n1;3;c\r\n2;8;a\r\n3;9;b\r\n");
    fx.Build("Name");
    ASSERT_EQ(fx.t.I()->LoadFromFile(Bstr("Tests.dat")), S_OK);
    ASSERT_TRUE(fx.t->Loaded);
    EXPECT_EQ(fx.Names(), "Name");
    EXPECT_EQ(fx.t->Index, (std::vector<int32_t>{1, 2, 0}));
    ASSERT_TRUE(fx.Locate("Name", Var("b")));
    EXPECT_EQ(fx.t->GetID(), 9);
    EXPECT_FALSE(fx.Locate("Name", Var("Beta")));
}

} // namespace
