// A parameter of a function or a member of a structure as an object: a snapshot of a row of a
// parameter table with its type kind and size worked out, its value objects, and the value read from
// the traced process at an address the caller gives. The database's parameter access and the call
// checker make them; hook extensions use them through IGVParam.
#pragma once

#include "apidb/WAPIBaseClasses.h"
#include "apidb/WAPIParamValue.h"
#include "apidb/WAPIVariant.h"

#include <memory>
#include <string>
#include <vector>

class TGVWinAPICustomParamsTable;
class TGVWinAPIParamValuesTable;
struct IGVWinAPIParametersTable;
struct TGVDatabaseLink;

// Safecall slots; Booleans cross as 16-bit 0 and -1 except where a slot says 8-bit.
extern const IID IID_IGVParam; // {0616CFA3-744D-11D4-ADDC-00500411BA0D}
struct IGVParam : IUnknown {
    virtual HRESULT __stdcall Get_ParamPos(int32_t* Value) = 0; // 3
    virtual HRESULT __stdcall Get_ByReference(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_ParamTypeID(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_ParamType(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ArrayRef(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_ArraySize(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ArraySizeKind(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_Value(VARIANT* Value) = 0; // 10
    virtual HRESULT __stdcall Get_Address(uint32_t* Value) = 0;
    virtual HRESULT __stdcall ReadValueAt(uint32_t Address) = 0;
    virtual HRESULT __stdcall Get_DataSize(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_DataSize(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_OtherTypesPossible(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_Size(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ParamName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_ParamID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ValueID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ValueIsNotSet(VARIANT_BOOL* Value) = 0; // 20
    virtual HRESULT __stdcall Get_OwnerIsUnion(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) = 0;
    virtual HRESULT __stdcall Get_TypeKind(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_ValueCount(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_Values(int32_t Index, IGVParamValue** Value) = 0;
    virtual HRESULT __stdcall GetValueByName(BSTR Name, VARIANT* Value) = 0;
    virtual HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** Value) = 0;
    virtual HRESULT __stdcall Get_ValueUsage(BYTE* Value) = 0; // 8-bit 0 or 1
    virtual HRESULT __stdcall Get_CheckConditions(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_Ignored(VARIANT_BOOL* Value) = 0; // 30
    virtual HRESULT __stdcall Set_Ignored(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_NameIndex(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_NameIndex(int32_t Value) = 0;
    virtual HRESULT __stdcall Delete() = 0;
    virtual HRESULT __stdcall Get_Valid(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall IsValid(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Refresh() = 0;
    virtual HRESULT __stdcall Get_HasValues(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_HasIgnoreConditions(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_RawPointerValue(VARIANT_BOOL* Value) = 0; // 40
    virtual HRESULT __stdcall ReloadValues() = 0;
};

// Outcome of the last ReadValue besides the value itself.
enum class TGVReadStatus : uint8_t {
    Read = 0, // read, or nothing readable
    EmptyVariant = 1, // a variant parameter held an empty variant
    BadVariant = 2, // copying a variant parameter raised
};

class TGVParam : public TGVInterfacedObject<IGVParam, &IID_IGVParam> {
public:
    // Loads the stored row at recordIndex; "Invalid union size." or "Invalid type id." end the
    // construction.
    TGVParam(TGVWinAPICustomParamsTable* paramsTable, int32_t recordIndex);
    ~TGVParam() override;

    int32_t RecordIndex = -1;
    TGVWinAPICustomParamsTable* ParamsTable = nullptr; // not owned
    TGVWinAPIParamValuesTable* ValuesTable = nullptr; // not owned
    int32_t ParamID = 0;
    int32_t IdentifireID = 0;
    uint8_t ParamTypeID = 0; // TypeRefKind
    int32_t ParamType = 0;
    uint8_t TypeKind = 0;
    int32_t DataSize = 0;
    TGVVariant Value;
    uint32_t Address = 0;
    int32_t Size = -1;
    VARIANT_BOOL ByReference = VARIANT_FALSE;
    uint8_t ArrayRef = 0;
    std::string ParamName;
    int32_t ParamPos = 0;
    int32_t ArraySize = 0;
    uint8_t ArraySizeKind = 0;
    bool ValueUsage = false;
    bool HasValues = false;
    bool HasIgnoreConditions = false;
    uint8_t CheckConditions = 0;
    int32_t NameIndex = -1;
    bool OtherTypesPossible = false;
    bool RawPointerValue = false;
    int32_t ValueID = -1;
    bool OwnerIsUnion = false;
    bool ValueIsNotSet = false;
    bool Ignored = false;
    TGVReadStatus ReadStatus = TGVReadStatus::Read;
    std::vector<ComRef<TGVParamValue>> Values; // one reference held on each
    bool Valid = true;
    // The pointer the last ReadValue found in the slot, for a parameter that the slot holds through
    // one; 0 for the others.
    uint32_t SlotPointer = 0;
    // The lock of the database's checks, and whether the database is still there.
    std::shared_ptr<TGVDatabaseLink> Link;

    void Load();
    void LoadValues();
    // A new object for the same row with the same columns, kind and size and copies of the value
    // objects; what a read or a check writes into an object starts afresh.
    ComRef<TGVParam> Copy() const;
    TGVParamValue* GetValueObject(int32_t index) const;
    int32_t GetValueObjectCount() const { return static_cast<int32_t>(Values.size()); }
    // Reads the value from the traced process; every read is guarded by the address tests first.
    void ReadValue(uint32_t address, int32_t platformID);

    // Whether the parameter belongs to the database's StructureParams table.
    bool IsStructureMember() const;
    bool IsByReference() const { return ByReference != 0; }

    // IGVParam
    HRESULT __stdcall Get_ParamPos(int32_t* Value) override;
    HRESULT __stdcall Get_ByReference(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_ParamTypeID(BYTE* Value) override;
    HRESULT __stdcall Get_ParamType(int32_t* Value) override;
    HRESULT __stdcall Get_ArrayRef(BYTE* Value) override;
    HRESULT __stdcall Get_ArraySize(int32_t* Value) override;
    HRESULT __stdcall Get_ArraySizeKind(BYTE* Value) override;
    HRESULT __stdcall Get_Value(VARIANT* Value) override;
    HRESULT __stdcall Get_Address(uint32_t* Value) override;
    HRESULT __stdcall ReadValueAt(uint32_t Address) override;
    HRESULT __stdcall Get_DataSize(int32_t* Value) override;
    HRESULT __stdcall Set_DataSize(int32_t Value) override;
    HRESULT __stdcall Get_OtherTypesPossible(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_Size(int32_t* Value) override;
    HRESULT __stdcall Get_ParamName(BSTR* Value) override;
    HRESULT __stdcall Get_ParamID(int32_t* Value) override;
    HRESULT __stdcall Get_ValueID(int32_t* Value) override;
    HRESULT __stdcall Get_ValueIsNotSet(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_OwnerIsUnion(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) override;
    HRESULT __stdcall Get_TypeKind(BYTE* Value) override;
    HRESULT __stdcall Get_ValueCount(int32_t* Value) override;
    HRESULT __stdcall Get_Values(int32_t Index, IGVParamValue** Value) override;
    HRESULT __stdcall GetValueByName(BSTR Name, VARIANT* Value) override;
    HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** Value) override;
    HRESULT __stdcall Get_ValueUsage(BYTE* Value) override;
    HRESULT __stdcall Get_CheckConditions(BYTE* Value) override;
    HRESULT __stdcall Get_Ignored(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_Ignored(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_NameIndex(int32_t* Value) override;
    HRESULT __stdcall Set_NameIndex(int32_t Value) override;
    HRESULT __stdcall Delete() override;
    HRESULT __stdcall Get_Valid(VARIANT_BOOL* Value) override;
    HRESULT __stdcall IsValid(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Refresh() override;
    HRESULT __stdcall Get_HasValues(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_HasIgnoreConditions(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_RawPointerValue(VARIANT_BOOL* Value) override;
    HRESULT __stdcall ReloadValues() override;

private:
    struct TCopyOf {
        const TGVParam& From;
    };
    explicit TGVParam(TCopyOf copy);
    int32_t GetSize();
    void ReleaseValues();
    // The stored "TypeSize" of the Types row with TypeID ParamType; False when there is none.
    bool LookupTypeSize(int32_t& size) const;
};
