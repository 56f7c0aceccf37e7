// A resource manager that answers every operation with "nothing": the base of the fakes that tests and
// benchmarks hand to hooks, each overriding only the operations it observes.
#pragma once

#include "runtime/HookType.h"

// Gives hooks under test a resource manager that records nothing: calls that add a record answer
// null, calls that change state do nothing, and queries return fixed values. It keeps no state, so
// the order of calls does not matter and one instance can serve several hooks. A fake derives from
// it and overrides just the operations it wants to watch.
class TStubResourceManager : public IGVResourceManager {
public:
    // Clears the caller's pointer before refusing, as COM expects, so obj must not be null.
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    TResourceRecord* __stdcall AddError(int32_t, int32_t, const char*, int32_t, int32_t, void*) override
    {
        return nullptr;
    }
    TResourceRecord* __stdcall AddWarning(int32_t, int32_t, const char*, int32_t, int32_t, void*) override
    {
        return nullptr;
    }
    TResourceRecord* __stdcall AddResource(
        const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void*) override
    {
        return nullptr;
    }
    void __stdcall AddUncountedResource(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) override { }
    // The answer is -1 rather than 0, which keeps an unknown resource apart from one of size 0.
    int32_t __stdcall GetResourceSize(int32_t, int32_t) override { return -1; }
    // An override must repeat this register convention, unlike the plain stdcall of its
    // neighbours.
    bool __attribute__((regparm(3), stdcall)) ResourceExists(int32_t, int32_t, int32_t) override
    {
        return false;
    }
    void __stdcall RemoveResource(int32_t, int32_t) override { }
    void __stdcall RemoveResourceRange(int32_t, int32_t, int32_t) override { }
    void __stdcall RemoveOwnedResources(int32_t, int32_t, bool) override { }
    void __stdcall SetResourceOwner(int32_t, int32_t, int32_t) override { }
    TResourceRecord* __stdcall FindResource(int32_t, int32_t) override { return nullptr; }
    void __stdcall PublishCounters() override { }
    int32_t __stdcall GetOption(const char*) override { return 0; }
    // The one boolean query answered with true.
    bool __stdcall IsReportingEnabled() override { return true; }
    uint8_t __stdcall GetAuxOption() override { return 0; }
    uint8_t __stdcall GetTranslateParams() override { return 0; }
    bool __stdcall GetPublishCounters() override { return false; }
    void __stdcall SetPublishCounters(bool) override { }
    bool __stdcall GetStackTraceEnabled() override { return false; }
    void __stdcall ClearFlagsByOwner(int32_t, int32_t, int32_t) override { }
    void __stdcall DumpResources(int32_t, bool) override { }
};
