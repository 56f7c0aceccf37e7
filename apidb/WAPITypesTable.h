// The Types table: the simple types that parameters, structure members and function results refer to,
// each with its name in three language styles, its value kind and its size. Names are read, written and
// looked up in the one column that TypeNameField names.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>
#include <vector>

extern const IID IID_IGVWinAPITypesTable; // {0616CFBC-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPITypesTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_TypeID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_TypeID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_TypeName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_TypeName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_TypeKind(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_TypeKind(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_TypeSize(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_TypeSize(int32_t Value) = 0; // 81
    virtual HRESULT __stdcall GetTypeNameByID(int32_t ID, BSTR* Name) = 0;
    virtual HRESULT __stdcall GetTypeIDByName(BSTR Name, int32_t* ID) = 0;
    virtual HRESULT __stdcall IsTypeNameUnique(BSTR Name, VARIANT_BOOL* Value) = 0; // 84
};

// How the rows of another table refer to rows of a table: KindColumn holds the kind of what a row refers
// to, Kind the kind that means that table, IDColumn the referred ID.
struct TGVReference {
    const TGVCustomWinAPITable* Table; // nil: nothing refers this way
    const char* KindColumn;
    TValue Kind;
    const char* IDColumn;
    const char* TableName;
};
// The first of the references that a stored row makes to the ID, whatever the tables' filters (a hidden
// row refers all the same); nil when none does. No cursor moves.
const TGVReference* FindReference(const std::vector<TGVReference>& references, int32_t id);

class TGVWinAPITypesTable : public TGVCustomWinAPITable, public IGVWinAPITypesTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_TypeID(int32_t* Value) override;
    HRESULT __stdcall Set_TypeID(int32_t Value) override;
    HRESULT __stdcall Get_TypeName(BSTR* Value) override;
    HRESULT __stdcall Set_TypeName(BSTR Value) override;
    HRESULT __stdcall Get_TypeKind(BYTE* Value) override;
    HRESULT __stdcall Set_TypeKind(BYTE Value) override;
    HRESULT __stdcall Get_TypeSize(int32_t* Value) override;
    HRESULT __stdcall Set_TypeSize(int32_t Value) override;
    HRESULT __stdcall GetTypeNameByID(int32_t ID, BSTR* Name) override;
    HRESULT __stdcall GetTypeIDByName(BSTR Name, int32_t* ID) override;
    HRESULT __stdcall IsTypeNameUnique(BSTR Name, VARIANT_BOOL* Value) override;

    // The same lookups for the library's own callers.
    // The row with the ID becomes the current one and its name is the answer; empty when there is none.
    std::string TypeNameByID(int32_t id);
    // The first visible row whose name begins with the text, ignoring case, becomes the current one and
    // its TypeID is the answer; -1 when there is none.
    int32_t TypeIDByName(const std::string& name);
    // True when no stored row has exactly this name.
    bool IsTypeNameUniqueText(const std::string& name);

    // The name column in use: the one TypeNameField names.
    TField& TypeNameColumn() const;
    TField& TypeIDField() const { return *idField_; }
    TField& TypeKindField() const { return *kindField_; }
    TField& TypeSizeField() const { return *sizeField_; }
    int32_t OldTypeID = 0;

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPITypesTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    TField* idField_;
    TField* pascalField_;
    TField* cField_;
    TField* basicField_;
    TField* kindField_;
    TField* sizeField_;
};
