// Length-prefixed text as the host and the library lay it out in shared blocks, records and files: one
// length byte, then at most N characters. The slot is N + 1 bytes wide and holds no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#pragma pack(push, 1)
template <unsigned N> struct ShortString {
    static_assert(N >= 1 && N <= 255, "the length byte counts at most 255 characters");

    uint8_t Length;
    char Chars[N];

    static constexpr unsigned Width = N;

    // The length byte comes from outside (the host, a file): a value beyond the slot is cut to the slot, so
    // a reader never runs into the next field or past a mapped page.
    unsigned Size() const { return Length <= N ? Length : N; }
    std::string_view View() const { return std::string_view(Chars, Size()); }
    std::string Get() const { return std::string(View()); }

    // Texts longer than the slot are cut to it, never rejected.
    void Set(std::string_view text)
    {
        size_t n = text.size() < N ? text.size() : N;
        std::memcpy(Chars, text.data(), n);
        Length = static_cast<uint8_t>(n);
    }
    void Clear() { Length = 0; }
};
#pragma pack(pop)

static_assert(sizeof(ShortString<255>) == 256);
static_assert(sizeof(ShortString<67>) == 68);
static_assert(offsetof(ShortString<16>, Chars) == 1);
