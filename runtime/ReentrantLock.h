// TReentrantLock: a lock that its owner may enter again, for locks taken on every allocation of a target.
// Entering costs one interlocked instruction and leaving a plain store: a critical section pays a locked
// instruction on both sides and a call into the system for each. A thread that finds the lock taken
// spins briefly, then yields, then sleeps, so a waiter never burns a core while the owner is descheduled.
//
// Like a critical section the lock belongs to a thread: only the owner leaves it, and as often as it
// entered.
#pragma once

#include <windows.h>

#include <cstdint>

class TReentrantLock {
public:
    TReentrantLock() = default;
    TReentrantLock(const TReentrantLock&) = delete;
    TReentrantLock& operator=(const TReentrantLock&) = delete;

    void Enter()
    {
        const uint32_t me = CurrentThread();
        if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == me) {
            ++recursion_;
            return;
        }
        uint32_t free = 0;
        if (!__atomic_compare_exchange_n(&owner_, &free, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            Wait(me);
        recursion_ = 1;
    }
    void Leave()
    {
        if (--recursion_ == 0)
            __atomic_store_n(&owner_, 0, __ATOMIC_RELEASE);
    }
    bool OwnedByCaller() const { return __atomic_load_n(&owner_, __ATOMIC_RELAXED) == CurrentThread(); }

private:
    // The thread id from the thread's own block; no thread has id 0.
    static uint32_t CurrentThread()
    {
        uint32_t id;
        asm volatile("movl %%fs:0x24, %0" : "=r"(id));
        return id;
    }
    void Wait(uint32_t me)
    {
        for (uint32_t round = 0;; ++round) {
            uint32_t free = 0;
            if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == 0
                && __atomic_compare_exchange_n(&owner_, &free, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return;
            if (round < kSpins)
                __builtin_ia32_pause();
            else if (round < kSpins + kYields)
                SwitchToThread();
            else
                Sleep(1);
        }
    }

    static constexpr uint32_t kSpins = 4000;
    static constexpr uint32_t kYields = 64;

    uint32_t owner_ = 0; // the owner's thread id, 0 when free
    uint32_t recursion_ = 0; // written by the owner only
};

// Holds a TReentrantLock for a scope.
class TReentrantLockHolder {
public:
    explicit TReentrantLockHolder(TReentrantLock& lock)
        : lock_(lock)
    {
        lock_.Enter();
    }
    ~TReentrantLockHolder() { lock_.Leave(); }
    TReentrantLockHolder(const TReentrantLockHolder&) = delete;
    TReentrantLockHolder& operator=(const TReentrantLockHolder&) = delete;

private:
    TReentrantLock& lock_;
};
