// The value combination tables: pairs of parameter values that go together or must not meet, on one
// platform or on all. Rows are kept with FirstID below SecondID.
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPIParamValuesTable;

// Slots 74 to 84, after IGVWinAPITable's. Every slot is safecall.
extern const IID IID_IGVWinAPIParamValuesCombination; // {0616CFB4-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIParamValuesCombination : IGVWinAPITable {
    virtual HRESULT __stdcall Get_FirstID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_FirstID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_SecondID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_SecondID(int32_t Value) = 0;
    // True for a together rule (column 1), False otherwise; True stores 1, False -1.
    virtual HRESULT __stdcall Get_Combination(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_Combination(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_ValuesRelation(BYTE* Value) = 0; // 80
    virtual HRESULT __stdcall Set_ValuesRelation(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_PlatformID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_PlatformName(BSTR* Value) = 0; // 84
};

class TGVWinAPIParamValuesCombinationTable : public TGVCustomWinAPITable,
                                             public IGVWinAPIParamValuesCombination {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_FirstID(int32_t* Value) override;
    HRESULT __stdcall Set_FirstID(int32_t Value) override;
    HRESULT __stdcall Get_SecondID(int32_t* Value) override;
    HRESULT __stdcall Set_SecondID(int32_t Value) override;
    HRESULT __stdcall Get_Combination(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_Combination(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_ValuesRelation(BYTE* Value) override;
    HRESULT __stdcall Set_ValuesRelation(BYTE Value) override;
    HRESULT __stdcall Get_PlatformID(int32_t* Value) override;
    HRESULT __stdcall Set_PlatformID(int32_t Value) override;
    HRESULT __stdcall Get_PlatformName(BSTR* Value) override;

    // Set_Combination for the library's own callers: edits the current row (an appended one stays in
    // insert mode), stores the rule and posts; a refused post raises.
    void SetCombinationValue(bool together);

    TField& FirstIDField() const { return *firstID_; }
    TField& SecondIDField() const { return *secondID_; }
    TField& CombinationField() const { return *combination_; }
    TField& PlatformIDField() const { return *platformID_; }
    TField& ValuesRelationField() const { return *valuesRelation_; }

    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIParamValuesCombinationTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoBeforePost(TMemData& dataSet) override;

private:
    TField* firstID_;
    TField* secondID_;
    TField* combination_;
    TField* platformID_;
    TField* valuesRelation_;
};

class TGVWinAPIFunctionParamValuesCombinationTable : public TGVWinAPIParamValuesCombinationTable {
public:
    explicit TGVWinAPIFunctionParamValuesCombinationTable(TGVTableOwner* database);
};

class TGVWinAPIStructureParamValuesCombinationTable : public TGVWinAPIParamValuesCombinationTable {
public:
    explicit TGVWinAPIStructureParamValuesCombinationTable(TGVTableOwner* database);
};
