// The integer list's search results, duplicates policies, sorting and errors, and the resource list's
// ordering, lookups, removals and ownership, cross-checked against std::multimap.
#include "runtime/Lists.h"
#include "runtime/Errors.h"
#include "runtime/ResList.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

// While armed, the next allocation through operator new fails; the resource list takes its table from
// there. The standard operator delete frees with free(), which matches.
namespace {
bool failNextAllocation = false;
}

void* operator new(size_t size)
{
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

namespace {

// ---- TIntegerList ---------------------------------------------------------------------------------

// A sorted list holding Values in the given order (built with dupAccept so that runs of equal values
// exist), then switched to the policy under test.
void FillSorted(TIntegerList& list, const std::vector<int32_t>& values, TDuplicates policy)
{
    list.SetSorted(true);
    list.SetDuplicates(dupAccept);
    for (int32_t v : values)
        list.Add(v);
    list.SetDuplicates(policy);
}

std::vector<int32_t> ValuesOf(const TIntegerList& list)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetValue(i));
    return out;
}

std::string ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(IntegerList, FindAndFindNearestResults)
{
    enum Op { kFind, kNearest };
    struct Case {
        std::vector<int32_t> values;
        TDuplicates policy;
        Op op;
        int32_t query;
        bool found;
        int32_t index;
    };
    const Case cases[] = {
        {{}, dupIgnore, kFind, 5, false, 0},
        {{}, dupAccept, kNearest, 5, false, -1},
        {{3, 5, 5, 9}, dupAccept, kFind, 5, true, 1},
        {{3, 5, 5, 9}, dupAccept, kNearest, 5, true, 1}, // (0 + 3) div 2 = 1 meets the first 5
        {{3, 5, 5, 9}, dupIgnore, kFind, 5, true, 1},
        {{5, 5, 5, 5, 5}, dupAccept, kFind, 5, true, 0}, // accept: the first of the run
        {{5, 5, 5, 5, 5}, dupIgnore, kFind, 5, true, 2}, // ignore: the equal value the halving meets
        {{5, 5, 5, 5, 5}, dupError, kFind, 5, true, 2},
        {{5, 5, 5, 5, 5}, dupAccept, kNearest, 5, true, 2},
        {{3, 5, 9}, dupIgnore, kNearest, 10, false, -1},
        {{3, 5, 9}, dupIgnore, kNearest, 4, true, 1},
        {{3, 5, 9}, dupIgnore, kNearest, 1, true, 0},
        {{3, 5, 9}, dupIgnore, kFind, 4, false, 1},
        {{3, 5, 9}, dupIgnore, kFind, 10, false, 3},
        {{3, 5, 9}, dupIgnore, kFind, 1, false, 0},
        // Signed order: 0x80000000 and above are the smallest values.
        {{INT32_MIN, -2, 0, 7, INT32_MAX}, dupIgnore, kFind, INT32_MIN, true, 0},
        {{INT32_MIN, -2, 0, 7, INT32_MAX}, dupIgnore, kFind, -1, false, 2},
        {{INT32_MIN, -2, 0, 7, INT32_MAX}, dupIgnore, kNearest, INT32_MIN + 1, true, 1},
        {{INT32_MIN, -2, 0, 7, INT32_MAX}, dupIgnore, kNearest, 8, true, 4},
        {{INT32_MIN, -2, 0, 7, INT32_MAX}, dupIgnore, kFind, INT32_MAX, true, 4},
    };
    for (const Case& c : cases) {
        TIntegerList list;
        FillSorted(list, c.values, c.policy);
        int32_t index = 12345;
        bool found = c.op == kFind ? list.Find(c.query, index) : list.FindNearest(c.query, index);
        SCOPED_TRACE(testing::Message() << (c.op == kFind ? "Find(" : "FindNearest(") << c.query << ") over "
                                        << testing::PrintToString(c.values) << " policy " << c.policy);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(index, c.index);
    }
}

TEST(IntegerList, AddUnderEachDuplicatesPolicy)
{
    int a, b;
    struct Case {
        TDuplicates policy;
        int32_t result; // index AddObject returns, -1 when it raises
        std::vector<int32_t> values; // afterwards
        std::vector<void*> data; // afterwards
    };
    const Case cases[] = {
        {dupIgnore, 1, {3, 5, 9}, {nullptr, &b, nullptr}}, // the present pair's data is replaced
        {dupAccept, 1, {3, 5, 5, 9}, {nullptr, &b, &a, nullptr}}, // before the equal value present
        {dupError, -1, {3, 5, 9}, {nullptr, &a, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        TIntegerList list;
        FillSorted(list, {9, 3}, c.policy);
        list.AddObject(5, &a);
        if (c.result < 0)
            EXPECT_EQ(ErrorText([&] { list.AddObject(5, &b); }), "String list does not allow duplicates");
        else
            EXPECT_EQ(list.AddObject(5, &b), c.result);
        EXPECT_EQ(ValuesOf(list), c.values);
        std::vector<void*> data;
        for (int32_t i = 0; i < list.GetCount(); ++i)
            data.push_back(list.GetObject(i));
        EXPECT_EQ(data, c.data);
    }
}

TEST(IntegerList, AcceptedDuplicatesAreFoundNewestFirst)
{
    int records[4];
    TIntegerList list;
    FillSorted(list, {1, 100}, dupAccept);
    for (int& r : records)
        list.AddObject(42, &r);
    int32_t index;
    ASSERT_TRUE(list.Find(42, index));
    for (int i = 3; i >= 0; --i)
        EXPECT_EQ(list.GetObject(index++), &records[i]);
    EXPECT_EQ(list.GetValue(index), 100);
}

TEST(IntegerList, UnsortedAddAppendsAndSortingFollowsQuicksort)
{
    TIntegerList list;
    for (int32_t v : {9, -1, 5, INT32_MIN, 5}) {
        int32_t index = list.Add(v);
        EXPECT_EQ(index, list.GetCount() - 1);
    }
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{9, -1, 5, INT32_MIN, 5}));
    list.SetSorted(true);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{INT32_MIN, -1, 5, 5, 9}));
    // Switching off keeps the order; Add then appends.
    list.SetSorted(false);
    list.Add(0);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{INT32_MIN, -1, 5, 5, 9, 0}));
}

// Quicksort swaps equal pairs, which makes both "Sort does nothing on a sorted list" and the exact
// order of equal values visible through the data pointers.
TEST(IntegerList, SortRunsOnlyOnUnsortedLists)
{
    int a, b;
    TIntegerList list;
    list.AddObject(5, &a);
    list.AddObject(5, &b);
    list.SetSorted(true);
    EXPECT_EQ(list.GetObject(0), &b); // sorting on swapped the equal pair once
    list.Sort();
    EXPECT_EQ(list.GetObject(0), &b);
    list.SetSorted(false);
    list.Sort();
    EXPECT_EQ(list.GetObject(0), &a);
}

// The textbook recursion, to compare the order of equal values with.
void ReferenceQuickSort(std::vector<std::pair<int32_t, int>>& v, int l, int r)
{
    int i;
    do {
        int32_t pivot = v[(l + r) / 2].first;
        i = l;
        int j = r;
        do {
            while (v[i].first < pivot)
                ++i;
            while (v[j].first > pivot)
                --j;
            if (i <= j)
                std::swap(v[i++], v[j--]);
        } while (i <= j);
        if (l < j)
            ReferenceQuickSort(v, l, j);
        l = i;
    } while (i < r);
}

TEST(IntegerList, SortGivesTheQuicksortOrderOfEqualValues)
{
    std::mt19937 rng(7);
    std::vector<std::pair<int32_t, int>> expected;
    std::vector<int> tags(3000);
    TIntegerList list;
    for (int i = 0; i < 3000; ++i) {
        int32_t v = static_cast<int32_t>(rng() % 40) - 20;
        expected.push_back({v, i});
        list.AddObject(v, &tags[i]);
    }
    ReferenceQuickSort(expected, 0, static_cast<int>(expected.size()) - 1);
    list.Sort();
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(list.GetValue(i), expected[i].first) << i;
        ASSERT_EQ(list.GetObject(i), &tags[expected[i].second]) << i;
    }
}

TEST(IntegerList, IndexOutsideTheListRaises)
{
    TIntegerList list;
    list.Add(1);
    list.Add(2);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {"Delete(-1)", [&] { list.Delete(-1); }, "List index out of bounds (-1)"},
        {"Delete(2)", [&] { list.Delete(2); }, "List index out of bounds (2)"},
        {"GetObject(2)", [&] { list.GetObject(2); }, "List index out of bounds (2)"},
        {"PutObject(-5)", [&] { list.PutObject(-5, nullptr); }, "List index out of bounds (-5)"},
        {"GetValue(7)", [&] { list.GetValue(7); }, "List index out of bounds (7)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.call), c.text) << c.what;
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{1, 2}));
    list.Delete(0);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{2}));
}

TEST(IntegerList, CapacityGrowsInStepsAndNeverDropsPairs)
{
    // Capacity after inserting into a full array of the given capacity.
    const std::pair<int32_t, int32_t> steps[]
        = {{0, 4}, {4, 8}, {8, 12}, {12, 28}, {60, 76}, {64, 80}, {76, 95}};
    for (auto [before, after] : steps) {
        TIntegerList list;
        list.SetCapacity(before);
        for (int32_t i = 0; i < before; ++i)
            list.Add(i);
        ASSERT_EQ(list.GetCapacity(), before);
        list.Add(before);
        EXPECT_EQ(list.GetCapacity(), after) << "from " << before;
    }
    TIntegerList list;
    for (int32_t v : {1, 2, 3})
        list.Add(v);
    list.SetCapacity(1);
    EXPECT_EQ(list.GetCapacity(), 3);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{1, 2, 3}));
}

// ---- TResourceList --------------------------------------------------------------------------------

TResourceRecord* MakeRecord(int32_t handle)
{
    TResourceRecord* r = TResourceList::NewRecord();
    std::memcpy(r, &handle, sizeof handle);
    return r;
}

int32_t HandleOf(const TResourceRecord* r)
{
    int32_t h;
    std::memcpy(&h, r, sizeof h);
    return h;
}

std::vector<TResourceRecord*> RecordsOf(const TResourceList& list)
{
    std::vector<TResourceRecord*> out;
    for (auto pos = list.First(); !pos.AtEnd(); pos = list.Next(pos))
        out.push_back(list.Record(pos));
    return out;
}

// Adds records with these handles in this order; returns them in the same order.
std::vector<TResourceRecord*> AddAll(TResourceList& list, const std::vector<int32_t>& handles)
{
    std::vector<TResourceRecord*> out;
    for (int32_t h : handles) {
        out.push_back(MakeRecord(h));
        list.AddResource(out.back());
    }
    return out;
}

TEST(ResourceList, FindAndFindNearestOverSignedHandles)
{
    TResourceList list(5);
    EXPECT_EQ(list.GetFlags(), 5);
    const std::vector<int32_t> handles = {100, -4, INT32_MIN, 100, 0x7FFFFFF0, -4, 0, 90, 150, 151};
    auto r = AddAll(list, handles);
    struct Case {
        int32_t key;
        int found; // index into r of FindResource's record, -1 for nil
        int nearest; // index into r of FindNearestResource's record, -1 for nil
    };
    const Case cases[] = {
        {100, 3, 3}, // the one added last
        {-4, 5, 5},
        {INT32_MIN, 2, 2}, // 0x80000000 is the smallest handle
        {INT32_MIN + 1, -1, 5}, // next greater: -4 (newest)
        {-3, -1, 6},
        {101, -1, 8},
        {0x7FFFFFF0, 4, 4},
        {0x7FFFFFF1, -1, -1},
        {INT32_MAX, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TResourceList::TPosition pos;
        EXPECT_EQ(list.FindResource(c.key), c.found < 0 ? nullptr : r[c.found]);
        EXPECT_EQ(list.FindResource(c.key, pos), c.found < 0 ? nullptr : r[c.found]);
        EXPECT_EQ(pos.AtEnd() ? nullptr : list.Record(pos), c.nearest < 0 ? nullptr : r[c.nearest]);
        EXPECT_EQ(list.FindNearestResource(c.key, pos), c.nearest < 0 ? nullptr : r[c.nearest]);
        EXPECT_EQ(pos.AtEnd() ? nullptr : list.Record(pos), c.nearest < 0 ? nullptr : r[c.nearest]);
    }
    std::vector<TResourceRecord*> order = {r[2], r[5], r[1], r[6], r[7], r[3], r[0], r[8], r[9], r[4]};
    EXPECT_EQ(RecordsOf(list), order);
    EXPECT_EQ(list.GetCount(), 10);
}

TEST(ResourceList, RemovingOneRecordAmongEqualHandles)
{
    TResourceList list(0);
    auto r = AddAll(list, {7, 3, 7, 7, 9});
    // Newest first: 3, then r[3], r[2], r[0] under 7, then 9.
    ASSERT_EQ(RecordsOf(list), (std::vector<TResourceRecord*>{r[1], r[3], r[2], r[0], r[4]}));
    EXPECT_TRUE(list.DeleteResource(r[2]));
    EXPECT_EQ(RecordsOf(list), (std::vector<TResourceRecord*>{r[1], r[3], r[0], r[4]}));
    EXPECT_EQ(list.FindResource(7), r[3]);

    TResourceRecord* stranger = MakeRecord(7);
    EXPECT_FALSE(list.DeleteResource(stranger)); // same handle, not held: nothing freed
    TResourceList::FreeRecord(stranger);

    // Deleting at a position hands back the following record.
    TResourceList::TPosition pos;
    ASSERT_EQ(list.FindResource(7, pos), r[3]);
    pos = list.DeleteResource(pos);
    EXPECT_EQ(list.Record(pos), r[0]);
    pos = list.DeleteResource(list.Next(pos));
    EXPECT_TRUE(pos.AtEnd());
    EXPECT_EQ(RecordsOf(list), (std::vector<TResourceRecord*>{r[1], r[0]}));
    EXPECT_EQ(list.GetCount(), 2);
}

// What the resource manager does for a range: from the nearest record while the handle is <= the end.
TEST(ResourceList, RangeWalkFromTheNearestRecord)
{
    TResourceList list(0);
    auto r = AddAll(list, {90, 100, 150, 151, 100});
    std::vector<int32_t> removed;
    TResourceList::TPosition pos;
    list.FindNearestResource(100, pos);
    while (!pos.AtEnd() && list.Key(pos) <= 150) {
        removed.push_back(HandleOf(list.Record(pos)));
        pos = list.DeleteResource(pos);
    }
    EXPECT_EQ(removed, (std::vector<int32_t>{100, 100, 150}));
    EXPECT_EQ(RecordsOf(list), (std::vector<TResourceRecord*>{r[0], r[3]}));
}

TEST(ResourceList, DestroyingTheListFreesTheRecordsItHolds)
{
    int32_t before = TResourceList::LiveRecords();
    {
        TResourceList list(0);
        for (int32_t i = 0; i < 5000; ++i)
            list.AddResource(MakeRecord(i % 700 - 350));
        for (int32_t i = 0; i < 1000; ++i)
            list.DeleteResource(list.First());
        ASSERT_EQ(TResourceList::LiveRecords(), before + 4000);
    }
    EXPECT_EQ(TResourceList::LiveRecords(), before);
}

// A record made again from a freed one holds nothing of it, whatever was written where: all of it, or
// single bytes at the ends of the record and of a line.
TEST(ResourceList, RecordsStartZeroFilledWhenReused)
{
    std::vector<TResourceRecord*> first;
    for (int i = 0; i < 3; ++i)
        first.push_back(TResourceList::NewRecord());
    std::memset(first[0], 0xA5, TResourceList::RecordSize);
    reinterpret_cast<uint8_t*>(first[1])[0] = 1;
    reinterpret_cast<uint8_t*>(first[1])[TResourceList::RecordSize - 1] = 1;
    reinterpret_cast<uint8_t*>(first[2])[511] = 1;
    for (TResourceRecord* r : first)
        TResourceList::FreeRecord(r);
    static const uint8_t zeros[TResourceList::RecordSize] = {};
    std::vector<TResourceRecord*> again;
    for (int i = 0; i < 3; ++i) {
        again.push_back(TResourceList::NewRecord());
        EXPECT_EQ(std::memcmp(again.back(), zeros, sizeof zeros), 0) << i;
    }
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), again.begin())) << "freed records are reused";
    for (TResourceRecord* r : again)
        TResourceList::FreeRecord(r);
}

TEST(ResourceList, AnAddThatRunsOutOfMemoryChangesNothing)
{
    TResourceList list(0);
    std::vector<int32_t> handles;
    for (int32_t i = 0; i < 64; ++i) // the table half full: the next add must grow it
        handles.push_back(i * 2);
    auto r = AddAll(list, handles);
    TResourceRecord* extra = MakeRecord(63);
    failNextAllocation = true;
    EXPECT_THROW(list.AddResource(extra), std::bad_alloc);
    failNextAllocation = false;
    EXPECT_EQ(list.GetCount(), 64);
    EXPECT_EQ(RecordsOf(list), r);
    TResourceList::TPosition pos;
    EXPECT_EQ(list.FindNearestResource(63, pos), r[32]);
    list.AddResource(extra); // still the caller's record, and now taken over
    EXPECT_EQ(list.FindResource(63), extra);
    EXPECT_EQ(list.GetCount(), 65);
}

// Random adds and removals against std::multimap, with handles drawn from a narrow range so that long
// runs of equal handles exist, and with enough records for the table to grow and shrink again. A
// multimap entry placed at lower_bound goes before its equals: the newest first, as the list keeps them.
TEST(ResourceList, AgreesWithMultimapUnderRandomWork)
{
    using Model = std::multimap<int32_t, TResourceRecord*>;
    std::mt19937 rng(12345);
    TResourceList list(0);
    Model model;
    std::vector<TResourceRecord*> live;

    auto randomKey = [&] {
        switch (rng() % 4) {
        case 0:
            return static_cast<int32_t>(rng()); // anywhere, signed
        default:
            return static_cast<int32_t>(rng() % 600) - 300;
        }
    };
    auto dropLive = [&](TResourceRecord* rec) {
        auto it = std::find(live.begin(), live.end(), rec);
        *it = live.back();
        live.pop_back();
    };
    auto eraseFromModel = [&](TResourceRecord* rec) {
        auto [b, e] = model.equal_range(HandleOf(rec));
        for (; b != e; ++b)
            if (b->second == rec) {
                model.erase(b);
                return;
            }
        FAIL() << "record not in model";
    };
    auto checkLookups = [&] {
        for (int i = 0; i < 20; ++i) {
            int32_t k = randomKey();
            auto it = model.lower_bound(k);
            TResourceRecord* nearest = it == model.end() ? nullptr : it->second;
            TResourceRecord* exact = it != model.end() && it->first == k ? it->second : nullptr;
            TResourceList::TPosition pos;
            ASSERT_EQ(list.FindResource(k), exact) << k;
            ASSERT_EQ(list.FindNearestResource(k, pos), nearest) << k;
        }
    };
    auto checkAll = [&] {
        ASSERT_EQ(list.GetCount(), static_cast<int32_t>(model.size()));
        auto it = model.begin();
        for (auto pos = list.First(); !pos.AtEnd(); pos = list.Next(pos), ++it) {
            ASSERT_NE(it, model.end());
            ASSERT_EQ(list.Record(pos), it->second);
            ASSERT_EQ(list.Key(pos), it->first);
        }
        ASSERT_EQ(it, model.end());
    };

    // Grow to about 15000 records, then shrink to nothing.
    for (int phase = 0; phase < 2; ++phase) {
        int addPercent = phase == 0 ? 85 : 25;
        for (int step = 0; step < 30000 && (phase == 0 || !model.empty()); ++step) {
            int op = static_cast<int>(rng() % 100);
            if (op < addPercent || live.empty()) {
                int32_t k = randomKey();
                TResourceRecord* rec = MakeRecord(k);
                list.AddResource(rec);
                model.emplace_hint(model.lower_bound(k), k, rec);
                live.push_back(rec);
            } else if (op < addPercent + (100 - addPercent) / 2) {
                // One particular record, wherever it sits among its equals.
                TResourceRecord* rec = live[rng() % live.size()];
                eraseFromModel(rec);
                dropLive(rec);
                ASSERT_TRUE(list.DeleteResource(rec));
            } else {
                // A run from the nearest record, checking the position handed back at each step.
                int32_t k = randomKey();
                TResourceList::TPosition pos;
                list.FindNearestResource(k, pos);
                auto it = model.lower_bound(k);
                for (int n = static_cast<int>(rng() % 8); n > 0 && !pos.AtEnd(); --n) {
                    ASSERT_EQ(list.Record(pos), it->second);
                    dropLive(it->second);
                    it = model.erase(it);
                    pos = list.DeleteResource(pos);
                    ASSERT_EQ(
                        pos.AtEnd() ? nullptr : list.Record(pos), it == model.end() ? nullptr : it->second);
                }
            }
            if (step % 500 == 0) {
                checkLookups();
                checkAll();
            }
        }
        checkAll();
    }
    EXPECT_TRUE(list.First().AtEnd());
    // The list is usable again after it has run empty.
    auto r = AddAll(list, {3, 3});
    EXPECT_EQ(RecordsOf(list), (std::vector<TResourceRecord*>{r[1], r[0]}));
}

} // namespace
