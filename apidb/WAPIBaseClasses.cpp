#include "apidb/WAPIBaseClasses.h"

#include <algorithm>
#include <new>

EListError::EListError(int32_t index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")")
{
}

namespace {

// The lists keep 8-bit text of the ANSI code page; characters it lacks become its default character.
std::string ToAnsi(BSTR s)
{
    int length = static_cast<int>(SysStringLen(s));
    if (length == 0)
        return {};
    int size = WideCharToMultiByte(CP_ACP, 0, s, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, s, length, result.data(), size, nullptr, nullptr);
    return result;
}

BSTR ToBSTR(const std::string& s)
{
    int size
        = s.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(size));
    if (!result)
        throw std::bad_alloc();
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), result, size);
    return result;
}

// Compares as the user's locale does without regard to case.
bool SameTextLocale(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
               b.data(), static_cast<int>(b.size()))
        == CSTR_EQUAL;
}

template <class List> void CheckIndex(const List& list, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        throw EListError(index);
}

// Removes one entry; an index outside the list raises the list's error, also for a failed search (-1).
template <class List> void EraseAt(List& list, int32_t index)
{
    CheckIndex(list, index);
    list.erase(list.begin() + index);
}

template <class List> int32_t LastIndex(const List& list)
{
    return static_cast<int32_t>(list.size()) - 1;
}

} // namespace

// TGVStrings

int32_t TGVStrings::Find(const std::string& s) const
{
    for (size_t i = 0; i < List.size(); ++i)
        if (SameTextLocale(List[i].S, s))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t TGVStrings::FindObject(int32_t value) const
{
    for (size_t i = 0; i < List.size(); ++i)
        if (List[i].Object == value)
            return static_cast<int32_t>(i);
    return -1;
}

TGVStringItem& TGVStrings::At(int32_t index)
{
    CheckIndex(List, index);
    return List[static_cast<size_t>(index)];
}

HRESULT TGVStrings::Add(BSTR S, int32_t* Index)
{
    return AddObject(S, 0, Index);
}

HRESULT TGVStrings::AddObject(BSTR S, int32_t Value, int32_t* Index)
{
    return WAPISafeCall([&] {
        int32_t& index = WAPIOut(Index);
        List.push_back({ToAnsi(S), Value});
        index = LastIndex(List);
    });
}

HRESULT TGVStrings::Clear()
{
    return WAPISafeCall([&] { List.clear(); });
}

HRESULT TGVStrings::Delete(int32_t Index)
{
    return WAPISafeCall([&] { EraseAt(List, Index); });
}

HRESULT TGVStrings::IndexOf(BSTR S, int32_t* Index)
{
    return WAPISafeCall([&] { WAPIOut(Index) = Find(ToAnsi(S)); });
}

HRESULT TGVStrings::IndexOfObject(int32_t Value, int32_t* Index)
{
    return WAPISafeCall([&] { WAPIOut(Index) = FindObject(Value); });
}

HRESULT TGVStrings::Remove(BSTR S)
{
    return WAPISafeCall([&] { EraseAt(List, Find(ToAnsi(S))); });
}

HRESULT TGVStrings::RemoveObject(int32_t Value)
{
    return WAPISafeCall([&] { EraseAt(List, FindObject(Value)); });
}

HRESULT TGVStrings::Get_Count(int32_t* Count)
{
    return WAPISafeCall([&] { WAPIOut(Count) = static_cast<int32_t>(List.size()); });
}

HRESULT TGVStrings::Get_Strings(int32_t Index, BSTR* S)
{
    return WAPISafeCall([&] {
        BSTR& out = WAPIOut(S);
        out = nullptr;
        out = ToBSTR(At(Index).S);
    });
}

HRESULT TGVStrings::Set_Strings(int32_t Index, BSTR S)
{
    return WAPISafeCall([&] { At(Index).S = ToAnsi(S); });
}

HRESULT TGVStrings::Get_Objects(int32_t Index, int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = At(Index).Object; });
}

HRESULT TGVStrings::Set_Objects(int32_t Index, int32_t Value)
{
    return WAPISafeCall([&] { At(Index).Object = Value; });
}

// TGVIntegers

int32_t TGVIntegers::Find(int32_t value) const
{
    auto it = std::find(List.begin(), List.end(), value);
    return it == List.end() ? -1 : static_cast<int32_t>(it - List.begin());
}

int32_t& TGVIntegers::At(int32_t index)
{
    CheckIndex(List, index);
    return List[static_cast<size_t>(index)];
}

HRESULT TGVIntegers::Add(int32_t Value, int32_t* Index)
{
    return WAPISafeCall([&] {
        int32_t& index = WAPIOut(Index);
        List.push_back(Value);
        index = LastIndex(List);
    });
}

HRESULT TGVIntegers::Clear()
{
    return WAPISafeCall([&] { List.clear(); });
}

HRESULT TGVIntegers::Delete(int32_t Index)
{
    return WAPISafeCall([&] { EraseAt(List, Index); });
}

HRESULT TGVIntegers::IndexOf(int32_t Value, int32_t* Index)
{
    return WAPISafeCall([&] { WAPIOut(Index) = Find(Value); });
}

HRESULT TGVIntegers::Remove(int32_t Value)
{
    return WAPISafeCall([&] {
        int32_t index = Find(Value);
        if (index >= 0)
            List.erase(List.begin() + index);
    });
}

HRESULT TGVIntegers::Get_Count(int32_t* Count)
{
    return WAPISafeCall([&] { WAPIOut(Count) = static_cast<int32_t>(List.size()); });
}

HRESULT TGVIntegers::Get_Items(int32_t Index, int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = At(Index); });
}

HRESULT TGVIntegers::Set_Items(int32_t Index, int32_t Value)
{
    return WAPISafeCall([&] { At(Index) = Value; });
}

// Unit routines

bool IsBadAddressRange(uint32_t Address, uint32_t Size, int32_t PlatformID)
{
    uint32_t low = 0xFFFF;
    uint32_t high = 0x7FFFFFFF;
    if (PlatformID == 3 || PlatformID == 4) {
        low = 0xFFF;
        high = 0xC0000000;
    }
    uint32_t end = Address + Size;
    // A range whose 32-bit end wraps around runs through the top of the address space: never user memory.
    return Address <= low || end >= high || end < Address;
}

std::wstring ValueConditionText(int32_t code)
{
    static const wchar_t* const texts[] = {L"=", L"<>", L"<=", L">=", L"<", L">"};
    auto relation = static_cast<size_t>(code & ValueConditionMask);
    return relation < std::size(texts) ? texts[relation] : L"";
}

TypeRefKind IntToTypeRefKind(int32_t value)
{
    return value >= 1 && value <= 4 ? static_cast<TypeRefKind>(value) : TypeRefKind::None;
}

int32_t TypeRefKindToInt(TypeRefKind kind)
{
    auto value = static_cast<int32_t>(kind);
    return value >= 1 && value <= 4 ? value : 0;
}
