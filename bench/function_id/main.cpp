// Nanoseconds per function-id lookup on a generated database of 10,000 functions opened as start-up
// opens it. found_ns: names the database holds, under their libraries; missing_ns: names it does not
// hold. Each figure is the slower of GetWinAPIFunctionID (not strict) and the Functions table's
// FindFunction with StrictLibrary; the best of a few runs.
#include "bench/BenchSupport.h"
#include "bench/SignatureDatabaseGen.h"

#include "apidb/UWinAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Names {
    std::vector<std::wstring> name, library;
    std::vector<BSTR> nameB, libraryB;
    explicit Names(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        for (auto& p : pairs) {
            name.emplace_back(p.first.begin(), p.first.end());
            library.emplace_back(p.second.begin(), p.second.end());
            nameB.push_back(SysAllocString(name.back().c_str()));
            libraryB.push_back(SysAllocString(library.back().c_str()));
        }
    }
    ~Names()
    {
        for (BSTR b : nameB)
            SysFreeString(b);
        for (BSTR b : libraryB)
            SysFreeString(b);
    }
};

// Nanoseconds per lookup over the names, and how many were found.
template <class Lookup> double Time(const Names& names, int rounds, Lookup&& lookup, int& found)
{
    found = 0;
    const double start = bench::NowNs();
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < names.name.size(); ++i)
            found += lookup(i) != -1;
    return (bench::NowNs() - start) / double(rounds * names.name.size());
}

} // namespace

int main()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder
        = std::string(temp) + "wt_function_id_" + std::to_string(GetCurrentProcessId()) + "\\";
    const int functions = 10000;
    bench::TGeneratedDatabase generated = bench::GenerateSignatureDatabase(folder, functions, 25000);
    bool ok = InitWinAPIDatabase(folder, true);

    std::vector<std::pair<std::string, std::string>> missing;
    for (size_t i = 0; i < generated.known.size(); ++i)
        missing.emplace_back(generated.known[i].first + "Ex", generated.known[i].second);
    Names found(generated.known), absent(missing);
    ComRef<IGVWinAPIFunctionsTable> table;
    ok = ok && SUCCEEDED(GlobalWinAPIDatabase->Get_FunctionsTable(table.put()));

    double foundNs = 1e300, missingNs = 1e300;
    for (int run = 0; run < 5 && ok; ++run) {
        int n = 0;
        const double plainFound = Time(
            found, 20, [&](size_t i) { return GetWinAPIFunctionID(found.name[i], found.library[i]); }, n);
        ok = ok && n == int(20 * found.name.size());
        const double strictFound = Time(
            found, 20,
            [&](size_t i) {
                int32_t id = -1;
                table->FindFunction(found.nameB[i], found.libraryB[i], VARIANT_TRUE, &id);
                return id;
            },
            n);
        ok = ok && n == int(20 * found.name.size());
        const double plainMissing = Time(
            absent, 20, [&](size_t i) { return GetWinAPIFunctionID(absent.name[i], absent.library[i]); }, n);
        ok = ok && n == 0;
        const double strictMissing = Time(
            absent, 20,
            [&](size_t i) {
                int32_t id = -1;
                table->FindFunction(absent.nameB[i], absent.libraryB[i], VARIANT_TRUE, &id);
                return id;
            },
            n);
        ok = ok && n == 0;
        foundNs = std::min(foundNs, std::max(plainFound, strictFound));
        missingNs = std::min(missingNs, std::max(plainMissing, strictMissing));
    }
    table = ComRef<IGVWinAPIFunctionsTable>();
    FreeWinAPIDatabase();
    bench::RemoveGeneratedDatabase(generated);
    if (!ok)
        std::fprintf(stderr, "function_id: wrong result\n");
    std::printf("function_id functions=%d found_ns=%.0f missing_ns=%.0f\n", functions, foundNs, missingNs);
    return ok ? 0 : 1;
}
