#include "dataset/MemData.h"

#include "dataset/Errors.h"
#include "dataset/FloatText.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

// store_ owns a record until it is removed; a pinned one then passes to graveyard_. view_, the
// buckets, bookmarks_, editRec_ and direct_ hold plain pointers, so whatever removes a record has
// to clear them.
struct TMemRecord {
    uint64_t serial; // storage order: records are only ever appended
    bool visible = false; // among the visible records (not when hidden or not yet listed)
    int pins = 0; // held by a delete in progress
    // Set when the record leaves store_, so that a delete in progress can tell that its handler
    // has already removed it.
    bool dead = false;
    std::vector<TValue> values; // by column slot
};

// Records holding one value of one column, in storage order.
struct TMemData::Bucket {
    // Sorted by serial, which both binary searches below depend on.
    std::vector<TMemRecord*> recs;

    // A new record has the highest serial and goes to the end. An edit can bring an older record
    // in: with serials 2, 5 and 9 present, 7 is inserted before 9. Nothing checks for a second
    // entry of the same record, so callers remove before they add.
    void Add(TMemRecord* r)
    {
        if (recs.empty() || recs.back()->serial < r->serial) {
            recs.push_back(r);
            return;
        }
        recs.insert(std::lower_bound(recs.begin(), recs.end(), r, BySerial), r);
    }
    // Does nothing if the record is not in the bucket.
    void Remove(TMemRecord* r)
    {
        auto it = std::lower_bound(recs.begin(), recs.end(), r, BySerial);
        if (it != recs.end() && *it == r)
            recs.erase(it);
    }
    static bool BySerial(const TMemRecord* a, const TMemRecord* b) { return a->serial < b->serial; }
};

// Sorts the records of one column by value. Integers, booleans and floats share one map keyed by
// double; this mixes nothing up, because TryConvert gives a column a single kind besides null.
struct TMemData::ColumnIndex {
    std::unordered_map<double, Bucket> numbers;
    std::unordered_map<std::string, Bucket> strings;
    // A member rather than a map entry, so it stays in place when empty and Find can return it at
    // any time.
    Bucket nulls;
    // Upper-cased strings, built on the first case-insensitive search of the column.
    std::unique_ptr<std::unordered_map<std::string, Bucket>> folded;
};

namespace {

// One counter serves all tables rather than one each. It starts at 1 because GetBookmark returns 0
// when there is no record.
std::atomic<uint32_t> g_nextBookmark{1};

// Sets a variable for the length of a scope; field reads show filterRec_ while it is set.
template <class T> struct ScopedValue {
    T& slot;
    T saved;
    ScopedValue(T& s, T value)
        : slot(s)
        , saved(s)
    {
        s = value;
    }
    // Runs on an exception too, and restores the earlier value rather than null, so that nested
    // uses unwind properly.
    ~ScopedValue() { slot = saved; }
};
// Cell returns a reference, so the null it gives without a record must outlive the call.
const TValue kNull;

// Upper-cases by the Windows ANSI rules of the locale, accented letters included. Both the folded
// index keys and the texts compared in Matches go through it, so the two agree.
std::string Upper(std::string s)
{
    if (!s.empty())
        CharUpperBuffA(s.data(), DWORD(s.size()));
    return s;
}

double NumberKey(const TValue& v)
{
    double d = v.kind == TValue::Float ? v.d : double(v.i);
    return d == 0 ? 0.0 : d; // one key for -0 and 0
}

// Takes spaces at either end, one sign and decimal digits, nothing else; on failure out is left
// alone. Ranges are for IntRange to judge: "3000000000" passes here and is refused there.
bool ParseInt(const std::string& text, int64_t& out)
{
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    while (n > i && text[n - 1] == ' ')
        --n;
    bool neg = false;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        neg = text[i++] == '-';
    // Blank text or a lone sign is not a number.
    if (i == n)
        return false;
    int64_t v = 0;
    for (; i < n; ++i) {
        // Testing against 2^40 before multiplying keeps v below about 1.1e13, far from overflowing
        // 64 bits however many digits follow.
        if (text[i] < '0' || text[i] > '9' || v > (int64_t(1) << 40))
            return false;
        v = v * 10 + (text[i] - '0');
    }
    out = neg ? -v : v;
    return true;
}

// "True"/"False" without regard to case, or any leading part of them.
bool ParseBool(const std::string& text, bool& out)
{
    // Empty text would count as the start of both words, so it is refused first; five letters is
    // the length of the longer word.
    if (text.empty() || text.size() > 5)
        return false;
    std::string u = Upper(text);
    // Compares the text with as much of the word as it has letters: "t" and "Tru" match, while
    // "TRUEX" is compared with the whole of "TRUE" and fails.
    if (std::string("TRUE").compare(0, u.size(), u) == 0) {
        out = true;
        return true;
    }
    if (std::string("FALSE").compare(0, u.size(), u) == 0) {
        out = false;
        return true;
    }
    return false;
}

// Takes 64 bits so that a value can be tested before it is narrowed to 32.
bool IntRange(TFieldType t, int64_t v)
{
    switch (t) {
    case ftSmallint:
        return v >= -32768 && v <= 32767;
    case ftWord:
        return v >= 0 && v <= 65535;
    default:
        return v >= INT32_MIN && v <= INT32_MAX;
    }
}

bool IsIntType(TFieldType t)
{
    return t == ftInteger || t == ftSmallint || t == ftWord || t == ftAutoInc;
}

// Dates and times are stored as doubles, like plain floats.
bool IsFloatType(TFieldType t)
{
    return t == ftFloat || t == ftDate || t == ftTime || t == ftDateTime;
}

} // namespace

// The text without any field handler. Null and an empty string both give "", so a caller that must
// tell them apart checks IsNull.
std::string ValueText(const TValue& v)
{
    switch (v.kind) {
    case TValue::Int:
        return std::to_string(v.i);
    case TValue::Float:
        return FloatToText(v.d);
    case TValue::Bool:
        return v.i ? "True" : "False";
    case TValue::Str:
        return v.s;
    default:
        return "";
    }
}

// ---------------------------------------------------------------------------------------------------
TValue TValue::OfInt(int32_t v)
{
    TValue r;
    r.kind = Int;
    r.i = v;
    return r;
}

TValue TValue::OfFloat(double v)
{
    TValue r;
    r.kind = Float;
    r.d = v;
    return r;
}

TValue TValue::OfBool(bool v)
{
    TValue r;
    r.kind = Bool;
    r.i = v ? 1 : 0;
    return r;
}

TValue TValue::OfStr(std::string v)
{
    TValue r;
    r.kind = Str;
    r.s = std::move(v);
    return r;
}

// Kinds must agree, so integer 1 and float 1.0 differ; callers first bring values to the column's
// kind with TryConvert. Two nulls are equal, which lets a search find null cells. A NaN is not
// equal even to itself.
bool TValue::operator==(const TValue& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Null:
        return true;
    case Float:
        return d == o.d;
    case Str:
        return s == o.s;
    default:
        return i == o.i;
    }
}

// ---------------------------------------------------------------------------------------------------
TField::TField(TMemData* ds, int col, const std::string& name, TFieldType type, int size)
    : ds_(ds)
    , col_(col)
    , name_(name)
    , type_(type)
    , size_(size)
    , life_(std::make_shared<TField*>(this))
{
    if (type == ftString || type == ftWideString)
        DisplayWidth = size;
}

TField::~TField()
{
    // Tag is handed to TagRelease when the field goes, so what it refers to ends with the field.
    if (TagRelease && Tag)
        TagRelease(Tag);
}

void TField::SetFieldName(const std::string& name)
{
    // FindField ignores case, so changing only the case of a field's own name finds the field
    // itself and must be allowed.
    TField* other = ds_->FindField(name);
    if (other && other != this)
        throw EDatabaseError("Duplicate field name '" + name + "'");
    name_ = name;
}

void TField::SetSize(int size)
{
    // Close drops the records, so while the size changes there are no stored texts that were cut
    // to the old one.
    if (ds_->Active())
        throw EDatabaseError("Cannot perform this operation on an open dataset");
    if (type_ == ftString || type_ == ftWideString) {
        if (size < 1)
            throw EDatabaseError("Invalid field size");
        size_ = size;
    } else if (size != 0) {
        throw EDatabaseError("Invalid field size");
    }
}

// Bytes a value takes in a raw buffer, terminator included: a size of 20 gives 21 for ftString and
// 42 for ftWideString. Types without a fixed buffer, such as ftMemo, give 0.
int TField::DataSize() const
{
    switch (type_) {
    case ftString:
        return size_ + 1;
    case ftWideString:
        return (size_ + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
        return 4;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return 8;
    default:
        return 0;
    }
}

// Position in fields_, which SetIndex can change, as opposed to col_; -1 if the table does not
// hold this field.
int TField::Index() const
{
    for (int i = 0; i < ds_->FieldCount(); ++i)
        if (ds_->fields_[i].get() == this)
            return i;
    return -1;
}

// Moves the field in the list only. Its col_ stays, so records and column indexes need no change.
void TField::SetIndex(int index)
{
    auto& list = ds_->fields_;
    if (index < 0 || index >= int(list.size()))
        throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
    int from = Index();
    // Refuses both moving the first field away and putting another in its place, because
    // fields_[0] is taken as the record ID throughout.
    if ((from == 0) != (index == 0))
        throw EDatabaseError("The record-ID field stays the first field");
    auto self = std::move(list[from]);
    list.erase(list.begin() + from);
    // The position counts in the list after removal: in RecId, A, B, C, moving A to 3 leaves
    // RecId, B, C and then puts A at the end, which is position 3.
    list.insert(list.begin() + index, std::move(self));
}

bool TField::IsNull() const
{
    return Value().IsNull();
}

// The reference points into the edit buffer or a record, so it must not be kept across a write, a
// post or a delete.
const TValue& TField::Value() const
{
    return ds_->Cell(col_);
}

// Converts before writing, so a refused value leaves the buffer as it was.
void TField::SetValue(const TValue& v)
{
    ds_->WriteCell(*this, Convert(v));
}

// Brings a value to the one kind this column stores, and reports failure instead of throwing.
// Writes, search keys and the check of loaded streams share it, so they agree on what a column can
// hold. Null fits any column.
bool TField::TryConvert(const TValue& in, TValue& out) const
{
    if (in.IsNull()) {
        out = TValue();
        return true;
    }
    if (IsIntType(type_)) {
        int64_t v;
        if (in.kind == TValue::Int || in.kind == TValue::Bool)
            v = in.i;
        else if (in.kind == TValue::Float) {
            // Whole numbers only: 2.5 is refused, not rounded. The bound also stops infinities and
            // keeps the cast defined; 3e9 gets past it and fails in IntRange.
            if (in.d != std::nearbyint(in.d) || std::fabs(in.d) > 4e9)
                return false;
            v = int64_t(in.d);
        } else if (!ParseInt(in.s, v))
            return false;
        if (!IntRange(type_, v))
            return false;
        out = TValue::OfInt(int32_t(v));
        return true;
    }
    if (IsFloatType(type_)) {
        double d;
        if (in.kind == TValue::Float)
            d = in.d;
        else if (in.kind == TValue::Str) {
            if (!TextToFloat(in.s, d))
                return false;
        } else
            d = in.i;
        out = TValue::OfFloat(d);
        return true;
    }
    if (type_ == ftBoolean) {
        bool b;
        if (in.kind == TValue::Str) {
            if (!ParseBool(in.s, b))
                return false;
        } else if (in.kind == TValue::Float)
            b = in.d != 0;
        else
            b = in.i != 0;
        out = TValue::OfBool(b);
        return true;
    }
    if (IsString()) {
        std::string s = ValueText(in);
        // Too long a text is cut, not refused: integer 12345 in a string field of size 3 is stored
        // as "123". Memo text has no limit.
        if (type_ != ftMemo && int(s.size()) > size_)
            s.resize(size_);
        out = TValue::OfStr(std::move(s));
        return true;
    }
    return false;
}

// Search keys must fit uncut. In a field of size 3 the key "abcd" would become "abc" and find
// records it does not equal, so a changed length means no match.
bool TField::TryConvertKey(const TValue& in, TValue& out) const
{
    if (!TryConvert(in, out))
        return false;
    if (out.kind != TValue::Str || type_ == ftMemo)
        return true;
    size_t given = in.kind == TValue::Str ? in.s.size() : ValueText(in).size();
    return given == out.s.size();
}

TValue TField::Convert(const TValue& in) const
{
    TValue out;
    if (!TryConvert(in, out))
        throw EDatabaseError("'" + ValueText(in) + "' is not a valid value for field '" + name_ + "'");
    return out;
}

std::string TField::AsString() const
{
    return ValueText(Value());
}

void TField::SetAsString(const std::string& s)
{
    // Empty text means null for fields that are not strings; a string field stores it as an empty
    // string, which is a different value.
    SetValue(s.empty() && !IsString() ? TValue() : TValue::OfStr(s));
}

int32_t TField::AsInteger() const
{
    const TValue& v = Value();
    if (v.IsNull())
        return 0;
    if (v.kind == TValue::Float) {
        // Rounds to nearest, halves to even in the default rounding mode: 2.5 gives 2 and 3.5
        // gives 4. This differs from writing a float into an integer field, where fractions are
        // refused.
        double r = std::nearbyint(v.d);
        if (!(r >= INT32_MIN && r <= INT32_MAX)) // NaN fails this too
            throw EDatabaseError("'" + FloatToText(v.d) + "' is not a valid integer value");
        return int32_t(r);
    }
    if (v.kind == TValue::Str) {
        int64_t n;
        if (!ParseInt(v.s, n) || !IntRange(ftInteger, n))
            throw EDatabaseError("'" + v.s + "' is not a valid integer value");
        return int32_t(n);
    }
    return v.i;
}

double TField::AsFloat() const
{
    const TValue& v = Value();
    if (v.IsNull())
        return 0;
    if (v.kind == TValue::Str) {
        double d;
        if (!TextToFloat(v.s, d))
            throw EDatabaseError("'" + v.s + "' is not a valid floating point value");
        return d;
    }
    return v.kind == TValue::Float ? v.d : v.i;
}

bool TField::AsBoolean() const
{
    const TValue& v = Value();
    if (v.kind == TValue::Str) {
        bool b;
        if (!ParseBool(v.s, b))
            throw EDatabaseError("'" + v.s + "' is not a valid boolean value");
        return b;
    }
    return v.kind == TValue::Float ? v.d != 0 : v.i != 0;
}

// The text for display and for text files: OnGetText receives the plain text and may replace it.
std::string TField::Text() const
{
    std::string s = AsString();
    if (OnGetText)
        OnGetText(const_cast<TField&>(*this), s);
    return s;
}

// A handler takes the place of SetAsString, so it has to store the value itself or the field keeps
// its old one.
void TField::SetText(const std::string& s)
{
    if (OnSetText)
        OnSetText(*this, s);
    else
        SetAsString(s);
}

// ---------------------------------------------------------------------------------------------------
TMemData::TMemData()
    : life_(std::make_shared<TMemData*>(this))
{
    // Present from the start, so fields_[0] can be used without checking that the list has an
    // entry.
    AddField("RecId", ftInteger);
}

TMemData::~TMemData()
{
    destroying_ = true;
    life_.reset();
    FreeRecords();
    fields_.clear();
}

TField& TMemData::AddField(const std::string& name, TFieldType type, int size)
{
    ++changes_;
    if (type == ftUnknown)
        throw EDatabaseError("Field type not supported");
    if (FindField(name))
        throw EDatabaseError("Duplicate field name '" + name + "'");
    if ((type == ftString || type == ftWideString) && size < 1)
        size = 20;
    if (type != ftString && type != ftWideString)
        size = 0;
    int col = nextCol_++;
    fields_.push_back(std::unique_ptr<TField>(new TField(this, col, name, type, size)));
    for (auto& r : store_)
        r->values.emplace_back();
    for (auto& r : graveyard_)
        r->values.emplace_back();
    if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert)
        buf_.emplace_back();
    indexes_.emplace_back();
    lastNumber_.push_back(0);
    return *fields_.back();
}

void TMemData::RemoveField(TField& field)
{
    ++changes_;
    int index = field.Index();
    if (index <= 0)
        throw EDatabaseError("The record-ID field cannot be removed");
    int col = field.col_;
    auto eraseCol = [col](std::vector<TValue>& v) {
        if (col < int(v.size()))
            v.erase(v.begin() + col);
    };
    for (auto& r : store_)
        eraseCol(r->values);
    for (auto& r : graveyard_)
        eraseCol(r->values);
    eraseCol(buf_);
    indexes_.erase(indexes_.begin() + col);
    lastNumber_.erase(lastNumber_.begin() + col);
    --nextCol_;
    fields_.erase(fields_.begin() + index);
    for (auto& f : fields_)
        if (f->col_ > col)
            --f->col_;
}

TField& TMemData::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
    return *fields_[index];
}

TField* TMemData::FindField(const std::string& name) const
{
    // Callers nearly always spell the name as the column does; the locale comparison is slow enough to
    // dominate lookups that name their columns.
    for (auto& f : fields_)
        if (f->name_ == name)
            return f.get();
    for (auto& f : fields_)
        if (lstrcmpiA(f->name_.c_str(), name.c_str()) == 0)
            return f.get();
    return nullptr;
}

TField& TMemData::FieldByName(const std::string& name) const
{
    TField* f = FindField(name);
    if (!f)
        throw EDatabaseError("Field '" + name + "' not found");
    return *f;
}

// --- state -----------------------------------------------------------------------------------------
void TMemData::CheckActive() const
{
    if (state_ == TDataSetState::Inactive)
        throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TMemData::Open()
{
    if (Active())
        return;
    state_ = TDataSetState::Browse;
    // Opening does not list stored records: view_ is still empty here, so code that has filled
    // store_ calls RebuildRecordList afterwards.
    SetCursor(0);
}

// Drops all records and any pending edit without posting or calling the cancel handlers. The
// columns stay.
void TMemData::Close()
{
    if (!Active())
        return;
    buf_.clear();
    editRec_ = nullptr;
    state_ = TDataSetState::Inactive;
    FreeRecords();
}

void TMemData::FreeRecords()
{
    ++changes_;
    view_.clear();
    // A record a delete in progress holds (its handler closed the table) lives on until the delete ends.
    for (auto& r : store_) {
        r->dead = true;
        if (r->pins > 0)
            graveyard_.push_back(std::move(r));
    }
    store_.clear();
    bookmarks_.clear();
    direct_ = nullptr;
    for (auto& ix : indexes_)
        ix.reset();
    std::fill(lastNumber_.begin(), lastNumber_.end(), 0);
    cur_ = 0;
    bof_ = eof_ = true;
}

// Null when nothing is visible; cur_ is 0 then too, so cur_ alone does not prove there is a
// record.
TMemRecord* TMemData::Current() const
{
    return cur_ >= 0 && cur_ < int(view_.size()) ? view_[cur_] : nullptr;
}

// The order of the tests matters. A record shown to a filter or text handler comes first, then the
// edit buffer, then the record under the cursor; without one the cell reads as null.
const TValue& TMemData::Cell(int col) const
{
    if (filterRec_)
        return filterRec_->values[col];
    if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert)
        return buf_[col];
    TMemRecord* r = Current();
    return r ? r->values[col] : kNull;
}

void TMemData::WriteCell(TField& f, TValue v)
{
    if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert)
        throw EDatabaseError("Dataset not in edit or insert mode");
    // The record ID can be set while inserting but not changed afterwards.
    if (f.ReadOnly || (f.col_ == fields_[0]->col_ && state_ != TDataSetState::Insert))
        throw EDatabaseError("Field '" + f.name_ + "' cannot be modified");
    buf_[f.col_] = std::move(v);
}

// Moves and searches start here, so they post a pending edit. If Post throws, the table stays in
// its edit and the move does not happen.
void TMemData::CheckBrowseMode()
{
    CheckActive();
    if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert)
        Post();
}

// The new record exists only in buf_ until Post, and cur_ does not move, so Cancel returns to the
// record shown before. BeforeInsert can still stop it by throwing; OnNewRecord runs in Insert
// state, so it can set default values.
void TMemData::Append()
{
    CheckBrowseMode();
    if (BeforeInsert)
        BeforeInsert(*this);
    buf_.assign(nextCol_, TValue());
    editRec_ = nullptr;
    state_ = TDataSetState::Insert;
    if (OnNewRecord)
        OnNewRecord(*this);
    if (AfterInsert)
        AfterInsert(*this);
}

void TMemData::Edit()
{
    CheckActive();
    if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert)
        return;
    TMemRecord* r = Current();
    // Editing with no current record starts a new one.
    if (!r) {
        Append();
        return;
    }
    if (BeforeEdit)
        BeforeEdit(*this);
    // Works on a copy, so the record and its index entries stay untouched until Post and Cancel
    // has only the buffer to drop.
    buf_ = r->values;
    editRec_ = r;
    state_ = TDataSetState::Edit;
    if (AfterEdit)
        AfterEdit(*this);
}

// While filling_ is set, a new record must bring its own RecId and auto-increment values, each
// above the last: after 7, both 7 and null are refused and 12 is accepted. It only checks; Number
// moves the counters on.
void TMemData::CheckFill(const std::vector<TValue>& values) const
{
    for (auto& f : fields_) {
        if (f->col_ != fields_[0]->col_ && f->type_ != ftAutoInc)
            continue;
        const TValue& v = values[f->col_];
        if (v.IsNull() || v.i < 1 || v.i <= lastNumber_[f->col_])
            throw EDatabaseError("Field '" + f->name_ + "' must rise from record to record; found '"
                + ValueText(v) + "' after " + std::to_string(lastNumber_[f->col_]));
    }
}

// Gives a new record its RecId and its auto-increment values, and advances the counters.
void TMemData::Number(std::vector<TValue>& values)
{
    for (auto& f : fields_) {
        bool recId = f->col_ == fields_[0]->col_;
        if (!recId && f->type_ != ftAutoInc)
            continue;
        TValue& v = values[f->col_];
        int64_t& last = lastNumber_[f->col_];
        // A RecId not above the last is replaced, which keeps RecIds rising; an auto-increment
        // value is kept if positive. With the last at 5, a given 3 becomes 6 as RecId but stays 3
        // in an auto-increment field, and null becomes 6 in both.
        bool renumber = recId ? (v.IsNull() || v.i <= last) : (v.IsNull() || v.i <= 0);
        if (renumber)
            v = TValue::OfInt(int32_t(last + 1));
        last = std::max<int64_t>(last, v.i);
    }
}

void TMemData::Post()
{
    CheckActive();
    if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert)
        throw EDatabaseError("Dataset not in edit or insert mode");
    if (filling_ && state_ == TDataSetState::Insert)
        CheckFill(buf_);
    if (BeforePost) {
        TDataSetState before = state_;
        BeforePost(*this);
        if (state_ != before)
            throw EDatabaseError("The record was cancelled while it was being posted");
    }
    if (state_ == TDataSetState::Insert) {
        auto rec = std::make_unique<TMemRecord>();
        Number(buf_);
        rec->values = std::move(buf_);
        TMemRecord* r = rec.get();
        state_ = TDataSetState::Browse;
        StoreRecord(std::move(rec));
        if (Accepts(r)) {
            r->visible = true;
            view_.push_back(r);
            SetCursor(int(view_.size()) - 1);
        } else {
            SetCursor(cur_);
        }
    } else {
        TMemRecord* r = editRec_;
        for (auto& f : fields_) {
            int c = f->col_;
            if (r->values[c] == buf_[c])
                continue;
            ++changes_; // a post that changes nothing leaves what was built from the records valid
            if (indexes_[c])
                IndexRemove(c, r);
            r->values[c] = std::move(buf_[c]);
            if (indexes_[c])
                IndexAdd(c, r);
            if (c == fields_[0]->col_ || f->type_ == ftAutoInc)
                lastNumber_[c] = std::max<int64_t>(lastNumber_[c], r->values[c].i);
        }
        buf_.clear();
        editRec_ = nullptr;
        state_ = TDataSetState::Browse;
        if (r->visible && !Accepts(r)) {
            int pos = ViewPos(r);
            view_.erase(view_.begin() + pos);
            r->visible = false;
            SetCursor(pos);
        }
    }
    if (AfterPost)
        AfterPost(*this);
}

// Does nothing, and calls no handler, when no edit is pending.
void TMemData::Cancel()
{
    if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert)
        return;
    if (BeforeCancel)
        BeforeCancel(*this);
    buf_.clear();
    editRec_ = nullptr;
    state_ = TDataSetState::Browse;
    if (AfterCancel)
        AfterCancel(*this);
}

void TMemData::Delete()
{
    CheckActive();
    // A record not yet posted is in no list, so dropping the buffer is the whole delete.
    if (state_ == TDataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    TMemRecord* r = Current();
    if (!r)
        throw EDatabaseError("Cannot perform this operation on an empty dataset");
    int pos = cur_;
    // The handler may edit, post or move; the record it was called for is the one removed.
    ++r->pins;
    struct Unpin {
        TMemData* ds;
        TMemRecord* r;
        // Runs on return and on an exception. A count is needed because the handler may delete the
        // same record again; the last one out frees it if it is in the graveyard.
        ~Unpin()
        {
            if (--r->pins == 0 && r->dead) {
                auto& g = ds->graveyard_;
                g.erase(std::find_if(g.begin(), g.end(), [this](auto& p) { return p.get() == r; }));
            }
        }
    } unpin{this, r};
    if (BeforeDelete)
        BeforeDelete(*this);
    // The handler may have started an edit without ending it; that edit is dropped without the
    // cancel handlers.
    if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
        buf_.clear();
        editRec_ = nullptr;
        state_ = TDataSetState::Browse;
    }
    // The handler deleted the record itself or closed the table.
    if (r->dead)
        return;
    // Found again, because the handler may have added, removed or filtered records since pos was
    // taken.
    if (r->visible)
        pos = ViewPos(r);
    RemoveRecord(r);
    // The cursor lands on the record that followed, or on the new last one: deleting the fifth of
    // five gives min(4, 3), so position 3.
    SetCursor(std::min(pos, int(view_.size()) - 1));
    if (AfterDelete)
        AfterDelete(*this);
}

void TMemData::StoreRecord(std::unique_ptr<TMemRecord> rec)
{
    ++changes_;
    TMemRecord* r = rec.get();
    r->serial = nextSerial_++;
    store_.push_back(std::move(rec));
    for (int c = 0; c < nextCol_; ++c)
        if (indexes_[c])
            IndexAdd(c, r);
}

void TMemData::RemoveRecord(TMemRecord* r)
{
    ++changes_;
    for (int c = 0; c < nextCol_; ++c)
        if (indexes_[c])
            IndexRemove(c, r);
    for (auto& bm : bookmarks_)
        if (bm.second == r)
            bm.second = nullptr;
    if (direct_ == r)
        direct_ = nullptr;
    if (r->visible)
        view_.erase(view_.begin() + ViewPos(r));
    int sp = StorePos(r);
    std::unique_ptr<TMemRecord> owned = std::move(store_[sp]);
    store_.erase(store_.begin() + sp);
    r->dead = true;
    r->visible = false;
    if (r->pins > 0)
        graveyard_.push_back(std::move(owned));
}

// Binary search by serial; gives -1 for a record that is not visible.
int TMemData::ViewPos(const TMemRecord* rec) const
{
    if (!rec->visible)
        return -1;
    auto it = std::lower_bound(view_.begin(), view_.end(), rec->serial,
        [](const TMemRecord* r, uint64_t serial) { return r->serial < serial; });
    return int(it - view_.begin());
}

// The record must be in store_: for one that is not, the result is just the place where its serial
// would go.
int TMemData::StorePos(const TMemRecord* rec) const
{
    auto it = std::lower_bound(store_.begin(), store_.end(), rec->serial,
        [](const std::unique_ptr<TMemRecord>& r, uint64_t serial) { return r->serial < serial; });
    return int(it - store_.begin());
}

// --- cursor ----------------------------------------------------------------------------------------
void TMemData::SetCursor(int viewPos)
{
    int n = int(view_.size());
    // Any number is accepted. With an empty view the inner min gives -1 and the result is 0, so
    // cur_ does not go negative.
    cur_ = std::max(0, std::min(viewPos, n - 1));
    // Both ends are flagged for an empty view and neither otherwise; First and Last set their own
    // flag after this.
    bof_ = eof_ = n == 0;
}

void TMemData::First()
{
    CheckBrowseMode();
    SetCursor(0);
    bof_ = true;
}

void TMemData::Last()
{
    CheckBrowseMode();
    SetCursor(int(view_.size()) - 1);
    eof_ = true;
}

// Reaching the last record does not set eof_, only trying to step past it does, so a loop that
// runs until eof_ still visits that record.
void TMemData::Next()
{
    CheckBrowseMode();
    if (cur_ + 1 < int(view_.size())) {
        ++cur_;
        bof_ = eof_ = false;
    } else {
        eof_ = true;
        bof_ = view_.empty();
    }
}

void TMemData::Prior()
{
    CheckBrowseMode();
    if (cur_ > 0 && !view_.empty()) {
        --cur_;
        bof_ = eof_ = false;
    } else {
        bof_ = true;
        eof_ = view_.empty();
    }
}

int TMemData::RecNo() const
{
    if (state_ == TDataSetState::Insert)
        return -1;
    return Current() ? cur_ + 1 : -1;
}

// A number out of range leaves the cursor alone, though a pending edit has been posted by then.
void TMemData::SetRecNo(int recNo)
{
    CheckBrowseMode();
    if (recNo >= 1 && recNo <= int(view_.size()))
        SetCursor(recNo - 1);
}

// --- indexes and searches --------------------------------------------------------------------------
TMemData::ColumnIndex& TMemData::IndexOf(int col)
{
    // Covers all stored records, hidden ones too, so changing the filter leaves indexes as they
    // are. Searches therefore have to test visible themselves.
    if (!indexes_[col]) {
        indexes_[col] = std::make_unique<ColumnIndex>();
        for (auto& r : store_)
            IndexAdd(col, r.get());
    }
    return *indexes_[col];
}

// The index must exist, and the record must already hold the new value.
void TMemData::IndexAdd(int col, TMemRecord* r)
{
    ColumnIndex& ix = *indexes_[col];
    const TValue& v = r->values[col];
    if (v.IsNull())
        ix.nulls.Add(r);
    else if (v.kind == TValue::Str) {
        ix.strings[v.s].Add(r);
        if (ix.folded)
            (*ix.folded)[Upper(v.s)].Add(r);
    } else
        ix.numbers[NumberKey(v)].Add(r);
}

// Reads the key from the record, so it must run before the value changes.
void TMemData::IndexRemove(int col, TMemRecord* r)
{
    ColumnIndex& ix = *indexes_[col];
    const TValue& v = r->values[col];
    auto drop = [r](auto& map, const auto& key) {
        auto it = map.find(key);
        if (it == map.end())
            return;
        it->second.Remove(r);
        // Empty buckets go, so the map does not fill up with values no longer in use.
        if (it->second.recs.empty())
            map.erase(it);
    };
    if (v.IsNull())
        ix.nulls.Remove(r);
    else if (v.kind == TValue::Str) {
        drop(ix.strings, v.s);
        if (ix.folded)
            drop(*ix.folded, Upper(v.s));
    } else
        drop(ix.numbers, NumberKey(v));
}

// The value must already be of the column's kind. Returns null if no record has it, except for a
// null value, whose bucket may be empty. Later changes to the column can invalidate the pointer.
TMemData::Bucket* TMemData::Find(int col, const TValue& v, bool caseInsensitive)
{
    ColumnIndex& ix = IndexOf(col);
    if (v.IsNull())
        return &ix.nulls;
    if (v.kind == TValue::Str) {
        if (caseInsensitive) {
            if (!ix.folded) {
                ix.folded = std::make_unique<std::unordered_map<std::string, Bucket>>();
                for (auto& s : ix.strings)
                    for (TMemRecord* r : s.second.recs)
                        (*ix.folded)[Upper(s.first)].Add(r);
            }
            auto it = ix.folded->find(Upper(v.s));
            return it == ix.folded->end() ? nullptr : &it->second;
        }
        auto it = ix.strings.find(v.s);
        return it == ix.strings.end() ? nullptr : &it->second;
    }
    auto it = ix.numbers.find(NumberKey(v));
    return it == ix.numbers.end() ? nullptr : &it->second;
}

// Counts stored records, including those the filter hides, with exact case. A value the column
// cannot hold counts 0.
int TMemData::CountValue(const TField& field, const TValue& value)
{
    TValue key;
    if (!field.TryConvertKey(value, key))
        return 0;
    Bucket* b = Find(field.col_, key, false);
    return b ? int(b->recs.size()) : 0;
}

std::vector<int> TMemData::StoredPositionsOf(const TField& field, const TValue& value)
{
    std::vector<int> positions;
    TValue key;
    if (!field.TryConvertKey(value, key))
        return positions;
    if (Bucket* b = Find(field.col_, key, false)) {
        positions.reserve(b->recs.size());
        for (TMemRecord* r : b->recs)
            positions.push_back(StorePos(r));
    }
    return positions;
}

// Names are separated by semicolons and not trimmed, and an unknown one throws. The list has at
// least one entry, which Search needs for its first key.
std::vector<TField*> TMemData::ParseFields(const std::string& names) const
{
    std::vector<TField*> out;
    size_t start = 0;
    while (true) {
        size_t end = names.find(';', start);
        std::string name = names.substr(start, end == std::string::npos ? end : end - start);
        out.push_back(&FieldByName(name));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

bool TMemData::Matches(
    TMemRecord* rec, const std::vector<TField*>& fields, const std::vector<TValue>& values, int options) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const TValue& have = rec->values[fields[i]->col_];
        const TValue& want = values[i];
        if (want.kind == TValue::Str && have.kind == TValue::Str) {
            std::string h = have.s, w = want.s;
            if (options & loCaseInsensitive) {
                h = Upper(h);
                w = Upper(w);
            }
            // Cuts the stored text to the key's length: for the key "Sm", "Smith" becomes "Sm" and
            // matches, while "S" stays shorter and fails. An empty key matches any text but not
            // null.
            if (options & loPartialKey)
                h.resize(std::min(h.size(), w.size()));
            if (h != w)
                return false;
        } else if (!(have == want)) {
            return false;
        }
    }
    return true;
}

// The first visible record in storage order that matches. An exact or case-insensitive key of the
// first field is found through its column index; only a partial key needs a pass over the records.
TMemRecord* TMemData::Search(
    const std::vector<TField*>& fields, const std::vector<TValue>& values, int options)
{
    if (fields.size() != values.size())
        throw EDatabaseError("Locate needs one value per field");
    std::vector<TValue> keys(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        if (!fields[i]->TryConvertKey(values[i], keys[i]))
            return nullptr; // a value the column cannot hold matches nothing
    // Only a text in the first field forces the full pass; a number or null there still goes
    // through the index, and Matches applies the partial rule to the other fields.
    bool partial = (options & loPartialKey) && keys[0].kind == TValue::Str;
    if (!partial) {
        Bucket* b = Find(fields[0]->col_, keys[0], (options & loCaseInsensitive) != 0);
        if (!b)
            return nullptr;
        // The bucket is in storage order, so the first hit is the first record. It may hold hidden
        // records, and the other fields are still unchecked.
        for (TMemRecord* r : b->recs)
            if (r->visible && Matches(r, fields, keys, options))
                return r;
        return nullptr;
    }
    for (TMemRecord* r : view_)
        if (Matches(r, fields, keys, options))
            return r;
    return nullptr;
}

bool TMemData::Locate(const std::string& fields, const std::vector<TValue>& values, int options)
{
    CheckBrowseMode();
    TMemRecord* r = Search(ParseFields(fields), values, options);
    // The cursor stays when nothing matches, but a pending edit has already been posted.
    if (!r)
        return false;
    SetCursor(ViewPos(r));
    return true;
}

// Unlike Locate, neither moves the cursor nor posts a pending edit, and it reads stored values
// rather than the buffer. An unknown field name throws before result is cleared.
bool TMemData::Lookup(const std::string& keyFields, const std::vector<TValue>& keyValues,
    const std::string& resultFields, std::vector<TValue>& result)
{
    CheckActive();
    std::vector<TField*> results = ParseFields(resultFields);
    TMemRecord* r = Search(ParseFields(keyFields), keyValues, 0);
    result.clear();
    if (!r)
        return false;
    for (TField* f : results)
        result.push_back(r->values[f->col_]);
    return true;
}

// --- stored records --------------------------------------------------------------------------------
const TValue& TMemData::StoredValue(int pos, const TField& field) const
{
    // Positions count all stored records from 0, hidden ones too, unlike RecNo, which counts
    // visible ones from 1.
    if (pos < 0 || pos >= int(store_.size()))
        throw EDatabaseError("Record position out of range (" + std::to_string(pos) + ")");
    return store_[pos]->values[field.col_];
}

// Gives -1 while inserting, as the new record has no place yet, and when there is no current
// record.
int TMemData::CurrentStoredPos() const
{
    if (state_ == TDataSetState::Edit)
        return StorePos(editRec_);
    TMemRecord* r = state_ == TDataSetState::Browse ? Current() : nullptr;
    return r ? StorePos(r) : -1;
}

bool TMemData::GotoStoredPos(int pos)
{
    CheckBrowseMode();
    if (pos < 0 || pos >= int(store_.size()) || !store_[pos]->visible)
        return false;
    SetCursor(ViewPos(store_[pos].get()));
    return true;
}

// --- bookmarks -------------------------------------------------------------------------------------
uint32_t TMemData::GetBookmark()
{
    // While editing, the bookmark belongs to the record being edited. Repeated calls give new
    // numbers for the same record, and each is freed separately.
    TMemRecord* r = state_ == TDataSetState::Edit ? editRec_ : Current();
    if (!r || state_ == TDataSetState::Insert)
        return 0;
    uint32_t bm = g_nextBookmark++;
    bookmarks_[bm] = r;
    return bm;
}

// A bookmark of a record the filter hides is not valid now, but becomes so again once the record
// is shown.
bool TMemData::BookmarkValid(uint32_t bookmark) const
{
    auto it = bookmarks_.find(bookmark);
    return it != bookmarks_.end() && it->second && it->second->visible;
}

void TMemData::GotoBookmark(uint32_t bookmark)
{
    CheckBrowseMode();
    auto it = bookmarks_.find(bookmark);
    if (it == bookmarks_.end() || !it->second || !it->second->visible)
        throw EDatabaseError("Record not found");
    SetCursor(ViewPos(it->second));
}

void TMemData::FreeBookmark(uint32_t bookmark)
{
    // Closing the table drops its bookmarks, so their numbers end up here as well.
    if (!bookmarks_.erase(bookmark))
        throw EDatabaseError("Invalid bookmark");
}

// --- filter ----------------------------------------------------------------------------------------
bool TMemData::Accepts(TMemRecord* rec)
{
    if (!filtered_ || !OnFilterRecord)
        return true;
    // The handler's field reads give this record, through Cell, without moving the cursor.
    ScopedValue<TMemRecord*> show(filterRec_, rec);
    // A handler that sets nothing lets the record through.
    bool accept = true;
    OnFilterRecord(*this, accept);
    return accept;
}

void TMemData::SetFiltered(bool filtered)
{
    if (filtered_ == filtered)
        return;
    // A refused post of a pending edit, or a raising filter handler, leaves the visible records as
    // they were: the switch must say so, or switching again later would change nothing.
    filtered_ = filtered;
    try {
        Refilter();
    } catch (...) {
        filtered_ = !filtered;
        throw;
    }
}

void TMemData::Refilter()
{
    RebuildRecordList();
}

void TMemData::RebuildRecordList()
{
    if (!Active())
        return;
    CheckBrowseMode();
    // Taken after the pending edit is posted, since that can move the cursor.
    TMemRecord* keep = Current();
    std::deque<TMemRecord*> view;
    std::vector<char> accepted(store_.size());
    for (size_t i = 0; i < store_.size(); ++i)
        accepted[i] = Accepts(store_[i].get()); // a raising handler leaves the old list in place
    // A second pass, so that the visible flags change only after the handler has answered for all
    // records; flags and view_ must agree, because ViewPos relies on both.
    for (size_t i = 0; i < store_.size(); ++i) {
        TMemRecord* r = store_[i].get();
        r->visible = accepted[i];
        if (accepted[i])
            view.push_back(r);
    }
    view_ = std::move(view);
    // The cursor stays on its record if that is still visible, and otherwise goes to the first.
    SetCursor(keep && keep->visible ? ViewPos(keep) : 0);
}

// --- bulk load -------------------------------------------------------------------------------------
void TMemData::AppendDirect(int32_t recId)
{
    // Stores a record without buffer, handlers or filter. It is not listed until RebuildRecordList
    // runs, and SetDirectValue writes into it until the next call. A RecId that does not rise is
    // replaced by Number.
    CheckActive();
    auto rec = std::make_unique<TMemRecord>();
    rec->values.assign(nextCol_, TValue());
    rec->values[fields_[0]->col_] = TValue::OfInt(recId);
    Number(rec->values);
    direct_ = rec.get();
    StoreRecord(std::move(rec));
}

void TMemData::SetDirectValue(TField& field, const TValue& value)
{
    if (!direct_)
        throw EDatabaseError("No record has been added to write the value into");
    if (field.col_ == fields_[0]->col_)
        throw EDatabaseError("Field '" + field.name_ + "' cannot be modified");
    TValue v = field.Convert(value);
    int c = field.col_;
    ++changes_;
    if (indexes_[c])
        IndexRemove(c, direct_);
    direct_->values[c] = std::move(v);
    if (indexes_[c])
        IndexAdd(c, direct_);
    if (field.type_ == ftAutoInc)
        lastNumber_[c] = std::max<int64_t>(lastNumber_[c], direct_->values[c].i);
}

void TMemData::EnableControls()
{
    // Calls nest, so the count must return to 0; a surplus call is ignored.
    if (disabled_ > 0)
        --disabled_;
}

// --- text files ------------------------------------------------------------------------------------
std::string TMemData::CellText(TMemRecord* rec, TField& f)
{
    // Lets an OnGetText handler read other fields of the same record while the cursor stays put.
    // Null gives empty text without asking the handler.
    ScopedValue<TMemRecord*> show(filterRec_, rec);
    return f.IsNull() ? std::string() : f.Text();
}

// Writes a line of field names, then one line per visible record in the current field order,
// leaving out blob fields. A pending edit is posted first, and a closed table gives an empty text.
std::string TMemData::SaveToText()
{
    std::string out;
    if (!Active())
        return out;
    CheckBrowseMode();
    // The format has no quoting: a text holding the delimiter or a line break would come back as other
    // columns or records, so it is refused before anything is written.
    const std::string stops{Delimiter, '\r', '\n'};
    auto append = [&](const std::string& text, const TField& f) {
        if (text.find_first_of(stops) != std::string::npos)
            throw EDatabaseError("The value '" + text + "' of field '" + f.name_
                + "' holds the delimiter or a line break and cannot be written");
        out += text;
    };
    std::vector<TField*> cols;
    for (auto& f : fields_)
        if (!f->IsBlob())
            cols.push_back(f.get());
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i)
            out += Delimiter;
        append(cols[i]->name_, *cols[i]);
    }
    out += "\r\n";
    for (TMemRecord* r : view_) {
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i)
                out += Delimiter;
            // A float that is NaN or an infinity has no text that reads back either.
            const TValue& v = r->values[cols[i]->col_];
            if (v.kind == TValue::Float && !std::isfinite(v.d))
                throw EDatabaseError(
                    "The value of field '" + cols[i]->name_ + "' is no number and cannot be written");
            append(CellText(r, *cols[i]), *cols[i]);
        }
        out += "\r\n";
    }
    return out;
}

namespace {

std::vector<std::string> SplitLines(const std::string& text)
{
    // CR LF, a lone CR and a lone LF each end one line. A line end at the close adds no line, but
    // an empty line between others counts: "a\r\n\r\nb\n" gives "a", "" and "b".
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, e - i));
        i = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

// Pieces from the left until one without a delimiter has been taken or the remainder is empty.
std::vector<std::string> SplitPieces(const std::string& line, char delimiter)
{
    // Empty pieces in the middle are kept, so columns stay aligned, but a delimiter at the end
    // adds none: with ";" the line "1;;x;" gives "1", "" and "x".
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < line.size()) {
        size_t e = line.find(delimiter, i);
        if (e == std::string::npos) {
            pieces.push_back(line.substr(i));
            break;
        }
        pieces.push_back(line.substr(i, e - i));
        i = e + 1;
    }
    return pieces;
}

} // namespace

void TMemData::LoadFromText(const std::string& text)
{
    std::vector<std::string> lines = SplitLines(text);
    // Empty text changes nothing; otherwise the present records are dropped before loading.
    if (lines.empty())
        return;
    DisableControls();
    struct Finish {
        TMemData* ds;
        // Runs after success and failure alike: drops a half-filled record, ends the fill and goes
        // to the first record. Records posted before a failure stay in the table.
        ~Finish()
        {
            ds->Cancel();
            ds->EndFill();
            if (ds->Active())
                ds->SetCursor(0), ds->bof_ = true;
            ds->EnableControls();
        }
    } finish{this};
    Close();
    Open();
    BeginFill();
    std::vector<TField*> cols;
    for (auto& name : SplitPieces(lines[0], Delimiter)) {
        TField* f = FindField(name);
        // Unknown and blob columns keep their place as null, so later pieces still meet their own
        // columns.
        cols.push_back(f && !f->IsBlob() ? f : nullptr);
    }
    for (size_t l = 1; l < lines.size(); ++l) {
        Append();
        std::vector<std::string> pieces = SplitPieces(lines[l], Delimiter);
        // Surplus pieces are ignored. An empty piece is not written, so the field stays null or
        // keeps what OnNewRecord gave it.
        for (size_t i = 0; i < pieces.size() && i < cols.size(); ++i)
            if (cols[i] && !pieces[i].empty())
                cols[i]->SetText(pieces[i]);
        Post();
    }
}

void TMemData::SaveToTextFile(const std::string& path)
{
    if (!Active())
        return;
    // The text is built before the file is opened, so a refused value leaves an existing file as
    // it was.
    std::string text = SaveToText();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
    f.close(); // a small text reaches the file only here: its errors count too
    if (!f)
        throw EDatabaseError("Cannot write file " + path);
}

void TMemData::LoadFromTextFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw EDatabaseError("Cannot open file " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    LoadFromText(ss.str());
}

// --- stream persistence ----------------------------------------------------------------------------
// "WTMD", version, then the columns (name, type, size, label, flags, display width, component name,
// edit mask, display format) and the records (one tagged value per column). Integers are little-endian
// 32-bit; texts are a length and the bytes.
namespace {

const uint32_t kStreamMagic = 0x444D5457; // "WTMD"
const uint32_t kStreamVersion = 2;
// Column flags.
const uint8_t kReadOnly = 1, kVisible = 2, kTransliterate = 4;

struct Writer {
    std::string out;
    void U8(uint8_t v) { out += char(v); }
    // Copies the bytes as they lie in memory, low byte first on Windows, which gives the order the
    // format asks for.
    void U32(uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
    void F64(double v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void Str(const std::string& s)
    {
        U32(uint32_t(s.size()));
        out += s;
    }
};

// Keeps a reference, so the bytes must outlive the reader. The order of the reads has to mirror
// the writes in SaveToStream.
struct Reader {
    const std::string& in;
    size_t pos = 0;
    void Need(size_t n)
    {
        // pos does not pass the size, so the subtraction cannot wrap, whereas pos + n could for a
        // huge length.
        if (in.size() - pos < n)
            throw EDatabaseError("The table stream is truncated");
    }
    uint8_t U8()
    {
        Need(1);
        return uint8_t(in[pos++]);
    }
    uint32_t U32()
    {
        Need(4);
        uint32_t v;
        std::memcpy(&v, in.data() + pos, 4);
        pos += 4;
        return v;
    }
    double F64()
    {
        Need(8);
        double v;
        std::memcpy(&v, in.data() + pos, 8);
        pos += 8;
        return v;
    }
    std::string Str()
    {
        uint32_t n = U32();
        Need(n);
        std::string s = in.substr(pos, n);
        pos += n;
        return s;
    }
};

} // namespace

// Unlike the text form, saves all stored records, hidden ones too, and raw values without
// OnGetText. A closed table saves its columns and a record count of 0.
std::string TMemData::SaveToStream()
{
    Writer w;
    w.U32(kStreamMagic);
    w.U32(kStreamVersion);
    w.U32(uint32_t(fields_.size()));
    for (auto& f : fields_) {
        w.Str(f->name_);
        w.U8(f->type_);
        w.U32(uint32_t(f->size_));
        w.Str(f->label_);
        w.U8(uint8_t((f->ReadOnly ? kReadOnly : 0) | (f->Visible ? kVisible : 0)
            | (f->Transliterate ? kTransliterate : 0)));
        w.U32(uint32_t(f->DisplayWidth));
        w.Str(f->Name);
        w.Str(f->EditMask);
        w.Str(f->DisplayFormat);
    }
    // Posted before the count is written, as the pending record may add one.
    if (Active())
        CheckBrowseMode();
    w.U32(Active() ? uint32_t(store_.size()) : 0);
    if (Active()) {
        for (auto& r : store_) {
            // Values go out in field order, not slot order, matching the column list above. A
            // table loaded from this has slots numbered in that order.
            for (auto& f : fields_) {
                const TValue& v = r->values[f->col_];
                w.U8(v.kind);
                if (v.kind == TValue::Float)
                    w.F64(v.d);
                else if (v.kind == TValue::Str)
                    w.Str(v.s);
                else if (v.kind != TValue::Null)
                    w.U32(uint32_t(v.i));
            }
        }
    }
    return w.out;
}

void TMemData::LoadFromStream(const std::string& bytes)
{
    struct Column {
        std::string name, label;
        TFieldType type;
        int size;
        uint8_t flags;
        int width;
        std::string component, editMask, displayFormat;
    };
    // Read and check everything first, so that a bad stream leaves the table as it was.
    Reader rd{bytes};
    if (rd.U32() != kStreamMagic || rd.U32() != kStreamVersion)
        throw EDatabaseError("The stream holds no table");
    uint32_t n = rd.U32();
    // Checked before the column list is allocated by this number.
    if (n < 1 || n > 4096)
        throw EDatabaseError("The table stream is damaged");
    std::vector<Column> cols(n);
    for (auto& c : cols) {
        c.name = rd.Str();
        uint8_t t = rd.U8();
        if (t == ftUnknown || t > ftWideString)
            throw EDatabaseError("The table stream is damaged");
        c.type = TFieldType(t);
        c.size = int(rd.U32());
        c.label = rd.Str();
        c.flags = rd.U8();
        c.width = int(rd.U32());
        c.component = rd.Str();
        c.editMask = rd.Str();
        c.displayFormat = rd.Str();
    }
    // The rest of the class takes the first field as an integer record ID, so a table without one
    // is refused.
    if (lstrcmpiA(cols[0].name.c_str(), "RecId") != 0 || cols[0].type != ftInteger)
        throw EDatabaseError("The table stream is damaged");
    uint32_t count = rd.U32();
    std::vector<std::vector<TValue>> rows;
    // The list grows as rows are read instead of being sized by count, so a wrong count ends in
    // the truncation error rather than a huge allocation.
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<TValue> row(n);
        for (auto& v : row) {
            uint8_t k = rd.U8();
            if (k > TValue::Str)
                throw EDatabaseError("The table stream is damaged");
            v.kind = TValue::Kind(k);
            if (k == TValue::Float)
                v.d = rd.F64();
            else if (k == TValue::Str)
                v.s = rd.Str();
            else if (k != TValue::Null)
                v.i = int32_t(rd.U32());
        }
        rows.push_back(std::move(row));
    }
    // Build the replacement table, then take its columns and records over.
    TMemData fresh;
    for (uint32_t c = 0; c < n; ++c) {
        // The constructor has already made the first field, so only the others are added; a
        // repeated name throws there, before this table is touched.
        TField& f = c == 0 ? fresh.RecIdField() : fresh.AddField(cols[c].name, cols[c].type, cols[c].size);
        f.label_ = cols[c].label;
        f.ReadOnly = cols[c].flags & kReadOnly;
        f.Visible = (cols[c].flags & kVisible) != 0;
        f.Transliterate = (cols[c].flags & kTransliterate) != 0;
        f.DisplayWidth = cols[c].width;
        f.Name = cols[c].component;
        f.EditMask = cols[c].editMask;
        f.DisplayFormat = cols[c].displayFormat;
    }
    fresh.Open();
    for (auto& row : rows) {
        auto rec = std::make_unique<TMemRecord>();
        for (uint32_t c = 0; c < n; ++c) {
            TValue v;
            // A stored value must convert to itself. This catches a wrong kind, a number out of
            // range such as 70000 in an ftWord column, and a text longer than its field, which
            // would come back cut.
            if (!fresh.fields_[c]->TryConvert(row[c], v) || !(v == row[c]))
                throw EDatabaseError("The table stream is damaged");
        }
        rec->values = std::move(row);
        // Replaces a RecId that does not rise, and brings the counters up to the highest values
        // loaded.
        fresh.Number(rec->values);
        fresh.StoreRecord(std::move(rec));
    }
    // The first change to this table; everything above worked on copies and on fresh.
    Close();
    // The old fields are destroyed here, so pointers to them held elsewhere end, and the new ones
    // must be pointed at this table before use.
    fields_ = std::move(fresh.fields_);
    for (auto& f : fields_)
        f->ds_ = this;
    nextCol_ = fresh.nextCol_;
    // Old indexes point to freed records; new ones are built on the next search.
    indexes_.clear();
    indexes_.resize(nextCol_);
    lastNumber_ = fresh.lastNumber_;
    // The next serial must exceed those of the records taken over, or the sorted order would
    // break.
    nextSerial_ = std::max(nextSerial_, fresh.nextSerial_);
    store_ = std::move(fresh.store_);
    fresh.nextCol_ = 0;
    // Open starts with an empty view; rebuilding then lists the records through this table's own
    // filter.
    Open();
    RebuildRecordList();
}
