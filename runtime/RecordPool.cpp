#include "runtime/RecordPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>

namespace {
// 1 MiB a chunk: few enough system calls while a target grows, little unused address space for a small one.
constexpr size_t kChunkBytes = 1024 * TRecordPool::RecordSize;
constexpr size_t kLineBytes = 64;
constexpr int32_t kRecordsPerChunk = kChunkBytes / TRecordPool::RecordSize - 1;

// A reused record is cold: most of its lines were never written (no stack, short texts), so each line is
// read and stored only when it is not zero. A line that is only read stays clean, which spares the memory
// traffic of writing it back and leaves more of the cache to the target's own data.
void ClearLinesScalar(char* record)
{
    for (size_t at = 0; at < TRecordPool::RecordSize; at += kLineBytes) {
        uint32_t words[kLineBytes / 4];
        std::memcpy(words, record + at, kLineBytes);
        uint32_t any = 0;
        for (uint32_t w : words)
            any |= w;
        if (any != 0)
            std::memset(record + at, 0, kLineBytes);
    }
}

__attribute__((target("sse2"))) void ClearLinesSse2(char* record)
{
    const __m128i zero = _mm_setzero_si128();
    for (size_t at = 0; at < TRecordPool::RecordSize; at += kLineBytes) {
        __m128i* line = reinterpret_cast<__m128i*>(record + at);
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_load_si128(line), _mm_load_si128(line + 1)),
            _mm_or_si128(_mm_load_si128(line + 2), _mm_load_si128(line + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) {
            for (int i = 0; i < 4; ++i)
                _mm_store_si128(line + i, zero);
        }
    }
}

const bool hasSse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);

// Once the records outgrow the caches, a reused record is cold: storing into it the usual way would fetch
// each of its lines first. Streaming stores write whole lines without fetching them and leave the cache to
// the target; while the records still fit, ordinary stores keep the new one at hand.
constexpr int32_t kStreamAboveLive = 16384;

__attribute__((target("sse2"))) void CopyRecordSse2(char* to, const char* from, bool stream)
{
    const __m128i* source = reinterpret_cast<const __m128i*>(from);
    __m128i* target = reinterpret_cast<__m128i*>(to);
    constexpr int kVectors = TRecordPool::RecordSize / 16;
    if (stream) {
        for (int i = 0; i < kVectors; ++i)
            _mm_stream_si128(target + i, _mm_loadu_si128(source + i));
        // Streaming stores are weakly ordered: the record must be whole before anyone else can find it.
        _mm_sfence();
    } else {
        for (int i = 0; i < kVectors; ++i)
            _mm_store_si128(target + i, _mm_loadu_si128(source + i));
    }
}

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
    // A release store: no locked instruction, which would wait for every load still in flight.
    ~TGuard() { __atomic_store_n(&lock_, 0, __ATOMIC_RELEASE); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    LONG& lock_;
};

void TRecordPool::ReserveFreeSlots(int32_t count)
{
    if (count <= freeCapacity_)
        return;
    int32_t capacity = std::max(count, 2 * freeCapacity_);
    void* grown = std::realloc(free_, sizeof(TResourceRecord*) * capacity);
    if (grown == nullptr)
        throw std::bad_alloc();
    free_ = static_cast<TResourceRecord**>(grown);
    freeCapacity_ = capacity;
}

void TRecordPool::AddChunk()
{
    // Room on the free stack first: a failure leaves the pool as it was.
    ReserveFreeSlots(carved_ + kRecordsPerChunk);
    void* pages = VirtualAlloc(nullptr, kChunkBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr)
        throw std::bad_alloc();
    TChunk* chunk = static_cast<TChunk*>(pages);
    chunk->next = chunks_;
    chunks_ = chunk;
    fresh_ = static_cast<char*>(pages) + RecordSize;
    freshEnd_ = static_cast<char*>(pages) + kChunkBytes;
    carved_ += kRecordsPerChunk;
}

TResourceRecord* TRecordPool::Take(bool& fresh)
{
    TGuard guard(lock_);
    fresh = freeCount_ == 0;
    if (fresh) {
        if (fresh_ == freshEnd_)
            AddChunk();
        char* record = fresh_;
        fresh_ += RecordSize;
        ++live_;
        return reinterpret_cast<TResourceRecord*>(record);
    }
    ++live_;
    return free_[--freeCount_];
}

TResourceRecord* TRecordPool::AllocateCopy(const TResourceRecord& Image)
{
    bool fresh;
    TResourceRecord* record = Take(fresh);
    char* to = reinterpret_cast<char*>(record);
    const char* from = reinterpret_cast<const char*>(&Image);
    if (hasSse2)
        CopyRecordSse2(to, from, live_ > kStreamAboveLive);
    else
        std::memcpy(to, from, RecordSize);
    return record;
}

TResourceRecord* TRecordPool::Allocate()
{
    bool fresh;
    TResourceRecord* record = Take(fresh);
    if (fresh)
        return record;
    // Outside the lock: clearing is the expensive part, and the record is the caller's now. Records lie
    // at multiples of their size in page-aligned chunks, so every line is whole and aligned.
    if (hasSse2)
        ClearLinesSse2(reinterpret_cast<char*>(record));
    else
        ClearLinesScalar(reinterpret_cast<char*>(record));
    return record;
}

void TRecordPool::Free(TResourceRecord* Record)
{
    if (Record == nullptr)
        return;
    TGuard guard(lock_);
    free_[freeCount_++] = Record;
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
    std::free(free_);
    free_ = nullptr;
    freeCount_ = freeCapacity_ = carved_ = 0;
}
