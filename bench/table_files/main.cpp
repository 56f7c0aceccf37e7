// Saves and loads a table file of N rows of an ID-and-name table whose IDs and names are unique, then
// runs N lookups through its sorted index. Per-row figures at 100,000 rows should stay within a small
// factor of those at 1,000: neither the row rules of the load nor the index may scan the table.
#include "bench/BenchSupport.h"
#include "apidb/WAPIBaseClasses.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Database : TGVTableOwner {
    std::string file;
    bool checks = true;
    bool GetSilent() override { return false; }
    bool GetDeferTableLoading() override { return true; }
    bool GetCheckReferences() override { return checks; }
    void SetCheckReferences(bool value) override { checks = value; }
    std::string GetFileName() override { return file; }
    IGVWinAPIDatabase* GetDatabaseInterface() override { return nullptr; }
    TGVCustomWinAPITable* GetPlatformsTable() override { return nullptr; }
};

// Unique IDs (the base's rule) and unique names, with a Boolean and a float column.
class BenchTable : public TGVWinAPITable {
public:
    static BenchTable* New(TGVTableOwner* db) { return Create<BenchTable>(db); }

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit BenchTable(TGVTableOwner* db)
        : TGVWinAPITable(db)
    {
        Table().AddField("Flag", ftBoolean);
        Table().AddField("Amount", ftFloat);
        TableName = "Bench";
    }
    void DoBeforePost(TMemData& ds) override
    {
        TGVWinAPITable::DoBeforePost(ds);
        if (NameField().AsString() != OldName && ds.CountValue(NameField(), NameField().Value()) > 0)
            throw EDatabaseError("Name field cannot store duplicated values.");
    }
};

struct Figures {
    double load, save, locate;
    bool ok;
};

Figures Run(int rows, const std::string& folder)
{
    Database db;
    db.file = folder + "bench.wdb";
    Figures out{};
    BenchTable* source = BenchTable::New(&db);
    source->Intf()->AddRef();
    source->Table().Open();
    // Names in a scattered order, so that the index sees them unsorted.
    auto key = [rows](int i) { return int32_t((int64_t(i) * 7919) % rows); };
    for (int i = 0; i < rows; ++i) {
        source->Table().Append();
        source->IDField().SetValue(TValue::OfInt(i + 1));
        source->NameField().SetValue(TValue::OfStr("Function" + std::to_string(key(i))));
        source->Table().FieldByName("Flag").SetValue(TValue::OfBool(i % 2 == 0));
        source->Table().FieldByName("Amount").SetValue(TValue::OfFloat(i * 0.25));
        source->Table().Post();
    }
    BSTR file = ToBSTR("Bench.dat");
    double start = bench::NowNs();
    source->Intf()->SaveToFile(file);
    double saved = bench::NowNs();
    out.ok = source->Saved;
    source->Intf()->Release();

    BenchTable* table = BenchTable::New(&db);
    table->Intf()->AddRef();
    double loadStart = bench::NowNs();
    table->Intf()->LoadFromFile(file);
    double loaded = bench::NowNs();
    out.ok = out.ok && table->Loaded && table->Table().StoredCount() == rows;

    BSTR field = ToBSTR("ID");
    table->Intf()->BuildIndex(field);
    int found = 0;
    double locateStart = bench::NowNs();
    for (int i = 0; i < rows; ++i) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = key(i) + 1;
        VARIANT_BOOL f = VARIANT_FALSE;
        table->Intf()->LocateRecord(field, v, &f);
        found += f != VARIANT_FALSE;
    }
    double located = bench::NowNs();
    out.ok = out.ok && found == rows;
    table->Intf()->Release();
    SysFreeString(field);
    SysFreeString(file);
    DeleteFileA((folder + "Bench.dat").c_str());

    out.save = (saved - start) / rows;
    out.load = (loaded - loadStart) / rows;
    out.locate = (located - locateStart) / rows;
    return out;
}

} // namespace

int main()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = temp;
    // The best of a few runs, so that a stray pause of the machine does not make the figure.
    for (int rows : {1000, 100000}) {
        Figures best{1e300, 1e300, 1e300, true};
        for (int run = 0; run < (rows < 10000 ? 20 : 3); ++run) {
            Figures f = Run(rows, folder);
            best.load = std::min(best.load, f.load);
            best.save = std::min(best.save, f.save);
            best.locate = std::min(best.locate, f.locate);
            best.ok = best.ok && f.ok;
        }
        if (!best.ok)
            std::fprintf(stderr, "table_files: wrong result at %d rows\n", rows);
        std::printf("table_files rows=%d load_ns_per_row=%.0f save_ns_per_row=%.0f index_locate_ns=%.0f\n",
            rows, best.load, best.save, best.locate);
    }
    return 0;
}
