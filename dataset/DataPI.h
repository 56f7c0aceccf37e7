// The host's data-set, field and bookmark interfaces served over the in-memory table.
#pragma once

#include "dataset/BasePlugins.h"
#include "dataset/MemData.h"
#include "resources/HostTypeLib.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Presentation properties of a field made by IGVDataSet.AddField, hung on the field's Tag.
#pragma pack(push, 1)
struct TGVFieldInfo {
    int32_t FieldSummary; // TFieldSummary
    int32_t Reserved;
    uint8_t DefaultVisible;
    uint16_t GroupID;
    int32_t MergeKind; // TMergeKind
    int32_t MergePercentField;
    int32_t MergeTotalField;
    int32_t CalcType; // TCalcFieldValueType
    int32_t SourceFiledForCalc1;
    int32_t SourceFiledForCalc2;
    int32_t SourceFiledForCalc3;
};
#pragma pack(pop)
static_assert(offsetof(TGVFieldInfo, FieldSummary) == 0);
static_assert(offsetof(TGVFieldInfo, Reserved) == 4);
static_assert(offsetof(TGVFieldInfo, DefaultVisible) == 8);
static_assert(offsetof(TGVFieldInfo, GroupID) == 9);
static_assert(offsetof(TGVFieldInfo, MergeKind) == 11);
static_assert(offsetof(TGVFieldInfo, MergePercentField) == 15);
static_assert(offsetof(TGVFieldInfo, MergeTotalField) == 19);
static_assert(offsetof(TGVFieldInfo, CalcType) == 23);
static_assert(offsetof(TGVFieldInfo, SourceFiledForCalc1) == 27);
static_assert(offsetof(TGVFieldInfo, SourceFiledForCalc2) == 31);
static_assert(offsetof(TGVFieldInfo, SourceFiledForCalc3) == 35);
static_assert(sizeof(TGVFieldInfo) == 39);

// The info record of a field, or null for fields made any other way.
TGVFieldInfo* FieldInfoOf(const TField& field);
// Hangs a new info record with the defaults of AddField on the field; the field releases it.
TGVFieldInfo& AttachFieldInfo(TField& field, TFieldSummary summary);

TGVFieldType FieldTypeToGVFieldType(TFieldType type);
// Raises "FieldType not supported" for gvftUnknown and values outside the enumeration.
TFieldType GVFieldTypeToFieldType(int type);

// Texts and variants across the interfaces: wide strings are the 8-bit strings of the table in the
// system code page.
std::string FromBSTR(BSTR s);
BSTR ToBSTR(const std::string& s);
TValue FromVariant(const VARIANT& v);
// The values of a key: one for a single value, the elements of a one-dimensional variant array for an
// array.
std::vector<TValue> KeyValues(const VARIANT& in);
// The field value as a variant of the column's type; Null stays VT_NULL.
void ToVariant(const TValue& value, TFieldType type, VARIANT* out);

class TGVDataField : public THLBAutoIntfObject,
                     public IGVDataField,
                     public IGVDataFieldEx,
                     public IGVDataFieldNative {
public:
    WT_AUTOMATION_SLOTS(THLBAutoIntfObject)

    // IGVDataField
    HRESULT STDMETHODCALLTYPE get_FieldName(BSTR* v) override;
    HRESULT STDMETHODCALLTYPE put_FieldName(BSTR v) override;
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* v) override;
    HRESULT STDMETHODCALLTYPE put_Description(BSTR v) override;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* v) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) override;
    HRESULT STDMETHODCALLTYPE get_FieldType(TGVFieldType* v) override;
    HRESULT STDMETHODCALLTYPE get_DataSize(LONG* v) override;
    HRESULT STDMETHODCALLTYPE get_FieldSummary(TFieldSummary* v) override;
    HRESULT STDMETHODCALLTYPE get_DefaultFormat(BSTR* v) override;
    HRESULT STDMETHODCALLTYPE put_DefaultFormat(BSTR v) override;
    HRESULT STDMETHODCALLTYPE get_DisplayWidth(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_DisplayWidth(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_DefaultVisible(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE get_GroupID(USHORT* v) override;
    HRESULT STDMETHODCALLTYPE get_MergeKind(TMergeKind* v) override;
    HRESULT STDMETHODCALLTYPE put_MergeKind(TMergeKind v) override;
    HRESULT STDMETHODCALLTYPE get_MergePercentField(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_MergePercentField(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_MergeTotalField(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_MergeTotalField(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_Index(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_Index(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_ReadOnly(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE put_ReadOnly(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE get_Text(BSTR* v) override;
    HRESULT STDMETHODCALLTYPE put_Text(BSTR v) override;
    HRESULT STDMETHODCALLTYPE get_Size(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_Size(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_DisplayFormat(BSTR* v) override;
    HRESULT STDMETHODCALLTYPE put_DisplayFormat(BSTR v) override;
    // IGVDataFieldEx
    HRESULT STDMETHODCALLTYPE get_CalcType(TCalcFieldValueType* v) override;
    HRESULT STDMETHODCALLTYPE put_CalcType(TCalcFieldValueType v) override;
    HRESULT STDMETHODCALLTYPE get_SourceFiledForCalc1(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_SourceFiledForCalc1(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_SourceFiledForCalc2(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_SourceFiledForCalc2(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_SourceFiledForCalc3(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_SourceFiledForCalc3(LONG v) override;
    // IGVDataFieldNative
    HRESULT STDMETHODCALLTYPE get_NativeText(BSTR* v) override;
    HRESULT STDMETHODCALLTYPE put_NativeText(BSTR v) override;

    // A new field object with no references yet.
    static TGVDataField* New(TField& field);

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVDataField(TField& field);
    void* GetInterface(REFIID iid) override;

private:
    // The wrapped field; raises once its table has removed it.
    TField& Field() const;
    TGVFieldInfo* Info() const { return FieldInfoOf(Field()); }
    std::weak_ptr<TField*> field_;
};

class TGVDataBookMark : public THLBAutoIntfObject, public IGVDataBookMark {
public:
    WT_AUTOMATION_SLOTS(THLBAutoIntfObject)
    HRESULT STDMETHODCALLTYPE get_BookMark(ULONG* v) override;

    static TGVDataBookMark* New(TMemData& dataSet, uint32_t bookmark);
    uint32_t Bookmark() const { return bookmark_; }

protected:
    friend class TCustomHLBAutoIntfObject;
    TGVDataBookMark(TMemData& dataSet, uint32_t bookmark);
    ~TGVDataBookMark() override;
    void* GetInterface(REFIID iid) override;

private:
    uint32_t bookmark_;
    std::weak_ptr<TMemData*> dataSet_; // a bookmark object may outlive its table
};

// IGVDataSet over an in-memory table. Descendants construct it, create the table and call SetDataSet;
// they change the members marked below by overriding the matching virtual operation.
class TGVBaseDataSet : public TznBaseObject, public IGVDataSet {
public:
    WT_AUTOMATION_SLOTS(TznBaseObject)

    HRESULT STDMETHODCALLTYPE BeginUpdate() override; // virtual: BeginUpdateImpl
    HRESULT STDMETHODCALLTYPE EndUpdate() override; // virtual: EndUpdateImpl
    HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL* v) override; // virtual: GetActive
    HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL v) override; // virtual: SetActive
    HRESULT STDMETHODCALLTYPE Add() override; // virtual: AddImpl
    HRESULT STDMETHODCALLTYPE Post() override; // virtual: PostImpl
    HRESULT STDMETHODCALLTYPE ChangeAndPost() override; // virtual: ChangeAndPostImpl
    HRESULT STDMETHODCALLTYPE AddValue(LONG fieldNo, BYTE* buffer) override; // virtual: AddValueImpl
    HRESULT STDMETHODCALLTYPE Clear() override; // virtual: ClearImpl
    HRESULT STDMETHODCALLTYPE get_RecordCount(LONG* v) override; // virtual: GetRecordCount
    HRESULT STDMETHODCALLTYPE get_RecordNo(LONG* v) override;
    HRESULT STDMETHODCALLTYPE put_RecordNo(LONG v) override; // virtual: SetRecordNo
    HRESULT STDMETHODCALLTYPE LocateRecord(BSTR fieldName, VARIANT value, VARIANT_BOOL* found) override;
    HRESULT STDMETHODCALLTYPE IsBOF(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE IsEOF(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE First() override;
    HRESULT STDMETHODCALLTYPE Next() override;
    HRESULT STDMETHODCALLTYPE Last() override;
    HRESULT STDMETHODCALLTYPE Previous() override;
    HRESULT STDMETHODCALLTYPE GetBookMark(IGVDataBookMark** v) override;
    HRESULT STDMETHODCALLTYPE GoToBookMark(IGVDataBookMark* bookMark) override;
    HRESULT STDMETHODCALLTYPE get_FieldCount(LONG* v) override; // virtual: GetFieldCount
    HRESULT STDMETHODCALLTYPE get_Fields(LONG index, IGVDataField** v) override;
    HRESULT STDMETHODCALLTYPE get_FieldByName(BSTR name, IGVDataField** v) override;
    HRESULT STDMETHODCALLTYPE FieldExists(BSTR name, VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE get_AutoRecNo(VARIANT_BOOL* v) override;
    HRESULT STDMETHODCALLTYPE put_AutoRecNo(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE SaveToOptions(BSTR name, IGVOptions* options) override; // SaveToOptionsImpl
    HRESULT STDMETHODCALLTYPE LoadFromOptions(BSTR name, IGVOptions* options) override; // LoadFromOptionsImpl
    HRESULT STDMETHODCALLTYPE Edit() override; // virtual: EditImpl
    HRESULT STDMETHODCALLTYPE AddField(BSTR name, BSTR description, TGVFieldType type, LONG dataSize,
        TFieldSummary summary, LONG* index) override; // AddFieldImpl
    HRESULT STDMETHODCALLTYPE ClearFields() override; // virtual: ClearFieldsImpl
    HRESULT STDMETHODCALLTYPE DisableControls() override;
    HRESULT STDMETHODCALLTYPE EnableControls() override;
    HRESULT STDMETHODCALLTYPE ClearFieldsEx(BSTR requiredFields) override;
    HRESULT STDMETHODCALLTYPE ClearRecords() override;
    HRESULT STDMETHODCALLTYPE Lookup(
        BSTR keyFields, VARIANT keyValues, BSTR resultFields, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE Cancel() override;

    TMemData* DataSet = nullptr; // not owned
    int DisableCount() const { return disableCount_; }
    bool Changed() const { return changed_; }

protected:
    using TznBaseObject::TznBaseObject;
    void* GetInterface(REFIID iid) override;

    virtual void CacheFieldSizes();
    virtual void SetDataSet(TMemData* dataSet);
    virtual void BeginUpdateImpl();
    virtual void EndUpdateImpl();
    virtual void AddImpl();
    virtual void AddValueImpl(int fieldNo, const BYTE* buffer);
    virtual int GetFieldCount();
    virtual void PostImpl();
    virtual void ChangeAndPostImpl();
    virtual void ClearImpl();
    virtual void EditImpl();
    virtual bool GetActive();
    virtual void SetActive(bool active);
    virtual int GetRecordCount();
    virtual void SetRecordNo(int recNo);
    virtual void ClearFieldsImpl();
    virtual int AddFieldImpl(
        const std::string& name, const std::string& description, int type, int dataSize, int summary);
    virtual void SaveToOptionsImpl(const std::string& name, IGVOptions* options);
    virtual void LoadFromOptionsImpl(const std::string& name, IGVOptions* options);

    std::vector<int> FieldSizes;
    bool AutoRecNo = false;
    int32_t NewRecId = 0;

private:
    TMemData& Table() const;
    bool addedDirect_ = false; // the last Add appended straight into the store
    bool changed_ = false;
    int disableCount_ = 0;
};
