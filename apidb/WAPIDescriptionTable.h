// The Descriptions table: a description text and a reference link for API functions, kept apart from
// the Functions table so that only the functions that have them take the room. A row belongs to the
// function whose ID it holds in IdentifireID; nothing keeps that column unique.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

extern const IID IID_IGVWinAPIDescriptionTable; // {0616CFA8-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIDescriptionTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_IdentifireID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_IdentifireID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_Description(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_Description(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_IdentifireURL(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_IdentifireURL(BSTR Value) = 0; // 79
};

class TGVWinAPIDescriptionTable : public TGVCustomWinAPITable, public IGVWinAPIDescriptionTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_IdentifireID(int32_t* Value) override;
    HRESULT __stdcall Set_IdentifireID(int32_t Value) override;
    HRESULT __stdcall Get_Description(BSTR* Value) override;
    HRESULT __stdcall Set_Description(BSTR Value) override;
    HRESULT __stdcall Get_IdentifireURL(BSTR* Value) override;
    HRESULT __stdcall Set_IdentifireURL(BSTR Value) override;

    TField& IdentifireIDField() const { return *idField_; }
    TField& DescriptionField() const { return *descriptionField_; }
    TField& IdentifireURLField() const { return *urlField_; }
    int32_t OldIdentifireID = 0;

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIDescriptionTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    TField* idField_;
    TField* descriptionField_;
    TField* urlField_;
};
