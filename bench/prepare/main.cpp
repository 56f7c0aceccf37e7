// PrepareForCheck on a database of the real Windows API's size, opened as the library opens it:
// deferred, so that preparing loads every table the checks read and builds their lookup indexes.
//
//   prepare functions=10000 prepare_ms=...
#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedDatabase.h"

#include <cstdio>

int main()
{
    const std::string folder = bench::NewBenchFolder("wiretap-prepare");
    bench::WriteGeneratedDatabase(folder);
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        auto* db = new TGVWinAPIDatabase(true);
        db->AddRef();
        BSTR file = ToBSTR(folder + "sigbase.wdb");
        db->Intf()->Set_DeferTableLoading(VARIANT_TRUE);
        db->Intf()->Set_FileName(file);
        SysFreeString(file);
        if (FAILED(db->Intf()->Open())) {
            std::fprintf(stderr, "prepare: the database does not open\n");
            return 1;
        }
        const double start = bench::NowNs();
        const HRESULT hr = db->Intf()->PrepareForCheck();
        const double ms = (bench::NowNs() - start) / 1e6;
        if (FAILED(hr) || db->Functions->Table().StoredCount() != bench::kFunctions) {
            std::fprintf(stderr, "prepare: the preparation failed\n");
            return 1;
        }
        best = round == 0 || ms < best ? ms : best;
        db->Release();
    }
    std::printf("prepare functions=%d prepare_ms=%.0f\n", bench::kFunctions, best);
    return 0;
}
