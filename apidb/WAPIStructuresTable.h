// The Structures table: structures and unions, whose members are rows of StructureParams.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

// Declares the COM interface of the structures table and the class that implements it on top of
// the shared ID-and-name table. COM callers use the interface methods, the library's own code the
// typed ones, and both work on the table's current row unless they take an ID or a name. The
// protected Do methods hook into editing, posting, cancelling and deleting; they use OldSizeParam
// to carry the value from the start of an edit to its post.
class TGVWinAPICustomParamsTable;
struct IGVParam;

extern const IID IID_IGVWinAPIStructuresTable; // {0616CFAC-744D-11D4-ADDC-00500411BA0D}
// The order of the methods is part of the binary contract: the numbers are slots, and the 18
// methods take 74 to 91. A method put in between would shift all later ones, so that compiled
// callers would reach the wrong method.
struct IGVWinAPIStructuresTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_Name(BSTR* Value) = 0; // 74
    virtual HRESULT __stdcall Set_Name(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_ID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_ID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_SizeParam(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_SizeParam(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ParamCount(int32_t* Value) = 0; // 80
    virtual HRESULT __stdcall Get_Params(int32_t Index, IGVParam** Value) = 0;
    virtual HRESULT __stdcall GetParamByName(BSTR Name, IGVParam** Value) = 0;
    virtual HRESULT __stdcall Get_IsUnion(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_IsUnion(VARIANT_BOOL Value) = 0;
    // The size shares the SizeParam column, so there is no separate field for it below.
    virtual HRESULT __stdcall Get_UnionSize(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_UnionSize(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_UsedIn(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_UsedIn(int32_t Value) = 0;
    virtual HRESULT __stdcall GetNameByID(int32_t ID, BSTR* Name) = 0;
    virtual HRESULT __stdcall GetIDByName(BSTR Name, int32_t* ID) = 0; // 90
    virtual HRESULT __stdcall IsNameUnique(BSTR Name, VARIANT_BOOL* Value) = 0; // 91
};

class TGVWinAPIStructuresTable : public TGVWinAPITable, public IGVWinAPIStructuresTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPITable)

    HRESULT __stdcall Get_Name(BSTR* Value) override;
    HRESULT __stdcall Set_Name(BSTR Value) override;
    HRESULT __stdcall Get_ID(int32_t* Value) override;
    HRESULT __stdcall Set_ID(int32_t Value) override;
    HRESULT __stdcall Get_SizeParam(int32_t* Value) override;
    HRESULT __stdcall Set_SizeParam(int32_t Value) override;
    HRESULT __stdcall Get_ParamCount(int32_t* Value) override;
    HRESULT __stdcall Get_Params(int32_t Index, IGVParam** Value) override;
    HRESULT __stdcall GetParamByName(BSTR Name, IGVParam** Value) override;
    HRESULT __stdcall Get_IsUnion(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_IsUnion(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_UnionSize(int32_t* Value) override;
    HRESULT __stdcall Set_UnionSize(int32_t Value) override;
    HRESULT __stdcall Get_UsedIn(int32_t* Value) override;
    HRESULT __stdcall Set_UsedIn(int32_t Value) override;
    HRESULT __stdcall GetNameByID(int32_t ID, BSTR* Name) override;
    HRESULT __stdcall GetIDByName(BSTR Name, int32_t* ID) override;
    HRESULT __stdcall IsNameUnique(BSTR Name, VARIANT_BOOL* Value) override;

    // The ID-and-name lookups of the base for the library's own callers.
    using TGVWinAPITable::GetIDByName;
    using TGVWinAPITable::GetNameByID;
    // The members of the current row.
    int32_t ParamCount();
    // False when any row, structure or union, holds the name.
    bool NameIsUnique(const std::string& name);
    // Deletes the StructureParams row with this ParamID (that table's cursor moves); its delete rules
    // run. Nothing happens when there is none.
    void DeleteParam(int32_t paramID);

    // The column as stored: a member's ParamID for a structure, the size for a union. Check
    // IsUnionField before reading a meaning into it.
    TField& SizeParamField() const { return *sizeParam_; }
    TField& IsUnionField() const { return *isUnion_; }
    TField& UsedInField() const { return *usedIn_; }

    // SizeParam when the current edit began, and 0 for a new row. Code that adds another way out
    // of an edit must reset it too.
    int32_t OldSizeParam = 0; // the remembered name is the base's OldName

protected:
    // The constructor is protected, so objects are made through this friend and not by plain
    // callers.
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIStructuresTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    void SetColumn(TField& field, const TValue& value);
    // Raises unless a StructureParams row has this ParamID and each such row is of an integer
    // type.
    void CheckSizeParam(int32_t paramID);

    // Keep the order of these three: members are initialised as declared, and each initialiser
    // adds its column to the table.
    TField* sizeParam_;
    TField* isUnion_;
    TField* usedIn_;
};
