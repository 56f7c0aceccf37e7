// Holds the process's other threads still while routine entries are rewritten.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace callpath {

class ThreadFreeze {
public:
    // The thread list is taken before any thread stops, so that nothing allocates while a stopped
    // thread may hold a heap lock.
    ThreadFreeze();
    ~ThreadFreeze();
    ThreadFreeze(const ThreadFreeze&) = delete;
    ThreadFreeze& operator=(const ThreadFreeze&) = delete;

    // A stopped thread whose next instruction lies in [From, From + Length) continues at the same
    // offset from To: the instructions there are the same ones, moved.
    void MoveInstructionPointers(const uint8_t* from, uint32_t length, const uint8_t* to);

private:
    std::vector<HANDLE> Threads;
};

} // namespace callpath
