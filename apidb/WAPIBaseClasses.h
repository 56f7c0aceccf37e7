// Reference-counted list objects of the signature database and the small routines that interpret its
// value codes.
#pragma once

#include "apidb/WAPIBaseInterfaces.h"
#include "dataset/ComRef.h"
#include "dataset/DataPI.h"
#include "dataset/MemData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Raised for an index outside a list: "List index out of bounds (<index>)".
class EListError : public std::runtime_error {
public:
    // The index is signed, so a negative one is reported in the message just as the caller passed
    // it. The constructor is explicit, which keeps a plain integer from turning into an error
    // object by accident.
    explicit EListError(int32_t index);
};

// Runs the body of a safecall slot: S_OK when it returns, E_UNEXPECTED (without error information)
// when anything is thrown, so no exception reaches a foreign caller.
template <class Body> HRESULT WAPISafeCall(Body&& body) noexcept
{
    // The function is noexcept, so an exception that got past these handlers would end the process
    // through std::terminate. Catching everything, not just std::exception, also covers types
    // thrown by code with its own exception classes.
    try {
        // A value returned by the body is ignored. A slot that must answer some other HRESULT,
        // such as S_FALSE, cannot pass it through this helper and has to return it by itself.
        body();
        // Reached when the body returned normally, so a caller that sees S_OK may rely on whatever
        // the body writes to the out parameters.
        return S_OK;
    } catch (...) {
        // The kind of error and its text are lost here. Nothing is rolled back either: what the
        // body changed before it threw stays changed, so a body should do its checks before its
        // first write.
        return E_UNEXPECTED;
    }
}

// An out parameter of a safecall slot; a nil one fails the call instead of crashing it.
template <class T> T& WAPIOut(T* p)
{
    // Must run inside the body given to WAPISafeCall, which turns this exception into
    // E_UNEXPECTED. Called outside it, the exception would leave the slot and reach the foreign
    // caller.
    if (!p)
        throw std::invalid_argument("nil out parameter");
    // Refers to the caller's own storage, whose content on entry is unknown. Assign to it and do
    // not read it first.
    return *p;
}

// Booleans of the safecall slots: 0 and -1.
inline VARIANT_BOOL Bool16(bool value)
{
    // VARIANT_TRUE is -1, all 16 bits set. Returning the bool directly would give 1, which counts
    // as true in an if but is unequal to VARIANT_TRUE in callers that compare.
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// A new reference for an out parameter, as the interface the caller asked for; nil stays nil.
template <class Iface, class Object> void HandOutRef(Object* object, Iface** out)
{
    // The implicit conversion matters: for an object with several bases it moves the pointer to
    // the part that holds Iface's vtable, and it keeps nil as nil. It fails to compile when Object
    // does not derive from Iface or does so ambiguously.
    Iface* intf = object;
    if (intf)
        intf->AddRef();
    // Overwrites the slot without releasing what it held, as COM treats a pure out parameter as
    // uninitialised on entry. The caller owns the reference added above and has to release it.
    WAPIOut(out) = intf;
}

// IUnknown for one interface: the count starts at 0, the object deletes itself when the last reference
// is released.
template <class Iface, const IID* Id> class TGVInterfacedObject : public Iface {
public:
    // A new object has no owner yet: the first AddRef, for example through HandOutRef, takes the
    // count from 0 to 1. A Release before that would give -1, which is not 0, so the object would
    // not be deleted at all.
    TGVInterfacedObject() = default;
    // Copying is ruled out because the count describes the holders of this one object. A copy
    // would start with a count that none of its own holders had added.
    TGVInterfacedObject(const TGVInterfacedObject&) = delete;
    TGVInterfacedObject& operator=(const TGVInterfacedObject&) = delete;
    // Has to be virtual: Release deletes through a pointer to this template class, and without it
    // the destructor of the final class, and with it the release of its vector and strings, would
    // not run.
    virtual ~TGVInterfacedObject() = default;

    // Answers two identifiers, IUnknown and the one given as template argument, both with the same
    // pointer, so the identity of the object stays stable. An interface standing between IUnknown
    // and Iface is not answered by its own IID. Id is a pointer because a template argument can be
    // the address of a constant but not the GUID itself.
    HRESULT __stdcall QueryInterface(REFIID riid, void** ppv) override
    {
        // Checked first, since each path below writes through ppv, the failing one included.
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Id)) {
            *ppv = static_cast<Iface*>(this);
            // The reference belongs to the caller, who must release it. It is counted before the
            // return so that the object cannot end between the answer and its first use.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        // The result was set to nil just before, so a caller that ignores the HRESULT finds nil
        // and not a leftover pointer.
        return E_NOINTERFACE;
    }
    // The interlocked step makes the count exact when several threads add and release references.
    // It protects the count alone, not the data of the derived object. The value returned is the
    // new count, 1 for the first reference.
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }
    ULONG __stdcall Release() override
    {
        // The new count is kept in a local because RefCount is gone once the object has deleted
        // itself. Reading the member a second time could also see the change of another thread, so
        // that two threads, or none, would take the count for 0.
        LONG n = InterlockedDecrement(&RefCount);
        // Exactly one thread sees the step to 0. After the delete no member may be touched, which
        // is why the return below uses the local. It also means that the object must come from new
        // and never be a local variable or a member that is handed out by reference.
        if (n == 0)
            delete this;
        // For the last reference this is 0. For the others it is a snapshot that may be outdated
        // by the time the caller reads it.
        return static_cast<ULONG>(n);
    }

private:
    // A LONG, as the interlocked functions take a pointer to one. With 0 as the start, creation
    // and ownership are separate steps: whoever stores the first pointer adds the first reference.
    LONG RefCount = 0;
};

// Text and integer share one element, so inserting or deleting an entry cannot put the two out of
// step. Object has no default: create an item with both values or with empty braces, otherwise it
// holds an undefined number.
struct TGVStringItem {
    // The slots pass BSTR, which is UTF-16, so text is converted on the way in and again on the
    // way out. A character that the code page lacks does not survive the round trip.
    std::string S; // ANSI code page text
    int32_t Object; // for check messages: MessageError or MessageWarning
};

// An unsorted list of strings with an integer each; duplicates allowed.
class TGVStrings final : public TGVInterfacedObject<IGVStrings, &IID_IGVStrings> {
public:
    // Public, so that library code can walk and fill the list without HRESULTs and BSTRs. An index
    // in the slots is a position in this vector, from 0 to size - 1. Deleting an entry moves the
    // later ones down: after Delete(1) the former entry 2 is entry 1.
    std::vector<TGVStringItem> List;

    HRESULT __stdcall Add(BSTR S, int32_t* Index) override;
    HRESULT __stdcall AddObject(BSTR S, int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Clear() override;
    // An index names one entry even when its text or integer occurs several times. The lookups by
    // value have nothing but the value to go by and cannot tell duplicates apart.
    HRESULT __stdcall Delete(int32_t Index) override;
    HRESULT __stdcall IndexOf(BSTR S, int32_t* Index) override;
    HRESULT __stdcall IndexOfObject(int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Remove(BSTR S) override;
    HRESULT __stdcall RemoveObject(int32_t Value) override;
    HRESULT __stdcall Get_Count(int32_t* Count) override;
    // A string handed out through a BSTR out parameter is, by the COM rules, a separate allocation
    // that the caller frees with SysFreeString. It does not follow later changes of the entry.
    HRESULT __stdcall Get_Strings(int32_t Index, BSTR* S) override;
    HRESULT __stdcall Set_Strings(int32_t Index, BSTR S) override;
    HRESULT __stdcall Get_Objects(int32_t Index, int32_t* Value) override;
    HRESULT __stdcall Set_Objects(int32_t Index, int32_t Value) override;

private:
    // Takes text already in the ANSI code page, the form in which List keeps it, so a slot has to
    // convert its BSTR before the search.
    int32_t Find(const std::string& s) const;
    int32_t FindObject(int32_t value) const;
    // Returns a reference, so a bad index can be signalled by an exception alone, which
    // WAPISafeCall turns into E_UNEXPECTED for the slots. The reference points into the vector and
    // is void after the next insertion or deletion.
    TGVStringItem& At(int32_t index);
};

// A list of 32-bit integers.
class TGVIntegers final : public TGVInterfacedObject<IGVIntegers, &IID_IGVIntegers> {
public:
    // Here too the index of the slots is a position in the vector, and a deletion moves the later
    // entries down by one.
    std::vector<int32_t> List;

    HRESULT __stdcall Add(int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Clear() override;
    HRESULT __stdcall Delete(int32_t Index) override;
    // Value is the number searched for and Index the position found. Both are 32-bit integers, so
    // the compiler does not notice when a caller mixes up an index and a value.
    HRESULT __stdcall IndexOf(int32_t Value, int32_t* Index) override;
    HRESULT __stdcall Remove(int32_t Value) override;
    HRESULT __stdcall Get_Count(int32_t* Count) override;
    HRESULT __stdcall Get_Items(int32_t Index, int32_t* Value) override;
    HRESULT __stdcall Set_Items(int32_t Index, int32_t Value) override;

private:
    // Works on the value, whereas At below works on the position. For a list 7, 9 the value 9
    // stands at position 1.
    int32_t Find(int32_t value) const;
    // A reference, so that one function can serve both reading and writing an item. It becomes
    // invalid when the vector grows or shrinks.
    int32_t& At(int32_t index);
};

// True when Address .. Address + Size lies outside the user address space of the platform: Address not
// above its low bound, or the end not below its high bound, or the end wrapping past 0xFFFFFFFF.
// Platforms 1 and 2 have 0xFFFF .. 0x7FFFFFFF, 3 and 4 have 0xFFF .. 0xC0000000; any other ID counts
// as 1. This tests the bounds only; whether the memory is there is MemoryProbe's part.
bool IsBadAddressRange(uint32_t Address, uint32_t Size, int32_t PlatformID);

// The relation text of a TGVValueCondition (only the bits of ValueConditionMask count); empty when
// those bits name no relation.
std::wstring ValueConditionText(int32_t code);

// 1 to 4 map to the same TypeRefKind, anything else to TypeRefKind::None; and back.
TypeRefKind IntToTypeRefKind(int32_t value);
int32_t TypeRefKindToInt(TypeRefKind kind);

// --- signature tables --------------------------------------------------------------------------------

// Shows a message of the signature database: the text, the caption "Error" and the MessageBox flags
// (icon). Message boxes return at once without a display, so tests put their own function here.
using TDatabaseMessageProc
    = std::function<void(const std::string& text, const std::string& caption, UINT flags)>;
// Installs a message function and answers the previous one; an empty one restores the message box.
TDatabaseMessageProc SetDatabaseMessageProc(TDatabaseMessageProc proc);
void ShowDatabaseMessage(const std::string& text, UINT flags);
// The same for texts that carry names outside the ANSI code page (file names): the wide message box.
// Without a wide function of its own a test's message function gets the text in the code page.
using TDatabaseWideMessageProc
    = std::function<void(const std::wstring& text, const std::wstring& caption, UINT flags)>;
TDatabaseWideMessageProc SetDatabaseWideMessageProc(TDatabaseWideMessageProc proc);
void ShowDatabaseMessageW(const std::wstring& text, UINT flags);

// Needed because the two classes name each other: the owner answers a table, and the table keeps a
// pointer to its owner.
class TGVCustomWinAPITable;

// The database as its tables see it: the switches they consult, the database file their file names are
// relative to, its interface and the Platforms table. The database object implements it.
class TGVTableOwner {
public:
    // Virtual, so that an implementation may be destroyed through this interface. The tables do
    // not do that: they keep a plain pointer and do not own the database.
    virtual ~TGVTableOwner() = default;
    // Asked each time a table calls Silent, so a change of the switch takes effect with the next
    // message and no table keeps a copy of it.
    virtual bool GetSilent() = 0;
    virtual bool GetDeferTableLoading() = 0;
    virtual bool GetCheckReferences() = 0;
    // The one switch here that a table can also set. It belongs to the database and not to the
    // calling table, so code that turns it off for a while has to put the former value back, also
    // when an error ends the work early.
    virtual void SetCheckReferences(bool value) = 0;
    // An ANSI path, the starting point for relative table file names in ResolvePath. It is asked
    // for on demand, so a database saved under another name moves the place its tables are looked
    // for.
    virtual std::string GetFileName() = 0;
    // A new reference to the database's interface, or nil.
    virtual IGVWinAPIDatabase* GetDatabaseInterface() = 0;
    // The Platforms table (columns "PlatformID" and "PlatformName"), or nil.
    virtual TGVCustomWinAPITable* GetPlatformsTable() = 0;

    // Table files being read. The upkeep a loaded row makes in another table (a parameter's HasValues)
    // follows from the files themselves: it leaves that table saved.
    int TableLoads = 0;
};

// One filter condition of a table. The tables hold their conditions by ComRef, in Filters and
// SavedFilters, so a record lives as long as one of those lists or an outside caller refers to it,
// and a removed condition is still valid for a caller that holds it.
class TGVFilterRecord final : public TGVInterfacedObject<IGVFilterRecord, &IID_IGVFilterRecord> {
public:
    // Kept as a name, not as a field pointer or index, so the record itself stays usable when the
    // columns of a table are cleared and added again. The name has to be matched to a column
    // whenever the condition is put to use.
    std::string FieldName;
    // The library's own value type. The interface carries a VARIANT, so the two accessors convert
    // in both directions.
    TValue Value;
    // Operation and Connector are plain byte codes, as AddFilter and the setters below take them.
    // The type sets no limit, so any value from 0 to 255 can arrive here. A new record starts with
    // 0 in both.
    uint8_t Operation = 0;
    uint8_t Connector = 0;

    HRESULT __stdcall Get_FieldName(BSTR* Value) override;
    HRESULT __stdcall Set_FieldName(BSTR Value) override;
    // The parameter is called Value like the member. A definition that keeps this name hides the
    // member, and the field is then reached as this->Value. The same goes for the setter below.
    HRESULT __stdcall Get_Value(VARIANT* Value) override;
    // The VARIANT comes by value, but a string or array inside it still belongs to the caller, who
    // clears it after the call. What the record keeps must be its own copy.
    HRESULT __stdcall Set_Value(VARIANT Value) override;
    HRESULT __stdcall Get_Operation(BYTE* Value) override;
    HRESULT __stdcall Set_Operation(BYTE Value) override;
    HRESULT __stdcall Get_Connector(BYTE* Value) override;
    HRESULT __stdcall Set_Connector(BYTE Value) override;
};

// One entry of a table's state stack.
struct TGVTableState {
    // Whether the filter was switched on when the state was pushed. It is kept apart from the
    // conditions, since a table may have conditions while its filter is off.
    bool Filtered = false;
    // With EndSaved this is a half-open range: 2 and 5 stand for the entries 2, 3 and 4, and equal
    // values for a state without conditions. Indexes are used because they stay valid when
    // SavedFilters grows and moves its elements, which iterators would not.
    size_t FirstSaved = 0; // this state's first condition in SavedFilters
    size_t EndSaved = 0; // one past its last
    // The cursor place of the state. The ComRef keeps the bookmark object alive as long as the
    // entry and releases it when the entry is removed, so it needs no separate clean-up.
    ComRef<IGVDataBookMark> Bookmark;
};

// Runs the body, then the cleanup, also when the body raises; a cleanup failure after a failed body is
// dropped so that the body's error reaches the caller.
template <class Body, class Cleanup> void RunThenCleanUp(Body&& body, Cleanup&& cleanup)
{
    // Guards the body alone. The cleanup for the good case stands after the whole statement, so an
    // error raised there does not land in the handler below and run the cleanup a second time.
    try {
        body();
    } catch (...) {
        // A second exception leaving this handler would take the place of the first, and the
        // caller would learn of the failed cleanup but not of its cause. The inner block therefore
        // swallows it.
        try {
            cleanup();
        } catch (...) {
        }
        // By now the inner exception is finished and the body's is the current one again, so the
        // bare throw passes on that very object with its real type, not a copy cut down to a base
        // class.
        throw;
    }
    // Reached when the body succeeded. A failure here is the only error there is, so it goes to
    // the caller. In both cases the cleanup starts exactly once.
    cleanup();
}

// The base of every signature table: an in-memory table served as IGVWinAPITable, with its file, its
// filter conditions, its state stack and one sorted index of its own. Descendants add their columns in
// their constructor and their rules in the handlers, calling the inherited handler first.
class TGVCustomWinAPITable : public TGVBaseDataSet, public IGVWinAPITable {
public:
    // The data set slots arrive by two ways, through TGVBaseDataSet and through IGVWinAPITable,
    // each with its own vtable. One override here fills both. Without it the implementation
    // inherited from TGVBaseDataSet would serve just its own side, the other would stay abstract,
    // and the class could not be created.
    WT_AUTOMATION_SLOTS(TGVBaseDataSet)

    // IGVDataSet
    HRESULT STDMETHODCALLTYPE BeginUpdate() override { return TGVBaseDataSet::BeginUpdate(); }
    // The qualified name is essential in these forwards: a plain EndUpdate() would call this same
    // override again without end. What this class adds to updating, posting and clearing stands in
    // the protected Impl overrides, not here.
    HRESULT STDMETHODCALLTYPE EndUpdate() override { return TGVBaseDataSet::EndUpdate(); }
    HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL* v) override { return TGVBaseDataSet::get_Active(v); }
    HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL v) override { return TGVBaseDataSet::put_Active(v); }
    HRESULT STDMETHODCALLTYPE Add() override { return TGVBaseDataSet::Add(); }
    HRESULT STDMETHODCALLTYPE Post() override { return TGVBaseDataSet::Post(); }
    HRESULT STDMETHODCALLTYPE ChangeAndPost() override { return TGVBaseDataSet::ChangeAndPost(); }
    HRESULT STDMETHODCALLTYPE AddValue(LONG n, BYTE* b) override { return TGVBaseDataSet::AddValue(n, b); }
    HRESULT STDMETHODCALLTYPE Clear() override { return TGVBaseDataSet::Clear(); }
    HRESULT STDMETHODCALLTYPE get_RecordCount(LONG* v) override { return TGVBaseDataSet::get_RecordCount(v); }
    HRESULT STDMETHODCALLTYPE get_RecordNo(LONG* v) override { return TGVBaseDataSet::get_RecordNo(v); }
    HRESULT STDMETHODCALLTYPE put_RecordNo(LONG v) override { return TGVBaseDataSet::put_RecordNo(v); }
    // Leads to DoLocateRecord, which can use the sorted index, and so is no plain forward. The
    // field name may be a list of names, with the value then being an array of as many values.
    HRESULT STDMETHODCALLTYPE LocateRecord(BSTR fieldName, VARIANT value, VARIANT_BOOL* found) override;
    HRESULT STDMETHODCALLTYPE IsBOF(VARIANT_BOOL* v) override { return TGVBaseDataSet::IsBOF(v); }
    HRESULT STDMETHODCALLTYPE IsEOF(VARIANT_BOOL* v) override { return TGVBaseDataSet::IsEOF(v); }
    HRESULT STDMETHODCALLTYPE First() override { return TGVBaseDataSet::First(); }
    HRESULT STDMETHODCALLTYPE Next() override { return TGVBaseDataSet::Next(); }
    HRESULT STDMETHODCALLTYPE Last() override { return TGVBaseDataSet::Last(); }
    HRESULT STDMETHODCALLTYPE Previous() override { return TGVBaseDataSet::Previous(); }
    HRESULT STDMETHODCALLTYPE GetBookMark(IGVDataBookMark** v) override
    {
        // The bookmark goes to the caller with a reference of its own. A pushed state keeps one in
        // the same way, through the ComRef in TGVTableState.
        return TGVBaseDataSet::GetBookMark(v);
    }
    HRESULT STDMETHODCALLTYPE GoToBookMark(IGVDataBookMark* bookMark) override;
    HRESULT STDMETHODCALLTYPE get_FieldCount(LONG* v) override { return TGVBaseDataSet::get_FieldCount(v); }
    HRESULT STDMETHODCALLTYPE get_Fields(LONG index, IGVDataField** v) override;
    HRESULT STDMETHODCALLTYPE get_FieldByName(BSTR name, IGVDataField** v) override;
    HRESULT STDMETHODCALLTYPE FieldExists(BSTR name, VARIANT_BOOL* v) override
    {
        return TGVBaseDataSet::FieldExists(name, v);
    }
    HRESULT STDMETHODCALLTYPE get_AutoRecNo(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE put_AutoRecNo(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE SaveToOptions(BSTR name, IGVOptions* options) override
    {
        return TGVBaseDataSet::SaveToOptions(name, options);
    }
    HRESULT STDMETHODCALLTYPE LoadFromOptions(BSTR name, IGVOptions* options) override
    {
        return TGVBaseDataSet::LoadFromOptions(name, options);
    }
    HRESULT STDMETHODCALLTYPE Edit() override { return TGVBaseDataSet::Edit(); }
    HRESULT STDMETHODCALLTYPE AddField(BSTR name, BSTR description, TGVFieldType type, LONG dataSize,
        TFieldSummary summary, LONG* index) override
    {
        return TGVBaseDataSet::AddField(name, description, type, dataSize, summary, index);
    }
    HRESULT STDMETHODCALLTYPE ClearFields() override { return TGVBaseDataSet::ClearFields(); }
    HRESULT STDMETHODCALLTYPE DisableControls() override { return TGVBaseDataSet::DisableControls(); }
    HRESULT STDMETHODCALLTYPE EnableControls() override { return TGVBaseDataSet::EnableControls(); }
    HRESULT STDMETHODCALLTYPE ClearFieldsEx(BSTR required) override;
    HRESULT STDMETHODCALLTYPE ClearRecords() override;
    HRESULT STDMETHODCALLTYPE Lookup(
        BSTR keyFields, VARIANT keyValues, BSTR resultFields, VARIANT* value) override
    {
        return TGVBaseDataSet::Lookup(keyFields, keyValues, resultFields, value);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return TGVBaseDataSet::Cancel(); }

    // IGVWinAPITable
    HRESULT __stdcall CancelRecord() override { return Cancel(); }
    // Another name for Edit, for callers that know IGVWinAPITable. The call is unqualified and so
    // virtual: in a class built with WT_WINAPI_TABLE_SLOTS it goes from EditRecord of the base to
    // the descendant's Edit, from there to Base::Edit and on to the data set. Both names thus end
    // in the same code.
    HRESULT __stdcall EditRecord() override { return Edit(); }
    HRESULT __stdcall Delete() override;
    HRESULT __stdcall BookmarkValid(IGVDataBookMark* BookMark, VARIANT_BOOL* Value) override;
    HRESULT __stdcall FreeBookMark(IGVDataBookMark* BookMark) override;
    // Loaded and Saved have getters but no setters among the slots, so a foreign caller can read
    // the flags while the library's own code alone changes them.
    HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_Saved(VARIANT_BOOL* Value) override;
    // Many slots from here on have a counterpart with the prefix Do further down. The counterpart
    // takes library types and raises its errors. The slot converts its arguments and has just an
    // HRESULT to report a failure with. Library code should call the Do form, or the reason for a
    // failure is lost.
    HRESULT __stdcall LoadFromFile(BSTR FileName) override;
    // Unlike Lookup, this one searches the stored records, so a record hidden by the filter is
    // found as well. Found tells a miss from a record whose result field is Null. It is a BYTE and
    // not the VARIANT_BOOL of LocateRecord, so Bool16 does not fit it.
    HRESULT __stdcall LookupValue(
        BSTR KeyField, BSTR ResultField, VARIANT KeyValue, VARIANT* Value, BYTE* Found) override;
    HRESULT __stdcall SaveToFile(BSTR FileName) override;
    // Calls of PushState and PopState must balance: each push leaves one entry in States, with its
    // conditions and bookmark, and that entry stays until a pop takes it.
    HRESULT __stdcall PushState() override;
    HRESULT __stdcall PopState() override;
    HRESULT __stdcall EmptyTable() override;
    HRESULT __stdcall Refilter() override;
    // A single ANSI character, so a character that needs two bytes in the code page cannot serve
    // as the delimiter.
    HRESULT __stdcall Get_DelimiterChar(CHAR* Value) override;
    HRESULT __stdcall Set_DelimiterChar(CHAR Value) override;
    // GetDatabaseInterface already answers a new reference, so it is passed on as it is. One more
    // AddRef would keep the database alive for good. The result may be nil, which the caller has
    // to test.
    HRESULT __stdcall Get_Database(IGVWinAPIDatabase** Value) override;
    HRESULT __stdcall Get_TableName(BSTR* Value) override;
    HRESULT __stdcall Get_FileName(BSTR* Value) override;
    HRESULT __stdcall Set_FileName(BSTR Value) override;
    HRESULT __stdcall ClearFilters() override;
    HRESULT __stdcall AddFilter(BSTR FieldName, VARIANT Value, BYTE Operation, BYTE Connector) override;
    HRESULT __stdcall ClearIndex() override;
    HRESULT __stdcall BuildIndex(BSTR FieldNames) override;
    HRESULT __stdcall Get_IndexFieldNames(BSTR* Value) override;
    HRESULT __stdcall Get_Filtered(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_Filtered(VARIANT_BOOL Value) override;
    // The options cross the interface as a signed LONG, while DoSetFilterOptions takes them
    // unsigned. They are bits, not a quantity, and the conversion keeps all 32 of them: -1 stands
    // for 0xFFFFFFFF.
    HRESULT __stdcall Get_FilterOptions(LONG* Value) override;
    HRESULT __stdcall Set_FilterOptions(LONG Value) override;

    // Picks the IGVWinAPITable part of the object explicitly, as a table can be reached as a data
    // set by more than one way. No reference is added, so the pointer is borrowed: do not release
    // it, and use HandOutRef for an out parameter.
    IGVWinAPITable* Intf() { return this; }

    // The same operations for the library's own callers; failures raise. A load answers whether it
    // read the file: a table whose file fails half way is no longer Loaded.
    bool DoLoadFromFile(const std::string& fileName);
    void DoSaveToFile(const std::string& fileName);
    void DoPushState();
    void DoPopState();
    void DoEmptyTable();
    void DoAddFilter(const std::string& fieldName, const TValue& value, uint8_t operation, uint8_t connector);
    void DoClearFilters();
    void DoBuildIndex(const std::string& fieldNames);
    void DoClearIndex();
    void DoSetFiltered(bool filtered);
    void DoSetFilterOptions(uint32_t options);
    // LocateRecord: through the sorted index when the names are exactly its field list, else the
    // case-insensitive search of the in-memory table.
    bool DoLocateRecord(const std::string& fieldNames, const std::vector<TValue>& values, bool valueIsArray);
    // The first stored record (filter ignored, cursor kept) whose key field equals the key; Value the
    // record's result field as LookupValue reads it. False (Value Null) when none or a field is unknown.
    bool DoLookupValue(
        const std::string& keyField, const std::string& resultField, const TValue& key, TValue& value);

    // The sorted index. A key holds one value per index field.
    const std::string& GetIndexFieldNames() const { return IndexFieldNames; }
    // The record number (storage position + 1) of the first entry with the key, and that entry's place
    // in the index; -1 when no entry has it. A key of the wrong shape raises "Invalid search value".
    int32_t FindInIndex(const std::vector<TValue>& key, int32_t* indexPos = nullptr);
    // The value of a field in a stored record as the index reads it: Null as the column's zero value.
    TValue GetStoredValue(int fieldIndex, int storagePos) const;
    // The field is passed along with the values because the way to compare depends on the kind of
    // the column. Both values should have the form GetStoredValue gives. As Null is read there as
    // the column's zero value, a Null and a stored 0 in an integer column are equal for the index.
    int CompareStoredValues(int fieldIndex, const TValue& a, const TValue& b) const;
    // The sorted index's storage positions in key order (equal keys by position), for the walk of equal
    // keys from the place FindInIndex gives.
    const std::vector<int32_t>& SortedIndex() const { return Index; }

    // Booleans of the safecall slots: 0 and -1.
    // Stored cells of any table, read without its cursor or filter: an integer column (Null reads 0)
    // and a text column (anything but a text reads empty).
    static int32_t StoredInt(const TMemData& table, const TField& field, int storagePos);
    // An empty result does not tell an empty text from a Null or from a cell of another kind. A
    // number is not turned into its digits. As the function is static and takes the table, it can
    // read the cells of other tables too.
    static std::string StoredText(const TMemData& table, const TField& field, int storagePos);
    // Whether a stored row of the table holds the value in the column (the value count, filter and
    // cursor ignored); a missing table or column holds nothing.
    static bool HoldsValue(TGVCustomWinAPITable* table, const char* column, const TValue& value);

    TMemData& Table() const { return *MemData; }
    TGVTableOwner* Database = nullptr; // not owned
    bool Loaded = false;
    bool Saved = true;
    // Whether the rows held are all that the table's file is to keep: loaded from it, or all made here in
    // a table that was never to be read from a file. A table that does not hold them (emptied, not yet
    // loaded from the file the database names, or half loaded) refuses new rows, edits and deletes, and
    // the database never writes it, so that its file loses no row.
    bool HoldsFileRows = true;
    // Set while EmptyTable deletes the rows: they go whatever refers to them.
    bool Emptying = false;
    std::string FileName;
    std::string TableName;

protected:
    // Opens the protected constructor, destructor and GetInterface to this class. Friendship is
    // not inherited: a descendant that declares its own protected constructor needs a friend line
    // of its own.
    friend class TCustomHLBAutoIntfObject;
    // Protected, so a table is made through a descendant that supplies the columns. The pointer is
    // kept without taking ownership.
    explicit TGVCustomWinAPITable(TGVTableOwner* database);
    // Outside code, apart from the friend above, can neither delete a table nor keep one as a
    // local variable. A table served through COM interfaces must end by its references, not by a
    // direct delete under the hands of another holder.
    ~TGVCustomWinAPITable() override;
    // The result is a void pointer, so no conversion happens after the return. It must therefore
    // already point to the part of the object that belongs to the IID: cast this to that interface
    // first. A wrong part would make the caller use the wrong vtable. Identifiers that a class
    // does not know go to the inherited version.
    void* GetInterface(REFIID iid) override;

    // The in-memory table's events. Descendants call the inherited handler first. DoAfterCancel runs
    // when an edit or insert is cancelled: every value remembered at the edit is dropped there.
    virtual void DoAfterEdit(TMemData& dataSet);
    // The record still has its old values in storage at this point, while the new ones wait in the
    // edit buffer. Checks and comparisons between the two belong here, because after the post the
    // old values are gone unless they were remembered at the edit.
    virtual void DoBeforePost(TMemData& dataSet);
    virtual void DoAfterPost(TMemData& dataSet);
    // The record is no longer there, so whatever is needed about it has to be noted in
    // DoBeforeDelete. The remembered storage position in deleteStoredPos_ serves this pair of
    // handlers.
    virtual void DoAfterDelete(TMemData& dataSet);
    virtual void DoBeforeDelete(TMemData& dataSet);
    virtual void DoAfterCancel(TMemData& dataSet);
    // Called for one record at a time. As the inherited handler runs first, accept comes back with
    // the verdict on the filter conditions. A descendant should only turn it to false: setting it
    // to true would bring back records that the conditions had rejected.
    virtual void DoFilterRecord(TMemData& dataSet, bool& accept);

    // Forms a pair with EndUpdateImpl. An override of one has to call the inherited version and
    // keep the pair in balance, or the table would stay in its update state.
    void BeginUpdateImpl() override;
    void EndUpdateImpl() override;
    void PostImpl() override;
    void ClearImpl() override;
    // Takes a C++ bool, so the VARIANT_BOOL of put_Active has to be converted before. Any value
    // other than 0 should count as true there, as foreign callers may pass 1 in place of -1.
    void SetActive(bool active) override;
    // Field numbers and field pointers taken earlier lose their meaning when the columns go. That
    // concerns IndexFields as well as the pointers that descendants keep to their own columns.
    void ClearFieldsImpl() override;
    void LoadFromOptionsImpl(const std::string& name, IGVOptions* options) override;

    // Message of the database unless it is silent.
    void Message(const std::string& text, UINT flags) const;
    // A table without a database is not silent, so its messages are shown.
    bool Silent() const { return Database && Database->GetSilent(); }
    // A file name with a drive letter or a share is taken as it is, any other relative to the database.
    std::string ResolvePath(const std::string& fileName) const;

    // One flat list for the conditions of all pushed states, cut into ranges by FirstSaved and
    // EndSaved of the entries in States. Entries may be taken off at the end alone: removing one
    // in the middle would shift the ranges of all states above it.
    std::vector<ComRef<TGVFilterRecord>> SavedFilters;
    // The last element is the state pushed most recently and the first one to be popped. That
    // order is also what keeps the ranges into SavedFilters valid.
    std::vector<TGVTableState> States;
    // The conditions in force now. Those of pushed states are in SavedFilters.
    std::vector<ComRef<TGVFilterRecord>> Filters;
    // Owned here, so records and columns end with the table. Pointers and references to its
    // fields, as idField_ in the descendant below, must not be used beyond that.
    std::unique_ptr<TMemData> MemData;
    // The field list as text, for the comparison in DoLocateRecord and for callers. Empty means
    // that there is no sorted index, see IndexActive.
    std::string IndexFieldNames;
    // The order is that of the key: value n of a key belongs to field IndexFields[n], and earlier
    // fields weigh more in the sorting.
    std::optional<std::vector<int>> IndexFields; // field indexes of the index; unset when none
    // The key a record had when its edit began. Once new values are stored the record yields its
    // new key, and a search with that one would miss the entry, which still stands at its old
    // place. Unset while no key is remembered.
    std::optional<std::vector<TValue>> OldIndexKey;
    // The entry's place in Index that goes with the edit, or -1 when none is remembered. It is a
    // place in the index and not a storage position: the two differ as soon as key order and
    // storage order do.
    int32_t EditIndexPos = -1;
    // For records with the keys 30, 10, 20, 10 at the positions 0 to 3, Index is 1, 3, 2, 0.
    // FindInIndex for 10 then answers record number 2, position 1 plus 1, with index place 0. For
    // 20 it answers 3 with place 2, and for 25 it answers -1.
    std::vector<int32_t> Index; // storage positions in key order, equal keys by position

private:
    // Both parts are tested because names may be set without field numbers to go with them. The
    // second test asks whether the optional has a value, not whether its list has entries. Methods
    // that read IndexFields need this to be true.
    bool IndexActive() const { return !IndexFieldNames.empty() && IndexFields; }
    // Holds one value per index field, in index order and in the form of GetStoredValue, so that a
    // Null is already replaced by the zero value and can be compared.
    std::vector<TValue> StoredKey(int storagePos) const;
    // Both keys must have one value per index field. The first field that differs decides: (1,
    // "b") comes before (2, "a").
    int CompareKeys(const std::vector<TValue>& a, const std::vector<TValue>& b) const;
    // The position merely says whose stored key is read and takes no part in the comparison.
    // Records with equal keys therefore give 0 here, and the order among them is settled by
    // position in LowerBound.
    int CompareEntry(int storagePos, const std::vector<TValue>& key) const;
    // The key in the index fields' kinds; raises for a key of the wrong shape, false for a value that
    // no entry can hold.
    bool ConvertKey(const std::vector<TValue>& key, std::vector<TValue>& out) const;
    // Index place of the first entry not below (key, storagePos).
    size_t LowerBound(const std::vector<TValue>& key, int storagePos) const;
    // Ordering equal keys by position makes each pair of key and position unique, so LowerBound
    // can lead to one record among many with the same key. In the example at Index, the record at
    // position 3 has key 10, shares it with position 1 and has its own entry at place 1.
    int32_t OwnEntry(int storagePos) const; // the record's own entry, -1 when it has none
    // Builds on IndexFields, so the field numbers have to be set before. Filling from scratch
    // costs a sort of all records, while a single post or delete concerns one entry.
    void FillIndex();
    // The index holds storage positions and not copies of the records. When records go without the
    // handlers for a single delete, its entries would point at records that no longer exist, or at
    // others that later take their places.
    void RecordsDropped();
    // After columns are added or removed, a number in IndexFields may stand for another column,
    // while the text in IndexFieldNames still means the same one. The numbers therefore cannot
    // simply be carried over.
    void ColumnsChanged();
    // An unset result is something other than an empty list, and IndexActive treats the two
    // differently. The result has the same type as IndexFields and the order of the names.
    std::optional<std::vector<int>> ParseIndexFields(const std::string& fieldNames);

    // Raises when the table does not hold its file's rows (outside a load).
    void CheckChangeable() const;

    // Tells the post of a new record from that of an edited one. A new record has no entry in the
    // index that would have to be taken out first.
    bool postingInsert_ = false;
    // Storage position of the record being edited, -1 when none. It has to be reset when an edit
    // is cancelled, otherwise the next post could be taken for that of the old record.
    int32_t editStoredPos_ = -1;
    // Storage position of the record about to be deleted, -1 when none. It is noted before the
    // delete because the record cannot be asked for it afterwards.
    int32_t deleteStoredPos_ = -1;
};

// The tables whose records are named objects with a numeric identity: columns "ID" (auto-increment,
// unique) and "Name" (55 characters).
class TGVWinAPITable : public TGVCustomWinAPITable {
public:
    // These four accessors take no record argument and work on the current record, so the cursor
    // has to be placed first. GetIDByName and GetNameByID move it, so a call to one of them
    // changes which record the accessors mean.
    virtual int32_t GetID();
    virtual std::string GetName();
    // The column is unique and numbers new records by itself, so an ID set by hand must not be in
    // use already.
    virtual void SetID(int32_t value);
    // The column takes 55 characters, so longer names have to be shortened or refused before they
    // arrive here.
    virtual void SetName(const std::string& value);
    // Platform links of an item: nil here; the Functions table answers them.
    virtual ComRef<IGVStrings> GetPlatformsByName(const std::string& itemName);
    // In this class the answer is nil and not an empty list, so callers have to test the result
    // before they use it. Tables that have links override the method.
    virtual ComRef<IGVStrings> GetPlatforms(int32_t itemID);

    // The first record whose Name equals the name without regard to case (cursor moved there); -1 none.
    int32_t GetIDByName(const std::string& name);
    // The Name of the first record with the ID (cursor moved there); empty when none.
    std::string GetNameByID(int32_t id);
    // Platforms linked to an item through a link table (columns "PlatformID", "IdentifireID",
    // "Compliance"): a new list of platform names, each with its platform ID.
    ComRef<TGVStrings> CollectPlatforms(TGVCustomWinAPITable& linkTable, int32_t itemID);
    // A link row holds IDs and no names, so the item name has to be resolved to an ID through this
    // table. For an item with ID 7, a link row with IdentifireID 7 and PlatformID 2 contributes
    // one entry: the name of platform 2 as its text and 2 as its integer. The names come from the
    // owner's Platforms table, which may be nil.
    ComRef<TGVStrings> CollectPlatformsByName(TGVCustomWinAPITable& linkTable, const std::string& itemName);
    // Two names are given but the link row is found by two numbers: the item's ID from this table
    // and the platform's from the Platforms table. The value comes from the row that has both.
    uint8_t GetCompliance(
        TGVCustomWinAPITable& linkTable, const std::string& itemName, const std::string& platformName);

    // Dereferences the pointer without a test, which is in order once the constructor has set it.
    // The field returned can be changed although the method is const.
    TField& IDField() const { return *idField_; }
    TField& NameField() const { return *nameField_; }
    // The ID before the edit. With it the handlers can tell after a post whether the ID changed,
    // when the record itself shows just the new one. 0 is also the start value, so it alone does
    // not prove that an edit is under way.
    int32_t OldID = 0;
    // The name before the edit, kept for the same comparison. A value left over from a cancelled
    // edit would be taken for that of the next record, so it is dropped in DoAfterCancel.
    std::string OldName;

protected:
    // The base constructor runs first, so the in-memory table can already be used when the two
    // columns are added. While this constructor runs, virtual calls reach the version of this
    // class and not that of a further descendant.
    explicit TGVWinAPITable(TGVTableOwner* database);
    // Like the three handlers below, an override has to call the inherited one first, because the
    // base class keeps the sorted index up to date there. Leaving the call out would let the index
    // drift away from the records.
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    // The counterpart of DoAfterEdit for an edit that is given up: OldID and OldName are dropped
    // here, and the inherited handler does the same for what the base class remembered.
    void DoAfterCancel(TMemData& dataSet) override;

private:
    // Both pointers refer to columns of the in-memory table and are not owned. They have no
    // default, so the constructor must set them before IDField or NameField is called, and they
    // are valid only as long as those columns exist.
    TField* idField_;
    TField* nameField_;
};

// Repeats every slot of the data set and of IGVWinAPITable in a table class that adds its own interface
// deriving from IGVWinAPITable, so that both vtables reach the one implementation of Base. The class
// then answers its interface's IID in GetInterface.
#define WT_WINAPI_TABLE_SLOTS(Base)                                                                          \
    WT_AUTOMATION_SLOTS(Base)                                                                                \
    HRESULT STDMETHODCALLTYPE BeginUpdate() override                                                         \
    {                                                                                                        \
        return Base::BeginUpdate();                                                                          \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE EndUpdate() override                                                           \
    {                                                                                                        \
        return Base::EndUpdate();                                                                            \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL* v) override                                           \
    {                                                                                                        \
        return Base::get_Active(v);                                                                          \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL v) override                                            \
    {                                                                                                        \
        return Base::put_Active(v);                                                                          \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Add() override                                                                 \
    {                                                                                                        \
        return Base::Add();                                                                                  \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Post() override                                                                \
    {                                                                                                        \
        return Base::Post();                                                                                 \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE ChangeAndPost() override                                                       \
    {                                                                                                        \
        return Base::ChangeAndPost();                                                                        \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE AddValue(LONG n, BYTE* b) override                                             \
    {                                                                                                        \
        return Base::AddValue(n, b);                                                                         \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Clear() override                                                               \
    {                                                                                                        \
        return Base::Clear();                                                                                \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_RecordCount(LONG* v) override                                              \
    {                                                                                                        \
        return Base::get_RecordCount(v);                                                                     \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_RecordNo(LONG* v) override                                                 \
    {                                                                                                        \
        return Base::get_RecordNo(v);                                                                        \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE put_RecordNo(LONG v) override                                                  \
    {                                                                                                        \
        return Base::put_RecordNo(v);                                                                        \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE LocateRecord(BSTR fieldName, VARIANT value, VARIANT_BOOL* found) override      \
    {                                                                                                        \
        return Base::LocateRecord(fieldName, value, found);                                                  \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE IsBOF(VARIANT_BOOL* v) override                                                \
    {                                                                                                        \
        return Base::IsBOF(v);                                                                               \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE IsEOF(VARIANT_BOOL* v) override                                                \
    {                                                                                                        \
        return Base::IsEOF(v);                                                                               \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE First() override                                                               \
    {                                                                                                        \
        return Base::First();                                                                                \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Next() override                                                                \
    {                                                                                                        \
        return Base::Next();                                                                                 \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Last() override                                                                \
    {                                                                                                        \
        return Base::Last();                                                                                 \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Previous() override                                                            \
    {                                                                                                        \
        return Base::Previous();                                                                             \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE GetBookMark(IGVDataBookMark** v) override                                      \
    {                                                                                                        \
        return Base::GetBookMark(v);                                                                         \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE GoToBookMark(IGVDataBookMark* bookMark) override                               \
    {                                                                                                        \
        return Base::GoToBookMark(bookMark);                                                                 \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_FieldCount(LONG* v) override                                               \
    {                                                                                                        \
        return Base::get_FieldCount(v);                                                                      \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_Fields(LONG index, IGVDataField** v) override                              \
    {                                                                                                        \
        return Base::get_Fields(index, v);                                                                   \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_FieldByName(BSTR name, IGVDataField** v) override                          \
    {                                                                                                        \
        return Base::get_FieldByName(name, v);                                                               \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE FieldExists(BSTR name, VARIANT_BOOL* v) override                               \
    {                                                                                                        \
        return Base::FieldExists(name, v);                                                                   \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE get_AutoRecNo(VARIANT_BOOL* v) override                                        \
    {                                                                                                        \
        return Base::get_AutoRecNo(v);                                                                       \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE put_AutoRecNo(VARIANT_BOOL v) override                                         \
    {                                                                                                        \
        return Base::put_AutoRecNo(v);                                                                       \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE SaveToOptions(BSTR name, IGVOptions* options) override                         \
    {                                                                                                        \
        return Base::SaveToOptions(name, options);                                                           \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE LoadFromOptions(BSTR name, IGVOptions* options) override                       \
    {                                                                                                        \
        return Base::LoadFromOptions(name, options);                                                         \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Edit() override                                                                \
    {                                                                                                        \
        return Base::Edit();                                                                                 \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE AddField(BSTR name, BSTR description, TGVFieldType type, LONG dataSize,        \
        TFieldSummary summary, LONG* index) override                                                         \
    {                                                                                                        \
        return Base::AddField(name, description, type, dataSize, summary, index);                            \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE ClearFields() override                                                         \
    {                                                                                                        \
        return Base::ClearFields();                                                                          \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE DisableControls() override                                                     \
    {                                                                                                        \
        return Base::DisableControls();                                                                      \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE EnableControls() override                                                      \
    {                                                                                                        \
        return Base::EnableControls();                                                                       \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE ClearFieldsEx(BSTR required) override                                          \
    {                                                                                                        \
        return Base::ClearFieldsEx(required);                                                                \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE ClearRecords() override                                                        \
    {                                                                                                        \
        return Base::ClearRecords();                                                                         \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Lookup(BSTR keyFields, VARIANT keyValues, BSTR resultFields, VARIANT* value)   \
        override                                                                                             \
    {                                                                                                        \
        return Base::Lookup(keyFields, keyValues, resultFields, value);                                      \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Cancel() override                                                              \
    {                                                                                                        \
        return Base::Cancel();                                                                               \
    }                                                                                                        \
    HRESULT __stdcall CancelRecord() override                                                                \
    {                                                                                                        \
        return Base::CancelRecord();                                                                         \
    }                                                                                                        \
    HRESULT __stdcall EditRecord() override                                                                  \
    {                                                                                                        \
        return Base::EditRecord();                                                                           \
    }                                                                                                        \
    HRESULT __stdcall Delete() override                                                                      \
    {                                                                                                        \
        return Base::Delete();                                                                               \
    }                                                                                                        \
    HRESULT __stdcall BookmarkValid(IGVDataBookMark* BookMark, VARIANT_BOOL* Value) override                 \
    {                                                                                                        \
        return Base::BookmarkValid(BookMark, Value);                                                         \
    }                                                                                                        \
    HRESULT __stdcall FreeBookMark(IGVDataBookMark* BookMark) override                                       \
    {                                                                                                        \
        return Base::FreeBookMark(BookMark);                                                                 \
    }                                                                                                        \
    HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) override                                               \
    {                                                                                                        \
        return Base::Get_Loaded(Value);                                                                      \
    }                                                                                                        \
    HRESULT __stdcall Get_Saved(VARIANT_BOOL* Value) override                                                \
    {                                                                                                        \
        return Base::Get_Saved(Value);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall LoadFromFile(BSTR FileName) override                                                   \
    {                                                                                                        \
        return Base::LoadFromFile(FileName);                                                                 \
    }                                                                                                        \
    HRESULT __stdcall LookupValue(                                                                           \
        BSTR KeyField, BSTR ResultField, VARIANT KeyValue, VARIANT* Value, BYTE* Found) override             \
    {                                                                                                        \
        return Base::LookupValue(KeyField, ResultField, KeyValue, Value, Found);                             \
    }                                                                                                        \
    HRESULT __stdcall SaveToFile(BSTR FileName) override                                                     \
    {                                                                                                        \
        return Base::SaveToFile(FileName);                                                                   \
    }                                                                                                        \
    HRESULT __stdcall PushState() override                                                                   \
    {                                                                                                        \
        return Base::PushState();                                                                            \
    }                                                                                                        \
    HRESULT __stdcall PopState() override                                                                    \
    {                                                                                                        \
        return Base::PopState();                                                                             \
    }                                                                                                        \
    HRESULT __stdcall EmptyTable() override                                                                  \
    {                                                                                                        \
        return Base::EmptyTable();                                                                           \
    }                                                                                                        \
    HRESULT __stdcall Refilter() override                                                                    \
    {                                                                                                        \
        return Base::Refilter();                                                                             \
    }                                                                                                        \
    HRESULT __stdcall Get_DelimiterChar(CHAR* Value) override                                                \
    {                                                                                                        \
        return Base::Get_DelimiterChar(Value);                                                               \
    }                                                                                                        \
    HRESULT __stdcall Set_DelimiterChar(CHAR Value) override                                                 \
    {                                                                                                        \
        return Base::Set_DelimiterChar(Value);                                                               \
    }                                                                                                        \
    HRESULT __stdcall Get_Database(IGVWinAPIDatabase** Value) override                                       \
    {                                                                                                        \
        return Base::Get_Database(Value);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Get_TableName(BSTR* Value) override                                                    \
    {                                                                                                        \
        return Base::Get_TableName(Value);                                                                   \
    }                                                                                                        \
    HRESULT __stdcall Get_FileName(BSTR* Value) override                                                     \
    {                                                                                                        \
        return Base::Get_FileName(Value);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Set_FileName(BSTR Value) override                                                      \
    {                                                                                                        \
        return Base::Set_FileName(Value);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall ClearFilters() override                                                                \
    {                                                                                                        \
        return Base::ClearFilters();                                                                         \
    }                                                                                                        \
    HRESULT __stdcall AddFilter(BSTR FieldName, VARIANT Value, BYTE Operation, BYTE Connector) override      \
    {                                                                                                        \
        return Base::AddFilter(FieldName, Value, Operation, Connector);                                      \
    }                                                                                                        \
    HRESULT __stdcall ClearIndex() override                                                                  \
    {                                                                                                        \
        return Base::ClearIndex();                                                                           \
    }                                                                                                        \
    HRESULT __stdcall BuildIndex(BSTR FieldNames) override                                                   \
    {                                                                                                        \
        return Base::BuildIndex(FieldNames);                                                                 \
    }                                                                                                        \
    HRESULT __stdcall Get_IndexFieldNames(BSTR* Value) override                                              \
    {                                                                                                        \
        return Base::Get_IndexFieldNames(Value);                                                             \
    }                                                                                                        \
    HRESULT __stdcall Get_Filtered(VARIANT_BOOL* Value) override                                             \
    {                                                                                                        \
        return Base::Get_Filtered(Value);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Set_Filtered(VARIANT_BOOL Value) override                                              \
    {                                                                                                        \
        return Base::Set_Filtered(Value);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Get_FilterOptions(LONG* Value) override                                                \
    {                                                                                                        \
        return Base::Get_FilterOptions(Value);                                                               \
    }                                                                                                        \
    HRESULT __stdcall Set_FilterOptions(LONG Value) override                                                 \
    {                                                                                                        \
        return Base::Set_FilterOptions(Value);                                                               \
    }

// A stored number as a 32-bit integer: floats are rounded half to even; False for Null, strings, NaN,
// infinities and values out of range.
bool ValueToInt32(const TValue& value, int32_t& out);
