// An owning reference to a COM interface: released when it goes out of scope.
#pragma once

#include <unknwn.h>

#include <utility>

template <class T> class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already owns.
    explicit ComRef(T* p)
        : p_(p)
    {
    }
    ComRef(const ComRef& o)
        : p_(o.p_)
    {
        if (p_)
            p_->AddRef();
    }
    ComRef(ComRef&& o) noexcept
        : p_(std::exchange(o.p_, nullptr))
    {
    }
    ComRef& operator=(ComRef o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComRef()
    {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held and hands out the slot.
    T** put()
    {
        *this = ComRef();
        return &p_;
    }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};
