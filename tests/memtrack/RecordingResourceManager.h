// A resource manager that keeps what the hooks report: the live records of every group, the errors
// and warnings, and (while logging) the order of the calls.
#pragma once

#include "runtime/HookType.h"
#include "tests/StubResourceManager.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TRecordingResourceManager final : public TStubResourceManager {
public:
    struct TLive {
        std::unique_ptr<TResourceRecord> Record;
        std::string Name;
        int32_t GroupIdx;
    };
    // A growing vector moves the owning pointer and not the record, so the address AddProblem
    // returned stays good.
    struct TProblem {
        std::unique_ptr<TResourceRecord> Record;
        std::string Text;
    };

    TRecordingResourceManager() { InitializeCriticalSection(&lock_); }
    ~TRecordingResourceManager() { DeleteCriticalSection(&lock_); }

    // Settings and observers of the tests.
    bool Logging = true;
    // Read in two places: it answers GetStackTraceEnabled and makes NewRecord fill in the walked
    // stack.
    bool StackTraces = false;
    int32_t FindFailures = 0; // this many FindResource calls raise
    std::function<void()> OnAddResource;
    bool RefuseAdds = false; // AddResource keeps no record and answers nil

    std::vector<std::string> Log;
    std::map<int32_t, TLive> Live;
    std::vector<TProblem> Problems;

    // Takes no lock itself. The key is the signed form of the handle, so 0x80000000 is looked up
    // as -2147483648. The result is good until that entry is erased.
    TLive* Find(uint32_t handle)
    {
        auto it = Live.find(static_cast<int32_t>(handle));
        return it == Live.end() ? nullptr : &it->second;
    }

    ULONG __stdcall AddRef() override { return ++refs_; }
    ULONG __stdcall Release() override { return --refs_; } // owned by the test
    ULONG Refs() const { return refs_; }

    TResourceRecord* __stdcall AddError(
        int32_t handle, int32_t size, const char* text, int32_t owner, int32_t funcId, void*) override
    {
        return AddProblem(kOriginError, handle, size, text, owner, funcId);
    }
    TResourceRecord* __stdcall AddWarning(
        int32_t handle, int32_t size, const char* text, int32_t owner, int32_t funcId, void*) override
    {
        return AddProblem(kOriginWarning, handle, size, text, owner, funcId);
    }
    TResourceRecord* __stdcall AddResource(const char* name, int32_t handle, int32_t size, int32_t groupIdx,
        int32_t itemIdx, int32_t funcId, int32_t owner, void*) override
    {
        // Runs before the lock is taken, so a callback that waits for another thread's report does
        // not block it.
        if (OnAddResource)
            OnAddResource();
        Lock hold(lock_);
        Note("add", handle);
        // Checked after Note, so a refused call still shows as "add" in the log.
        if (RefuseAdds)
            return nullptr;
        auto record = NewRecord(handle, size, owner, funcId);
        record->ItemId = itemIdx;
        // The name as the library's records keep it: length-prefixed, cut to 128 characters.
        const size_t length = name ? std::min<size_t>(std::strlen(name), 128) : 0;
        // "__vbaRedim(...)" gives a length byte of 15 followed by 15 characters without a
        // terminator. A null name gives length 0. TLive::Name keeps the name uncut.
        record->Text[0] = static_cast<uint8_t>(length);
        if (length)
            std::memcpy(record->Text + 1, name, length);
        TResourceRecord* r = record.get();
        // A second add under the same handle replaces the entry and destroys its record without a
        // warning; pointers to the old record end here.
        Live[handle] = TLive{std::move(record), name ? name : "", groupIdx};
        return r;
    }
    int32_t __stdcall GetResourceSize(int32_t handle, int32_t) override
    {
        Lock hold(lock_);
        TLive* l = Find(handle);
        return l ? l->Record->Size : 0;
    }
    bool __attribute__((regparm(3), stdcall)) ResourceExists(int32_t handle, int32_t, int32_t) override
    {
        Lock hold(lock_);
        return Find(handle) != nullptr;
    }
    void __stdcall RemoveResource(int32_t handle, int32_t groupIdx) override
    {
        Lock hold(lock_);
        Note("remove", handle);
        // An unknown handle logs "remove" and then "warning". AddWarning enters the critical
        // section a second time on this thread, which Windows allows for its owner.
        if (!Live.erase(handle))
            AddWarning(handle, 0,
                ("Attempt to free a resource that does not exist in group " + std::to_string(groupIdx))
                    .c_str(),
                0, -1, nullptr);
    }
    TResourceRecord* __stdcall FindResource(int32_t handle, int32_t) override
    {
        // Raised before the lock and the log, so a failed lookup leaves no "find" entry.
        if (FindFailures > 0) {
            --FindFailures;
            throw std::runtime_error("lookup failed");
        }
        Lock hold(lock_);
        Note("find", handle);
        TLive* l = Find(handle);
        return l ? l->Record.get() : nullptr;
    }
    bool __stdcall GetStackTraceEnabled() override { return StackTraces; }
    // Logged only: "removeowned <owner> <group> <recursive>".
    void __stdcall RemoveOwnedResources(int32_t owner, int32_t groupIdx, bool recursive) override
    {
        Lock hold(lock_);
        // The flag prints as 1 or 0: owner 0, group 5, recursive gives "removeowned 0 5 1". Live
        // is left as it was.
        Log.push_back("removeowned " + std::to_string(owner) + " " + std::to_string(groupIdx) + " "
            + std::to_string(recursive));
    }

    // The three pairs every record's walked stack holds while stack traces are on.
    static constexpr TStackEntry kWalked[3] = {{0xA0, 0xA}, {0xB0, 0xB}, {0xC0, 0xC}};

private:
    // Leaves the section on early returns and exceptions too.
    struct Lock {
        CRITICAL_SECTION& cs;
        explicit Lock(CRITICAL_SECTION& c)
            : cs(c)
        {
            EnterCriticalSection(&cs);
        }
        ~Lock() { LeaveCriticalSection(&cs); }
    };

    void Note(const char* op, int32_t handle)
    {
        if (Logging)
            Log.push_back(std::string(op) + " " + std::to_string(static_cast<uint32_t>(handle)));
    }
    std::unique_ptr<TResourceRecord> NewRecord(int32_t handle, int32_t size, int32_t owner, int32_t funcId)
    {
        auto r = std::make_unique<TResourceRecord>();
        r->Handle = handle;
        r->Size = size;
        r->Owner = owner;
        r->FuncId = funcId;
        // As the library's records: the making thread and the order of making.
        r->ThreadId = static_cast<int32_t>(GetCurrentThreadId());
        r->Sequence = ++sequence_;
        if (StackTraces) {
            r->StackCount = 3;
            std::memcpy(r->Stack, kWalked, sizeof kWalked);
        }
        r->Flags = -1; // the hooks' bits start undefined
        return r;
    }
    TResourceRecord* AddProblem(
        int32_t origin, int32_t handle, int32_t size, const char* text, int32_t owner, int32_t funcId)
    {
        Lock hold(lock_);
        Note(origin == kOriginError ? "error" : "warning", handle);
        auto record = NewRecord(handle, size, owner, funcId);
        record->Origin = origin;
        TResourceRecord* r = record.get();
        Problems.push_back(TProblem{std::move(record), text ? text : ""});
        return r;
    }

    CRITICAL_SECTION lock_;
    ULONG refs_ = 1;
    int32_t sequence_ = 0;
};
