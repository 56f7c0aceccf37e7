// An IHookManager for the memory hooks: hands out the test's resource manager and keeps every free
// function registered with it. The other slots are never called by these hooks.
#pragma once

#include "runtime/HookType.h"

#include <functional>
#include <string>
#include <vector>

class TFakeHookManager : public IHookManager {
public:
    struct TFunction {
        std::string LibName, DbName, ExportName;
        void* HookProc;
        void* OrigPtr;
        std::string Extra;
    };

    explicit TFakeHookManager(IGVResourceManager* resourceManager)
        : ResourceManager(resourceManager)
    {
        Vtbl = &kVtbl;
    }

    IGVResourceManager* ResourceManager;
    std::vector<TFunction> Functions;
    // The id AddFunction answers for a database name; -1 by default.
    std::function<int32_t(const std::string& dbName, const std::string& libName)> FunctionId;

private:
    static TFakeHookManager* Self(IHookManager* self) { return static_cast<TFakeHookManager*>(self); }
    static void __stdcall GetResourceManagerSlot(IGVResourceManager** result, IHookManager* self)
    {
        *result = Self(self)->ResourceManager;
        if (*result)
            (*result)->AddRef();
    }
    static int32_t __stdcall AddFunctionSlot(IHookManager* self, const char* libName, const char* dbName,
        const char* exportName, void* hookProc, void* origPtr, const char* extra)
    {
        TFakeHookManager* m = Self(self);
        m->Functions.push_back({libName, dbName, exportName, hookProc, origPtr, extra});
        return m->FunctionId ? m->FunctionId(dbName, libName) : -1;
    }
    static IHookManagerVtbl MakeVtbl()
    {
        IHookManagerVtbl v{};
        v.GetResourceManager = GetResourceManagerSlot;
        v.AddFunction = AddFunctionSlot;
        return v;
    }
    static inline const IHookManagerVtbl kVtbl = MakeVtbl();
};
