// The parameter values tables: allowed and notable values of function parameters (FunctionParamValues)
// and of structure members (StructureParamValues), each with its condition, flags and platform. A value
// is a number, a text of the StringValues table or a Constants row; this table keeps the parameters'
// HasValues marks in step and owns the operations on the value-pair rules of its combination table.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <optional>
#include <string>
#include <vector>

class TGVWinAPICustomParamsTable;
class TGVWinAPIParamValuesCombinationTable;
class TGVWinAPIParamValuePlatformLinks;
struct IGVWinAPIParametersTable;

// Slots 74 to 99, after IGVWinAPITable's. Every slot is safecall; Booleans are 16-bit.
extern const IID IID_IGVWinAPIParamValues; // {0616CFB3-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIParamValues : IGVWinAPITable {
    virtual HRESULT __stdcall Get_ParamValueID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_ParamValueID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ParamID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_ParamID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** Value) = 0;
    virtual HRESULT __stdcall Get_PlatformLinksTable(IGVWinAPIParamValuePlatformLinks** Value) = 0;
    virtual HRESULT __stdcall Get_CombinationTable(IGVWinAPIParamValuesCombination** Value) = 0; // 80
    virtual HRESULT __stdcall Get_ParamValue(VARIANT* Value) = 0;
    virtual HRESULT __stdcall Get_ParamValueType(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_ParamValueText(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_ValueConditionText(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_ParamValueActive(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_ParamValueActive(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_ValueHexadecimal(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_ValueHexadecimal(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_Notify(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_Notify(VARIANT_BOOL Value) = 0; // 90
    virtual HRESULT __stdcall Get_PlatformID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_PlatformName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_ParamValueCondition(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_ParamValueCondition(BYTE Value) = 0;
    virtual HRESULT __stdcall GetCombination(
        int32_t FirstID, int32_t SecondID, int32_t PlatformID, int32_t* Result)
        = 0;
    virtual HRESULT __stdcall SetCombination(
        int32_t FirstID, int32_t SecondID, int32_t Combination, int32_t PlatformID, BYTE ValuesRelation)
        = 0;
    virtual HRESULT __stdcall GetCombinationLists(int32_t ParamValueID, IGVIntegers** Together,
        IGVIntegers** Incompatible, IGVIntegers** TogetherPlatforms, IGVIntegers** IncompatiblePlatforms)
        = 0;
    virtual HRESULT __stdcall SetValue(VARIANT Value, BYTE ValueType) = 0; // 99
};

// The rules that involve one value (GetCombinationLists): the partners of its together rules in the
// rules' direction and of its incompatible rules, each list with a parallel list of the rules' platforms.
struct TGVCombinationLists {
    ComRef<IGVIntegers> Together;
    ComRef<IGVIntegers> Incompatible;
    ComRef<IGVIntegers> TogetherPlatforms;
    ComRef<IGVIntegers> IncompatiblePlatforms;
};

// Access to another table for a search: saves what the mode names, suspends the table's updates and
// switches its filter off; the destructor restores all of it, also when the search raised.
class TGVTableAccess {
public:
    enum Mode {
        State, // PushState / PopState: filter, conditions and position
        FilterOnly, // only the filter switch; the cursor stays where the search left it
    };
    TGVTableAccess(TGVCustomWinAPITable& table, Mode mode);
    ~TGVTableAccess();
    TGVTableAccess(const TGVTableAccess&) = delete;
    TGVTableAccess& operator=(const TGVTableAccess&) = delete;

private:
    void Restore() noexcept;
    TGVCustomWinAPITable& table_;
    Mode mode_;
    bool filtered_;
};

class TGVWinAPIParamValuesTable : public TGVCustomWinAPITable, public IGVWinAPIParamValues {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_ParamValueID(int32_t* Value) override;
    HRESULT __stdcall Set_ParamValueID(int32_t Value) override;
    HRESULT __stdcall Get_ParamID(int32_t* Value) override;
    HRESULT __stdcall Set_ParamID(int32_t Value) override;
    HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** Value) override;
    HRESULT __stdcall Get_PlatformLinksTable(IGVWinAPIParamValuePlatformLinks** Value) override;
    HRESULT __stdcall Get_CombinationTable(IGVWinAPIParamValuesCombination** Value) override;
    HRESULT __stdcall Get_ParamValue(VARIANT* Value) override;
    HRESULT __stdcall Get_ParamValueType(BYTE* Value) override;
    HRESULT __stdcall Get_ParamValueText(BSTR* Value) override;
    HRESULT __stdcall Get_ValueConditionText(BSTR* Value) override;
    HRESULT __stdcall Get_ParamValueActive(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_ParamValueActive(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_ValueHexadecimal(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_ValueHexadecimal(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_Notify(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_Notify(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_PlatformID(int32_t* Value) override;
    HRESULT __stdcall Set_PlatformID(int32_t Value) override;
    HRESULT __stdcall Get_PlatformName(BSTR* Value) override;
    HRESULT __stdcall Get_ParamValueCondition(BYTE* Value) override;
    HRESULT __stdcall Set_ParamValueCondition(BYTE Value) override;
    HRESULT __stdcall GetCombination(
        int32_t FirstID, int32_t SecondID, int32_t PlatformID, int32_t* Result) override;
    HRESULT __stdcall SetCombination(int32_t FirstID, int32_t SecondID, int32_t Combination,
        int32_t PlatformID, BYTE ValuesRelation) override;
    HRESULT __stdcall GetCombinationLists(int32_t ParamValueID, IGVIntegers** Together,
        IGVIntegers** Incompatible, IGVIntegers** TogetherPlatforms,
        IGVIntegers** IncompatiblePlatforms) override;
    HRESULT __stdcall SetValue(VARIANT Value, BYTE ValueType) override;

    // The operations for the library's own callers; failures raise.
    //
    // The rule between two values: 1 together, -1 incompatible, 0 none. A rule for all platforms wins
    // over one for the given platform.
    int32_t GetCombination(int32_t FirstID, int32_t SecondID, int32_t PlatformID);
    // Adds or changes a rule (Combination 1 together, any other non-zero incompatible) or removes it
    // (Combination 0).
    void DoSetCombination(
        int32_t FirstID, int32_t SecondID, int32_t Combination, int32_t PlatformID, uint8_t ValuesRelation);
    TGVCombinationLists GetCombinationLists(int32_t ParamValueID);
    // Whether a stored row, whatever the filter, has the ParamValueID.
    bool HasParamValue(int32_t ParamValueID);
    // Edits the current row, stores the value with its type and posts.
    void DoSetValue(const VARIANT& Value, uint8_t ValueType);

    // A stored row by its 0-based storage position, whatever the filter and cursor: its value as the
    // checks compare it (VT_EMPTY when the constant it names is missing, an empty text when its text
    // is), and the text of that value (a constant's name, "$" and hexadecimal digits, ...). Value is
    // cleared before it is set; an index outside the stored rows raises EListError.
    void GetRecordValue(int32_t RecordIndex, VARIANT& Value);
    std::string GetRecordValueText(int32_t RecordIndex, const VARIANT& Value);

    TField& ParamValueIDField() const { return *paramValueID_; }
    TField& ParamIDField() const { return *paramID_; }
    TField& ParamValueActiveField() const { return *paramValueActive_; }
    TField& ParamValueTypeField() const { return *paramValueType_; }
    TField& ParamValueField() const { return *paramValue_; }
    TField& ValueHexadecimalField() const { return *valueHexadecimal_; }
    TField& ParamValueConditionField() const { return *paramValueCondition_; }
    TField& NotifyField() const { return *notify_; }
    TField& PlatformIDField() const { return *platformID_; }

    // The row's values when an edit (or a delete) started; 0, 0, 0 and -0.1 after every post, so that
    // a new row's value counts as changed.
    int32_t OldParamID = 0;
    int32_t OldParamValueID = 0;
    int32_t OldParamValueType = 0;
    double OldParamValue = 0;

    TGVWinAPICustomParamsTable* ParamsTable = nullptr; // not owned
    TGVWinAPIParamValuesCombinationTable* CombinationTable = nullptr; // not owned
    TGVWinAPIParamValuePlatformLinks* PlatformLinksTable = nullptr; // not owned

protected:
    explicit TGVWinAPIParamValuesTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoAfterDelete(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;
    void DoBeforeCancel(TMemData& dataSet);

private:
    void StoreValue(const VARIANT& value, uint8_t valueType);
    std::string CurrentValueText();
    int32_t FindConstant(int32_t key, TGVTableAccess::Mode mode);
    void ForgetEdit();
    void DropTexts(const std::vector<int32_t>& ids);
    void MarkParamValues(int32_t paramID, int32_t hasValues);
    bool ParamHasValueRows(int32_t paramID);

    TField* paramValueID_;
    TField* paramID_;
    TField* paramValueActive_;
    TField* paramValueType_;
    TField* paramValue_;
    TField* valueHexadecimal_;
    TField* paramValueCondition_;
    TField* notify_;
    TField* platformID_;
    // Of the row being posted, for the after-post handler: its ParamID and the text it names.
    int32_t postingParamID_ = 0;
    std::optional<int32_t> postingText_;
    std::vector<int32_t> appendedTexts_; // texts the stores of the current edit appended
};

class TGVWinAPIFunctionParamValuesTable : public TGVWinAPIParamValuesTable {
public:
    explicit TGVWinAPIFunctionParamValuesTable(TGVTableOwner* database);
};

class TGVWinAPIStructureParamValuesTable : public TGVWinAPIParamValuesTable {
public:
    explicit TGVWinAPIStructureParamValuesTable(TGVTableOwner* database);
};

// Whether a stored Platforms row has the PlatformID.
bool PlatformExists(TGVTableOwner* database, int32_t platformID);

// The trimmed PlatformName of the Platforms row with the id, without moving its cursor; empty when
// there is none (so also for AllPlatforms).
std::string PlatformName(TGVCustomWinAPITable& table, int32_t platformID);
