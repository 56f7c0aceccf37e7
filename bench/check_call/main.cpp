// CheckCallEx of a real CreateFileA call (seven parameters, three of them with values) against a
// prepared database of the real Windows API's size.
//
//   check_call ns_per_call=...
#include "apidb/WAPIDatabase.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedDatabase.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    const std::string folder = bench::NewBenchFolder("wiretap-check-call");
    bench::WriteGeneratedDatabase(folder);
    auto* db = new TGVWinAPIDatabase(true);
    db->AddRef();
    BSTR file = ToBSTR(folder + "sigbase.wdb");
    db->Intf()->Set_DeferTableLoading(VARIANT_TRUE);
    db->Intf()->Set_FileName(file);
    SysFreeString(file);
    if (FAILED(db->Intf()->Open()) || FAILED(db->Intf()->PrepareForCheck())) {
        std::fprintf(stderr, "check_call: the database does not open\n");
        return 1;
    }
    const char* name = "C:\\data\\report.txt";
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, FALSE};
    const uint32_t stack[7] = {uint32_t(uintptr_t(name)), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
        uint32_t(uintptr_t(&security)), OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0};
    auto check = [&](bool verify) {
        BSTR text = nullptr;
        IGVStrings* messages = nullptr;
        HRESULT hr = db->Intf()->CheckCallEx(1, uint32_t(uintptr_t(stack)), &text, &messages);
        int32_t count = -1;
        if (messages) {
            messages->Get_Count(&count);
            messages->Release();
        }
        SysFreeString(text);
        if (verify && (FAILED(hr) || count != 0)) {
            std::fprintf(
                stderr, "check_call: the call did not check clean (hr %08lX, %d messages)\n", hr, count);
            return false;
        }
        return true;
    };
    if (!check(true))
        return 1;
    const int calls = getenv("BENCH_CALLS") ? atoi(getenv("BENCH_CALLS")) : 20000;
    const double start = bench::NowNs();
    for (int i = 0; i < calls; ++i)
        check(false);
    const double ns = (bench::NowNs() - start) / calls;
    std::printf("check_call ns_per_call=%.0f\n", ns);
    db->Release();
    return 0;
}
