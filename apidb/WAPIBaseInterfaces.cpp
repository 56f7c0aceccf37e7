/*
 * Defines the interface IDs and turns stored numeric codes into display names by using each code
 * as an array position. It also holds the process-wide choice of type-name column, an atomic
 * pointer that SetTypeNameField replaces and TypeNameField reads without a lock.
 */
#include "apidb/WAPIBaseInterfaces.h"

#include <atomic>
#include <iterator>

const IID IID_IGVStrings = {0x0616CFA2, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVIntegers = {0x0616CFA1, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVWinAPITable = {0x0616CFBB, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVWinAPIDatabase
    = {0x0616CFA7, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVFilterRecord
    = {0xD95AC1D1, 0xC435, 0x11D4, {0xAE, 0x79, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

// Order must follow the TypeKind values. A missing entry would still compile, leaving a null
// pointer at the end.
const wchar_t* const TypeKindNames[TypeKindCount] = {
    L"Unknown",
    L"Signed32",
    L"String",
    L"Boolean",
    L"Constant",
    L"UNIString",
    L"Byte",
    L"Signed16",
    L"Signed64",
    L"Unsigned16",
    L"Unsigned32",
    L"Unsigned64",
    L"Float",
    L"Pointer32",
    L"Pointer64",
    L"Variant",
};

const wchar_t* const ComplianceNames[ComplianceCount] = {
    L"Supported",
    L"Obsolete",
    L"Non-Functional",
    L"Special Usage",
    L"Special Requirements",
    L"Unknown",
    L"Not Supported",
};

const wchar_t* TypeKindName(TypeKind kind)
{
    auto code = static_cast<unsigned>(kind);
    // The code is unsigned, so one upper bound is enough: 15 gives "Variant", 16 the empty text.
    return code < TypeKindCount ? TypeKindNames[code] : L"";
}

const wchar_t* ComplianceName(Compliance compliance)
{
    auto code = static_cast<unsigned>(compliance);
    return code < ComplianceCount ? ComplianceNames[code] : L"";
}

namespace {

// Indexed by IDEType, so the order must match it.
const char* const TypeNameFields[] = {"TypeNamePascal", "TypeNameC", "TypeNameBasic"};

// Any database sets this in its constructor; Basic is also the default of a new database.
std::atomic<const char*> CurrentTypeNameField{TypeNameFields[static_cast<int>(IDEType::Basic)]};

} // namespace

const char* TypeNameField()
{
    // The pointer refers to a string literal, so it stays valid after a later change of setting.
    return CurrentTypeNameField.load(std::memory_order_acquire);
}

bool SetTypeNameField(uint8_t ideType)
{
    // Checked before indexing: 2 selects "TypeNameBasic", 3 is refused.
    if (ideType >= std::size(TypeNameFields))
        return false;
    CurrentTypeNameField.store(TypeNameFields[ideType], std::memory_order_release);
    return true;
}
