// Milliseconds to open a generated database of 10,000 functions and 25,000 parameters: deferred_ms, as
// start-up opens it (the database file with deferred table loading, then the Functions and Libraries
// tables); full_ms, every table loaded by Open. The best of a few runs.
#include "bench/BenchSupport.h"
#include "bench/SignatureDatabaseGen.h"

#include "apidb/UWinAPIDatabase.h"

#include <algorithm>
#include <cstdio>
#include <string>

int main()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder
        = std::string(temp) + "wt_database_open_" + std::to_string(GetCurrentProcessId()) + "\\";
    const int functions = 10000, params = 25000;
    bench::TGeneratedDatabase generated = bench::GenerateSignatureDatabase(folder, functions, params);
    const std::wstring file(generated.file.begin(), generated.file.end());
    BSTR fileName = SysAllocString(file.c_str());

    bool ok = true;
    double deferredMs = 1e300, fullMs = 1e300;
    for (int run = 0; run < 3; ++run) {
        double start = bench::NowNs();
        ok = ok && InitWinAPIDatabase(folder, true);
        deferredMs = std::min(deferredMs, (bench::NowNs() - start) / 1e6);
        ok = ok && GetWinAPIFunctionID(L"GetWindow0A", L"kernel32.dll") == 1;
        FreeWinAPIDatabase();

        auto* db = new TGVWinAPIDatabase(true);
        db->AddRef();
        start = bench::NowNs();
        db->Set_FileName(fileName);
        db->Open();
        fullMs = std::min(fullMs, (bench::NowNs() - start) / 1e6);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        db->Get_Loaded(&loaded);
        ok = ok && loaded == VARIANT_TRUE && db->Table(tiFunctionParams)->Table().StoredCount() == params
            && db->Table(tiFunctions)->Table().StoredCount() == functions;
        db->Release();
    }
    SysFreeString(fileName);
    bench::RemoveGeneratedDatabase(generated);
    if (!ok)
        std::fprintf(stderr, "database_open: wrong result\n");
    std::printf("database_open functions=%d deferred_ms=%.0f full_ms=%.0f\n", functions, deferredMs, fullMs);
    return ok ? 0 : 1;
}
