/*
 * Loads catalogue and dump files and renders a dump as readable text. Both loaders read the whole
 * file into a string, walk it with a bounds-checked cursor, and answer false with a message when
 * the data does not fit. The formatter takes an already loaded dump plus a list of module spans,
 * which it uses to put a name to each stack address.
 */
#include "host/HostFiles.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace {

bool ReadWholeFile(const std::string& fileName, std::string& bytes, std::string& error)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        error = "cannot open " + fileName;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Refers to the bytes without copying them, so the string must outlive the reader. m_pos moves
// only after a length check and so never passes the end, which keeps the unsigned subtractions
// from wrapping.
class TReader {
public:
    explicit TReader(const std::string& bytes)
        : m_bytes(bytes)
    {
    }
    bool Int(int32_t& value)
    {
        if (m_bytes.size() - m_pos < 4)
            return false;
        std::memcpy(&value, m_bytes.data() + m_pos, 4);
        m_pos += 4;
        return true;
    }
    bool Text(std::string& text)
    {
        // The negative test must precede the cast, which would turn -1 into a huge size. For a
        // length of 3 the cursor moves 7 bytes in all; when the text is cut short it has still
        // moved past the length.
        int32_t n = 0;
        if (!Int(n) || n < 0 || m_bytes.size() - m_pos < size_t(n))
            return false;
        text.assign(m_bytes, m_pos, size_t(n));
        m_pos += size_t(n);
        return true;
    }
    bool Skip(size_t n)
    {
        if (m_bytes.size() - m_pos < n)
            return false;
        m_pos += n;
        return true;
    }
    size_t Left() const { return m_bytes.size() - m_pos; }
    const char* Here() const { return m_bytes.data() + m_pos; }

private:
    const std::string& m_bytes;
    size_t m_pos = 0;
};

bool ReadFunctions(TReader& r, std::vector<TCatalogueFunction>& functions)
{
    int32_t n = 0;
    if (!r.Int(n) || n < 0)
        return false;
    // Entries are appended as they are read, so an oversized count ends at the first failed read
    // instead of in a large allocation. Entries read before a failure stay in the list.
    for (int32_t i = 0; i < n; ++i) {
        TCatalogueFunction f;
        int32_t hook = 0, orig = 0;
        if (!r.Text(f.LibName) || !r.Text(f.FuncName) || !r.Int(hook) || !r.Int(orig) || !r.Int(f.Id)
            || !r.Text(f.Extra))
            return false;
        f.HookProc = uint32_t(hook);
        f.OrigPtr = uint32_t(orig);
        functions.push_back(std::move(f));
    }
    return true;
}

// Reads a length-prefixed field whose width includes the length byte. With a width of 32, a stored
// length of 40 is cut to 31 characters.
std::string Short(const uint8_t* field, size_t width)
{
    const size_t n = field[0] < width ? field[0] : width - 1;
    return std::string(reinterpret_cast<const char*>(field + 1), n);
}

} // namespace

std::string BaseName(const std::string& path)
{
    // The colon counts as a separator too, so "C:a.dll" gives "a.dll"; a path ending in a
    // separator gives an empty name.
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadCatalogue(const std::string& fileName, TCatalogue& catalogue, std::string& error)
{
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    TReader r(bytes);
    // Reset only after the file was read: a file that cannot be opened leaves the caller's
    // catalogue alone, while a later failure leaves it partly filled.
    catalogue = TCatalogue();
    if (!ReadFunctions(r, catalogue.ItemFunctions) || !ReadFunctions(r, catalogue.FreeFunctions)
        || !r.Int(catalogue.ImageCount) || catalogue.ImageCount < 0) {
        error = "catalogue " + fileName + " is cut short";
        return false;
    }
    for (int32_t i = 0; i < catalogue.ImageCount; ++i) {
        BITMAPFILEHEADER header;
        if (r.Left() < sizeof(header)) {
            error = "catalogue image " + std::to_string(i) + " is cut short";
            return false;
        }
        std::memcpy(&header, r.Here(), sizeof(header));
        // Copying the header did not move the cursor, so the skip covers header and pixels
        // together. The lower bound on bfSize makes each round advance by at least one header.
        // Images are checked and passed over, not kept.
        if (header.bfType != 0x4D42 || header.bfSize < sizeof(header) || !r.Skip(header.bfSize)) {
            error = "catalogue image " + std::to_string(i) + " is no bitmap file";
            return false;
        }
    }
    return true;
}

bool ReadDump(const std::string& fileName, TDump& dump, std::string& error)
{
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    TReader r(bytes);
    int32_t count = 0;
    dump = TDump();
    // Dividing the bytes left avoids a product that could overflow: room for 2.5 records gives 2,
    // so a count of 3 is refused.
    if (!r.Int(count) || !r.Int(dump.ItemIndex) || !r.Int(dump.Flag) || count < 0
        || r.Left() / sizeof(TResourceRecord) < size_t(count)) {
        error = "dump " + fileName + " is cut short";
        return false;
    }
    dump.Records.resize(size_t(count));
    // Records are copied as raw memory, so the file must have been written with the same
    // TResourceRecord layout.
    std::memcpy(dump.Records.data(), r.Here(), size_t(count) * sizeof(TResourceRecord));
    return true;
}

std::string ModuleOf(const std::vector<TModuleSpan>& modules, uint32_t address, uint32_t allocationBase)
{
    // The first span that matches by base or by range wins. Subtracting the base avoids overflow
    // in Base + Size: base 0x10000000 with size 0x5000 covers addresses up to 0x10004FFF.
    for (const TModuleSpan& m : modules)
        if (m.Base == allocationBase || (address >= m.Base && address - m.Base < m.Size))
            return m.Name;
    return "?";
}

// Sorts the records into live resources, errors and warnings, then prints the live ones grouped by
// item, followed by the other two lists. Only live resources enter the item totals.
std::string FormatDump(const TDump& dump, const std::vector<TModuleSpan>& modules)
{
    struct TItemTotal {
        int32_t Count = 0;
        int64_t Size = 0;
        std::string Name;
    };
    // The ordered map makes the item sections come out by ascending id.
    std::map<int32_t, TItemTotal> items;
    // These point into dump.Records, which stays unchanged throughout the call.
    std::vector<const TResourceRecord*> resources, errors, warnings;
    for (const TResourceRecord& rec : dump.Records) {
        if (rec.Origin == kOriginError)
            errors.push_back(&rec);
        else if (rec.Origin == kOriginWarning)
            warnings.push_back(&rec);
        else {
            resources.push_back(&rec);
            TItemTotal& t = items[rec.ItemId];
            ++t.Count;
            t.Size += rec.Size;
            t.Name = Short(rec.ItemName, sizeof(rec.ItemName));
        }
    }
    std::string out;
    char line[512];
    auto describe = [&](const TResourceRecord& rec) {
        const std::string func = Short(rec.FuncName, sizeof(rec.FuncName));
        const std::string lib = Short(rec.LibName, sizeof(rec.LibName));
        const std::string text = Short(rec.Text, sizeof(rec.Text));
        std::snprintf(line, sizeof(line), "    0x%08X  size %d  thread %d  %s%s%s%s%s\n",
            uint32_t(rec.Handle), rec.Size, rec.ThreadId, func.empty() ? "(no function name)" : func.c_str(),
            lib.empty() ? "" : " in ", lib.c_str(), text.empty() ? "" : "  \"",
            text.empty() ? "" : (text + "\"").c_str());
        out += line;
        // Clamped at both ends because the count comes from the file and bounds the index into
        // rec.Stack; a negative count prints no stack line.
        const int32_t depth = rec.StackCount < 0 ? 0
            : rec.StackCount > kMaxStackEntries  ? kMaxStackEntries
                                                 : rec.StackCount;
        std::string stack;
        for (int32_t i = 0; i < depth; ++i) {
            const TStackEntry& e = rec.Stack[i];
            std::snprintf(line, sizeof(line), "%s0x%08X %s",
                i ? ", " : "      stack: ", uint32_t(e.ReturnAddress),
                ModuleOf(modules, uint32_t(e.ReturnAddress), uint32_t(e.AllocationBase)).c_str());
            stack += line;
        }
        if (!stack.empty())
            out += stack + "\n";
    };
    std::snprintf(line, sizeof(line), "  %u live resource%s\n", unsigned(resources.size()),
        resources.size() == 1 ? "" : "s");
    out += line;
    for (const auto& [id, t] : items) {
        std::snprintf(
            line, sizeof(line), "  %-24s %d live, %u bytes\n", t.Name.c_str(), t.Count, unsigned(t.Size));
        out += line;
        // Rescans the list for each item, which keeps an item's records in the order of the dump.
        for (const TResourceRecord* rec : resources)
            if (rec->ItemId == id)
                describe(*rec);
    }
    std::snprintf(line, sizeof(line), "  errors: %u\n", unsigned(errors.size()));
    out += line;
    for (const TResourceRecord* rec : errors)
        describe(*rec);
    std::snprintf(line, sizeof(line), "  warnings: %u\n", unsigned(warnings.size()));
    out += line;
    for (const TResourceRecord* rec : warnings)
        describe(*rec);
    return out;
}
