// One allowed, notable or conditional value of a parameter as an object: a snapshot of a row of a
// parameter-values table with its resolved value and text, the platforms it applies on and the values
// it goes with or excludes. The parameter tables build them for their value cache, the parameter
// objects take them over, the call checker matches traced values against them.
#pragma once

#include "apidb/WAPIBaseClasses.h"
#include "apidb/WAPIVariant.h"

#include <memory>
#include <string>

class TGVParam;
class TGVWinAPIParamValuesTable;
struct IGVParam;
struct TGVDatabaseLink;

// Safecall slots; Booleans cross as 16-bit 0 and -1.
extern const IID IID_IGVParamValue; // {0616CFA4-744D-11D4-ADDC-00500411BA0D}
struct IGVParamValue : IUnknown {
    virtual HRESULT __stdcall Get_Value(VARIANT* Value) = 0; // 3
    virtual HRESULT __stdcall Get_ParamID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_Param(IGVParam** Value) = 0;
    virtual HRESULT __stdcall Get_ParamValueID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) = 0;
    virtual HRESULT __stdcall Get_Active(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_ValueText(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_ValueType(BYTE* Value) = 0; // 10
    virtual HRESULT __stdcall Get_Condition(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_Notify(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_Hexadecimal(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_Platforms(IGVIntegers** Value) = 0;
    virtual HRESULT __stdcall Get_NoPlatformLinks(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall IsValid(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Refresh() = 0;
    virtual HRESULT __stdcall GetTogetherValues(int32_t PlatformID, IGVIntegers** Value) = 0;
    virtual HRESULT __stdcall GetIncompatibleValues(int32_t PlatformID, IGVIntegers** Value) = 0; // 20
};

class TGVParamValue final : public TGVInterfacedObject<IGVParamValue, &IID_IGVParamValue> {
public:
    // Loads the row; an exception of the values table's value resolution reaches the caller.
    TGVParamValue(TGVWinAPIParamValuesTable* valuesTable, int32_t recordIndex);

    int32_t RecordIndex = -1;
    TGVWinAPIParamValuesTable* ValuesTable = nullptr; // not owned
    int32_t ParamID = 0;
    int32_t ParamValueID = 0;
    TGVVariant Value;
    VARIANT_BOOL Active = VARIANT_FALSE;
    std::string ValueText;
    uint8_t ValueType = 0;
    uint8_t Condition = 0;
    bool Hexadecimal = false;
    bool Notify = false;
    bool Loaded = false;
    ComRef<TGVIntegers> Platforms; // nil: every platform
    bool NoPlatformLinks = true;
    ComRef<TGVIntegers> TogetherIDs;
    ComRef<TGVIntegers> IncompatibleIDs;
    ComRef<TGVIntegers> TogetherPlatforms;
    ComRef<TGVIntegers> IncompatiblePlatforms;
    TGVParam* Param = nullptr; // the parameter object that lists this value; no reference held
    // The lock of the database's checks, and whether the database is still there.
    std::shared_ptr<TGVDatabaseLink> Link;

    void Load();
    // A new object with this one's row, value, text, platforms and rules, belonging to no parameter.
    ComRef<TGVParamValue> Copy() const;
    // The platforms the value is linked to; nil when it applies on every platform.
    ComRef<TGVIntegers> LoadPlatforms(int32_t paramValueID);
    ComRef<TGVIntegers> CollectTogetherValues(int32_t platformID) const;
    ComRef<TGVIntegers> CollectIncompatibleValues(int32_t platformID) const;
    // Whether the value applies on the platform: no links, or the platform or -1 among them.
    bool AppliesOn(int32_t platformID) const;
    void DoRefresh();
    bool DoIsValid();

    // IGVParamValue
    HRESULT __stdcall Get_Value(VARIANT* Value) override;
    HRESULT __stdcall Get_ParamID(int32_t* Value) override;
    HRESULT __stdcall Get_Param(IGVParam** Value) override;
    HRESULT __stdcall Get_ParamValueID(int32_t* Value) override;
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) override;
    HRESULT __stdcall Get_Active(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_ValueText(BSTR* Value) override;
    HRESULT __stdcall Get_ValueType(BYTE* Value) override;
    HRESULT __stdcall Get_Condition(BYTE* Value) override;
    HRESULT __stdcall Get_Notify(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_Hexadecimal(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_Platforms(IGVIntegers** Value) override;
    HRESULT __stdcall Get_NoPlatformLinks(VARIANT_BOOL* Value) override;
    HRESULT __stdcall IsValid(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Refresh() override;
    HRESULT __stdcall GetTogetherValues(int32_t PlatformID, IGVIntegers** Value) override;
    HRESULT __stdcall GetIncompatibleValues(int32_t PlatformID, IGVIntegers** Value) override;
};
