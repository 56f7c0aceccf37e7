// The in-memory table: event order, refused posts, filters, searches, bookmarks, value counts,
// numbering and fill mode, and its text and stream persistence.
#include <gtest/gtest.h>

#include "dataset/Errors.h"
#include "dataset/MemData.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A small table: RecId, ID (auto-increment), Name (string 10), Flag (Boolean), Amount (float).
struct Table {
    // Declared before the field references, because members are initialised in declaration order
    // and each reference below comes from a call on this table.
    TMemData t;
    TField& id = t.AddField("ID", ftAutoInc);
    TField& name = t.AddField("Name", ftString, 10);
    TField& flag = t.AddField("Flag", ftBoolean);
    TField& amount = t.AddField("Amount", ftFloat);

    // The columns are in place before the table opens. RecId is not added here: the table supplies
    // it as column 0, so ID is 1 and Name is 2.
    Table() { t.Open(); }
    // Leaves ID unset so that the table numbers the record itself. Flag and Amount are always
    // written, so a record added here holds False and 0 there rather than null.
    void Add(const std::string& n, bool f = false, double a = 0)
    {
        t.Append();
        name.SetAsString(n);
        flag.SetValue(TValue::OfBool(f));
        amount.SetValue(TValue::OfFloat(a));
        t.Post();
    }
    // Walks the table with its own cursor, so the caller's current record is lost. Under a filter
    // the result holds the accepted records only.
    std::vector<std::string> Visible()
    {
        std::vector<std::string> out;
        for (t.First(); !t.Eof(); t.Next())
            out.push_back(name.AsString());
        return out;
    }
};

using Names = std::vector<std::string>;

TEST(MemData, EventsRunInOrderAndAppendHasNoAfterEdit)
{
    Table tb;
    std::vector<std::string> log;
    // The log is captured by reference and the name as a pointer to a string literal, so both
    // outlive the handlers stored in the table.
    auto on = [&log](const char* what) { return [&log, what](TMemData&) { log.push_back(what); }; };
    tb.t.BeforeInsert = on("BeforeInsert");
    tb.t.OnNewRecord = on("NewRecord");
    tb.t.AfterInsert = on("AfterInsert");
    tb.t.BeforeEdit = on("BeforeEdit");
    tb.t.AfterEdit = on("AfterEdit");
    tb.t.BeforePost = on("BeforePost");
    tb.t.AfterPost = on("AfterPost");
    tb.t.BeforeCancel = on("BeforeCancel");
    tb.t.AfterCancel = on("AfterCancel");
    tb.t.BeforeDelete = on("BeforeDelete");
    tb.t.AfterDelete = on("AfterDelete");

    // The steps share one table and depend on their order: the first makes the record that the
    // next three edit, the fifth deletes it, and the last needs the table empty.
    struct Step {
        std::function<void()> run;
        std::vector<std::string> events;
    } steps[] = {
        {[&] { tb.Add("a"); }, {"BeforeInsert", "NewRecord", "AfterInsert", "BeforePost", "AfterPost"}},
        {[&] {
             tb.t.Edit();
             tb.name.SetAsString("b");
             tb.t.Post();
         },
            {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
        {[&] {
             tb.t.Edit();
             tb.t.Cancel();
         },
            {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
        {[&] {
             // Moving away from a record under edit posts it, so the post events are expected
             // without a call to Post.
             tb.t.Edit();
             tb.t.Next();
         },
            {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
        {[&] { tb.t.Delete(); }, {"BeforeDelete", "AfterDelete"}},
        {[&] {
             // The same two calls as in the third step give insert events here, because Edit finds
             // no record to edit and starts a new one.
             tb.t.Edit();
             tb.t.Cancel();
         },
            {"BeforeInsert", "NewRecord", "AfterInsert", "BeforeCancel", "AfterCancel"}}, // empty: appends
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Clearing the log lets each step be compared with its own events alone.
        log.clear();
        steps[i].run();
        EXPECT_EQ(log, steps[i].events) << "step " << i;
    }
}

TEST(MemData, RefusedPostKeepsStoredRowAndState)
{
    Table tb;
    tb.Add("keep");
    // An exception thrown by BeforePost stops the post before anything reaches the store.
    tb.t.BeforePost = [](TMemData& t) {
        if (t.FieldByName("Name").AsString() == "bad")
            throw EDatabaseError("refused");
    };
    tb.t.Edit();
    tb.name.SetAsString("bad");
    EXPECT_THROW(tb.t.Post(), EDatabaseError);
    // The table stays in Edit after the refusal, so the user can correct the value or cancel.
    EXPECT_EQ(tb.t.State(), TDataSetState::Edit);
    // StoredValue reads the stored row while the field still holds the pending "bad", which is how
    // the test tells the two apart.
    EXPECT_EQ(tb.t.StoredValue(0, tb.name).s, "keep");
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("bad")), 0);
    tb.t.Cancel();
    EXPECT_EQ(tb.name.AsString(), "keep");

    tb.t.Append();
    tb.name.SetAsString("bad");
    EXPECT_THROW(tb.t.Post(), EDatabaseError);
    EXPECT_EQ(tb.t.State(), TDataSetState::Insert);
    // A new record enters the store only when its post succeeds, so "keep" is still the only one.
    EXPECT_EQ(tb.t.StoredCount(), 1);
    // The refused insert is still pending: correcting the field and posting again is enough,
    // without a second Append.
    tb.name.SetAsString("good");
    tb.t.Post();
    EXPECT_EQ(tb.t.StoredCount(), 2);
}

TEST(MemData, DeleteHandlerMayEditTheRowAndPostOtherTables)
{
    Table tb, other;
    tb.Add("a");
    tb.Add("b");
    // Runs a whole edit and post on the record about to go, renaming "b" to "gone", and then
    // writes to a second table while the delete is still in progress.
    tb.t.BeforeDelete = [&](TMemData& t) {
        t.Edit();
        t.FieldByName("Name").SetAsString("gone");
        t.Post();
        other.Add("log " + t.FieldByName("Name").AsString());
        t.First(); // the handler moves; the record it was called for is still the one removed
    };
    tb.t.Last();
    tb.t.Delete();
    // The handler left the cursor on "a", yet "a" survives: Delete removes the record it was
    // called for, not the one that is current when the handler returns.
    EXPECT_EQ(tb.Visible(), Names({"a"}));
    EXPECT_EQ(other.Visible(), Names({"log gone"}));
    // The name written by the handler must leave the value counts together with its record.
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("gone")), 0);

    // Handlers that pull the table away under the operation make it fail or stop, never crash.
    tb.t.BeforeDelete = [](TMemData& t) { t.Close(); };
    // The handler closes the table, so Delete has nothing left to remove and returns without an
    // exception.
    tb.t.Delete();
    EXPECT_FALSE(tb.t.Active());
    tb.t.Open();
    tb.t.BeforeDelete = nullptr;
    // Cancelling inside BeforePost takes away the record being posted, and Post reports that by
    // throwing. The count of 0 afterwards also shows that closing the table dropped "a".
    tb.t.BeforePost = [](TMemData& t) { t.Cancel(); };
    tb.t.Append();
    EXPECT_THROW(tb.t.Post(), EDatabaseError);
    EXPECT_EQ(tb.t.StoredCount(), 0);
}

TEST(MemData, FilterDecidesVisibleRecordsAndCountsStayOnStore)
{
    Table tb;
    for (auto n : {"apple", "Apricot", "banana", "avocado"})
        tb.Add(n);
    // The comparison is case-sensitive, so "Apricot" is rejected and two of the four records
    // remain visible.
    tb.t.OnFilterRecord
        = [](TMemData& t, bool& accept) { accept = t.FieldByName("Name").AsString()[0] == 'a'; };
    tb.t.SetFiltered(true);
    EXPECT_EQ(tb.t.RecordCount(), 2);
    EXPECT_EQ(tb.Visible(), Names({"apple", "avocado"}));
    EXPECT_EQ(tb.t.StoredCount(), 4);
    // CountValue looks at the whole store and finds the hidden "banana", while Locate and
    // GotoStoredPos reach only visible records.
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("banana")), 1);
    EXPECT_FALSE(tb.t.Locate("Name", {TValue::OfStr("banana")}));
    // Stored positions count from 0 over all records: 2 is the hidden "banana" and 3 is "avocado",
    // although "avocado" is only the second visible record.
    EXPECT_FALSE(tb.t.GotoStoredPos(2));
    EXPECT_TRUE(tb.t.GotoStoredPos(3));
    EXPECT_EQ(tb.name.AsString(), "avocado");

    tb.Add("berry"); // posted but filtered out
    EXPECT_EQ(tb.t.RecordCount(), 2);
    tb.t.First();
    tb.t.Edit();
    tb.name.SetAsString("bean"); // edited out of the filter
    tb.t.Post();
    EXPECT_EQ(tb.Visible(), Names({"avocado"}));
    tb.t.SetFiltered(false);
    // Four original records plus "berry". The one renamed to "bean" was hidden by its edit, not
    // removed.
    EXPECT_EQ(tb.t.RecordCount(), 5);
}

TEST(MemData, LocateAndLookup)
{
    Table tb;
    tb.Add("Alpha", true, 1.5);
    tb.Add("beta", false, 2);
    tb.Add("alphabet", true, 3);
    tb.Add("Beta", true, 4);
    // Expected hits are record numbers from 1. "BETA" without regard to case fits records 2 and 4,
    // and the first wins; adding Flag = True rules out record 2 and gives 4. Column names ignore
    // case, and a key is converted to the column's type, so the integer 2 and the text "3" find
    // floats. A key that cannot be converted, such as "x" for ID, finds nothing.
    struct Case {
        const char* fields;
        std::vector<TValue> values;
        int options;
        int recNo; // -1: not found, cursor stays
    } cases[] = {
        {"Name", {TValue::OfStr("beta")}, 0, 2},
        {"Name", {TValue::OfStr("BETA")}, 0, -1},
        {"Name", {TValue::OfStr("BETA")}, loCaseInsensitive, 2},
        {"Name", {TValue::OfStr("alph")}, loPartialKey, 3},
        {"Name", {TValue::OfStr("alph")}, loPartialKey | loCaseInsensitive, 1},
        {"Name;Flag", {TValue::OfStr("beta"), TValue::OfBool(true)}, loCaseInsensitive, 4},
        {"amount", {TValue::OfInt(2)}, 0, 2},
        {"Amount", {TValue::OfStr("3")}, 0, 3},
        {"ID", {TValue::OfStr("x")}, 0, -1},
    };
    for (auto& c : cases) {
        // Starting each case on record 1 makes a moved cursor visible after a failed search. The
        // case that expects 1 also shows that the search includes the current record instead of
        // starting after it.
        tb.t.SetRecNo(1);
        EXPECT_EQ(tb.t.Locate(c.fields, c.values, c.options), c.recNo > 0) << c.fields;
        EXPECT_EQ(tb.t.RecNo(), c.recNo > 0 ? c.recNo : 1) << c.fields;
    }
    // An unknown column is an error, unlike a value that merely matches nothing.
    EXPECT_THROW(tb.t.Locate("Nope", {TValue::OfInt(1)}), EDatabaseError);

    std::vector<TValue> result;
    tb.t.SetRecNo(1);
    // The values come back in the order of the requested columns, Amount before ID. The match is
    // case-sensitive, so record 4 answers and not "beta" in record 2, and the cursor stays on
    // record 1.
    ASSERT_TRUE(tb.t.Lookup("Name", {TValue::OfStr("Beta")}, "Amount;ID", result));
    EXPECT_EQ(result, (std::vector<TValue>{TValue::OfFloat(4), TValue::OfInt(4)}));
    EXPECT_EQ(tb.t.RecNo(), 1);
    EXPECT_FALSE(tb.t.Lookup("Name", {TValue::OfStr("gamma")}, "ID", result));
}

// A text that the column would have to cut is not the stored text: searches and counts find nothing.
TEST(MemData, KeysLongerThanTheColumnMatchNothing)
{
    Table tb;
    // Exactly ten characters, the full size of Name. The longer key cut to ten would equal this
    // text, so a search that cut its key first would wrongly match.
    tb.Add("averyveryl");
    const TValue longer = TValue::OfStr("averyverylongname");
    struct Case {
        int options;
    } cases[] = {{0}, {loCaseInsensitive}, {loPartialKey}, {loPartialKey | loCaseInsensitive}};
    for (auto& c : cases)
        EXPECT_FALSE(tb.t.Locate("Name", {longer}, c.options)) << c.options;
    std::vector<TValue> result;
    EXPECT_FALSE(tb.t.Lookup("Name", {longer}, "ID", result));
    EXPECT_EQ(tb.t.CountValue(tb.name, longer), 0);
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("averyveryl")), 1);
    // A key that fits the column still matches under the same options, so the failures above come
    // from the length alone.
    EXPECT_TRUE(tb.t.Locate("Name", {TValue::OfStr("AVERY")}, loPartialKey | loCaseInsensitive));
}

TEST(MemData, SearchesStayInStepWithEditsAndDeletes)
{
    Table tb;
    tb.Add("x");
    tb.Add("y");
    tb.Add("x");
    // Counting before any change means the later answers must follow the edit and the delete and
    // cannot repeat this first result.
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("x")), 2);
    tb.t.SetRecNo(1);
    tb.t.Edit();
    tb.name.SetAsString("z");
    tb.t.Post();
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("x")), 1);
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("z")), 1);
    // Record 1 now holds "z", so the first "x" is record 3, and the cursor moves there for the
    // delete.
    ASSERT_TRUE(tb.t.Locate("Name", {TValue::OfStr("x")}));
    EXPECT_EQ(tb.t.RecNo(), 3);
    tb.t.Delete();
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue::OfStr("x")), 0);
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue()), 0);
    // Posting without setting Name stores a null there. A null key counts such records: none
    // before this post, one after it.
    tb.t.Append();
    tb.t.Post();
    EXPECT_EQ(tb.t.CountValue(tb.name, TValue()), 1);
    EXPECT_EQ(tb.t.CountValue(tb.id, TValue::OfInt(4)), 1); // numbering continues after the delete
}

// Positions among the stored and the visible records stay right while records leave from the middle.
TEST(MemData, PositionsFollowDeletesUnderAFilter)
{
    Table tb;
    for (auto n : {"a0", "b1", "a2", "a3", "b4", "a5", "a6"})
        tb.Add(n);
    tb.t.Last();
    // Taken before the filter is set and before two deletes, to show that a bookmark follows its
    // record and not a position.
    uint32_t last = tb.t.GetBookmark();
    tb.t.OnFilterRecord
        = [](TMemData& t, bool& accept) { accept = t.FieldByName("Name").AsString()[0] == 'a'; };
    tb.t.SetFiltered(true);
    ASSERT_TRUE(tb.t.Locate("Name", {TValue::OfStr("a2")}));
    // Removes "a2" at stored position 2. "a3" slides from stored position 3 to 2 and becomes both
    // the current record and the second visible one, after "a0".
    tb.t.Delete(); // stored 2, visible 1
    EXPECT_EQ(tb.name.AsString(), "a3");
    EXPECT_EQ(tb.t.RecNo(), 2);
    EXPECT_EQ(tb.t.CurrentStoredPos(), 2);
    tb.t.First();
    tb.t.Delete(); // stored 0
    EXPECT_EQ(tb.Visible(), Names({"a3", "a5", "a6"}));
    // The store is now b1, a3, b4, a5, a6. Positions 0 and 2 are hidden, and 1, 3 and 4 are
    // visible records 1, 2 and 3.
    struct Case {
        int storedPos;
        bool visible;
        int recNo;
    } cases[] = {{0, false, 0}, {1, true, 1}, {2, false, 0}, {3, true, 2}, {4, true, 3}};
    for (auto& c : cases) {
        // Moving to the first record before each case keeps a hit from passing merely because the
        // cursor was already there.
        tb.t.First();
        EXPECT_EQ(tb.t.GotoStoredPos(c.storedPos), c.visible) << c.storedPos;
        if (c.visible) {
            EXPECT_EQ(tb.t.RecNo(), c.recNo) << c.storedPos;
            EXPECT_EQ(tb.t.CurrentStoredPos(), c.storedPos);
        }
    }
    tb.t.GotoBookmark(last);
    EXPECT_EQ(tb.name.AsString(), "a6");
    EXPECT_EQ(tb.t.RecNo(), 3);
    // Visible record 2 is "a5". Once renamed it leaves the view, so the cursor passes to "a6",
    // which moves up from record 3 to 2.
    tb.t.SetRecNo(2);
    tb.t.Edit();
    tb.name.SetAsString("b5"); // edited out of the filter
    tb.t.Post();
    EXPECT_EQ(tb.name.AsString(), "a6");
    EXPECT_EQ(tb.t.RecNo(), 2);
    tb.t.SetFiltered(false);
    // The edit changed only what is visible: "b5" keeps the stored position 3 that "a5" had.
    EXPECT_EQ(tb.Visible(), Names({"b1", "a3", "b4", "b5", "a6"}));
    EXPECT_TRUE(tb.t.GotoStoredPos(3));
    EXPECT_EQ(tb.name.AsString(), "b5");
}

TEST(MemData, BookmarksAreSerialsThatDieWithTheirRecord)
{
    Table tb;
    tb.Add("a");
    tb.Add("b");
    tb.t.First();
    uint32_t a = tb.t.GetBookmark();
    tb.t.Last();
    uint32_t b = tb.t.GetBookmark();
    // Zero is kept for "no record", which is what an empty table returns at the end of this test.
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    tb.t.GotoBookmark(a);
    EXPECT_EQ(tb.name.AsString(), "a");
    tb.t.Delete();
    EXPECT_FALSE(tb.t.BookmarkValid(a));
    EXPECT_THROW(tb.t.GotoBookmark(a), EDatabaseError);
    EXPECT_TRUE(tb.t.BookmarkValid(b));
    // Freeing is separate from the life of the record: the bookmark of a deleted record can still
    // be freed once, and a second time is an error.
    tb.t.FreeBookmark(a);
    EXPECT_THROW(tb.t.FreeBookmark(a), EDatabaseError);

    Table other;
    other.Add("c");
    // A bookmark is not accepted by a table other than the one that gave it.
    EXPECT_FALSE(other.t.BookmarkValid(b));
    TMemData empty;
    empty.Open();
    EXPECT_EQ(empty.GetBookmark(), 0u);
}

TEST(MemData, RecordIdsAndAutoIncrementsAreNumbered)
{
    Table tb;
    tb.Add("a");
    tb.t.Append();
    // A number given by hand also moves the counter: after 10 the next automatic ID is 11, while
    // RecId goes on with 1, 2, 3 regardless.
    tb.id.SetValue(TValue::OfInt(10));
    tb.t.Post();
    tb.Add("c");
    EXPECT_EQ(tb.t.StoredValue(1, tb.id).i, 10);
    EXPECT_EQ(tb.t.StoredValue(2, tb.id).i, 11);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tb.t.StoredValue(i, tb.t.RecIdField()).i, i + 1);
    tb.t.AppendDirect(1); // not above the highest: the table gives the next
    EXPECT_EQ(tb.t.StoredValue(3, tb.t.RecIdField()).i, 4);
    // AppendDirect stores the record without making it visible, so the count stays at 3 until
    // RebuildRecordList runs.
    EXPECT_EQ(tb.t.RecordCount(), 3);
    tb.t.RebuildRecordList();
    EXPECT_EQ(tb.t.RecordCount(), 4);
    tb.t.Edit();
    // RecId refuses assignment even in Edit state, where ordinary fields accept it.
    EXPECT_THROW(tb.t.RecIdField().SetValue(TValue::OfInt(99)), EDatabaseError);
}

TEST(MemData, FillModeRefusesRecordIdsAndAutoIncrementsThatDoNotRise)
{
    // Both RecId and ID must rise from line to line and start above 0, so a repeated, zero, empty
    // or non-numeric number ends the load at that line, as does a blank line. Lines read before it
    // stay.
    struct Case {
        const char* text;
        size_t kept; // records loaded before the refused line
    } cases[] = {
        {"RecId;ID;Name\r\n1;1;a\r\n2;5;b\r\n", 2},
        {"RecId;ID;Name\r\n1;1;a\r\n1;2;b\r\n", 1},
        {"RecId;ID;Name\r\n0;1;a\r\n", 0},
        {"RecId;ID;Name\r\n1;3;a\r\n2;3;b\r\n", 1},
        {"RecId;ID;Name\r\n1;0;a\r\n", 0},
        {"RecId;ID;Name\r\n1;;a\r\n", 0},
        {"RecId;ID;Name\r\n1;1;a\r\n\r\n", 1},
        {"RecId;ID;Name\r\n1;x;a\r\n", 0},
    };
    for (auto& c : cases) {
        Table tb;
        // This record must be gone after each load, even a failed one, because the expected counts
        // leave it out.
        tb.Add("old");
        bool ok = true;
        try {
            tb.t.LoadFromText(c.text);
        } catch (const EDatabaseError&) {
            ok = false;
        }
        // Only the valid text keeps two records, so that count doubles as the mark of the one case
        // that must succeed.
        EXPECT_EQ(ok, c.kept == 2) << c.text;
        EXPECT_EQ(tb.t.StoredCount(), int(c.kept)) << c.text;
        // Fill mode and state are restored on the failure path too, so the table stays usable
        // after a refused load.
        EXPECT_FALSE(tb.t.Filling());
        EXPECT_EQ(tb.t.State(), TDataSetState::Browse);
    }
}

TEST(MemData, TextFileRoundTripIsByteExact)
{
    // Each value is already in the form the writer uses: True or False, the shortest number,
    // nothing for null, and CRLF after every line. Only then can the saved text equal the loaded
    // one. The gaps in RecId and ID must survive as well.
    const std::string text = "RecId;ID;Name;Flag;Amount\r\n"
                             "1;1;plain;True;1.5\r\n"
                             "2;7;;False;-0.0001\r\n"
                             "5;8;with space;;1E20\r\n"
                             "6;9;x;True;123456789012345\r\n"
                             "7;10;;;\r\n";
    Table tb;
    tb.t.LoadFromText(text);
    EXPECT_EQ(tb.t.RecordCount(), 5);
    EXPECT_EQ(tb.t.SaveToText(), text);
}

// A write that fails only when the file is flushed still fails the save (a full device).
TEST(MemData, TextSaveReportsAFailedWrite)
{
    const char* full = "Z:\\dev\\full";
    // The probe only opens the path. Where that fails there is no device that accepts an open and
    // refuses the data, and the test is skipped.
    if (!std::ofstream(full, std::ios::binary))
        GTEST_SKIP() << "no full device to write to";
    Table tb;
    tb.Add("a");
    EXPECT_THROW(tb.t.SaveToTextFile(full), EDatabaseError);
}

TEST(MemData, TextLoadReadsLooseTextAndSkipsUnknownColumns)
{
    Table tb;
    // The lines end in LF, CR, CRLF and nothing at all. Values under the unknown Extra column and
    // beyond the last heading are dropped, "t" and "FALSE" are read as Booleans, and the short
    // last line leaves Flag null.
    tb.t.LoadFromText(
        "RecId;ID;Extra;Name;Flag\n1;1;zz;averyverylongname;t\r2;2;;b;FALSE;ignored\r\n3;3;q;c");
    ASSERT_EQ(tb.t.StoredCount(), 3);
    EXPECT_EQ(tb.t.StoredValue(0, tb.name).s, "averyveryl"); // cut to the column's size
    EXPECT_EQ(tb.t.StoredValue(0, tb.flag).i, 1);
    EXPECT_EQ(tb.t.StoredValue(1, tb.flag).i, 0);
    EXPECT_TRUE(tb.t.StoredValue(2, tb.flag).IsNull());
    // Loading ends with the cursor on the first record.
    EXPECT_EQ(tb.t.RecNo(), 1);

    Table same;
    same.Add("kept");
    // Empty text has no heading line and changes nothing, whereas a heading alone is a valid table
    // with no records and clears the old ones.
    same.t.LoadFromText("");
    EXPECT_EQ(same.t.StoredCount(), 1);
    same.t.LoadFromText("RecId;Name\r\n");
    EXPECT_EQ(same.t.StoredCount(), 0);
}

TEST(MemData, TextUsesTheFieldsTextHandlers)
{
    Table tb;
    // The handler receives the text already made from the value and only decorates it.
    tb.name.OnGetText = [](TField&, std::string& s) { s = "<" + s + ">"; };
    // Removes the first and the last character, so it expects text of at least two characters.
    tb.name.OnSetText = [](TField& f, const std::string& s) { f.SetAsString(s.substr(1, s.size() - 2)); };
    tb.t.LoadFromText("RecId;ID;Name\r\n1;1;<abc>\r\n");
    // AsString gives the plain value; the brackets return only when the table is written as text.
    EXPECT_EQ(tb.name.AsString(), "abc");
    EXPECT_EQ(tb.t.SaveToText(), "RecId;ID;Name;Flag;Amount\r\n1;1;<abc>;;\r\n");
}

TEST(MemData, StreamRoundTripReplacesColumnsAndRecords)
{
    Table tb;
    tb.Add("a", true, 2.5);
    tb.Add("b");
    tb.name.SetDisplayLabel("The name");
    std::string bytes = tb.t.SaveToStream();

    TMemData copy;
    copy.AddField("Other", ftInteger);
    copy.Open();
    copy.LoadFromStream(bytes);
    // RecId and the four columns of the source. The copy's own column is replaced, not merged.
    ASSERT_EQ(copy.FieldCount(), 5);
    EXPECT_EQ(copy.FindField("Other"), nullptr);
    EXPECT_EQ(copy.FieldByName("Name").DisplayLabel(), "The name");
    EXPECT_EQ(copy.SaveToText(), tb.t.SaveToText());
    // Numbering goes on from the loaded records: after RecId 1 and 2 the new one gets 3.
    copy.Append();
    copy.Post();
    EXPECT_EQ(copy.StoredValue(2, copy.RecIdField()).i, 3);

    // Nothing at all, a few bytes, and all but the last byte. Each is refused before the present
    // records are touched, so the three stay.
    for (size_t cut : {size_t(0), size_t(5), bytes.size() - 1}) {
        EXPECT_THROW(copy.LoadFromStream(bytes.substr(0, cut)), EDatabaseError);
        EXPECT_EQ(copy.StoredCount(), 3);
    }
}

TEST(MemData, StateErrors)
{
    Table tb;
    // A field accepts values only while its record is being edited or inserted, and the table is
    // still in Browse.
    EXPECT_THROW(tb.name.SetAsString("x"), EDatabaseError);
    EXPECT_THROW(tb.t.Post(), EDatabaseError);
    EXPECT_THROW(tb.t.Delete(), EDatabaseError);
    EXPECT_THROW(tb.t.Fields(9), EDatabaseError);
    // Column names are unique without regard to case, so "name" clashes with "Name".
    EXPECT_THROW(tb.t.AddField("name", ftInteger), EDatabaseError);
    // Index 0 belongs to RecId: no other column may take it and RecId may not leave it. Other
    // columns can be moved even while the table is open.
    EXPECT_THROW(tb.name.SetIndex(0), EDatabaseError);
    EXPECT_THROW(tb.t.RecIdField().SetIndex(2), EDatabaseError);
    tb.name.SetIndex(1);
    EXPECT_EQ(tb.name.Index(), 1);
    tb.t.Close();
    EXPECT_THROW(tb.t.Append(), EDatabaseError);
    EXPECT_THROW(tb.t.Fields(0).SetValue(TValue::OfInt(1)), EDatabaseError);
}

TEST(MemData, FloatsReadAsIntegersOnlyWithinRange)
{
    // Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. The lowest 32-bit value
    // still fits, while 2147483648 is one above the highest. The table stores NaN and infinity;
    // only reading them as integers fails.
    struct Case {
        double value;
        bool ok;
        int32_t expected;
    } cases[] = {
        {2.5, true, 2},
        {3.5, true, 4},
        {-2147483648.0, true, INT32_MIN},
        {2147483648.0, false, 0},
        {1e300, false, 0},
        {std::nan(""), false, 0},
        {-HUGE_VAL, false, 0},
    };
    for (auto& c : cases) {
        Table tb;
        tb.Add("x", false, c.value);
        if (c.ok)
            EXPECT_EQ(tb.amount.AsInteger(), c.expected) << c.value;
        else
            EXPECT_THROW(tb.amount.AsInteger(), EDatabaseError) << c.value;
    }
}

TEST(MemData, TextFilesRefuseValuesTheFormatCannotHold)
{
    // The text format has no quoting, so a delimiter or line break inside a value would be read
    // back as a new column or record. Saving refuses it instead.
    for (const char* name : {"a;b", "a\rb", "a\nb"}) {
        Table tb;
        tb.Add(name);
        EXPECT_THROW(tb.t.SaveToText(), EDatabaseError) << name;
    }
    Table tb; // another delimiter makes ";" an ordinary character
    tb.t.Delimiter = '|';
    tb.Add("a;b");
    EXPECT_EQ(tb.t.SaveToText(), "RecId|ID|Name|Flag|Amount\r\n1|1|a;b|False|0\r\n");
    // The second line is refused and the first stays loaded in place of "a;b", which leaves one
    // record.
    EXPECT_THROW(tb.t.LoadFromText("RecId|ID|Amount\r\n1|1|1.5\r\n2|2|1E999\r\n"), EDatabaseError);
    EXPECT_EQ(tb.t.StoredCount(), 1); // a magnitude beyond the float range is no float text
}

} // namespace

// The stored records that hold a value, by storage position, whatever the filter; and a count that
// every change of the stored records moves, for what is built from them.
TEST(MemData, StoredPositionsOfAValueAndTheChangeCount)
{
    Table tb;
    for (auto n : {"pear", "fig", "pear", "kiwi", "pear"})
        tb.Add(n);
    tb.t.OnFilterRecord
        = [](TMemData& t, bool& accept) { accept = t.FieldByName("Name").AsString() != "pear"; };
    tb.t.SetFiltered(true);
    EXPECT_EQ(tb.t.StoredPositionsOf(tb.name, TValue::OfStr("pear")), std::vector<int>({0, 2, 4}));
    EXPECT_EQ(tb.t.StoredPositionsOf(tb.name, TValue::OfStr("PEAR")), std::vector<int>());
    EXPECT_EQ(tb.t.StoredPositionsOf(tb.name, TValue::OfStr("a name longer than ten")), std::vector<int>());
    tb.t.SetFiltered(false);

    uint64_t version = tb.t.Changes();
    auto moved = [&] {
        const bool changed = tb.t.Changes() != version;
        version = tb.t.Changes();
        return changed;
    };
    ASSERT_TRUE(tb.t.Locate("Name", {TValue::OfStr("fig")}));
    tb.t.Delete();
    EXPECT_TRUE(moved());
    EXPECT_EQ(tb.t.StoredPositionsOf(tb.name, TValue::OfStr("pear")), std::vector<int>({0, 1, 3}));
    tb.t.Edit();
    tb.t.Post(); // nothing changed
    EXPECT_FALSE(moved());
    tb.t.Edit();
    tb.name.SetAsString("plum");
    tb.t.Post();
    EXPECT_TRUE(moved());
    tb.Add("lime");
    EXPECT_TRUE(moved());
    tb.t.AppendDirect(0);
    EXPECT_TRUE(moved());
    tb.t.SetDirectValue(tb.name, TValue::OfStr("date"));
    EXPECT_TRUE(moved());
    tb.t.RebuildRecordList();
    tb.t.First();
    tb.t.Next();
    EXPECT_FALSE(moved()); // moving the cursor changes no record
    tb.t.Close();
    EXPECT_TRUE(moved());
}
