// Platform link tables: how one item of a parent table behaves on one platform (compliance and notes).
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

extern const IID IID_IGVWinAPIFunctionPlatformLinks; // {0616CFAD-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIFunctionPlatformLinks : IGVWinAPITable {
    virtual HRESULT __stdcall Get_IdentifireID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_IdentifireID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_PlatformID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_Compliance(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_Compliance(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_Notes(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_Notes(BSTR Value) = 0; // 81
};

// Columns "PlatformID", "IdentifireID" (the "ID" of a row of the parent table), "Compliance" and
// "Notes", with the accessors and post rules; the parent table is the descendant's choice.
class TGVWinAPICustomLinksTable : public TGVCustomWinAPITable {
public:
    // The table whose "ID" column "IdentifireID" refers to; nil when it cannot be reached.
    virtual TGVCustomWinAPITable* GetParentTable() = 0;

    int32_t GetIdentifireID();
    void SetIdentifireID(int32_t value);
    int32_t GetPlatformID();
    void SetPlatformID(int32_t value);
    uint8_t GetCompliance();
    void SetCompliance(uint8_t value);
    std::string GetNotes();
    void SetNotes(const std::string& value);

    TField& PlatformIDField() const { return *platformID_; }
    TField& IdentifireIDField() const { return *identifireID_; }
    TField& ComplianceField() const { return *compliance_; }
    TField& NotesField() const { return *notes_; }

    int32_t OldPlatformID = 0;
    int32_t OldIdentifireID = 0;

protected:
    explicit TGVWinAPICustomLinksTable(TGVTableOwner* database);
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    TField* platformID_;
    TField* identifireID_;
    TField* compliance_;
    TField* notes_;
};

// "FunctionPlatformLinks": the platforms of the rows of the Functions table.
class TGVWinAPIFunctionPlatformLinks : public TGVWinAPICustomLinksTable,
                                       public IGVWinAPIFunctionPlatformLinks {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPICustomLinksTable)

    explicit TGVWinAPIFunctionPlatformLinks(TGVTableOwner* database);

    TGVCustomWinAPITable* GetParentTable() override;

    // IGVWinAPIFunctionPlatformLinks
    HRESULT __stdcall Get_IdentifireID(int32_t* Value) override;
    HRESULT __stdcall Set_IdentifireID(int32_t Value) override;
    HRESULT __stdcall Get_PlatformID(int32_t* Value) override;
    HRESULT __stdcall Set_PlatformID(int32_t Value) override;
    HRESULT __stdcall Get_Compliance(BYTE* Value) override;
    HRESULT __stdcall Set_Compliance(BYTE Value) override;
    HRESULT __stdcall Get_Notes(BSTR* Value) override;
    HRESULT __stdcall Set_Notes(BSTR Value) override;

protected:
    void* GetInterface(REFIID iid) override;
};
