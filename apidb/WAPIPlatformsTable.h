// The Platforms table: the Windows versions for which the database records differences. Link, ignore
// and combination rows name a platform by "PlatformID".
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

extern const IID IID_IGVWinAPIPlatformsTable; // {0616CFB5-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIPlatformsTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_PlatformName(BSTR* Value) = 0; // 74
    virtual HRESULT __stdcall Set_PlatformName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_PlatformID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformID(int32_t Value) = 0;
    virtual HRESULT __stdcall GetPlatformNameByID(int32_t PlatformID, BSTR* Value) = 0;
    virtual HRESULT __stdcall GetPlatformIDByName(BSTR PlatformName, int32_t* Value) = 0; // 79
};

class TGVWinAPIPlatformsTable : public TGVCustomWinAPITable, public IGVWinAPIPlatformsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPIPlatformsTable(TGVTableOwner* database);

    // IGVWinAPIPlatformsTable
    HRESULT __stdcall Get_PlatformName(BSTR* Value) override;
    HRESULT __stdcall Set_PlatformName(BSTR Value) override;
    HRESULT __stdcall Get_PlatformID(int32_t* Value) override;
    HRESULT __stdcall Set_PlatformID(int32_t Value) override;
    HRESULT __stdcall GetPlatformNameByID(int32_t PlatformID, BSTR* Value) override;
    HRESULT __stdcall GetPlatformIDByName(BSTR PlatformName, int32_t* Value) override;

    // The tables whose rows hold a PlatformID of this table, which a platform's delete and ID change
    // look after, in this order.
    static constexpr const char* ReferringTables[]
        = {"FunctionPlatformLinks", "FunctionPVPL", "FunctionParamsIgnoreList", "StructureParamsIgnoreList"};

    // True when some stored row has the ID, whatever the filter.
    bool PlatformIDExists(int32_t platformID);
    // The visible row with the ID: the cursor moves there and the answer is its name; empty when none.
    std::string DoGetPlatformNameByID(int32_t platformID);
    // The first visible row whose name begins with the text, without regard to case: the cursor moves
    // there and the answer is its ID; -1 when there is none.
    int32_t DoGetPlatformIDByName(const std::string& platformName);

    TField& PlatformIDField() const { return *platformID_; }
    TField& PlatformNameField() const { return *platformName_; }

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
    // Gives every referring row of OldID the new ID.
    void CascadeID(int32_t newID);

    TField* platformID_;
    TField* platformName_;
};
