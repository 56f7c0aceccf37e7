// An owning automation variant: cleared when it goes out of scope, copied in full (strings and
// interfaces duplicated).
#pragma once

#include <windows.h>

// After windows.h, which they need.
#include <oleauto.h>

#include <stdexcept>
#include <utility>

class TGVVariant {
public:
    TGVVariant() { VariantInit(&v_); }
    TGVVariant(const VARIANT& v)
    {
        VariantInit(&v_);
        Assign(v);
    }
    TGVVariant(const TGVVariant& o)
        : TGVVariant(o.v_)
    {
    }
    TGVVariant(TGVVariant&& o) noexcept
    {
        v_ = o.v_;
        VariantInit(&o.v_);
    }
    TGVVariant& operator=(const TGVVariant& o)
    {
        if (this != &o)
            Assign(o.v_);
        return *this;
    }
    TGVVariant& operator=(TGVVariant&& o) noexcept
    {
        std::swap(v_, o.v_);
        return *this;
    }
    ~TGVVariant() { VariantClear(&v_); }

    static TGVVariant Int(int32_t i)
    {
        TGVVariant r;
        r.v_.vt = VT_I4;
        r.v_.lVal = i;
        return r;
    }
    static TGVVariant Double(double d)
    {
        TGVVariant r;
        r.v_.vt = VT_R8;
        r.v_.dblVal = d;
        return r;
    }
    static TGVVariant Bool(bool b)
    {
        TGVVariant r;
        r.v_.vt = VT_BOOL;
        r.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    static TGVVariant Null()
    {
        TGVVariant r;
        r.v_.vt = VT_NULL;
        return r;
    }
    // Takes over a BSTR.
    static TGVVariant Str(BSTR s)
    {
        TGVVariant r;
        r.v_.vt = VT_BSTR;
        r.v_.bstrVal = s;
        return r;
    }

    // Raises when the copy fails (an array or a record it cannot duplicate).
    void Assign(const VARIANT& v)
    {
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, const_cast<VARIANT*>(&v));
        if (FAILED(hr))
            throw std::runtime_error("Invalid variant");
        VariantClear(&v_);
        v_ = copy;
    }
    void Clear() { VariantClear(&v_); }
    // A copy for an out parameter the caller clears.
    void CopyTo(VARIANT* out) const
    {
        VariantInit(out);
        if (FAILED(VariantCopy(out, const_cast<VARIANT*>(&v_))))
            throw std::runtime_error("Invalid variant");
    }

    VARTYPE Type() const { return v_.vt; }
    bool IsUnassigned() const { return v_.vt == VT_EMPTY; }
    bool IsNull() const { return v_.vt == VT_NULL; }
    // Empty: Unassigned, or an interface variant that holds nil.
    bool IsEmpty() const
    {
        return v_.vt == VT_EMPTY || (v_.vt == VT_UNKNOWN && !v_.punkVal)
            || (v_.vt == VT_DISPATCH && !v_.pdispVal);
    }
    const VARIANT& Get() const { return v_; }
    VARIANT& Get() { return v_; }

private:
    VARIANT v_;
};
