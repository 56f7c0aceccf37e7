// A hook manager that keeps the functions an installer registers and hands out one resource manager:
// enough for the memory hooks, which call nothing else of it.
#pragma once

#include "runtime/HookType.h"

#include <functional>
#include <string>
#include <vector>

class TFakeHookManager : public IHookManager {
public:
    struct TRegistration {
        std::string Library; // free functions only
        std::string DbName; // free functions only
        std::string Name; // export
        int32_t ItemId; // item functions only, -1 else
        void* Hook;
        void* Variable;
        std::string Extra;
    };

    explicit TFakeHookManager(IGVResourceManager* resourceManager)
        : ResourceManager(resourceManager)
    {
        Vtbl = &kVtbl;
    }

    IGVResourceManager* ResourceManager;
    std::vector<TRegistration> Registered;
    // The id that a registration answers; -1 by default.
    std::function<int32_t(const TRegistration&)> IdOf;

    // Fills every registered variable with the export of that name of Module, as the host does.
    void ResolveFrom(HMODULE module, const std::string& library = "")
    {
        for (const TRegistration& r : Registered)
            if (library.empty() || r.Library == library)
                *static_cast<FARPROC*>(r.Variable) = GetProcAddress(module, r.Name.c_str());
    }
    // The hook registered under that export name (the last such registration; of Library when given).
    template <class F> F Hook(const std::string& name, const std::string& library = "") const
    {
        void* hook = nullptr;
        for (const TRegistration& r : Registered)
            if (r.Name == name && (library.empty() || r.Library == library))
                hook = r.Hook;
        return reinterpret_cast<F>(hook);
    }

private:
    static TFakeHookManager* Self(IHookManager* self) { return static_cast<TFakeHookManager*>(self); }
    int32_t Add(TRegistration r)
    {
        Registered.push_back(r);
        return IdOf ? IdOf(r) : -1;
    }

    static int32_t __stdcall SlotAddItemFunction(IHookManager* self, int32_t itemId, const char* funcName,
        void* hookProc, void* origPtr, const char* extra)
    {
        return Self(self)->Add({"", "", funcName, itemId, hookProc, origPtr, extra ? extra : ""});
    }
    static int32_t __stdcall SlotAddFunction(IHookManager* self, const char* libName, const char* dbName,
        const char* exportName, void* hookProc, void* origPtr, const char* extra)
    {
        return Self(self)->Add({libName, dbName, exportName, -1, hookProc, origPtr, extra ? extra : ""});
    }
    static void __stdcall SlotGetResourceManager(IGVResourceManager** result, IHookManager* self)
    {
        *result = Self(self)->ResourceManager;
        if (*result)
            (*result)->AddRef();
    }

    static const IHookManagerVtbl kVtbl;
};

inline const IHookManagerVtbl TFakeHookManager::kVtbl = [] {
    IHookManagerVtbl v{};
    v.AddItemFunction = &SlotAddItemFunction;
    v.AddFunction = &SlotAddFunction;
    v.GetResourceManager = &SlotGetResourceManager;
    return v;
}();
