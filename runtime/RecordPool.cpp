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
constexpr int32_t kRecordsPerChunk = kChunkBytes / TRecordPool::RecordSize - 1;
constexpr TRecordPool::TLines kLastLine = 1u << (TRecordPool::LinesPerRecord - 1);

const bool hasSse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);

// Once the records outgrow the caches, a reused record is cold: storing into it the usual way would fetch
// each of its lines first. Streaming stores write whole lines without fetching them and leave the cache to
// the target; while the records still fit, ordinary stores keep the new one at hand. The last line holds
// the flags, which the hooks change as soon as they have the record: it is always stored the usual way,
// so that their read is served at once instead of waiting for the streamed line to reach memory.
constexpr int32_t kStreamAboveLive = 16384;

// Writes the lines Lines of To from From, or zeros when From is nil. Records lie at multiples of their
// size in page-aligned chunks, so every line is whole and aligned.
__attribute__((target("sse2"))) void WriteLinesSse2(char* to, const char* from, TRecordPool::TLines lines, bool stream)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t m = lines; m != 0; m &= m - 1) {
        const int line = __builtin_ctz(m);
        __m128i* target = reinterpret_cast<__m128i*>(to + line * TRecordPool::LineSize);
        const __m128i* source = reinterpret_cast<const __m128i*>(from + line * TRecordPool::LineSize);
        __m128i v0 = from ? _mm_loadu_si128(source) : zero, v1 = from ? _mm_loadu_si128(source + 1) : zero,
                v2 = from ? _mm_loadu_si128(source + 2) : zero, v3 = from ? _mm_loadu_si128(source + 3) : zero;
        if (stream && (1u << line) != kLastLine) {
            _mm_stream_si128(target, v0);
            _mm_stream_si128(target + 1, v1);
            _mm_stream_si128(target + 2, v2);
            _mm_stream_si128(target + 3, v3);
        } else {
            _mm_store_si128(target, v0);
            _mm_store_si128(target + 1, v1);
            _mm_store_si128(target + 2, v2);
            _mm_store_si128(target + 3, v3);
        }
    }
    // Streaming stores are weakly ordered: the record must be whole before anyone else can find it.
    if (stream)
        _mm_sfence();
}

void WriteLines(char* to, const char* from, TRecordPool::TLines lines, bool stream)
{
    if (hasSse2)
        return WriteLinesSse2(to, from, lines, stream);
    for (uint32_t m = lines; m != 0; m &= m - 1) {
        const int line = __builtin_ctz(m);
        if (from)
            std::memcpy(to + line * TRecordPool::LineSize, from + line * TRecordPool::LineSize, TRecordPool::LineSize);
        else
            std::memset(to + line * TRecordPool::LineSize, 0, TRecordPool::LineSize);
    }
}

} // namespace

// The first record slot of every chunk links the chunks, so Trim finds them without a list of its own.
struct TRecordPool::TChunk {
    TChunk* next;
};

// The pool's lock is held for a few instructions only, so a waiter spins briefly before it yields. An
// unlocked pool takes none: its owner's lock is held.
class TRecordPool::TGuard {
public:
    explicit TGuard(TRecordPool& pool)
        : lock_(pool.locked_ ? &pool.lock_ : nullptr)
    {
        if (lock_ == nullptr)
            return;
        for (int spins = 0; InterlockedExchange(lock_, 1) != 0; ++spins) {
            if (spins < 64)
                YieldProcessor();
            else
                Sleep(spins < 128 ? 0 : 1);
        }
    }
    // A release store: no locked instruction, which would wait for every load still in flight.
    ~TGuard()
    {
        if (lock_ != nullptr)
            __atomic_store_n(lock_, 0, __ATOMIC_RELEASE);
    }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    LONG* lock_;
};

void TRecordPool::ReserveFreeSlots(int32_t count)
{
    if (count <= freeCapacity_)
        return;
    int32_t capacity = std::max(count, 2 * freeCapacity_);
    void* grown = std::realloc(free_, sizeof(uintptr_t) * capacity);
    if (grown == nullptr)
        throw std::bad_alloc();
    free_ = static_cast<uintptr_t*>(grown);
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

// ImageLines join the dirty lines before the record is written, so that whoever reuses it later writes
// them too; Dirty: the dirty lines after that.
TResourceRecord* TRecordPool::Take(
    TKind& kind, TLines imageLines, TLines& dirty, TLines& noted, uint32_t& oldTemplate)
{
    TGuard guard(*this);
    dirty_ |= imageLines;
    dirty = dirty_;
    noted = noted_;
    oldTemplate = 0;
    ++live_;
    if (freeCount_ == 0) {
        if (fresh_ == freshEnd_) {
            try {
                AddChunk();
            } catch (...) {
                --live_;
                throw;
            }
        }
        char* record = fresh_;
        fresh_ += RecordSize;
        kind = TKind::Fresh;
        return reinterpret_cast<TResourceRecord*>(record);
    }
    uintptr_t entry = free_[--freeCount_];
    kind = (entry & 1) != 0 ? TKind::Foreign : TKind::Reused;
    oldTemplate = (entry >> 1) & MaxTemplate;
    return reinterpret_cast<TResourceRecord*>(entry & ~uintptr_t(RecordSize - 1));
}

TResourceRecord* TRecordPool::AllocateCopy(
    const TResourceRecord& Image, TLines ImageLines, uint32_t Template, TLines TemplateLines)
{
    TKind kind;
    TLines dirty, noted;
    uint32_t oldTemplate;
    ImageLines |= kLastLine;
    TResourceRecord* record = Take(kind, ImageLines, dirty, noted, oldTemplate);
    // Outside the lock: the record is the caller's now. A fresh record is zero already; a reused one may
    // hold something in any dirty line, except where it holds the same template; a foreign one anywhere.
    TLines lines = 0xFFFF;
    if (kind == TKind::Fresh) {
        lines = ImageLines;
    } else if (kind == TKind::Reused) {
        lines = dirty;
        if (Template != 0 && Template == oldTemplate)
            lines &= ~(TemplateLines & ~noted);
    }
    WriteLines(reinterpret_cast<char*>(record), reinterpret_cast<const char*>(&Image), lines,
        live_ > kStreamAboveLive);
    return record;
}

TResourceRecord* TRecordPool::Allocate()
{
    TKind kind;
    TLines dirty, noted;
    uint32_t oldTemplate;
    TResourceRecord* record = Take(kind, 0, dirty, noted, oldTemplate);
    if (kind != TKind::Fresh)
        WriteLines(reinterpret_cast<char*>(record), nullptr, kind == TKind::Reused ? dirty : TLines(0xFFFF), false);
    return record;
}

uint32_t TRecordPool::NewTemplate()
{
    static volatile LONG last = 0;
    LONG id = InterlockedIncrement(&last);
    return id > 0 && id <= static_cast<LONG>(MaxTemplate) ? static_cast<uint32_t>(id) : 0;
}

void TRecordPool::NoteWrittenLines(TLines Lines)
{
    TGuard guard(*this);
    dirty_ |= Lines;
    noted_ |= Lines;
}

void TRecordPool::Free(TResourceRecord* Record, bool Foreign, uint32_t Template)
{
    if (Record == nullptr)
        return;
    TGuard guard(*this);
    free_[freeCount_++]
        = reinterpret_cast<uintptr_t>(Record) | (Foreign ? 1 : 0) | ((Template & MaxTemplate) << 1);
    --live_;
}

void TRecordPool::Trim()
{
    TGuard guard(*this);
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
    // Every record is gone, and with it whatever was written into one.
    dirty_ = kLastLine;
    noted_ = 0;
}
