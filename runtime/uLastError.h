// The thread's last error across the library's own work inside a hooked call. The target tests
// GetLastError after the call it made and must find what the real routine left there, whatever the
// library did meanwhile: TLS getters reset the value to 0, and heap, file, event and stack-walk calls may
// set it. Only the two TEB accesses of GetLastError and SetLastError: it sits on the allocation path.
#pragma once

#include <windows.h>

// Saves the value when made and puts it back when it goes. Made on entry of a hook routine's own work:
// at the entry of a routine that runs beside the real one (a flow handler's entry and exit steps, an
// allocation hook of the runtime, an interface operation), right after the real routine in a routine
// that calls it first.
class TLastErrorKeeper {
public:
    TLastErrorKeeper() noexcept
        : value_(GetLastError())
    {
    }
    ~TLastErrorKeeper() { SetLastError(value_); }
    TLastErrorKeeper(const TLastErrorKeeper&) = delete;
    TLastErrorKeeper& operator=(const TLastErrorKeeper&) = delete;

    // For a routine whose own work comes before and after the real one: the real routine gets the
    // caller's value, and what it leaves is what the routine leaves.
    template <class Real> decltype(auto) CallReal(Real&& real)
    {
        SetLastError(value_);
        struct TTake {
            DWORD& value;
            ~TTake() { value = GetLastError(); }
        } take{value_};
        return real();
    }

    // The real routine as a callable that goes through CallReal, for hook routines that hand it on.
    template <class Real> auto Around(Real real)
    {
        return [this, real](auto... args) { return CallReal([&] { return real(args...); }); };
    }

private:
    DWORD value_;
};
