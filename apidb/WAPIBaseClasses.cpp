#include "apidb/WAPIBaseClasses.h"

#include "dataset/FloatText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <numeric>

// The index becomes part of the message. Removing a text that is not in a string list passes the
// failed search's -1 on, which reads "List index out of bounds (-1)".
EListError::EListError(int32_t index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")")
{
}

namespace {

// Compares as the user's locale does without regard to case.
bool SameTextLocale(const std::string& a, const std::string& b)
{
    // CompareStringA returns 0 on failure, which differs from CSTR_EQUAL, so a failed comparison
    // counts as different texts.
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
               b.data(), static_cast<int>(b.size()))
        == CSTR_EQUAL;
}

// Valid indexes run from 0 to size - 1, so an empty list refuses every index.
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

// Used right after an append, when the last index is that of the new entry; an empty list would
// give -1.
template <class List> int32_t LastIndex(const List& list)
{
    return static_cast<int32_t>(list.size()) - 1;
}

} // namespace

// TGVStrings

int32_t TGVStrings::Find(const std::string& s) const
{
    // Linear search in which the first match wins: with "Kernel32" at 0 and "KERNEL32" at 1,
    // either spelling gives 0.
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

// The reference points into the vector and holds only until the list next grows or shrinks.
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
        // Obtained before the list changes, so if WAPIOut refuses the pointer nothing has been
        // added.
        int32_t& index = WAPIOut(Index);
        List.push_back({FromBSTR(S), Value});
        index = LastIndex(List);
    });
}

HRESULT TGVStrings::Clear()
{
    return WAPISafeCall([&] { List.clear(); });
}

// Later entries move down by one, so a caller deleting several by index should work from the last
// to the first.
HRESULT TGVStrings::Delete(int32_t Index)
{
    return WAPISafeCall([&] { EraseAt(List, Index); });
}

HRESULT TGVStrings::IndexOf(BSTR S, int32_t* Index)
{
    return WAPISafeCall([&] { WAPIOut(Index) = Find(FromBSTR(S)); });
}

HRESULT TGVStrings::IndexOfObject(int32_t Value, int32_t* Index)
{
    return WAPISafeCall([&] { WAPIOut(Index) = FindObject(Value); });
}

HRESULT TGVStrings::Remove(BSTR S)
{
    return WAPISafeCall([&] { EraseAt(List, Find(FromBSTR(S))); });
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
        // Cleared before the index is checked, so that a bad index leaves null instead of whatever
        // the caller's variable held.
        out = nullptr;
        out = ToBSTR(At(Index).S);
    });
}

HRESULT TGVStrings::Set_Strings(int32_t Index, BSTR S)
{
    return WAPISafeCall([&] { At(Index).S = FromBSTR(S); });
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

// Unlike the string list's Remove, this ignores a value that is not in the list. Of several equal
// values the first goes and the others stay.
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
    // Both limits are exclusive. With the default pair, address 0xFFFF is still bad and 0x10000 is
    // the first good one, while the end of the range has to stay below 0x7FFFFFFF.
    uint32_t low = 0xFFFF;
    uint32_t high = 0x7FFFFFFF;
    if (PlatformID == 3 || PlatformID == 4) {
        low = 0xFFF;
        high = 0xC0000000;
    }
    // Unsigned addition wraps modulo 2^32: address 0xFFFFF000 with size 0x2000 gives end 0x1000,
    // which lies below both the upper limit and the address. The last comparison of the return
    // catches that case.
    uint32_t end = Address + Size;
    // A range whose 32-bit end wraps around runs through the top of the address space: never user memory.
    return Address <= low || end >= high || end < Address;
}

std::wstring ValueConditionText(int32_t code)
{
    static const wchar_t* const texts[] = {L"=", L"<>", L"<=", L">=", L"<", L">"};
    auto relation = static_cast<size_t>(code & ValueConditionMask);
    // The array follows the relation codes, from 0 for "=" to 5 for ">". Bits outside
    // ValueConditionMask are dropped first, and a masked code past the array's end gives an empty
    // text. Reordering the array would change the meaning of stored codes.
    return relation < std::size(texts) ? texts[relation] : L"";
}

// Numbers outside 1 to 4 become None, so a cast does not produce a kind without an enumerator.
TypeRefKind IntToTypeRefKind(int32_t value)
{
    return value >= 1 && value <= 4 ? static_cast<TypeRefKind>(value) : TypeRefKind::None;
}

// The reverse of IntToTypeRefKind for 1 to 4; a kind outside that range is written as 0.
int32_t TypeRefKindToInt(TypeRefKind kind)
{
    auto value = static_cast<int32_t>(kind);
    return value >= 1 && value <= 4 ? value : 0;
}

// --- messages ----------------------------------------------------------------------------------------
namespace {

TDatabaseMessageProc& MessageProc()
{
    // A function-local static is built on first use, so a message shown while another unit's
    // static objects are being set up still finds it.
    static TDatabaseMessageProc proc;
    return proc;
}

// Converts in place by the Windows ANSI rules, so the length stays the same and a text may be cut
// by size afterwards.
std::string Upper(std::string s)
{
    if (!s.empty())
        CharUpperBuffA(s.data(), DWORD(s.size()));
    return s;
}

// Removes blanks only, tabs stay. "  a b " has its first other character at 2 and its last at 4,
// which gives the 3 characters "a b"; a text of blanks alone gives an empty one.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A Bool counts as its stored integer and a text counts if TextToFloat accepts it. Other kinds,
// Null among them, are refused, and d is then not to be used.
bool IsNumber(const TValue& v, double& d)
{
    switch (v.kind) {
    case TValue::Int:
    case TValue::Bool:
        d = v.i;
        return true;
    case TValue::Float:
        d = v.d;
        return true;
    case TValue::Str:
        return TextToFloat(v.s, d);
    default:
        return false;
    }
}

// Compares two values as variants do: texts byte by byte, numbers (and texts that hold one) by value.
// No answer when they cannot be compared (Null against a value, a text that is no number).
std::optional<int> CompareValues(const TValue& a, const TValue& b)
{
    // Two Nulls are equal; one Null against a value has no answer.
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull() ? std::optional<int>(0) : std::nullopt;
    // Two texts are compared as texts even if both hold numbers: "10" comes before "9". The text
    // "10" against the integer 9 goes the numeric way below and is greater.
    if (a.kind == TValue::Str && b.kind == TValue::Str) {
        int c = a.s.compare(b.s);
        return (c > 0) - (c < 0);
    }
    double x, y;
    if (!IsNumber(a, x) || !IsNumber(b, y))
        return std::nullopt;
    return (x > y) - (x < y);
}

// A comparison without an answer satisfies NotEqual and fails the five other operations.
bool Evaluate(uint8_t operation, std::optional<int> c)
{
    switch (FilterOperation(operation)) {
    case FilterOperation::Equal:
        return c && *c == 0;
    case FilterOperation::NotEqual:
        return !c || *c != 0;
    case FilterOperation::Greater:
        return c && *c > 0;
    case FilterOperation::Less:
        return c && *c < 0;
    case FilterOperation::GreaterOrEqual:
        return c && *c >= 0;
    case FilterOperation::LessOrEqual:
        return c && *c <= 0;
    }
    return false;
}

bool IsKnownOperation(uint8_t operation)
{
    // A range test: an operation added to FilterOperation has to lie between Equal and LessOrEqual
    // to be recognised here.
    return operation >= uint8_t(FilterOperation::Equal) && operation <= uint8_t(FilterOperation::LessOrEqual);
}

bool IsDateTime(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime;
}

// The value a filter condition sees for a Null field.
TValue FilterNullValue(const TField& f)
{
    // A Null text is tested as empty, a Null boolean as false and a Null number as 0, so a
    // condition "= 0" lets a Null integer through. A Null date stays Null, and against a real
    // value it satisfies only NotEqual.
    if (f.IsString())
        return TValue::OfStr("");
    if (f.DataType() == ftBoolean)
        return TValue::OfBool(false);
    if (IsDateTime(f.DataType()))
        return TValue();
    return TValue::OfInt(0);
}

// The index reads a Null cell as its column's zero value, as the value store holds it.
int CompareCells(TFieldType type, const TValue& a, const TValue& b)
{
    // Lets a cell that holds no text be bound by reference without building a string; sorting
    // calls this function many times.
    static const std::string empty;
    if (type == ftString || type == ftWideString) {
        const std::string& x = a.kind == TValue::Str ? a.s : empty;
        const std::string& y = b.kind == TValue::Str ? b.s : empty;
        int c = x.compare(y);
        return (c > 0) - (c < 0);
    }
    // Such a column adds nothing to the order: records that differ only there are ranked by the
    // remaining index fields and then by storage position.
    if (type == ftMemo || IsDateTime(type))
        return 0; // the index reads these columns as 0
    if (a.kind != TValue::Float && b.kind != TValue::Float)
        return (a.i > b.i) - (a.i < b.i); // Null carries 0
    // Reached when at least one side is Float; the other side's integer, 0 for Null, is widened to
    // match.
    double x = a.kind == TValue::Float ? a.d : a.i;
    double y = b.kind == TValue::Float ? b.d : b.i;
    return (x > y) - (x < y);
}

// A stored cell as the index reads it, Null as the column's zero value; or, for a lookup, texts without
// surrounding blanks, 16-bit columns signed and columns of other types unread (Null).
TValue ReadStored(const TMemData& t, const TField& f, int pos, bool lookup)
{
    const TValue& v = t.StoredValue(pos, f);
    switch (f.DataType()) {
    case ftString:
    case ftWideString: {
        std::string s = v.kind == TValue::Str ? v.s : std::string();
        // Only the stored side is trimmed. DoLookupValue compares the key as given, so a key has
        // to come without surrounding blanks to match.
        return TValue::OfStr(lookup ? Trim(s) : s);
    }
    case ftSmallint:
        return TValue::OfInt(int16_t(v.i));
    case ftWord:
        // A lookup reads a stored 40000 as 40000 - 65536 = -25536, whereas the index keeps 40000.
        // The two readings must not be mixed when a key is prepared.
        return TValue::OfInt(lookup ? int16_t(v.i) : v.i);
    case ftInteger:
    case ftAutoInc:
        return TValue::OfInt(v.i);
    case ftBoolean:
        return TValue::OfBool(v.i != 0);
    case ftFloat:
        return TValue::OfFloat(v.kind == TValue::Float ? v.d : 0.0);
    default:
        // As a key column, the Null given to a lookup matches nothing in DoLookupValue; as a
        // result column, it becomes VT_EMPTY in LookupValue.
        return lookup ? TValue() : TValue::OfInt(0);
    }
}

ComRef<TGVStrings> NewStrings()
{
    auto* list = new TGVStrings;
    // The reference counted by hand here is the one the ComRef releases.
    list->AddRef();
    return ComRef<TGVStrings>(list);
}

} // namespace

int32_t TGVCustomWinAPITable::StoredInt(const TMemData& table, const TField& field, int storagePos)
{
    // Stays 0 when the cell is Null, holds a text or holds a float outside the 32-bit range, so
    // callers cannot tell those cases from a stored 0.
    int32_t v = 0;
    ValueToInt32(table.StoredValue(storagePos, field), v);
    return v;
}

bool TGVCustomWinAPITable::HoldsValue(TGVCustomWinAPITable* table, const char* column, const TValue& value)
{
    // A missing table or an unknown column counts as not holding the value, so callers need not
    // test either beforehand.
    TField* f = table ? table->Table().FindField(column) : nullptr;
    return f && table->Table().CountValue(*f, value) > 0;
}

std::string TGVCustomWinAPITable::StoredText(const TMemData& table, const TField& field, int storagePos)
{
    const TValue& v = table.StoredValue(storagePos, field);
    return v.kind == TValue::Str ? v.s : std::string();
}

TDatabaseMessageProc SetDatabaseMessageProc(TDatabaseMessageProc proc)
{
    // The previous handler is returned so that the caller can put it back later. Setting an empty
    // one brings back the message box of ShowDatabaseMessage.
    TDatabaseMessageProc old = std::move(MessageProc());
    MessageProc() = std::move(proc);
    return old;
}

void ShowDatabaseMessage(const std::string& text, UINT flags)
{
    static const std::string caption = "Error";
    if (MessageProc())
        MessageProc()(text, caption, flags);
    else
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
}

bool ValueToInt32(const TValue& value, int32_t& out)
{
    switch (value.kind) {
    case TValue::Int:
    case TValue::Bool:
        out = value.i;
        return true;
    case TValue::Float: {
        // 2.5 becomes 2 and 3.5 becomes 4.
        double r = std::nearbyint(value.d); // the default rounding: halves to even
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too. Casting a double outside the range would be undefined behaviour.
        if (!(r >= INT32_MIN && r <= INT32_MAX))
            return false;
        out = int32_t(r);
        return true;
    }
    // Texts are refused even when they hold a number, unlike in IsNumber; out keeps its former
    // value.
    default:
        return false;
    }
}

// --- TGVFilterRecord ---------------------------------------------------------------------------------
HRESULT TGVFilterRecord::Get_FieldName(BSTR* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ToBSTR(FieldName); });
}

HRESULT TGVFilterRecord::Set_FieldName(BSTR Value)
{
    return WAPISafeCall([&] { FieldName = FromBSTR(Value); });
}

HRESULT TGVFilterRecord::Get_Value(VARIANT* Value)
{
    // A condition knows its column by name only, so no field type guides the conversion.
    return WAPISafeCall([&] { ToVariant(this->Value, ftUnknown, &WAPIOut(Value)); });
}

HRESULT TGVFilterRecord::Set_Value(VARIANT Value)
{
    return WAPISafeCall([&] { this->Value = FromVariant(Value); });
}

HRESULT TGVFilterRecord::Get_Operation(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Operation; });
}

// Any byte is kept. DoFilterRecord gives a condition with an unknown operation the result of the
// condition before it.
HRESULT TGVFilterRecord::Set_Operation(BYTE Value)
{
    return WAPISafeCall([&] { Operation = Value; });
}

HRESULT TGVFilterRecord::Get_Connector(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Connector; });
}

// FilterConnectorAnd joins with "and", any other value with "or". The connector says how a
// condition joins those before it, so that of the first condition has no effect.
HRESULT TGVFilterRecord::Set_Connector(BYTE Value)
{
    return WAPISafeCall([&] { Connector = Value; });
}

// --- TGVCustomWinAPITable: construction and handlers -------------------------------------------------
TGVCustomWinAPITable::TGVCustomWinAPITable(TGVTableOwner* database)
    : TGVBaseDataSet(std::vector<IID>{})
    , Database(database)
    , MemData(std::make_unique<TMemData>())
{
    // The base class works through a plain pointer while MemData keeps the ownership, so the two
    // must change together, as the destructor does.
    SetDataSet(MemData.get());
    MemData->Delimiter = ';';
    // Through the object, so that a descendant's override receives the event.
    MemData->OnFilterRecord = [this](TMemData& ds, bool& accept) { DoFilterRecord(ds, accept); };
    MemData->AfterEdit = [this](TMemData& ds) { DoAfterEdit(ds); };
    MemData->BeforePost = [this](TMemData& ds) { DoBeforePost(ds); };
    MemData->AfterPost = [this](TMemData& ds) { DoAfterPost(ds); };
    MemData->AfterDelete = [this](TMemData& ds) { DoAfterDelete(ds); };
    MemData->BeforeDelete = [this](TMemData& ds) { DoBeforeDelete(ds); };
    MemData->AfterCancel = [this](TMemData& ds) { DoAfterCancel(ds); };
    // A new table has nothing to write. Posts and deletes clear the flag; a completed load or save
    // sets it again.
    Saved = true;
}

TGVCustomWinAPITable::~TGVCustomWinAPITable()
{
    Filters.clear();
    SavedFilters.clear();
    States.clear(); // gives the bookmarks back while the in-memory table still exists
    // The base class's destructor runs after this body and must not find a pointer to the freed
    // data set.
    DataSet = nullptr;
    MemData.reset();
}

void* TGVCustomWinAPITable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPITable)
        return static_cast<IGVWinAPITable*>(this);
    return TGVBaseDataSet::GetInterface(iid);
}

void TGVCustomWinAPITable::DoAfterEdit(TMemData& dataSet)
{
    editStoredPos_ = dataSet.CurrentStoredPos();
    if (!IndexActive() || editStoredPos_ < 0)
        return;
    // Key and entry are taken now, while the stored cells still agree with the index. Once the
    // edit is posted, a binary search by the new key would not lead to the old entry.
    OldIndexKey = StoredKey(editStoredPos_);
    EditIndexPos = OwnEntry(editStoredPos_);
}

void TGVCustomWinAPITable::DoBeforePost(TMemData& dataSet)
{
    // Noted before the post, because afterwards the state no longer tells an insert from an edit.
    // An inserted record has no storage place yet; DoAfterPost works it out.
    postingInsert_ = dataSet.State() == TDataSetState::Insert;
    if (!postingInsert_)
        editStoredPos_ = dataSet.CurrentStoredPos();
}

// A new record is the last stored one; an edited one keeps its place. Its entry moves when its key
// changed; equal keys stay in storage order, so the first entry of a key is the first such record.
void TGVCustomWinAPITable::DoAfterPost(TMemData& dataSet)
{
    if (IndexActive()) {
        int pos = postingInsert_ ? dataSet.StoredCount() - 1 : editStoredPos_;
        if (pos >= 0 && pos < dataSet.StoredCount()) {
            std::vector<TValue> key = StoredKey(pos);
            if (postingInsert_ || !OldIndexKey || CompareKeys(key, *OldIndexKey) != 0) {
                // Without a remembered key the index was built during the edit: its entry is sought.
                int32_t own = -1;
                // A failed std::find gives Index.size(), which the range test below rejects just
                // like -1.
                if (!postingInsert_)
                    own = OldIndexKey ? EditIndexPos
                                      : int32_t(std::find(Index.begin(), Index.end(), pos) - Index.begin());
                // The old entry has to go before the search: its record already has the new key,
                // so it is out of order, and a binary search needs a sorted vector.
                if (own >= 0 && size_t(own) < Index.size())
                    Index.erase(Index.begin() + own);
                // Example: records 0, 1, 2 with keys b, c, a give Index {2, 0, 1}. Changing record
                // 2 to c first erases its entry, leaving {0, 1}. LowerBound(c, 2) passes b and the
                // equal key at the lower position 1, so the result is {0, 1, 2}.
                Index.insert(Index.begin() + LowerBound(key, pos), pos);
            }
        }
    }
    OldIndexKey.reset();
    EditIndexPos = -1;
    editStoredPos_ = -1;
    Saved = false;
}

void TGVCustomWinAPITable::DoBeforeDelete(TMemData& dataSet)
{
    // The storage place, not the entry: a delete handler may still edit the record and move its entry.
    deleteStoredPos_ = dataSet.CurrentStoredPos();
}

// The deleted record's own entry goes; the records stored after it moved down one place.
void TGVCustomWinAPITable::DoAfterDelete(TMemData& dataSet)
{
    if (IndexActive() && deleteStoredPos_ >= 0) {
        size_t kept = 0;
        for (int32_t p : Index) {
            if (p == deleteStoredPos_)
                continue;
            // Renumbering keeps the order, so no new sort is needed. Deleting position 1 from {3,
            // 0, 2, 1} turns 3 into 2 and 2 into 1, keeps 0 and drops 1, which leaves {2, 0, 1}.
            // The write place kept does not overtake the read place, so the vector can be
            // rewritten while it is being read.
            Index[kept++] = p > deleteStoredPos_ ? p - 1 : p;
        }
        Index.resize(kept);
    }
    deleteStoredPos_ = -1;
    Saved = false;
}

// The stored record is as it was before the edit, so the index stays right and only the remembered
// edit has to go.
void TGVCustomWinAPITable::DoAfterCancel(TMemData&)
{
    OldIndexKey.reset();
    EditIndexPos = -1;
    editStoredPos_ = -1;
}

void TGVCustomWinAPITable::DoFilterRecord(TMemData& dataSet, bool& accept)
{
    // With filtering off, or without conditions, the record passes.
    accept = true;
    if (!dataSet.Filtered() || Filters.empty())
        return;
    const bool caseInsensitive = (dataSet.FilterOptions & foCaseInsensitive) != 0;
    // The flag is negative: while it is clear, texts are compared by their beginnings.
    const bool partial = (dataSet.FilterOptions & foNoPartialCompare) == 0;
    bool previous = true;
    bool first = true;
    for (auto& c : Filters) {
        // A condition with an unknown field or operation repeats the result of the one before it;
        // in first place it counts as true.
        bool result = previous;
        TField* f = IsKnownOperation(c->Operation) ? dataSet.FindField(c->FieldName) : nullptr;
        if (f) {
            TValue have = f->IsNull() ? FilterNullValue(*f) : f->Value();
            TValue want = c->Value;
            if (f->IsString() && have.kind == TValue::Str) {
                if (caseInsensitive) {
                    have.s = Upper(have.s);
                    if (want.kind == TValue::Str)
                        want.s = Upper(want.s);
                }
                // Only the record's text is cut, so the condition acts as a prefix: "CreateFileA"
                // is cut to 6 characters and equals "Create". An empty condition text cuts the
                // record's text to nothing and therefore equals any text. A record text shorter
                // than the condition stays whole and differs.
                if (partial && want.kind == TValue::Str && have.s.size() > want.s.size())
                    have.s.resize(want.s.size());
            }
            result = Evaluate(c->Operation, CompareValues(have, want));
        }
        // The condition's own result is kept, not the combined one in accept.
        previous = result;
        // Conditions combine strictly from left to right, without precedence for "and": A or B and
        // C is taken as (A or B) and C. With A true, B false and C false the record is refused.
        if (first)
            accept = result;
        else if (c->Connector == FilterConnectorAnd)
            accept = accept && result;
        else
            accept = accept || result;
        first = false;
    }
}

// --- TGVCustomWinAPITable: data-set members the table answers itself ---------------------------------
void TGVCustomWinAPITable::BeginUpdateImpl()
{
    Table().DisableControls();
}

void TGVCustomWinAPITable::EndUpdateImpl()
{
    Table().EnableControls();
}

void TGVCustomWinAPITable::PostImpl()
{
    Table().Post();
}

void TGVCustomWinAPITable::ClearImpl()
{
    TGVBaseDataSet::ClearImpl();
    RecordsDropped();
}

void TGVCustomWinAPITable::SetActive(bool active)
{
    TGVBaseDataSet::SetActive(active);
    // Closing discards the records, so entries left in the index would name storage positions that
    // no longer exist.
    if (!active)
        RecordsDropped();
}

// The records are gone: so are the index entries; the index fields stay, so new records are indexed.
void TGVCustomWinAPITable::RecordsDropped()
{
    Index.clear();
    OldIndexKey.reset();
    EditIndexPos = -1;
    editStoredPos_ = deleteStoredPos_ = -1;
}

// Columns were removed or replaced: the index fields no longer name the same columns.
void TGVCustomWinAPITable::ColumnsChanged()
{
    DoClearIndex();
    IndexFields.reset();
    RecordsDropped();
}

void TGVCustomWinAPITable::ClearFieldsImpl()
{
    TGVBaseDataSet::ClearFieldsImpl();
    ColumnsChanged();
}

void TGVCustomWinAPITable::LoadFromOptionsImpl(const std::string& name, IGVOptions* options)
{
    TGVBaseDataSet::LoadFromOptionsImpl(name, options);
    ColumnsChanged();
}

HRESULT TGVCustomWinAPITable::ClearFieldsEx(BSTR required)
{
    HRESULT hr = TGVBaseDataSet::ClearFieldsEx(required);
    // Done even if the base call reports a failure, since some columns may already have gone by
    // then.
    ColumnsChanged();
    return hr;
}

HRESULT TGVCustomWinAPITable::ClearRecords()
{
    // Drops the records by closing and reopening instead of deleting them one by one as
    // DoEmptyTable does. The columns and index fields stay, and so do the Loaded and Saved flags.
    return SafeCall([&] {
        Table().Close();
        Table().Open();
        RecordsDropped();
    });
}

HRESULT TGVCustomWinAPITable::LocateRecord(BSTR fieldName, VARIANT value, VARIANT_BOOL* found)
{
    return SafeCall([&] {
        WAPIOut(found) = VARIANT_FALSE;
        // A caller may pass a variant that merely refers to another one. It is followed here so
        // that an array behind the reference is still seen as an array, which DoLocateRecord
        // checks against the number of index fields.
        const VARIANT* v = value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal ? value.pvarVal : &value;
        *found = Bool16(DoLocateRecord(FromBSTR(fieldName), KeyValues(value), (v->vt & VT_ARRAY) != 0));
    });
}

HRESULT TGVCustomWinAPITable::GoToBookMark(IGVDataBookMark* bookMark)
{
    return SafeCall([&] {
        ULONG bm = 0;
        // A closed table, a missing object or a bookmark whose record is gone leaves the cursor
        // where it is, without an error.
        if (!Table().Active() || !bookMark || FAILED(bookMark->get_BookMark(&bm))
            || !Table().BookmarkValid(bm))
            return;
        Table().GotoBookmark(bm);
    });
}

HRESULT TGVCustomWinAPITable::get_Fields(LONG index, IGVDataField** v)
{
    return SafeCall([&] {
        WAPIOut(v) = nullptr;
        // Field 0, the record ID, is the table's own.
        if (index < 1 || index >= Table().FieldCount())
            return;
        IGVDataField* obj = TGVDataField::New(Table().Fields(index));
        // This reference belongs to the caller, who has to release it.
        obj->AddRef();
        *v = obj;
    });
}

HRESULT TGVCustomWinAPITable::get_FieldByName(BSTR name, IGVDataField** v)
{
    return SafeCall([&] {
        WAPIOut(v) = nullptr;
        IGVDataField* obj = TGVDataField::New(Table().FieldByName(FromBSTR(name)));
        obj->AddRef();
        *v = obj;
    });
}

HRESULT TGVCustomWinAPITable::get_AutoRecNo(VARIANT_BOOL* v)
{
    return SafeCall([&] { WAPIOut(v) = VARIANT_FALSE; });
}

// Accepted and ignored, so a client that sets the property does not fail; get_AutoRecNo goes on
// answering false.
HRESULT TGVCustomWinAPITable::put_AutoRecNo(VARIANT_BOOL)
{
    return S_OK;
}

// --- TGVCustomWinAPITable: own members ---------------------------------------------------------------
HRESULT TGVCustomWinAPITable::Delete()
{
    return SafeCall([&] { Table().Delete(); });
}

HRESULT TGVCustomWinAPITable::BookmarkValid(IGVDataBookMark* BookMark, VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        WAPIOut(Value) = VARIANT_FALSE;
        ULONG bm = 0;
        if (BookMark && SUCCEEDED(BookMark->get_BookMark(&bm)))
            *Value = Bool16(Table().BookmarkValid(bm));
    });
}

// The bookmark object gives its bookmark back again when it is released; the table then no longer
// holds it, and that second return is dropped there.
HRESULT TGVCustomWinAPITable::FreeBookMark(IGVDataBookMark* BookMark)
{
    return SafeCall([&] {
        ULONG bm = 0;
        if (!BookMark || FAILED(BookMark->get_BookMark(&bm)))
            return;
        try {
            Table().FreeBookmark(bm);
        } catch (const EDatabaseError&) {
        }
    });
}

HRESULT TGVCustomWinAPITable::Get_Loaded(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(Loaded); });
}

HRESULT TGVCustomWinAPITable::Get_Saved(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(Saved); });
}

HRESULT TGVCustomWinAPITable::LoadFromFile(BSTR FileName)
{
    return SafeCall([&] { DoLoadFromFile(FromBSTR(FileName)); });
}

HRESULT TGVCustomWinAPITable::LookupValue(
    BSTR KeyField, BSTR ResultField, VARIANT KeyValue, VARIANT* Value, BYTE* Found)
{
    return SafeCall([&] {
        VARIANT& out = WAPIOut(Value);
        // Set before the search, so that a raise on the way leaves "not found" behind.
        WAPIOut(Found) = 0;
        std::string result = FromBSTR(ResultField);
        TValue v;
        bool found = DoLookupValue(FromBSTR(KeyField), result, FromVariant(KeyValue), v);
        // The caller's variant may be uninitialised, so it is initialised, not cleared, which
        // would try to free its contents.
        VariantInit(&out);
        TField* f = Table().FindField(result);
        if (found && f && v.IsNull())
            out.vt = VT_EMPTY; // a column the lookup does not read
        else
            ToVariant(v, f ? f->DataType() : ftUnknown, &out);
        *Found = found ? 1 : 0;
    });
}

HRESULT TGVCustomWinAPITable::SaveToFile(BSTR FileName)
{
    return SafeCall([&] { DoSaveToFile(FromBSTR(FileName)); });
}

HRESULT TGVCustomWinAPITable::PushState()
{
    return SafeCall([&] { DoPushState(); });
}

HRESULT TGVCustomWinAPITable::PopState()
{
    return SafeCall([&] { DoPopState(); });
}

HRESULT TGVCustomWinAPITable::EmptyTable()
{
    return SafeCall([&] { DoEmptyTable(); });
}

HRESULT TGVCustomWinAPITable::Refilter()
{
    return SafeCall([&] { Table().Refilter(); });
}

HRESULT TGVCustomWinAPITable::Get_DelimiterChar(CHAR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Table().Delimiter; });
}

HRESULT TGVCustomWinAPITable::Set_DelimiterChar(CHAR Value)
{
    return SafeCall([&] { Table().Delimiter = Value; });
}

HRESULT TGVCustomWinAPITable::Get_Database(IGVWinAPIDatabase** Value)
{
    return SafeCall([&] { WAPIOut(Value) = Database ? Database->GetDatabaseInterface() : nullptr; });
}

HRESULT TGVCustomWinAPITable::Get_TableName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(TableName); });
}

HRESULT TGVCustomWinAPITable::Get_FileName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(FileName); });
}

// Only records the name; nothing is read. LoadUnlessLoaded in the database unit fetches it and
// passes it to LoadFromFile, where ResolvePath completes it.
HRESULT TGVCustomWinAPITable::Set_FileName(BSTR Value)
{
    return SafeCall([&] { FileName = FromBSTR(Value); });
}

HRESULT TGVCustomWinAPITable::ClearFilters()
{
    return SafeCall([&] { DoClearFilters(); });
}

HRESULT TGVCustomWinAPITable::AddFilter(BSTR FieldName, VARIANT Value, BYTE Operation, BYTE Connector)
{
    return SafeCall([&] { DoAddFilter(FromBSTR(FieldName), FromVariant(Value), Operation, Connector); });
}

HRESULT TGVCustomWinAPITable::ClearIndex()
{
    return SafeCall([&] { DoClearIndex(); });
}

HRESULT TGVCustomWinAPITable::BuildIndex(BSTR FieldNames)
{
    return SafeCall([&] { DoBuildIndex(FromBSTR(FieldNames)); });
}

HRESULT TGVCustomWinAPITable::Get_IndexFieldNames(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(IndexFieldNames); });
}

HRESULT TGVCustomWinAPITable::Get_Filtered(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(Table().Filtered()); });
}

HRESULT TGVCustomWinAPITable::Set_Filtered(VARIANT_BOOL Value)
{
    return SafeCall([&] { DoSetFiltered(Value != VARIANT_FALSE); });
}

HRESULT TGVCustomWinAPITable::Get_FilterOptions(LONG* Value)
{
    return SafeCall([&] {
        // The interface's partial-compare bit is the opposite of the data set's flag: with neither
        // flag set in the data set, the answer is PartialCompare alone.
        int o = Table().FilterOptions;
        WAPIOut(Value) = ((o & foNoPartialCompare) ? 0 : FilterOptions::PartialCompare)
            | ((o & foCaseInsensitive) ? FilterOptions::CaseInsensitive : 0);
    });
}

HRESULT TGVCustomWinAPITable::Set_FilterOptions(LONG Value)
{
    return SafeCall([&] { DoSetFilterOptions(uint32_t(Value)); });
}

// --- TGVCustomWinAPITable: filters, states, lookups --------------------------------------------------
void TGVCustomWinAPITable::DoAddFilter(
    const std::string& fieldName, const TValue& value, uint8_t operation, uint8_t connector)
{
    // A condition on an unknown column is dropped without an error, so the number of conditions
    // may be smaller than the number of calls.
    if (!Table().FindField(fieldName))
        return;
    ComRef<TGVFilterRecord> c(new TGVFilterRecord);
    c->AddRef();
    c->FieldName = fieldName;
    c->Value = value;
    c->Operation = operation;
    c->Connector = connector;
    Filters.push_back(std::move(c));
    Table().Refilter();
}

// The visible records do not change until the next Refilter, which lets DoPopState swap the whole
// list and filter once.
void TGVCustomWinAPITable::DoClearFilters()
{
    Filters.clear();
}

void TGVCustomWinAPITable::DoSetFiltered(bool filtered)
{
    Table().SetFiltered(filtered); // re-runs the record filter only on a change
}

void TGVCustomWinAPITable::DoSetFilterOptions(uint32_t options)
{
    // Built up from zero, so bits other than the two known ones are dropped instead of reaching
    // the data set.
    int o = 0;
    if (!(options & FilterOptions::PartialCompare))
        o |= foNoPartialCompare;
    if (options & FilterOptions::CaseInsensitive)
        o |= foCaseInsensitive;
    Table().FilterOptions = o;
    Table().Refilter();
}

void TGVCustomWinAPITable::DoPushState()
{
    // A state remembers the range its conditions take up in SavedFilters: with 2 conditions
    // already saved and 3 active, it gets 2 and 5. The active conditions stay in force. References
    // are saved, not copies, so a condition object changed later is changed in the saved state
    // too.
    TGVTableState s;
    s.Filtered = Table().Filtered();
    s.FirstSaved = SavedFilters.size();
    s.EndSaved = s.FirstSaved + Filters.size();
    SavedFilters.insert(SavedFilters.end(), Filters.begin(), Filters.end());
    uint32_t bm = Table().GetBookmark();
    // A zero bookmark means there is no current record to return to; the state then carries none.
    if (bm) {
        IGVDataBookMark* obj = TGVDataBookMark::New(Table(), bm);
        obj->AddRef();
        s.Bookmark = ComRef<IGVDataBookMark>(obj);
    }
    States.push_back(std::move(s));
}

void TGVCustomWinAPITable::DoPopState()
{
    if (States.empty())
        return;
    TGVTableState s = std::move(States.back());
    States.pop_back();
    DoClearFilters();
    size_t first = std::min(s.FirstSaved, SavedFilters.size());
    size_t end = std::min(s.EndSaved, SavedFilters.size());
    for (size_t i = first; i < end; ++i)
        Filters.push_back(std::move(SavedFilters[i]));
    SavedFilters.resize(first);
    DoSetFiltered(s.Filtered);
    // Unfiltered, every record is visible already: rebuilding the list would cost a walk of the table
    // each time a search in it ends, and a load posts rows that search other tables.
    if (Table().Filtered())
        Table().Refilter();
    if (!Table().Active())
        return; // a closed table has no cursor to put back
    ULONG bm = 0;
    if (s.Bookmark && SUCCEEDED(s.Bookmark->get_BookMark(&bm)) && Table().BookmarkValid(bm))
        Table().GotoBookmark(bm);
    else
        Table().First();
}

void TGVCustomWinAPITable::DoEmptyTable()
{
    // Does nothing, and reports nothing, without an owner, with deferred loading off, or while a
    // record is being edited or the table is closed.
    if (!Database || !Database->GetDeferTableLoading() || Table().State() != TDataSetState::Browse)
        return;
    // Rows are deleted without the rules that look into other tables. The former setting is put
    // back even if a delete raises.
    const bool checks = Database->GetCheckReferences();
    Database->SetCheckReferences(false);
    RunThenCleanUp(
        [&] {
            BeginUpdateImpl();
            RunThenCleanUp(
                [&] {
                    // With the filter on, hidden records would not be reached by the loop.
                    // Filtering stays off afterwards.
                    DoSetFiltered(false);
                    Emptying = true;
                    // From the first record each time: a cursor left at the end must not stop the loop.
                    for (Table().First(); !Table().Eof(); Table().First())
                        Table().Delete();
                },
                [&] {
                    Emptying = false;
                    EndUpdateImpl();
                });
        },
        [&] { Database->SetCheckReferences(checks); });
    // LoadUnlessLoaded in the database unit reads this flag through Get_Loaded and would then load
    // the file again.
    Loaded = false;
}

bool TGVCustomWinAPITable::DoLookupValue(
    const std::string& keyField, const std::string& resultField, const TValue& key, TValue& value)
{
    value = TValue();
    TField* kf = Table().FindField(keyField);
    TField* rf = Table().FindField(resultField);
    if (!kf || !rf)
        return false;
    // Walks the storage directly, so the filter does not count and the current record stays where
    // it is. The first match in storage order wins.
    for (int pos = 0; pos < Table().StoredCount(); ++pos) {
        TValue have = ReadStored(Table(), *kf, pos, true);
        auto c = CompareValues(have, key);
        // The Null test is needed because CompareValues calls two Nulls equal: without it, a Null
        // key on a column that lookups do not read would match the first record.
        if (!have.IsNull() && c && *c == 0) {
            value = ReadStored(Table(), *rf, pos, true);
            return true;
        }
    }
    return false;
}

// --- TGVCustomWinAPITable: files ---------------------------------------------------------------------
void TGVCustomWinAPITable::Message(const std::string& text, UINT flags) const
{
    if (!Silent())
        ShowDatabaseMessage(text, flags);
}

std::string TGVCustomWinAPITable::ResolvePath(const std::string& fileName) const
{
    // isalpha is undefined for negative values, hence the cast for letters beyond ASCII.
    bool drive
        = fileName.size() >= 2 && fileName[1] == ':' && std::isalpha(static_cast<unsigned char>(fileName[0]));
    bool share = fileName.rfind("\\\\", 0) == 0;
    if (drive || share)
        return fileName;
    // A relative name belongs to the database file's folder: with the database at
    // "C:\data\sigbase.wdb", "funcs.txt" becomes "C:\data\funcs.txt". If the database's name has
    // no folder, or there is no owner, the name stays as it is.
    std::string db = Database ? Database->GetFileName() : std::string();
    size_t cut = db.find_last_of("\\:");
    return (cut == std::string::npos ? std::string() : db.substr(0, cut + 1)) + fileName;
}

// Rows are checked by their own rules only: the tables load in a fixed order that is not that of their
// references, so rules that look into other tables are off for the load. The index is rebuilt once at
// the end instead of being kept in step line by line.
void TGVCustomWinAPITable::DoLoadFromFile(const std::string& fileName)
{
    const std::string path = ResolvePath(fileName);
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A directory is treated like a missing file. Nothing has been touched yet, so the records,
    // the index and the flags stay as they were.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Message("Cannot find file for the " + TableName + " table.", MB_ICONSTOP);
        return;
    }
    const bool checks = Database && Database->GetCheckReferences();
    // Copied first, because the member is emptied for the load; while it is empty, DoLocateRecord
    // uses the data set's own search.
    const std::string indexNames = IndexFieldNames;
    IndexFieldNames.clear();
    RecordsDropped();
    bool ok = true;
    RunThenCleanUp(
        [&] {
            if (Database)
                Database->SetCheckReferences(false);
            try {
                Table().LoadFromTextFile(path);
            } catch (const std::exception&) {
                // Only noted here: the message is shown once the reference checks and the index
                // are back in place, since a message box may wait for the user.
                ok = false;
            }
        },
        [&] {
            if (Database)
                Database->SetCheckReferences(checks);
            // Done after a failed load too, so that the index matches whatever rows are stored
            // now. The names come back after FillIndex, when the index can be used again.
            if (!indexNames.empty()) {
                FillIndex();
                IndexFieldNames = indexNames;
            }
        });
    if (ok) {
        Loaded = true;
        Saved = true;
    } else {
        Message("An error occurs while loading the " + TableName + " table from " + path, MB_ICONSTOP);
    }
}

void TGVCustomWinAPITable::DoSaveToFile(const std::string& fileName)
{
    // Saving turns the filter off and may move the cursor; the pushed state brings both back, also
    // after the early return for a read-only file, which leaves just the lambda.
    DoPushState();
    BeginUpdateImpl();
    RunThenCleanUp(
        [&] {
            // The file has to hold the hidden records as well.
            DoSetFiltered(false);
            const std::string path = ResolvePath(fileName);
            DWORD attributes = GetFileAttributesA(path.c_str());
            // Invalid attributes usually mean that the file does not exist yet, which is no
            // obstacle to saving.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
                Message(
                    "Cannot save the " + TableName + " table, \n\rsince the " + path + " file is read-only.",
                    MB_ICONEXCLAMATION);
                return;
            }
            try {
                Table().SaveToTextFile(path);
                Saved = true;
            } catch (const std::exception&) {
                Message("An error occured while saving the " + TableName + " table", MB_ICONSTOP);
            }
        },
        // Display updates resume also when restoring the state raises (a pending post refused again).
        [&] { RunThenCleanUp([&] { DoPopState(); }, [&] { EndUpdateImpl(); }); });
}

// --- TGVCustomWinAPITable: sorted index --------------------------------------------------------------
std::optional<std::vector<int>> TGVCustomWinAPITable::ParseIndexFields(const std::string& fieldNames)
{
    std::vector<int> fields;
    size_t start = 0;
    while (true) {
        size_t end = fieldNames.find(';', start);
        // For the last name end is npos, which substr takes as "to the end". "Name;ID" gives the
        // two field numbers in that order, and the first is the most significant in the sort. An
        // empty part, as after a trailing ";", is looked up like any other name.
        std::string name = fieldNames.substr(start, end == std::string::npos ? end : end - start);
        TField* f = Table().FindField(name);
        if (!f) {
            Message("Invalid field name: '" + name + "'", MB_ICONSTOP);
            return std::nullopt;
        }
        fields.push_back(f->Index());
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// A failed build keeps the previous index whole, its fields included, so that it stays usable.
void TGVCustomWinAPITable::DoBuildIndex(const std::string& names)
{
    const std::string fieldNames = names; // may be IndexFieldNames itself
    auto fields = ParseIndexFields(fieldNames);
    if (!fields)
        return;
    IndexFields = std::move(fields);
    RecordsDropped();
    IndexFieldNames.clear();
    // With a table that is not loaded, only the fields are noted. The names stay empty, so
    // DoLocateRecord searches the data set itself until a later build fills the index.
    if (!Loaded)
        return;
    FillIndex();
    // Set last: if FillIndex raises, the names stay empty and no half-built index is used for
    // locating.
    IndexFieldNames = fieldNames;
}

// Leaves IndexFields set; ColumnsChanged resets them as well, because they are column numbers.
void TGVCustomWinAPITable::DoClearIndex()
{
    Index.clear();
    IndexFieldNames.clear();
}

TValue TGVCustomWinAPITable::GetStoredValue(int fieldIndex, int storagePos) const
{
    return ReadStored(Table(), Table().Fields(fieldIndex), storagePos, false);
}

int TGVCustomWinAPITable::CompareStoredValues(int fieldIndex, const TValue& a, const TValue& b) const
{
    return CompareCells(Table().Fields(fieldIndex).DataType(), a, b);
}

// Holds the cells as stored, so a Null stays Null here and is read as zero later in CompareCells.
// IndexFields has to be set.
std::vector<TValue> TGVCustomWinAPITable::StoredKey(int storagePos) const
{
    std::vector<TValue> key;
    for (int f : *IndexFields)
        key.push_back(Table().StoredValue(storagePos, Table().Fields(f)));
    return key;
}

// The first field that differs decides. Parts that one of the keys lacks are not compared, so a
// shorter key equals any key it begins.
int TGVCustomWinAPITable::CompareKeys(const std::vector<TValue>& a, const std::vector<TValue>& b) const
{
    for (size_t i = 0; i < IndexFields->size() && i < a.size() && i < b.size(); ++i)
        if (int c = CompareStoredValues((*IndexFields)[i], a[i], b[i]))
            return c;
    return 0;
}

// Orders like CompareKeys but reads the record's cells in place, which spares copying a key at
// each step of a search. The key needs as many parts as there are index fields; ConvertKey and
// StoredKey see to that.
int TGVCustomWinAPITable::CompareEntry(int storagePos, const std::vector<TValue>& key) const
{
    for (size_t i = 0; i < IndexFields->size(); ++i) {
        const TField& f = Table().Fields((*IndexFields)[i]);
        if (int c = CompareCells(f.DataType(), Table().StoredValue(storagePos, f), key[i]))
            return c;
    }
    return 0;
}

size_t TGVCustomWinAPITable::LowerBound(const std::vector<TValue>& key, int storagePos) const
{
    // Equal keys are ranked by storage position. If Index {4, 1, 3, 0} stands for keys a, b, b, c,
    // then b with position 3 gives 2, b with 5 gives 3, and b with -1 gives 1, the first b,
    // because no position is below -1. The 0 handed to lower_bound is an unused placeholder.
    auto it = std::lower_bound(Index.begin(), Index.end(), 0, [&](int32_t entry, int) {
        int c = CompareEntry(entry, key);
        return c < 0 || (c == 0 && entry < storagePos);
    });
    return size_t(it - Index.begin());
}

int32_t TGVCustomWinAPITable::OwnEntry(int storagePos) const
{
    // Finds the entry only while the record's cells are those it was sorted by; otherwise the
    // answer is -1.
    size_t at = LowerBound(StoredKey(storagePos), storagePos);
    return at < Index.size() && Index[at] == storagePos ? int32_t(at) : -1;
}

// Every stored record, whatever the filter, sorted by key and then by storage place.
void TGVCustomWinAPITable::FillIndex()
{
    Index.resize(size_t(Table().StoredCount()));
    std::iota(Index.begin(), Index.end(), 0);
    // Resolved once, because the comparison below runs many times during the sort.
    std::vector<const TField*> fields;
    for (int f : *IndexFields)
        fields.push_back(&Table().Fields(f));
    const TMemData& t = Table();
    std::sort(Index.begin(), Index.end(), [&](int32_t a, int32_t b) {
        for (const TField* f : fields)
            if (int c = CompareCells(f->DataType(), t.StoredValue(a, *f), t.StoredValue(b, *f)))
                return c < 0;
        // Makes the order total: std::sort does not keep equal elements in sequence, and
        // LowerBound relies on equal keys standing in storage order.
        return a < b;
    });
}

bool TGVCustomWinAPITable::ConvertKey(const std::vector<TValue>& key, std::vector<TValue>& out) const
{
    // A wrong number of parts is the caller's mistake and raises, whereas a value that does not
    // fit its column merely means that no record can match.
    if (!IndexFields || key.size() != IndexFields->size())
        throw Exception("Invalid search value");
    out.resize(key.size());
    for (size_t i = 0; i < key.size(); ++i)
        if (!Table().Fields((*IndexFields)[i]).TryConvertKey(key[i], out[i]))
            return false; // a value the column cannot hold, or only cut, is in no entry
    return true;
}

int32_t TGVCustomWinAPITable::FindInIndex(const std::vector<TValue>& key, int32_t* indexPos)
{
    if (indexPos)
        *indexPos = -1;
    if (!IndexFields)
        return -1;
    std::vector<TValue> k;
    if (!ConvertKey(key, k))
        return -1;
    size_t at = LowerBound(k, -1);
    if (at >= Index.size() || CompareEntry(Index[at], k) != 0)
        return -1;
    if (indexPos)
        *indexPos = int32_t(at);
    // The answer is the storage position plus 1, while indexPos counts from 0. With Index {4, 1,
    // 3, 0} for keys a, b, b, c, searching b sets indexPos to 1 and returns 2. The filter is not
    // consulted and the cursor does not move.
    return Index[at] + 1;
}

// Answers as the search of the in-memory table would: the first record in storage order with the key
// that the filter lets through becomes the current one.
bool TGVCustomWinAPITable::DoLocateRecord(
    const std::string& fieldNames, const std::vector<TValue>& values, bool valueIsArray)
{
    // The names have to agree as text, order included: an index on "Name;ID" does not serve a
    // search on "ID;Name".
    if (IndexFieldNames.empty() || fieldNames != IndexFieldNames)
        return Table().Locate(fieldNames, values, loCaseInsensitive);
    // One index field takes a plain value and several take an array; the other two combinations
    // raise.
    if ((IndexFields->size() == 1) == valueIsArray)
        throw Exception("Invalid search value");
    Table().CheckBrowseMode(); // a pending post moves entries
    std::vector<TValue> k;
    if (!ConvertKey(values, k))
        return false;
    // GotoStoredPos refuses a record that the filter hides, so the walk goes on through the
    // entries with the same key until one is accepted.
    for (size_t at = LowerBound(k, -1); at < Index.size() && CompareEntry(Index[at], k) == 0; ++at)
        if (Table().GotoStoredPos(Index[at]))
            return true;
    return false;
}

// --- TGVWinAPITable ----------------------------------------------------------------------------------
TGVWinAPITable::TGVWinAPITable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , idField_(&Table().AddField("ID", ftAutoInc))
    , nameField_(&Table().AddField("Name", ftString, 55))
{
    CacheFieldSizes();
}

void TGVWinAPITable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    // Remembered so that DoBeforePost can tell a changed ID from one that was left alone.
    OldID = IDField().AsInteger();
    OldName = NameField().AsString();
}

void TGVWinAPITable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    int32_t id = IDField().AsInteger();
    // An edit that keeps its ID is not tested, since the record would find itself. For a new
    // record OldID is 0, so an ID other than 0 is checked against the stored ones: 7 is refused if
    // a record already has 7.
    if (id != OldID && dataSet.CountValue(IDField(), TValue::OfInt(id)) > 0)
        throw EDatabaseError("ID field cannot store duplicated values.");
}

void TGVWinAPITable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    OldID = 0;
    OldName.clear();
}

void TGVWinAPITable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    // If the ID of a cancelled edit stayed here, a new record with that same ID would pass the
    // duplicate test unseen.
    OldID = 0;
    OldName.clear();
}

int32_t TGVWinAPITable::GetID()
{
    return IDField().AsInteger();
}

std::string TGVWinAPITable::GetName()
{
    return NameField().AsString();
}

// Changes the current record in an edit and post of its own, so the duplicate test and the index
// update run before it returns.
void TGVWinAPITable::SetID(int32_t value)
{
    EditImpl();
    IDField().SetValue(TValue::OfInt(value));
    PostImpl();
}

void TGVWinAPITable::SetName(const std::string& value)
{
    EditImpl();
    NameField().SetValue(TValue::OfStr(value));
    PostImpl();
}

// Gives a null reference, not an empty list such as CollectPlatforms returns, so the result has to
// be tested before use.
ComRef<IGVStrings> TGVWinAPITable::GetPlatformsByName(const std::string&)
{
    return {};
}

ComRef<IGVStrings> TGVWinAPITable::GetPlatforms(int32_t)
{
    return {};
}

int32_t TGVWinAPITable::GetIDByName(const std::string& name)
{
    // A successful search makes the record found the current one, and GetID then reads from it. A
    // closed table and an unknown name both give -1.
    if (!Table().Active() || !Table().Locate("Name", {TValue::OfStr(name)}, loCaseInsensitive))
        return -1;
    return GetID();
}

std::string TGVWinAPITable::GetNameByID(int32_t id)
{
    // Uses the index if it was built on "ID" alone, and moves the cursor to the record found. An
    // empty answer may mean a missing record as well as an empty name.
    if (!Table().Active() || !DoLocateRecord("ID", {TValue::OfInt(id)}, false))
        return {};
    return GetName();
}

ComRef<TGVStrings> TGVWinAPITable::CollectPlatforms(TGVCustomWinAPITable& linkTable, int32_t itemID)
{
    ComRef<TGVStrings> result = NewStrings();
    // -1 stands for an item that was not found; the caller still gets a list, with no entries.
    if (itemID == -1)
        return result;
    TGVCustomWinAPITable* platforms = Database ? Database->GetPlatformsTable() : nullptr;
    // Without a platforms table the count is 0, so the loop below does not run and platforms is
    // not dereferenced. The count also ends the loop early once there are as many names as
    // platforms.
    const size_t platformCount = platforms ? size_t(platforms->Table().StoredCount()) : 0;
    const TMemData& links = linkTable.Table();
    const TField& item = links.FieldByName("IdentifireID");
    const TField& platform = links.FieldByName("PlatformID");
    for (int pos = 0; pos < links.StoredCount() && result->List.size() < platformCount; ++pos) {
        if (StoredInt(links, item, pos) != itemID)
            continue;
        int32_t platformID = StoredInt(links, platform, pos);
        TValue name;
        // A link to a platform that is not in the platforms table is skipped. Each name carries
        // its platform's ID as its object value.
        if (platforms->DoLookupValue("PlatformID", "PlatformName", TValue::OfInt(platformID), name))
            result->List.push_back({name.s, platformID});
    }
    return result;
}

ComRef<TGVStrings> TGVWinAPITable::CollectPlatformsByName(
    TGVCustomWinAPITable& linkTable, const std::string& itemName)
{
    TValue id;
    int32_t itemID = -1;
    // The name is matched by DoLookupValue, which respects case and leaves the cursor alone,
    // unlike GetIDByName. A failed lookup passes -1 on and so yields an empty list.
    if (!DoLookupValue("Name", "ID", TValue::OfStr(itemName), id) || !ValueToInt32(id, itemID))
        itemID = -1;
    return CollectPlatforms(linkTable, itemID);
}

uint8_t TGVWinAPITable::GetCompliance(
    TGVCustomWinAPITable& linkTable, const std::string& itemName, const std::string& platformName)
{
    const uint8_t unknown = uint8_t(Compliance::Unknown);
    TValue id, platform;
    int32_t itemID, platformID;
    // Unknown means that the item or the platform itself could not be found; a missing link
    // between two known ones is answered at the end with NotSupported.
    if (!DoLookupValue("Name", "ID", TValue::OfStr(itemName), id) || !ValueToInt32(id, itemID))
        return unknown;
    TGVCustomWinAPITable* platforms = Database ? Database->GetPlatformsTable() : nullptr;
    if (!platforms
        || !platforms->DoLookupValue("PlatformName", "PlatformID", TValue::OfStr(platformName), platform)
        || !ValueToInt32(platform, platformID))
        return unknown;
    const TMemData& links = linkTable.Table();
    const TField& item = links.FieldByName("IdentifireID");
    const TField& linked = links.FieldByName("PlatformID");
    const TField& compliance = links.FieldByName("Compliance");
    // The links are read in storage order whatever their filter, and the first row for this pair
    // decides.
    for (int pos = 0; pos < links.StoredCount(); ++pos)
        if (StoredInt(links, item, pos) == itemID && StoredInt(links, linked, pos) == platformID)
            return uint8_t(StoredInt(links, compliance, pos));
    return uint8_t(Compliance::NotSupported);
}
