#include "runtime/RecordPool.h"

#include <cstring>
#include <new>

namespace {
// 1 MiB a chunk: few enough system calls while a target grows, little unused address space for a small one.
constexpr size_t kChunkBytes = 1024 * TRecordPool::RecordSize;
} // namespace

// The first record slot of every chunk links the chunks, so Trim finds them without a list of its own.
struct TRecordPool::TChunk {
    TChunk* next;
};

// The pool's lock is held for a few instructions only, so a waiter spins briefly before it yields.
class TRecordPool::TGuard {
public:
    explicit TGuard(LONG& lock)
        : lock_(lock)
    {
        for (int spins = 0; InterlockedExchange(&lock_, 1) != 0; ++spins) {
            if (spins < 64)
                YieldProcessor();
            else
                Sleep(spins < 128 ? 0 : 1);
        }
    }
    ~TGuard() { InterlockedExchange(&lock_, 0); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    LONG& lock_;
};

void TRecordPool::AddChunk()
{
    void* pages = VirtualAlloc(nullptr, kChunkBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr)
        throw std::bad_alloc();
    TChunk* chunk = static_cast<TChunk*>(pages);
    chunk->next = chunks_;
    chunks_ = chunk;
    fresh_ = static_cast<char*>(pages) + RecordSize;
    freshEnd_ = static_cast<char*>(pages) + kChunkBytes;
}

TResourceRecord* TRecordPool::Allocate()
{
    TResourceRecord* record;
    {
        TGuard guard(lock_);
        if (free_ == nullptr) {
            if (fresh_ == freshEnd_)
                AddChunk();
            record = reinterpret_cast<TResourceRecord*>(fresh_);
            fresh_ += RecordSize;
            ++live_;
            return record;
        }
        record = free_;
        std::memcpy(&free_, record, sizeof free_);
        ++live_;
    }
    // Outside the lock: clearing is the expensive part, and the record is the caller's now.
    std::memset(record, 0, RecordSize);
    return record;
}

void TRecordPool::Free(TResourceRecord* Record)
{
    if (Record == nullptr)
        return;
    TGuard guard(lock_);
    std::memcpy(Record, &free_, sizeof free_);
    free_ = Record;
    --live_;
}

void TRecordPool::Trim()
{
    TGuard guard(lock_);
    if (live_ != 0)
        return;
    while (chunks_ != nullptr) {
        TChunk* next = chunks_->next;
        VirtualFree(chunks_, 0, MEM_RELEASE);
        chunks_ = next;
    }
    fresh_ = freshEnd_ = nullptr;
    free_ = nullptr;
}
