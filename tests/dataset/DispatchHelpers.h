// Small helpers for driving objects through IDispatch and reading error information in tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <string>

// Owns its VARIANT: set to empty on construction and cleared on destruction. Copying is deleted
// because two owners of one string or array would free it twice.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
    static Variant Int(long i)
    {
        Variant r;
        r.v.vt = VT_I4;
        r.v.lVal = i;
        return r;
    }
    static Variant Str(const wchar_t* s)
    {
        Variant r;
        r.v.vt = VT_BSTR;
        r.v.bstrVal = SysAllocString(s);
        return r;
    }
    Variant(Variant&& o) noexcept
        : v(o.v)
    {
        // The bits were taken over as they are; emptying the source keeps its destructor from
        // freeing what now belongs to the new object.
        VariantInit(&o.v);
    }
};

// A failure comes back in place of the id, so a test can compare the result with
// DISP_E_UNKNOWNNAME.
inline DISPID DispIdOf(IDispatch* d, const wchar_t* name)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return SUCCEEDED(hr) ? id : hr;
}

// Clears out first, so one Variant can serve several calls. A caller that passes ei must free its
// three strings.
inline HRESULT Get(IDispatch* d, DISPID id, Variant& out, EXCEPINFO* ei = nullptr)
{
    VariantClear(&out.v);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXCEPINFO local = {};
    HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out.v, ei ? ei : &local, nullptr);
    if (!ei) {
        SysFreeString(local.bstrDescription);
        SysFreeString(local.bstrSource);
        SysFreeString(local.bstrHelpFile);
    }
    return hr;
}

inline HRESULT Put(IDispatch* d, DISPID id, WORD flags, const Variant& value)
{
    // A shallow copy: value keeps ownership, so arg must not be cleared.
    VARIANT arg = value.v;
    // IDispatch requires the new value of a property put to be a named argument with this id.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&arg, &named, 1, 1};
    EXCEPINFO ei = {};
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &params, nullptr, &ei, nullptr);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
    return hr;
}

// Checks, and takes, the calling thread's error information.
inline void ExpectErrorInfo(const std::string& description)
{
    IErrorInfo* info = nullptr;
    // Fetching also clears the thread's error object, so each call needs a fresh failure before
    // it.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    BSTR text = nullptr;
    info->GetDescription(&text);
    GUID guid = {};
    info->GetGUID(&guid);
    BSTR source = nullptr;
    info->GetSource(&source);
    std::wstring w = text ? text : L"";
    // Narrows character by character, so expected descriptions must be plain ASCII.
    EXPECT_EQ(std::string(w.begin(), w.end()), description);
    EXPECT_EQ(guid, GUID_NULL);
    EXPECT_TRUE(source == nullptr || SysStringLen(source) == 0);
    SysFreeString(text);
    SysFreeString(source);
    info->Release();
}
