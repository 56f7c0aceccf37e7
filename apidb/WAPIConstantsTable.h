// The Constants table: named constants (flags, codes, sizes) that parameter values and array sizes
// refer to by ID. Each row carries a name, a value kind (TypeKind) and the value; a constant of a
// string kind keeps its text in the StringValues table and stores that row's ValueStringID as its
// value.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>
#include <vector>

extern const IID IID_IGVWinAPIConstantsTable; // {0616CFA6-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIConstantsTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_Name(BSTR* Name) = 0; // 74
    virtual HRESULT __stdcall Set_Name(BSTR Name) = 0;
    virtual HRESULT __stdcall Get_Value(VARIANT* Value) = 0;
    virtual HRESULT __stdcall Get_ID(int32_t* ID) = 0;
    virtual HRESULT __stdcall Set_ID(int32_t ID) = 0;
    virtual HRESULT __stdcall Get_ConstantKind(BYTE* Kind) = 0;
    virtual HRESULT __stdcall SetValue(VARIANT Value, BYTE Kind) = 0; // 80
    virtual HRESULT __stdcall Get_ValueText(BSTR* Text) = 0;
    virtual HRESULT __stdcall GetIDByName(BSTR Name, int32_t* ID) = 0;
    virtual HRESULT __stdcall GetNameByID(int32_t ID, BSTR* Name) = 0;
    virtual HRESULT __stdcall IsNameUnique(BSTR Name, VARIANT_BOOL* Result) = 0; // 84
};

class TGVWinAPIStringValuesTable;

class TGVWinAPIConstantsTable : public TGVWinAPITable, public IGVWinAPIConstantsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPITable)

    HRESULT __stdcall Get_Name(BSTR* Name) override;
    HRESULT __stdcall Set_Name(BSTR Name) override;
    HRESULT __stdcall Get_Value(VARIANT* Value) override;
    HRESULT __stdcall Get_ID(int32_t* ID) override;
    HRESULT __stdcall Set_ID(int32_t ID) override;
    HRESULT __stdcall Get_ConstantKind(BYTE* Kind) override;
    HRESULT __stdcall SetValue(VARIANT Value, BYTE Kind) override;
    HRESULT __stdcall Get_ValueText(BSTR* Text) override;
    HRESULT __stdcall GetIDByName(BSTR Name, int32_t* ID) override;
    HRESULT __stdcall GetNameByID(int32_t ID, BSTR* Name) override;
    HRESULT __stdcall IsNameUnique(BSTR Name, VARIANT_BOOL* Result) override;

    // The same for the library's own callers, on the current row; failures raise.
    uint8_t GetConstantKind() const;
    void StoreValue(const VARIANT& value, uint8_t kind);
    std::string ValueText();
    bool IsNameUniqueText(const std::string& name);

    TField& ConstantValueField() const { return *valueField_; }
    TField& ConstantHexField() const { return *hexField_; }
    TField& ConstantKindField() const { return *kindField_; }
    // Remembered when an edit starts (the name is the ID-and-name table's OldName); reset by a post or
    // a cancel.
    int32_t OldConstantKind = 0;

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIConstantsTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;
    void DoBeforeCancel(TMemData& dataSet);

private:
    TGVWinAPIStringValuesTable* StringValues() const;
    void ForgetEdit();

    TField* valueField_;
    TField* hexField_;
    TField* kindField_;
    // Texts that StoreValue appended during the current edit: a cancel takes them back.
    std::vector<int32_t> appendedTexts_;
};
