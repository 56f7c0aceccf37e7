// ID-and-name tables: the unique ID, the remembered values, the lookups both ways and the platform
// links read through a link table and the Platforms table.
#include "TableFixtures.h"

#include <array>

namespace {

// Three rows with a gap in the IDs: 3 and 4 are free, and the next automatic ID is 6. The database
// is declared before the table that is created on it, so it is also destroyed after it.
struct Fixture {
    TestDatabase db;
    Held<TestTable> t{TestTable::New(&db)};
    Fixture()
    {
        t.t().Open();
        AddRow(*t.obj, 1, "CreateFileA");
        AddRow(*t.obj, 2, "CloseHandle");
        AddRow(*t.obj, 5, "ReadFile");
    }
    // Posts through the interface; the error text, empty when the post went through.
    std::string Post()
    {
        // Going through the interface turns a refused post into a failed HRESULT with a stored
        // error text, where the class's own setters throw EDatabaseError.
        HRESULT hr = t.I()->Post();
        return SUCCEEDED(hr) ? std::string() : LastErrorText();
    }
};

const char kDuplicate[] = "ID field cannot store duplicated values.";

TEST(IDNameTable, ColumnsFollowTheRecordId)
{
    Fixture fx;
    // At least three, since a table built on this one may add columns after the name. Field 0 is
    // the record ID.
    ASSERT_GE(fx.t.t().FieldCount(), 3);
    EXPECT_EQ(fx.t.t().Fields(1).FieldName(), "ID");
    EXPECT_EQ(fx.t.t().Fields(1).DataType(), ftAutoInc);
    EXPECT_EQ(fx.t.t().Fields(2).FieldName(), "Name");
    EXPECT_EQ(fx.t.t().Fields(2).Size(), 55);
}

// The ID must be unique among the stored rows when a record is added and when its ID is changed.
// An edit that keeps its ID must not be refused because of its own stored row.
TEST(IDNameTable, DuplicateIDsAreRefusedOnAppendAndOnEdit)
{
    struct Case {
        const char* what;
        bool append;
        int32_t id; // 0: leave the ID alone
        const char* name;
        const char* error;
    } cases[] = {
        {"append a taken ID", true, 2, "Other", kDuplicate},
        {"append a free ID", true, 3, "Other", ""},
        {"append without an ID", true, 0, "Other", ""},
        {"edit to a taken ID", false, 5, nullptr, kDuplicate},
        {"edit the name only", false, 0, "Renamed", ""},
        {"edit to the same ID", false, 1, nullptr, ""},
        {"edit to a free ID", false, 9, nullptr, ""},
    };
    for (auto& c : cases) {
        Fixture fx;
        TestTable& t = *fx.t.obj;
        if (c.append)
            t.Table().Append();
        else {
            // Edits work on the first row, ID 1, which is why the case "edit to the same ID" sets
            // 1.
            t.Table().First();
            t.Table().Edit();
        }
        if (c.id)
            t.IDField().SetValue(TValue::OfInt(c.id));
        if (c.name)
            t.NameField().SetValue(TValue::OfStr(c.name));
        EXPECT_EQ(fx.Post(), c.error) << c.what;
        if (*c.error) {
            EXPECT_NE(t.Table().State(), TDataSetState::Browse) << c.what; // still editing
            EXPECT_EQ(t.Table().StoredCount(), 3) << c.what;
        } else {
            // OldID and OldName serve a single edit and must be empty again once the post has gone
            // through.
            EXPECT_EQ(t.OldID, 0) << c.what;
            EXPECT_EQ(t.OldName, "") << c.what;
        }
    }

    Fixture fx; // a new record without an ID is numbered after the highest
    AddRow(*fx.t.obj, 0, "Numbered");
    // The highest stored ID is 5, so the new one is 6; the free 3 and 4 are not filled.
    EXPECT_EQ(fx.t->GetID(), 6);
}

// Starting an edit remembers the row's ID and name for the comparison at post time, and cancelling
// has to clear both.
TEST(IDNameTable, ACancelledEditForgetsTheRememberedValues)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    t.Table().Last(); // ID 5
    ASSERT_EQ(fx.t.I()->Edit(), S_OK);
    EXPECT_EQ(t.OldID, 5);
    EXPECT_EQ(t.OldName, "ReadFile");
    ASSERT_EQ(fx.t.I()->Cancel(), S_OK);
    EXPECT_EQ(t.OldID, 0);
    EXPECT_EQ(t.OldName, "");

    // Tries the ID of the edit just cancelled. If OldID still held 5, this new record could pass
    // for one whose ID has not changed, and the duplicate would be stored.
    t.Table().Append();
    t.IDField().SetValue(TValue::OfInt(5));
    t.NameField().SetValue(TValue::OfStr("Again"));
    EXPECT_EQ(fx.Post(), kDuplicate);
    t.Table().Cancel();
    EXPECT_EQ(t.Table().StoredCount(), 3);
}

TEST(IDNameTable, SettersPostThroughTheRules)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    t.Table().First();
    // A setter called in browse state opens the edit and posts it in one call, so the stored row
    // already has the new name.
    t.SetName("CreateFileW");
    EXPECT_EQ(t.Table().State(), TDataSetState::Browse);
    EXPECT_EQ(t.Table().StoredValue(0, t.NameField()), TValue::OfStr("CreateFileW"));
    t.SetID(7);
    EXPECT_EQ(t.GetID(), 7);
    // A refused setter throws and leaves the edit open with the wrong ID in it. Cancel brings back
    // the 7 posted before.
    EXPECT_THROW(t.SetID(2), EDatabaseError);
    EXPECT_EQ(t.Table().State(), TDataSetState::Edit);
    t.Table().Cancel();
    EXPECT_EQ(t.GetID(), 7);
    // This table supplies no platform links of its own, so both calls return null, not an empty
    // list as the Collect methods do.
    EXPECT_FALSE(t.GetPlatforms(1));
    EXPECT_FALSE(t.GetPlatformsByName("CreateFileW"));
}

TEST(IDNameTable, LookupsBothWaysMoveTheCursor)
{
    Fixture fx;
    TestTable& t = *fx.t.obj;
    // Names are matched here whatever their case. A hit moves the cursor, so GetName and GetID
    // then answer for the row found.
    EXPECT_EQ(t.GetIDByName("closehandle"), 2);
    EXPECT_EQ(t.GetName(), "CloseHandle");
    EXPECT_EQ(t.GetIDByName("Missing"), -1);
    EXPECT_EQ(t.GetNameByID(5), "ReadFile");
    EXPECT_EQ(t.GetID(), 5);
    // A miss gives an empty name and leaves the cursor on the last hit, ID 5.
    EXPECT_EQ(t.GetNameByID(4), "");
    EXPECT_EQ(t.GetID(), 5);
}

// Platforms 10 "Windows 95", 20 "Windows NT"; links of function 1 to both (20 twice), of 2 to both.
struct Platforms : Fixture {
    Held<PlainTable> platforms{PlainTable::New(&db, {{"PlatformID", ftInteger}, {"PlatformName", ftString}})};
    Held<PlainTable> links{PlainTable::New(&db,
        {{"PlatformID", ftInteger}, {"IdentifireID", ftInteger}, {"Compliance", ftSmallint},
            {"Notes", ftString}})};
    Platforms()
    {
        // Platform names are looked up through the database, so the plain table has to be
        // registered there before the answers are asked for.
        db.platforms = platforms.obj;
        for (auto& p : {std::pair<int, const char*>{10, "Windows 95"}, {20, "Windows NT"}}) {
            platforms.t().Append();
            platforms.t().FieldByName("PlatformID").SetValue(TValue::OfInt(p.first));
            platforms.t().FieldByName("PlatformName").SetValue(TValue::OfStr(p.second));
            platforms.t().Post();
        }
        // Each triple is platform, function and compliance. Function 1 is linked to platform 20
        // twice, with 1 and then 3, so that the row that wins can be told.
        for (auto& l : {std::array<int, 3>{20, 1, 1}, {20, 1, 3}, {10, 2, 0}, {10, 1, 4}, {20, 2, 2}}) {
            links.t().Append();
            links.t().FieldByName("PlatformID").SetValue(TValue::OfInt(l[0]));
            links.t().FieldByName("IdentifireID").SetValue(TValue::OfInt(l[1]));
            links.t().FieldByName("Compliance").SetValue(TValue::OfInt(l[2]));
            links.t().Post();
        }
    }
    // Writes the list as name=ID pairs joined by commas, so that one comparison covers the
    // content, the order and any repeats.
    std::string Collected(ComRef<TGVStrings> list)
    {
        std::string out;
        for (auto& e : list->List)
            out += (out.empty() ? "" : ",") + e.S + "=" + std::to_string(e.Object);
        return out;
    }
};

// A stored 0 is returned as it is and differs from 6, given when both names are known without a
// link, and from 5, given when the item or the platform is unknown.
TEST(IDNameTable, ComplianceOfAnItemOnAPlatform)
{
    Platforms fx;
    struct Case {
        const char *item, *platform;
        uint8_t compliance;
    } cases[] = {
        {"CreateFileA", "Windows NT", 1}, // linked twice: the first link row
        {"CreateFileA", "Windows 95", 4},
        {"CloseHandle", "Windows 95", 0},
        {"CloseHandle", "Windows NT", 2},
        {"ReadFile", "Windows NT", 6}, // both known, no link
        {"Unknown", "Windows NT", 5},
        {"CreateFileA", "Windows 3.1", 5},
    };
    for (auto& c : cases)
        EXPECT_EQ(fx.t->GetCompliance(*fx.links.obj, c.item, c.platform), c.compliance)
            << c.item << " on " << c.platform;
}

TEST(IDNameTable, PlatformsOfAnItem)
{
    Platforms fx;
    fx.links->DoSetFiltered(true);
    fx.links->DoAddFilter("IdentifireID", TValue::OfInt(1), 1, 0); // links are read whatever the filter
    // The filter names function 1 while the list is asked for function 2, whose links must be
    // found all the same.
    EXPECT_EQ(fx.Collected(fx.t->CollectPlatforms(*fx.links.obj, 2)), "Windows 95=10,Windows NT=20");
    EXPECT_EQ(fx.Collected(fx.t->CollectPlatformsByName(*fx.links.obj, "CloseHandle")),
        "Windows 95=10,Windows NT=20");
    EXPECT_EQ(fx.Collected(fx.t->CollectPlatformsByName(*fx.links.obj, "ReadFile")), "");
    // -1 is also what a failed name lookup yields, so an unknown ID and an unknown name both end
    // in an empty list, never in null.
    ComRef<TGVStrings> none = fx.t->CollectPlatforms(*fx.links.obj, -1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->List.empty());
    EXPECT_TRUE(fx.t->CollectPlatformsByName(*fx.links.obj, "Unknown")->List.empty());
}

} // namespace
