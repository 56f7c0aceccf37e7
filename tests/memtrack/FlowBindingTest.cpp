// The library's side of the function-flow engine: the base handler's set-up slots, the wrapper's hold
// on the engine's module and flow, and finding the engine.
#include "memtrack/Callpath_EXP.h"
#include "memtrack/MemoryUsageMonitor.h"
#include "memtrack/UCallpathWrapper.h"
#include "tests/memtrack/RecordingResourceManager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// An interface whose references are counted and nothing else.
class TCounted final : public IUnknown {
public:
    // Fails for every interface, IUnknown included, and nulls the result, so a holder can work
    // only with the pointer it was given.
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++Refs; }
    // Nothing is deleted at zero: the object lives on the test's stack, and the count stays
    // readable after the code under test has let go.
    ULONG __stdcall Release() override { return --Refs; }
    // The test's own reference counts as 1, so 2 means one other holder and 1 means none.
    ULONG Refs = 1;
};

TEST(BaseFlowHandler, AsksForTheMemoryHandlersSizesAndKeepsTheOffsets)
{
    TRecordingResourceManager rm;
    auto* handler = new TMemFunctionHandler(&rm);
    // Starts at a value that no slot is expected to answer. The expected sizes 8, 0 and 12 also
    // differ from one another, so a slot that leaves its output unwritten fails the check after
    // it.
    int32_t size = -1;
    EXPECT_EQ(handler->GetThreadDataSize(&size), S_OK);
    EXPECT_EQ(size, 8);
    // One call goes both ways: it hands in the offset to keep and gets back the size wanted there.
    EXPECT_EQ(handler->SetExtraDataOffset(16, &size), S_OK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(handler->ExtraDataOffset(), 16);
    EXPECT_EQ(handler->SetCallDataOffset(40, &size), S_OK);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(handler->CallDataOffset(), 40);
    EXPECT_EQ(handler->Notify7(1, 2, 3, 4), S_OK);
    EXPECT_EQ(handler->Notify8(1), S_OK);
    EXPECT_EQ(handler->Notify9(1), S_OK);

    IUnknown* asked = nullptr;
    EXPECT_EQ(handler->QueryInterface(IID_IFlowHandler, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IFlowHandler*>(handler));
    // Gives back the reference that QueryInterface added. Without this the handler's Release below
    // would not be the last one, and the resource manager's count would stay at 2.
    asked->Release();
    EXPECT_EQ(rm.Refs(), 2u); // the handler holds the resource manager
    handler->Release();
    EXPECT_EQ(rm.Refs(), 1u);
}

TEST(BaseFlowHandler, InitializeAndFinalizeLeaveTheFlowsCountAsItWas)
{
    TRecordingResourceManager rm;
    auto* handler = new TMemFunctionHandler(&rm);
    TCounted flow;
    EXPECT_EQ(handler->Initialize(&flow), S_OK);
    EXPECT_EQ(flow.Refs, 2u);
    EXPECT_EQ(handler->Flow(), &flow);
    EXPECT_EQ(handler->Finalize(), S_OK);
    EXPECT_EQ(flow.Refs, 1u);
    EXPECT_EQ(handler->Flow(), nullptr);
    // The first Finalize cleared the pointer, so a second one succeeds and releases nothing: the
    // count stays at 1 instead of falling to 0.
    EXPECT_EQ(handler->Finalize(), S_OK);
    EXPECT_EQ(flow.Refs, 1u);
    // A handler released while it still holds its flow lets it go.
    handler->Initialize(&flow);
    handler->Release();
    EXPECT_EQ(flow.Refs, 1u);
}

// ---- The wrapper on a module of the test's own -------------------------------------------------

class TFakeFlow final : public ICallroute {
public:
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++Refs; }
    ULONG __stdcall Release() override { return --Refs; }
    HRESULT __stdcall Reserved3() override { return E_NOTIMPL; }
    HRESULT __stdcall Start() override { return S_OK; }
    HRESULT __stdcall AddHandler(IFlowHandler*) override { return S_OK; }
    ULONG Refs = 1;
};

class TFakeModule final : public ICallrouteModule {
public:
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++Refs; }
    ULONG __stdcall Release() override { return --Refs; }
    // Logs the call before it can fail. A failure stores nothing and takes no reference; success
    // keeps a counted reference to the notifier until it is removed or the module is destroyed.
    HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        Calls.push_back("add");
        if (FailAdd)
            return E_FAIL;
        n->AddRef();
        Notifier = n;
        return S_OK;
    }
    HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        Calls.push_back("remove");
        // Releases only the notifier that is registered now. After Destroyed has cleared the
        // field, a removal is logged but drops no reference, which keeps the count right when the
        // wrapper unregisters from within the notification.
        if (n == Notifier) {
            Notifier = nullptr;
            n->Release();
        }
        return S_OK;
    }
    HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        return AddDestroyNotifier(n);
    }
    HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        return RemoveDestroyNotifier(n);
    }
    HRESULT __stdcall CreateFlow(
        int32_t param, int16_t a, int16_t b, int32_t reserved, ICallroute** flow) override
    {
        // The arguments become part of the log text, so the tests check both their values and the
        // place of the call in the order.
        Calls.push_back("create " + std::to_string(param) + " " + std::to_string(a) + " " + std::to_string(b)
            + " " + std::to_string(reserved));
        if (FailCreate)
            return E_FAIL;
        // The caller receives its own reference, taking the flow's count from 1 to 2.
        Flow.AddRef();
        *flow = &Flow;
        return S_OK;
    }
    HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }
    HRESULT __stdcall FinalizeModule() override
    {
        Calls.push_back("finalize");
        return S_OK;
    }
    HRESULT __stdcall GetVersion(int32_t* v) override
    {
        *v = 1;
        return S_OK;
    }
    HRESULT __stdcall Reserved11() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved12() override { return E_NOTIMPL; }
    HRESULT __stdcall GetKnownFlowParams(int32_t* m) override
    {
        *m = 1;
        return S_OK;
    }
    // The module goes away: what the engine does at its unload.
    void Destroyed()
    {
        // The field is cleared before the notification because the wrapper calls
        // RemoveDestroyNotifier from inside it. The registration's reference is dropped last,
        // through the local copy, as that may free the wrapper.
        if (IModuleDestroyNotifier* n = Notifier) {
            Notifier = nullptr;
            EXPECT_EQ(n->ModuleDestroyed(0, 0), S_OK);
            n->Release();
        }
    }

    ULONG Refs = 1;
    TFakeFlow Flow;
    IModuleDestroyNotifier* Notifier = nullptr;
    bool FailCreate = false;
    bool FailAdd = false;
    std::vector<std::string> Calls;
};

using TCalls = std::vector<std::string>;

TEST(CallpathWrapper, CloseReleasesFlowAndModuleOnce)
{
    TFakeModule module;
    TCallpathWrapper* w = TCallpathWrapper::Create(&module, 7, 0, 0);
    EXPECT_EQ(w->Module(), &module);
    EXPECT_EQ(w->Flow(), &module.Flow);
    EXPECT_EQ(module.Flow.Refs, 2u);
    EXPECT_EQ(module.Refs, 2u);
    // The flow is created before the notifier is registered; the failure test below depends on
    // this order.
    EXPECT_EQ(module.Calls, (TCalls{"create 7 0 0 0", "add"}));
    w->Close();
    EXPECT_EQ(module.Calls, (TCalls{"create 7 0 0 0", "add", "remove", "finalize"}));
    EXPECT_EQ(module.Flow.Refs, 1u);
    EXPECT_EQ(module.Refs, 1u);
    EXPECT_EQ(module.Notifier, nullptr);
    // A second Close finds nothing left to undo, so the log stays at four calls. The final Release
    // must add none either.
    w->Close();
    EXPECT_EQ(module.Calls.size(), 4u);
    w->Release();
    EXPECT_EQ(module.Calls.size(), 4u);
}

TEST(CallpathWrapper, TheModulesDestructionClosesIt)
{
    TFakeModule module;
    TCallpathWrapper* w = TCallpathWrapper::Create(&module, 0, 0, 0);
    module.Destroyed();
    EXPECT_EQ(w->Module(), nullptr);
    EXPECT_EQ(w->Flow(), nullptr);
    EXPECT_EQ(module.Flow.Refs, 1u);
    EXPECT_EQ(module.Refs, 1u);
    // The wrapper still unregisters and finalizes when the module itself reports its end, just as
    // in a plain Close.
    EXPECT_EQ(module.Calls, (TCalls{"create 0 0 0 0", "add", "remove", "finalize"}));
    w->Release();

    // Only the module's registration keeps this one alive: the notification closes and frees it.
    TFakeModule other;
    TCallpathWrapper::Create(&other, 0, 0, 0)->Release();
    EXPECT_EQ(other.Flow.Refs, 2u);
    other.Destroyed();
    EXPECT_EQ(other.Flow.Refs, 1u);
    EXPECT_EQ(other.Refs, 1u);
    EXPECT_EQ(other.Calls, (TCalls{"create 0 0 0 0", "add", "remove", "finalize"}));
}

TEST(CallpathWrapper, AFailingResultRaisesOutOfCreate)
{
    struct TCase {
        bool failCreate;
        bool failAdd;
    };
    // The first case fails before a flow is handed out. The second fails with the flow already at
    // count 2, so Create must release it, and the module, before the exception gets out.
    for (TCase c : {TCase{true, false}, TCase{false, true}}) {
        SCOPED_TRACE(c.failCreate ? "CreateFlow" : "AddDestroyNotifier");
        TFakeModule module;
        module.FailCreate = c.failCreate;
        module.FailAdd = c.failAdd;
        EXPECT_THROW(TCallpathWrapper::Create(&module, 0, 0, 0), std::exception);
        EXPECT_EQ(module.Refs, 1u);
        EXPECT_EQ(module.Flow.Refs, 1u);
        EXPECT_EQ(module.Notifier, nullptr);
    }
}

TEST(CallpathWrapper, NoModuleLeavesItEmpty)
{
    TCallpathWrapper* w = TCallpathWrapper::Create(nullptr, 0, 0, 0);
    EXPECT_EQ(w->Module(), nullptr);
    EXPECT_EQ(w->Flow(), nullptr);
    // With no module there is nothing to unregister or finalize, and Close must cope with both
    // pointers being null.
    w->Close();
    w->Release();
}

// ---- Through the real engine ---------------------------------------------------------------------

TEST(CallpathBinding, TheEngineIsFoundBesideTheProgram)
{
    ICallrouteModule* module = GetCallrouteModule();
    ASSERT_NE(module, nullptr);
    int32_t version = 0;
    EXPECT_EQ(module->GetVersion(&version), S_OK);
    EXPECT_EQ(version, CallpathVersion);
    // The reference obtained from GetCallrouteModule is given back before the binding is
    // finalized.
    module->Release();
    FinalizeCallpathBinding();
}

} // namespace
