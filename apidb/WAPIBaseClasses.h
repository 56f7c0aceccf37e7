// Reference-counted list objects of the signature database and the small routines that interpret its
// value codes.
#pragma once

#include "apidb/WAPIBaseInterfaces.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Raised for an index outside a list: "List index out of bounds (<index>)".
class EListError : public std::runtime_error {
public:
    explicit EListError(int32_t index);
};

// Runs the body of a safecall slot: S_OK when it returns, E_UNEXPECTED (without error information)
// when anything is thrown, so no exception reaches a foreign caller.
template <class Body> HRESULT WAPISafeCall(Body&& body) noexcept
{
    try {
        body();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// An out parameter of a safecall slot; a nil one fails the call instead of crashing it.
template <class T> T& WAPIOut(T* p)
{
    if (!p)
        throw std::invalid_argument("nil out parameter");
    return *p;
}

// IUnknown for one interface: the count starts at 0, the object deletes itself when the last reference
// is released.
template <class Iface, const IID* Id> class TGVInterfacedObject : public Iface {
public:
    TGVInterfacedObject() = default;
    TGVInterfacedObject(const TGVInterfacedObject&) = delete;
    TGVInterfacedObject& operator=(const TGVInterfacedObject&) = delete;
    virtual ~TGVInterfacedObject() = default;

    HRESULT __stdcall QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Id)) {
            *ppv = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }
    ULONG __stdcall Release() override
    {
        LONG n = InterlockedDecrement(&RefCount);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

private:
    LONG RefCount = 0;
};

struct TGVStringItem {
    std::string S; // ANSI code page text
    int32_t Object; // for check messages: MessageError or MessageWarning
};

// An unsorted list of strings with an integer each; duplicates allowed.
class TGVStrings final : public TGVInterfacedObject<IGVStrings, &IID_IGVStrings> {
public:
    std::vector<TGVStringItem> List;

    HRESULT __stdcall Add(BSTR S, int32_t* Index) override;
    HRESULT __stdcall AddObject(BSTR S, int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Clear() override;
    HRESULT __stdcall Delete(int32_t Index) override;
    HRESULT __stdcall IndexOf(BSTR S, int32_t* Index) override;
    HRESULT __stdcall IndexOfObject(int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Remove(BSTR S) override;
    HRESULT __stdcall RemoveObject(int32_t Value) override;
    HRESULT __stdcall Get_Count(int32_t* Count) override;
    HRESULT __stdcall Get_Strings(int32_t Index, BSTR* S) override;
    HRESULT __stdcall Set_Strings(int32_t Index, BSTR S) override;
    HRESULT __stdcall Get_Objects(int32_t Index, int32_t* Value) override;
    HRESULT __stdcall Set_Objects(int32_t Index, int32_t Value) override;

private:
    int32_t Find(const std::string& s) const;
    int32_t FindObject(int32_t value) const;
    TGVStringItem& At(int32_t index);
};

// A list of 32-bit integers.
class TGVIntegers final : public TGVInterfacedObject<IGVIntegers, &IID_IGVIntegers> {
public:
    std::vector<int32_t> List;

    HRESULT __stdcall Add(int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Clear() override;
    HRESULT __stdcall Delete(int32_t Index) override;
    HRESULT __stdcall IndexOf(int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Remove(int32_t Value) override;
    HRESULT __stdcall Get_Count(int32_t* Count) override;
    HRESULT __stdcall Get_Items(int32_t Index, int32_t* Value) override;
    HRESULT __stdcall Set_Items(int32_t Index, int32_t Value) override;

private:
    int32_t Find(int32_t value) const;
    int32_t& At(int32_t index);
};

// True when Address .. Address + Size lies outside the user address space of the platform: Address not
// above its low bound, or the end not below its high bound, or the end wrapping past 0xFFFFFFFF.
// Platforms 1 and 2 have 0xFFFF .. 0x7FFFFFFF, 3 and 4 have 0xFFF .. 0xC0000000; any other ID counts
// as 1. This tests the bounds only; whether the memory is there is MemoryProbe's part.
bool IsBadAddressRange(uint32_t Address, uint32_t Size, int32_t PlatformID);

// The relation text of a TGVValueCondition (only the bits of ValueConditionMask count); empty when
// those bits name no relation.
std::wstring ValueConditionText(int32_t code);

// 1 to 4 map to the same TypeRefKind, anything else to TypeRefKind::None; and back.
TypeRefKind IntToTypeRefKind(int32_t value);
int32_t TypeRefKindToInt(TypeRefKind kind);
