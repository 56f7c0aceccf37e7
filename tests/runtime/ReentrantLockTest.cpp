// The resource manager's lock: its owner enters it again at will, and it keeps other threads out until
// the owner has left as often as it entered.
#include "runtime/ReentrantLock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

TEST(ReentrantLock, TheOwnerEntersAgainAndOthersWaitUntilItHasLeftAsOftenAsItEntered)
{
    TReentrantLock lock;
    lock.Enter();
    lock.Enter();
    EXPECT_TRUE(lock.OwnedByCaller());
    volatile LONG entered = 0;
    std::thread other([&] {
        TReentrantLockHolder hold(lock);
        entered = 1;
    });
    lock.Leave();
    Sleep(50); // long enough for the other thread to spin, yield and sleep
    EXPECT_EQ(entered, 0);
    lock.Leave();
    other.join();
    EXPECT_EQ(entered, 1);
    EXPECT_FALSE(lock.OwnedByCaller());
}

TEST(ReentrantLock, EightThreadsUpdatingUnderItLoseNothing)
{
    TReentrantLock lock;
    int64_t sum = 0; // two words, so a torn update would show
    constexpr int kThreads = 8, kRounds = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                TReentrantLockHolder outer(lock);
                TReentrantLockHolder inner(lock);
                sum += 0x100000001LL;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(sum, int64_t(kThreads) * kRounds * 0x100000001LL);
}
