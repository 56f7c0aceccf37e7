// The Libraries table: the libraries (DLLs) that export the functions the database describes. A
// Functions row names its library by "LibraryID".
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

extern const IID IID_IGVWinAPILibrariesTable; // {0616CFAF-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPILibrariesTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_LibraryID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_LibraryID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_LibraryName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_LibraryName(BSTR Value) = 0;
    virtual HRESULT __stdcall GetLibraryNameByID(int32_t LibraryID, BSTR* Value) = 0;
    virtual HRESULT __stdcall GetLibraryIDByName(BSTR LibraryName, int32_t* Value) = 0; // 79
};

class TGVWinAPILibrariesTable : public TGVCustomWinAPITable, public IGVWinAPILibrariesTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPILibrariesTable(TGVTableOwner* database);

    // IGVWinAPILibrariesTable
    HRESULT __stdcall Get_LibraryID(int32_t* Value) override;
    HRESULT __stdcall Set_LibraryID(int32_t Value) override;
    HRESULT __stdcall Get_LibraryName(BSTR* Value) override;
    HRESULT __stdcall Set_LibraryName(BSTR Value) override;
    HRESULT __stdcall GetLibraryNameByID(int32_t LibraryID, BSTR* Value) override;
    HRESULT __stdcall GetLibraryIDByName(BSTR LibraryName, int32_t* Value) override;

    // True when some stored row has the ID, whatever the filter.
    bool LibraryIDExists(int32_t libraryID);
    // The name of the first stored row with the ID; empty for an ID below 1 or one no row has. Neither
    // the cursor nor the filter is used.
    std::string DoGetLibraryNameByID(int32_t libraryID);
    // The first visible row whose name begins with the text, without regard to case: the cursor moves
    // there and the answer is its ID; -1 (cursor kept) when there is none.
    int32_t DoGetLibraryIDByName(const std::string& libraryName);

    TField& LibraryIDField() const { return *libraryID_; }
    TField& LibraryNameField() const { return *libraryName_; }

    int32_t OldID = 0;
    std::string OldName;

protected:
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    TField* libraryID_;
    TField* libraryName_;
};
