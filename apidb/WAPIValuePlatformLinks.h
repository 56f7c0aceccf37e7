// The value platform links tables: on which platforms a parameter value applies. A value without any
// link applies on every platform, and so does a value linked to AllPlatforms.
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPIParamValuesTable;

// Slots 74 to 80, after IGVWinAPITable's. Every slot is safecall.
extern const IID IID_IGVWinAPIParamValuePlatformLinks; // {0616CFB2-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIParamValuePlatformLinks : IGVWinAPITable {
    virtual HRESULT __stdcall Get_ParamValueID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_ParamValueID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_PlatformID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) = 0;
    virtual HRESULT __stdcall IsValueOnPlatform(int32_t ParamValueID, int32_t PlatformID, VARIANT_BOOL* Value)
        = 0;
    virtual HRESULT __stdcall SetLink(int32_t ParamValueID, int32_t PlatformID, VARIANT_BOOL Linked)
        = 0; // 80
};

// Two instances exist ("FunctionPVPL", "StructurePVPL"); the database gives each its table and file
// name and binds it to its values table.
class TGVWinAPIParamValuePlatformLinks : public TGVCustomWinAPITable,
                                         public IGVWinAPIParamValuePlatformLinks {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_ParamValueID(int32_t* Value) override;
    HRESULT __stdcall Set_ParamValueID(int32_t Value) override;
    HRESULT __stdcall Get_PlatformID(int32_t* Value) override;
    HRESULT __stdcall Set_PlatformID(int32_t Value) override;
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) override;
    HRESULT __stdcall IsValueOnPlatform(
        int32_t ParamValueID, int32_t PlatformID, VARIANT_BOOL* Value) override;
    HRESULT __stdcall SetLink(int32_t ParamValueID, int32_t PlatformID, VARIANT_BOOL Linked) override;

    explicit TGVWinAPIParamValuePlatformLinks(TGVTableOwner* database);

    // Whether the value applies on the platform, over the stored rows whatever the filter and cursor.
    bool IsValueOnPlatform(int32_t ParamValueID, int32_t PlatformID);
    // Adds the link when Linked and it is missing, removes it when not Linked and it exists; the
    // table's filter, conditions and position are restored afterwards.
    void DoSetLink(int32_t ParamValueID, int32_t PlatformID, bool Linked);

    TField& ParamValueIDField() const { return *paramValueID_; }
    TField& PlatformIDField() const { return *platformID_; }

    // The row's values when it last entered edit mode; 0 after every post.
    int32_t OldPlatformID = 0;
    int32_t OldParamValueID = 0;
    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    TField* paramValueID_;
    TField* platformID_;
};
