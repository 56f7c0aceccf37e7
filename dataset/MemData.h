// The in-memory table every data set of the library stands on: typed columns with Null, a record
// store in insertion order, a cursor over the visible records, the browse/edit/insert states with
// their events, filters, bookmarks, searches, and text and stream persistence.
//
// Searches and value counts go through per-column hash indexes, built on first use and kept in step
// with every post and delete afterwards, so neither a uniqueness rule nor a keyed Locate scans the
// table.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftDate,
    ftTime,
    ftDateTime,
    ftAutoInc,
    ftMemo,
    ftWideString,
};

// One cell: Null, a 32-bit integer (also 16-bit and auto-increment columns), a float (also date and
// time columns, as day numbers), a Boolean or a string.
struct TValue {
    enum Kind : uint8_t { Null, Int, Float, Bool, Str };

    Kind kind = Null;
    int32_t i = 0;
    double d = 0;
    std::string s;

    static TValue OfInt(int32_t v);
    static TValue OfFloat(double v);
    static TValue OfBool(bool v);
    static TValue OfStr(std::string v);
    bool IsNull() const { return kind == Null; }
    bool operator==(const TValue& o) const;
};

// The text of a value: decimal digits for an integer, the float text for a float, "True" or "False",
// the string itself; empty for Null.
std::string ValueText(const TValue& v);

enum class TDataSetState { Inactive, Browse, Edit, Insert };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };

class TMemData;
struct TMemRecord;

class TField {
public:
    TMemData& DataSet() const { return *ds_; }
    const std::string& FieldName() const { return name_; }
    void SetFieldName(const std::string& name);
    std::string DisplayLabel() const { return label_.empty() ? name_ : label_; }
    void SetDisplayLabel(const std::string& label) { label_ = label; }
    TFieldType DataType() const { return type_; }
    int Size() const { return size_; }
    // Only while the table is closed, and only string columns have a size.
    void SetSize(int size);
    // Bytes of the column's native layout: what a bulk write copies for non-string columns.
    int DataSize() const;
    int Index() const;
    void SetIndex(int index);
    bool IsBlob() const { return type_ == ftMemo; }
    bool IsString() const { return type_ == ftString || type_ == ftWideString || type_ == ftMemo; }

    // Component name, distinct from the column name.
    std::string Name;
    bool ReadOnly = false;
    bool Visible = true;
    int DisplayWidth = 10;
    std::string EditMask;
    std::string DisplayFormat;
    bool Transliterate = true;
    // Owner-defined data; TagRelease, when set, is called with it when the field is destroyed.
    intptr_t Tag = 0;
    void (*TagRelease)(intptr_t) = nullptr;
    // Edit-text handlers, used by Text/SetText and by the text files.
    std::function<void(TField&, std::string& text)> OnGetText;
    std::function<void(TField&, const std::string& text)> OnSetText;

    bool IsNull() const;
    const TValue& Value() const;
    void SetValue(const TValue& v); // converted to the column's kind; Null clears
    void Clear() { SetValue(TValue()); }
    std::string AsString() const;
    void SetAsString(const std::string& s);
    int32_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    // The edit text: through OnGetText/OnSetText when set, else the plain string value.
    std::string Text() const;
    void SetText(const std::string& s);

    // The value converted to this column's kind; false when it cannot be (no number, out of range).
    bool TryConvert(const TValue& in, TValue& out) const;
    TValue Convert(const TValue& in) const; // raises on failure
    // As TryConvert, for search keys: a text the column would have to cut cannot equal a stored one.
    bool TryConvertKey(const TValue& in, TValue& out) const;

    // Lets objects that refer to the field (field objects of the host) learn that it is gone.
    std::weak_ptr<TField*> LifeToken() const { return life_; }
    ~TField();

private:
    friend class TMemData;
    TField(TMemData* ds, int col, const std::string& name, TFieldType type, int size);
    TMemData* ds_;
    int col_;
    std::string name_;
    std::string label_;
    TFieldType type_;
    int size_;
    std::shared_ptr<TField*> life_;
};

class TMemData {
public:
    using Event = std::function<void(TMemData&)>;
    using FilterEvent = std::function<void(TMemData&, bool& accept)>;

    TMemData();
    ~TMemData();
    TMemData(const TMemData&) = delete;
    TMemData& operator=(const TMemData&) = delete;

    std::string Name;

    // Columns. Field 0 is the record-ID column "RecId", which always exists.
    TField& AddField(const std::string& name, TFieldType type, int size = 0);
    void RemoveField(TField& field); // not field 0
    int FieldCount() const { return int(fields_.size()); }
    TField& Fields(int index) const;
    TField* FindField(const std::string& name) const; // without regard to case
    TField& FieldByName(const std::string& name) const;
    TField& RecIdField() const { return *fields_[0]; }

    // Open and close; closing drops every record.
    bool Active() const { return state_ != TDataSetState::Inactive; }
    void Open();
    void Close();
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return state_; }
    bool Destroying() const { return destroying_; }

    // Records. Append: BeforeInsert, OnNewRecord, AfterInsert. Edit: BeforeEdit, AfterEdit (an Edit on
    // an empty table appends). Post: BeforePost, store, AfterPost; a handler that raises leaves the
    // stored record unchanged and the state as it was. Cancel: BeforeCancel, AfterCancel. Delete:
    // BeforeDelete, remove, AfterDelete; the BeforeDelete handler may edit and post the record itself.
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode(); // posts a pending edit or insert
    Event BeforeInsert, OnNewRecord, AfterInsert;
    Event BeforeEdit, AfterEdit;
    Event BeforePost, AfterPost;
    Event BeforeCancel, AfterCancel;
    Event BeforeDelete, AfterDelete;

    // Cursor over the visible records.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return view_.empty(); }
    int RecordCount() const { return int(view_.size()); }
    int RecNo() const; // 1-based; -1 when there is no current record
    void SetRecNo(int recNo);

    // Searches over the visible records, in storage order. Fields: names separated by ";", one value
    // per name. Locate moves the cursor to the first match; Lookup does not move it.
    bool Locate(const std::string& fields, const std::vector<TValue>& values, int options = 0);
    bool Lookup(const std::string& keyFields, const std::vector<TValue>& keyValues,
        const std::string& resultFields, std::vector<TValue>& result);
    // Stored records whose column holds the value (exact compare), whatever the filter and cursor.
    int CountValue(const TField& field, const TValue& value);
    // The storage positions of those records, in storage order: rules that look for a row among the
    // few that share a value need not walk the whole table.
    std::vector<int> StoredPositionsOf(const TField& field, const TValue& value);

    // Stored records by 0-based storage position, whatever the filter.
    int StoredCount() const { return int(store_.size()); }
    const TValue& StoredValue(int pos, const TField& field) const;
    int CurrentStoredPos() const; // -1 when there is no current record
    // Moves to a stored record; false (cursor kept) when the filter hides it.
    bool GotoStoredPos(int pos);

    // Bookmarks: serial numbers, unique across all tables and never reused.
    uint32_t GetBookmark(); // 0 when there is no current record
    bool BookmarkValid(uint32_t bookmark) const;
    void GotoBookmark(uint32_t bookmark);
    void FreeBookmark(uint32_t bookmark); // raises for a bookmark this table does not hold

    // Filter: while Filtered, OnFilterRecord decides which stored records are visible; fields read
    // inside the handler show the record being decided.
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);
    int FilterOptions = 0;
    FilterEvent OnFilterRecord;
    void Refilter();

    // Bulk load: append a record straight into the store (no events, cursor kept; the record joins the
    // visible records at RebuildRecordList) and write values straight into it.
    void AppendDirect(int32_t recId);
    bool HasDirectRecord() const { return direct_ != nullptr; }
    void SetDirectValue(TField& field, const TValue& value);
    void RebuildRecordList();

    void DisableControls() { ++disabled_; }
    void EnableControls();
    bool ControlsDisabled() const { return disabled_ > 0; }

    // Fill mode: every inserted record's RecId and auto-increment values must be at least 1 and
    // greater than every value of that column stored before.
    void BeginFill() { filling_ = true; }
    void EndFill() { filling_ = false; }
    bool Filling() const { return filling_; }

    // Text files: a header of column names and one line per record, joined by Delimiter, each line
    // ending in CR LF. Blob columns are not stored. A value holding the delimiter or a line break, and
    // a float that is NaN or an infinity, cannot be stored: SaveToText raises for it.
    char Delimiter = ';';
    std::string SaveToText();
    void LoadFromText(const std::string& text);
    void SaveToTextFile(const std::string& path);
    void LoadFromTextFile(const std::string& path);

    // Binary persistence of columns and records; a bad stream raises and changes nothing.
    std::string SaveToStream();
    void LoadFromStream(const std::string& bytes);

    // Lets objects that refer to the table (bookmark objects) learn that it is gone.
    std::weak_ptr<TMemData*> LifeToken() const { return life_; }
    // Rises with every change of the stored records or columns, so that what was worked out from them
    // can tell that it is stale.
    uint64_t Changes() const { return changes_; }

private:
    friend class TField;
    struct Bucket;
    struct ColumnIndex;

    const TValue& Cell(int col) const;
    void WriteCell(TField& f, TValue v);
    TMemRecord* Current() const;
    void CheckActive() const;
    bool Accepts(TMemRecord* rec);
    void StoreRecord(std::unique_ptr<TMemRecord> rec);
    void RemoveRecord(TMemRecord* rec);
    void FreeRecords();
    void Number(std::vector<TValue>& values);
    void CheckFill(const std::vector<TValue>& values) const;
    ColumnIndex& IndexOf(int col);
    void IndexAdd(int col, TMemRecord* rec);
    void IndexRemove(int col, TMemRecord* rec);
    Bucket* Find(int col, const TValue& v, bool caseInsensitive);
    bool Matches(TMemRecord* rec, const std::vector<TField*>& fields, const std::vector<TValue>& values,
        int options) const;
    std::vector<TField*> ParseFields(const std::string& names) const;
    TMemRecord* Search(const std::vector<TField*>& fields, const std::vector<TValue>& values, int options);
    void SetCursor(int viewPos);
    // Places found by serial (both lists keep storage order), so that a delete renumbers nothing.
    int ViewPos(const TMemRecord* rec) const; // -1 while hidden
    int StorePos(const TMemRecord* rec) const;
    std::string CellText(TMemRecord* rec, TField& f);

    std::vector<std::unique_ptr<TField>> fields_;
    int nextCol_ = 0;
    // Deques: emptying a table from its first record, as closing a database does, stays linear.
    std::deque<std::unique_ptr<TMemRecord>> store_;
    std::deque<TMemRecord*> view_;
    std::vector<std::unique_ptr<ColumnIndex>> indexes_; // by column, built on first use
    std::vector<int64_t> lastNumber_; // by column: RecId and auto-increment counters
    std::unordered_map<uint32_t, TMemRecord*> bookmarks_;
    std::vector<std::unique_ptr<TMemRecord>> graveyard_; // deleted while a delete handler held them
    TDataSetState state_ = TDataSetState::Inactive;
    std::vector<TValue> buf_;
    TMemRecord* editRec_ = nullptr;
    TMemRecord* filterRec_ = nullptr;
    TMemRecord* direct_ = nullptr;
    int cur_ = 0;
    bool bof_ = true, eof_ = true;
    bool filtered_ = false;
    bool filling_ = false;
    bool destroying_ = false;
    int disabled_ = 0;
    uint64_t nextSerial_ = 1;
    uint64_t changes_ = 0;
    std::shared_ptr<TMemData*> life_;
};
