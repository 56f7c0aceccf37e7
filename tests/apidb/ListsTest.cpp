// The list objects as a hook extension sees them: reached through the raw vtable in the published slot
// order, never through the C++ declarations.
#include <gtest/gtest.h>

#include "apidb/WAPIBaseClasses.h"

#include <climits>
#include <string>

namespace {

using Self = void*;

// A COM object's methods are called through a table of pointers, with the object as an explicit
// first argument. Only the position of a member counts, so these three must stay in IUnknown's
// order.
struct UnknownSlots {
    HRESULT(__stdcall* QueryInterface)(Self, const IID*, void**);
    ULONG(__stdcall* AddRef)(Self);
    ULONG(__stdcall* Release)(Self);
};

// The nested block takes the first three slots, which makes Add the fourth. Moving, adding or
// dropping a member would send the later calls to the wrong method with the wrong arguments.
struct StringsSlots {
    UnknownSlots unknown;
    HRESULT(__stdcall* Add)(Self, BSTR, int32_t*);
    HRESULT(__stdcall* AddObject)(Self, BSTR, int32_t, int32_t*);
    HRESULT(__stdcall* Clear)(Self);
    HRESULT(__stdcall* Delete)(Self, int32_t);
    HRESULT(__stdcall* IndexOf)(Self, BSTR, int32_t*);
    HRESULT(__stdcall* IndexOfObject)(Self, int32_t, int32_t*);
    HRESULT(__stdcall* Remove)(Self, BSTR);
    HRESULT(__stdcall* RemoveObject)(Self, int32_t);
    HRESULT(__stdcall* Get_Count)(Self, int32_t*);
    HRESULT(__stdcall* Get_Strings)(Self, int32_t, BSTR*);
    HRESULT(__stdcall* Set_Strings)(Self, int32_t, BSTR);
    HRESULT(__stdcall* Get_Objects)(Self, int32_t, int32_t*);
    HRESULT(__stdcall* Set_Objects)(Self, int32_t, int32_t);
};

// Unlike the string list there are no tags, so the value itself is what Add, IndexOf and Remove
// work on.
struct IntegersSlots {
    UnknownSlots unknown;
    HRESULT(__stdcall* Add)(Self, int32_t, int32_t*);
    HRESULT(__stdcall* Clear)(Self);
    HRESULT(__stdcall* Delete)(Self, int32_t);
    HRESULT(__stdcall* IndexOf)(Self, int32_t, int32_t*);
    HRESULT(__stdcall* Remove)(Self, int32_t);
    HRESULT(__stdcall* Get_Count)(Self, int32_t*);
    HRESULT(__stdcall* Get_Items)(Self, int32_t, int32_t*);
    HRESULT(__stdcall* Set_Items)(Self, int32_t, int32_t);
};

// A BSTR owned for the length of one call, as a foreign caller would pass it.
struct Text {
    // SysAllocString makes a copy with the length prefix that a BSTR needs; a plain wide literal
    // has none.
    explicit Text(const wchar_t* s)
        : b(SysAllocString(s))
    {
    }
    ~Text() { SysFreeString(b); }
    // Lets a temporary stand directly as a BSTR argument. It lives until the end of the full
    // expression, so the string is freed only after the call has returned.
    operator BSTR() const { return b; }
    BSTR b;
};

// A foreign caller's reference: the object pointer and the slots read from its first word.
template <class Slots> struct Foreign {
    explicit Foreign(IUnknown* object)
        : self(object)
        , slots(*reinterpret_cast<Slots* const*>(object))
    {
        // A new list starts with a count of zero. This first reference brings it to 1, and the
        // Release in the destructor then destroys the object.
        object->AddRef();
    }
    ~Foreign() { slots->unknown.Release(self); }
    Self self;
    const Slots* slots;
};

struct StringsCaller : Foreign<StringsSlots> {
    StringsCaller()
        : Foreign(new TGVStrings)
    {
    }

    int32_t Add(const wchar_t* s, int32_t value)
    {
        // Neither an index nor the -1 of a failed search can be -2, so a call that returns S_OK
        // without writing its result is noticed.
        int32_t index = -2;
        EXPECT_EQ(slots->AddObject(self, Text(s), value, &index), S_OK);
        return index;
    }
    int32_t Count()
    {
        int32_t count = -1;
        EXPECT_EQ(slots->Get_Count(self, &count), S_OK);
        return count;
    }
    // Get_Strings hands over a BSTR that the caller must free. The text is copied first, and
    // SysStringLen answers 0 for a null pointer, so an empty entry may come back either way.
    std::wstring String(int32_t index)
    {
        BSTR s = nullptr;
        EXPECT_EQ(slots->Get_Strings(self, index, &s), S_OK);
        std::wstring result(s, SysStringLen(s));
        SysFreeString(s);
        return result;
    }
    int32_t Object(int32_t index)
    {
        int32_t value = -2;
        EXPECT_EQ(slots->Get_Objects(self, index, &value), S_OK);
        return value;
    }
    int32_t IndexOf(const wchar_t* s)
    {
        int32_t index = -2;
        EXPECT_EQ(slots->IndexOf(self, Text(s), &index), S_OK);
        return index;
    }
};

struct IntegersCaller : Foreign<IntegersSlots> {
    IntegersCaller()
        : Foreign(new TGVIntegers)
    {
    }

    int32_t Add(int32_t value)
    {
        int32_t index = -2;
        EXPECT_EQ(slots->Add(self, value, &index), S_OK);
        return index;
    }
    int32_t Count()
    {
        int32_t count = -1;
        EXPECT_EQ(slots->Get_Count(self, &count), S_OK);
        return count;
    }
    int32_t Item(int32_t index)
    {
        int32_t value = -2;
        EXPECT_EQ(slots->Get_Items(self, index, &value), S_OK);
        return value;
    }
    int32_t IndexOf(int32_t value)
    {
        int32_t index = -2;
        EXPECT_EQ(slots->IndexOf(self, value, &index), S_OK);
        return index;
    }
};

// Made for lists of exactly three entries: 3 is the first index past the end. A test that uses
// these values must fill its list to that length.
const int32_t OutOfRange[] = {-1, 3, 4, INT_MAX, INT_MIN};

TEST(GVStrings, EntriesKeepTextAndTag)
{
    StringsCaller list;
    int32_t index = -2;
    // Add has no tag argument; the entry gets tag 0, as the check on Object(0) shows.
    EXPECT_EQ(list.slots->Add(list.self, Text(L"KERNEL32.dll"), &index), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list.Add(L"The hWnd parameter is invalid.", MessageError), 1);
    EXPECT_EQ(list.Add(L"KERNEL32.dll", MessageWarning), 2); // duplicates stay
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.String(1), L"The hWnd parameter is invalid.");
    EXPECT_EQ(list.Object(0), 0);
    EXPECT_EQ(list.Object(2), 1);

    // The search ignores case and answers with the first match, 0, although entry 2 holds the same
    // text.
    EXPECT_EQ(list.IndexOf(L"kernel32.DLL"), 0);
    EXPECT_EQ(list.IndexOf(L"user32.dll"), -1);
    // Only entry 2 carries tag 1. A tag that no entry has is not an error: the call returns S_OK
    // and the index is -1.
    EXPECT_EQ(list.slots->IndexOfObject(list.self, 1, &index), S_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.slots->IndexOfObject(list.self, 7, &index), S_OK);
    EXPECT_EQ(index, -1);

    // Replacing the text keeps the tag and the other way round.
    EXPECT_EQ(list.slots->Set_Strings(list.self, 2, Text(L"user32.dll")), S_OK);
    EXPECT_EQ(list.slots->Set_Objects(list.self, 0, 42), S_OK);
    EXPECT_EQ(list.String(2), L"user32.dll");
    EXPECT_EQ(list.Object(2), 1);
    EXPECT_EQ(list.String(0), L"KERNEL32.dll");
    EXPECT_EQ(list.Object(0), 42);

    // An empty or nil text is an entry like any other.
    EXPECT_EQ(list.slots->AddObject(list.self, nullptr, 5, &index), S_OK);
    // The null text was added as entry 3 and reads back as an empty string.
    EXPECT_EQ(list.String(index), L"");
}

TEST(GVStrings, RemovingAndClearing)
{
    StringsCaller list;
    list.Add(L"a", 0);
    list.Add(L"B", 1);
    list.Add(L"b", 1);
    list.Add(L"c", 0);

    EXPECT_EQ(list.slots->Remove(list.self, Text(L"b")), S_OK); // the first match, whatever its case
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.String(1), L"b");
    // Here the argument is a tag, not an index. The list is now a, b, c with tags 0, 1, 0, so b
    // goes and c moves up to index 1.
    EXPECT_EQ(list.slots->RemoveObject(list.self, 1), S_OK);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.String(1), L"c");

    // Removing what is not there fails and changes nothing.
    EXPECT_EQ(list.slots->Remove(list.self, Text(L"zz")), E_UNEXPECTED);
    EXPECT_EQ(list.slots->RemoveObject(list.self, 9), E_UNEXPECTED);
    EXPECT_EQ(list.Count(), 2);

    // Delete takes an index: with a gone, c moves from 1 to 0.
    EXPECT_EQ(list.slots->Delete(list.self, 0), S_OK);
    EXPECT_EQ(list.String(0), L"c");
    EXPECT_EQ(list.slots->Clear(list.self), S_OK);
    EXPECT_EQ(list.Count(), 0);
}

TEST(GVStrings, IndexOutsideTheListFails)
{
    StringsCaller list;
    list.Add(L"a", 0);
    list.Add(L"b", 1);
    list.Add(L"c", 0);
    for (int32_t index : OutOfRange) {
        // The pointer starts as a value that is not null, so the test can tell that the failing
        // call cleared it. A caller may then free the result without looking at the return code.
        BSTR s = reinterpret_cast<BSTR>(1);
        int32_t value = 77;
        EXPECT_EQ(list.slots->Get_Strings(list.self, index, &s), E_UNEXPECTED) << index;
        EXPECT_EQ(s, nullptr) << index;
        EXPECT_EQ(list.slots->Set_Strings(list.self, index, Text(L"x")), E_UNEXPECTED) << index;
        EXPECT_EQ(list.slots->Get_Objects(list.self, index, &value), E_UNEXPECTED) << index;
        EXPECT_EQ(list.slots->Set_Objects(list.self, index, 1), E_UNEXPECTED) << index;
        EXPECT_EQ(list.slots->Delete(list.self, index), E_UNEXPECTED) << index;
    }
    // None of the failed calls may have changed the list, so its length and last entry are checked
    // after the loop.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.String(2), L"c");

    // A nil out parameter fails the call and adds nothing.
    EXPECT_EQ(list.slots->AddObject(list.self, Text(L"d"), 0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(list.slots->Get_Count(list.self, nullptr), E_UNEXPECTED);
    EXPECT_EQ(list.Count(), 3);

    // The failure carries the list's message for callers inside the library.
    try {
        // Callers through the slots see just E_UNEXPECTED, so the text is checked on an exception
        // made here.
        throw EListError(-1);
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }
}

TEST(GVIntegers, AddFindReplaceRemove)
{
    IntegersCaller list;
    EXPECT_EQ(list.Add(10), 0);
    EXPECT_EQ(list.Add(-5), 1);
    EXPECT_EQ(list.Add(10), 2);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(1), -5);
    // Value 10 is stored at 0 and 2, and the first one answers. Removing 10 later turns 10, -5, 10
    // into -5, 10.
    EXPECT_EQ(list.IndexOf(10), 0);
    EXPECT_EQ(list.IndexOf(11), -1);

    // Removing a missing value succeeds and changes nothing; otherwise the first match goes.
    EXPECT_EQ(list.slots->Remove(list.self, 99), S_OK);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.slots->Remove(list.self, 10), S_OK);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0), -5);
    EXPECT_EQ(list.Item(1), 10);

    EXPECT_EQ(list.slots->Set_Items(list.self, 0, 7), S_OK);
    EXPECT_EQ(list.Item(0), 7);
    EXPECT_EQ(list.slots->Delete(list.self, 0), S_OK);
    EXPECT_EQ(list.Item(0), 10);

    // A nil out parameter fails the call and adds nothing.
    EXPECT_EQ(list.slots->Add(list.self, 8, nullptr), E_UNEXPECTED);
    EXPECT_EQ(list.Count(), 1);

    EXPECT_EQ(list.slots->Clear(list.self), S_OK);
    EXPECT_EQ(list.Count(), 0);
}

TEST(GVIntegers, IndexOutsideTheListFails)
{
    IntegersCaller list;
    list.Add(1);
    list.Add(2);
    list.Add(3);
    for (int32_t index : OutOfRange) {
        // Unlike the string getter, which clears its result, a failing Get_Items must leave the
        // caller's variable as it was, here 77.
        int32_t value = 77;
        EXPECT_EQ(list.slots->Get_Items(list.self, index, &value), E_UNEXPECTED) << index;
        EXPECT_EQ(value, 77) << index;
        EXPECT_EQ(list.slots->Set_Items(list.self, index, 0), E_UNEXPECTED) << index;
        EXPECT_EQ(list.slots->Delete(list.self, index), E_UNEXPECTED) << index;
    }
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(2), 3);
}

TEST(GVLists, ReferenceCountingAndInterfaces)
{
    // Both objects start without a reference. The loop takes the first one itself, so the counts
    // it checks are exact.
    const struct {
        IUnknown* object;
        const IID* own;
        const IID* other;
    } lists[] = {
        {new TGVStrings, &IID_IGVStrings, &IID_IGVIntegers},
        {new TGVIntegers, &IID_IGVIntegers, &IID_IGVStrings},
    };
    for (const auto& l : lists) {
        const UnknownSlots* slots = *reinterpret_cast<UnknownSlots* const*>(l.object);
        EXPECT_EQ(slots->AddRef(l.object), 1u);
        void* same = nullptr;
        void* unknown = nullptr;
        // Not null at the start, to show that a refused QueryInterface clears the pointer.
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(slots->QueryInterface(l.object, l.own, &same), S_OK);
        EXPECT_EQ(slots->QueryInterface(l.object, &IID_IUnknown, &unknown), S_OK);
        EXPECT_EQ(slots->QueryInterface(l.object, l.other, &other), E_NOINTERFACE);
        // A null result pointer is refused and must add no reference, or the counts below would be
        // one too high.
        EXPECT_EQ(slots->QueryInterface(l.object, l.own, nullptr), E_POINTER);
        EXPECT_EQ(same, l.object);
        EXPECT_EQ(unknown, l.object);
        EXPECT_EQ(other, nullptr);
        // One AddRef and two successful queries make three references, so the releases count 2, 1,
        // 0. The pointer checks stand above because the object no longer exists after the last
        // one.
        EXPECT_EQ(slots->Release(l.object), 2u);
        EXPECT_EQ(slots->Release(l.object), 1u);
        EXPECT_EQ(slots->Release(l.object), 0u); // gone
    }
}

} // namespace
