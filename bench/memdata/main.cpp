// Appends and posts N rows under uniqueness rules on an integer and a string column, then runs N
// Locate calls on the integer key, then empties the table from its first record (as closing a
// database does). Per-row figures at 100,000 rows should stay within a small factor of those at
// 1,000: neither the rules nor the searches nor the deletes may scan the table.
#include "bench/BenchSupport.h"
#include "dataset/Errors.h"
#include "dataset/MemData.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Figures {
    double appendPost, locate, deleteFirst;
};

Figures Run(int rows)
{
    TMemData t;
    TField& id = t.AddField("ID", ftInteger);
    TField& name = t.AddField("Name", ftString, 55);
    t.Open();
    t.BeforePost = [&](TMemData& ds) {
        if (ds.CountValue(id, id.Value()) > 0)
            throw EDatabaseError("ID field cannot store duplicated values.");
        if (ds.CountValue(name, name.Value()) > 0)
            throw EDatabaseError("Name field cannot store duplicated values.");
    };
    // Keys in a scattered order, so that neither the store nor the searches see them sorted.
    auto key = [rows](int i) { return int32_t((int64_t(i) * 7919) % rows) + 1; };

    double start = bench::NowNs();
    for (int i = 0; i < rows; ++i) {
        t.Append();
        id.SetValue(TValue::OfInt(key(i)));
        name.SetValue(TValue::OfStr("Function" + std::to_string(key(i))));
        t.Post();
    }
    double appended = bench::NowNs();
    int found = 0;
    for (int i = 0; i < rows; ++i)
        found += t.Locate("ID", {TValue::OfInt(key(rows - 1 - i))});
    double located = bench::NowNs();
    if (found != rows || t.StoredCount() != rows)
        std::fprintf(stderr, "memdata: wrong result (%d of %d found)\n", found, rows);
    while (!t.IsEmpty()) {
        t.First();
        t.Delete();
    }
    double emptied = bench::NowNs();
    return {(appended - start) / rows, (located - appended) / rows, (emptied - located) / rows};
}

// The best of several runs, against timer noise and a cold start.
Figures Best(int rows, int runs)
{
    Figures best = Run(rows);
    for (int i = 1; i < runs; ++i) {
        Figures f = Run(rows);
        best.appendPost = std::min(best.appendPost, f.appendPost);
        best.locate = std::min(best.locate, f.locate);
        best.deleteFirst = std::min(best.deleteFirst, f.deleteFirst);
    }
    return best;
}

} // namespace

int main()
{
    Figures small = Best(1000, 20);
    Figures large = Best(100000, 3);
    std::printf("memdata rows=%d append_post_ns=%.0f locate_ns=%.0f\n", 1000, small.appendPost, small.locate);
    std::printf(
        "memdata rows=%d append_post_ns=%.0f locate_ns=%.0f\n", 100000, large.appendPost, large.locate);
    std::printf("memdata rows=%d delete_first_ns=%.0f\n", 1000, small.deleteFirst);
    std::printf("memdata rows=%d delete_first_ns=%.0f\n", 100000, large.deleteFirst);
    std::printf("memdata ratio append_post=%.2f locate=%.2f delete_first=%.2f\n",
        large.appendPost / small.appendPost, large.locate / small.locate,
        large.deleteFirst / small.deleteFirst);
    return 0;
}
