// Helpers of the catalogue and extension tests: a host stand-in behind IEventSource, a reader of the
// catalogue file, temporary files and paths beside the test program.
#pragma once

#include "runtime/HookMngr.h"
#include "runtime/TarrowCommunicationUnit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

// Plays the host's end of the channel: records every message and lets a test answer during the send.
class TFakeHost : public IEventSource {
public:
    struct TMessage {
        int32_t MsgId;
        std::vector<uint8_t> Data;
        std::string Text() const
        {
            return std::string(reinterpret_cast<const char*>(Data.data()), Data.size());
        }
    };
    // Runs during each send, as the host's handling of the message.
    std::function<void(int32_t msgId, const void* data, int32_t size)> OnSend;

    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEventSource)) {
            AddRef();
            *obj = this;
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++m_refs; }
    ULONG __stdcall Release() override { return --m_refs; }
    void WIRETAP_REGISTER SendEvent(int32_t msgId, const void* data, int32_t size) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto* bytes = static_cast<const uint8_t*>(data);
            m_messages.push_back({msgId, std::vector<uint8_t>(bytes, bytes + size)});
        }
        if (OnSend)
            OnSend(msgId, data, size);
    }
    void WIRETAP_REGISTER SendEventEx(int32_t msgId, const void* data, int32_t size) override
    {
        SendEvent(msgId, data, size);
    }

    std::vector<TMessage> Messages()
    {
        // Hands out a copy taken under the lock, so a test can walk the messages while other
        // threads still send.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    LONG References() const { return m_refs; }

private:
    std::mutex m_mutex;
    std::vector<TMessage> m_messages;
    LONG m_refs = 0;
};

struct TCatalogueFunction {
    std::string LibName, FuncName;
    uint32_t HookProc = 0, OrigPtr = 0;
    int32_t Id = 0;
    std::string Extra;
};

struct TCatalogueFile {
    std::vector<TCatalogueFunction> ItemFunctions, FreeFunctions;
    std::vector<std::vector<uint8_t>> Images;
};

// Parses a catalogue file; a malformed or over-long file fails the calling test.
inline TCatalogueFile ReadCatalogueFile(const std::string& fileName)
{
    // A file that cannot be opened yields no bytes, and the first count read then throws "ends
    // early at 0".
    std::ifstream in(fileName, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    TCatalogueFile file;
    // Moves the shared offset. The bound is checked before the copy, so a read past the end throws
    // and leaves the offset where it was.
    auto take = [&](void* out, size_t n) {
        if (at + n > bytes.size())
            throw std::runtime_error("catalogue file ends early at " + std::to_string(at));
        std::memcpy(out, bytes.data() + at, n);
        at += n;
    };
    auto i32 = [&] {
        int32_t v;
        take(&v, 4);
        return v;
    };
    auto str = [&] {
        // A string is a length followed by that many bytes with no terminator: length 3 and "abc"
        // move the offset by 7.
        std::string s(i32(), '\0');
        take(s.data(), s.size());
        return s;
    };
    auto functions = [&](std::vector<TCatalogueFunction>& list) {
        // Each list is preceded by its count; a count of zero leaves the list empty.
        for (int32_t n = i32(); n > 0; --n) {
            TCatalogueFunction f;
            f.LibName = str();
            f.FuncName = str();
            f.HookProc = static_cast<uint32_t>(i32());
            f.OrigPtr = static_cast<uint32_t>(i32());
            f.Id = i32();
            f.Extra = str();
            list.push_back(f);
        }
    };
    functions(file.ItemFunctions);
    functions(file.FreeFunctions);
    for (int32_t n = i32(); n > 0; --n) {
        BITMAPFILEHEADER header;
        if (at + sizeof(header) > bytes.size())
            throw std::runtime_error("image header missing");
        // The header is only peeked at and the offset stays put, because bfSize counts the header
        // too. With bfSize 70, take copies all 70 bytes, the 14 of the header included.
        std::memcpy(&header, bytes.data() + at, sizeof(header));
        std::vector<uint8_t> image(header.bfSize);
        take(image.data(), image.size());
        file.Images.push_back(image);
    }
    if (at != bytes.size())
        throw std::runtime_error("catalogue file has trailing bytes");
    return file;
}

// With a unique number of 0 GetTempFileNameA also creates the empty file, so the caller has a file
// to delete and not just a name.
inline std::string NewTempFileName()
{
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "$", 0, name);
    return name;
}

inline std::string ProgramFolder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    // Cuts just after the last separator, so "C:\bin\t.exe" gives "C:\bin\" and a file name can be
    // appended directly.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

inline uint32_t Address(const void* p)
{
    // Keeps the low 32 bits, which in a 32-bit process is the whole address, to compare with
    // HookProc and OrigPtr.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
