// The Functions table: one row per API function with its library, result type, export ordinal and the
// checks on its return value. It keeps its neighbours consistent: a row names an existing library and
// does not repeat a name within it, a changed ID is carried to the function's parameters and
// description, and a deleted function takes its platform links and description with it.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct IGVParam;
class TGVParam;

extern const IID IID_IGVWinAPIFunctionsTable; // {0616CFAE-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIFunctionsTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_ID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_ID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_LibraryName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_LibraryName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_Name(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_Name(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_ResultTypeID(BYTE* Value) = 0; // 80
    virtual HRESULT __stdcall Set_ResultTypeID(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_ResultType(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_ResultType(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ResultByRef(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_ResultByRef(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_OrdinalNo(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_OrdinalNo(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_IdentifireURL(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_IdentifireURL(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_Description(BSTR* Value) = 0; // 90
    virtual HRESULT __stdcall Set_Description(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_ParamCount(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_Params(int32_t ParamPos, IGVParam** Value) = 0;
    virtual HRESULT __stdcall Get_ResultTypeName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_ResultTypeName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_ResultConditions(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_ResultConditions(BYTE Value) = 0;
    virtual HRESULT __stdcall AddParam(IGVParam** Value) = 0;
    virtual HRESULT __stdcall DeleteParam(int32_t ParamID) = 0;
    virtual HRESULT __stdcall GetDescriptionByID(int32_t ID, BSTR* Value) = 0; // 100
    virtual HRESULT __stdcall GetIdentifireURLByID(int32_t ID, BSTR* Value) = 0;
    virtual HRESULT __stdcall FindFunctionByOrdinal(
        int32_t Ordinal, BSTR LibraryName, BSTR* Name, int32_t* ID)
        = 0;
    virtual HRESULT __stdcall GetPlatformsByName(BSTR Name, IGVStrings** Value) = 0;
    virtual HRESULT __stdcall GetPlatforms(int32_t ID, IGVStrings** Value) = 0;
    virtual HRESULT __stdcall GetCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value) = 0;
    virtual HRESULT __stdcall FindFunction(
        BSTR Name, BSTR LibraryName, VARIANT_BOOL StrictLibrary, int32_t* ID)
        = 0;
    virtual HRESULT __stdcall GetNameByID(int32_t ID, BSTR* Name) = 0;
    virtual HRESULT __stdcall GetLibraryNameByID(int32_t ID, BSTR* Value) = 0;
    virtual HRESULT __stdcall GetIDByName(BSTR Name, int32_t* ID) = 0;
    virtual HRESULT __stdcall GetFunctionIDByName(BSTR Name, int32_t* ID) = 0; // 110
    virtual HRESULT __stdcall IsFunctionNameUnique(BSTR Name, BSTR LibraryName, VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_MaxID(int32_t* Value) = 0;
    virtual HRESULT __stdcall UpdateMaxID() = 0; // 113
};

class TGVWinAPIFunctionsTable : public TGVWinAPITable, public IGVWinAPIFunctionsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPITable)

    explicit TGVWinAPIFunctionsTable(TGVTableOwner* database);

    // IGVWinAPIFunctionsTable
    HRESULT __stdcall Get_ID(int32_t* Value) override;
    HRESULT __stdcall Set_ID(int32_t Value) override;
    HRESULT __stdcall Get_LibraryName(BSTR* Value) override;
    HRESULT __stdcall Set_LibraryName(BSTR Value) override;
    HRESULT __stdcall Get_Name(BSTR* Value) override;
    HRESULT __stdcall Set_Name(BSTR Value) override;
    HRESULT __stdcall Get_ResultTypeID(BYTE* Value) override;
    HRESULT __stdcall Set_ResultTypeID(BYTE Value) override;
    HRESULT __stdcall Get_ResultType(int32_t* Value) override;
    HRESULT __stdcall Set_ResultType(int32_t Value) override;
    HRESULT __stdcall Get_ResultByRef(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_ResultByRef(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_OrdinalNo(int32_t* Value) override;
    HRESULT __stdcall Set_OrdinalNo(int32_t Value) override;
    HRESULT __stdcall Get_IdentifireURL(BSTR* Value) override;
    HRESULT __stdcall Set_IdentifireURL(BSTR Value) override;
    HRESULT __stdcall Get_Description(BSTR* Value) override;
    HRESULT __stdcall Set_Description(BSTR Value) override;
    HRESULT __stdcall Get_ParamCount(int32_t* Value) override;
    HRESULT __stdcall Get_Params(int32_t ParamPos, IGVParam** Value) override;
    HRESULT __stdcall Get_ResultTypeName(BSTR* Value) override;
    HRESULT __stdcall Set_ResultTypeName(BSTR Value) override;
    HRESULT __stdcall Get_ResultConditions(BYTE* Value) override;
    HRESULT __stdcall Set_ResultConditions(BYTE Value) override;
    HRESULT __stdcall AddParam(IGVParam** Value) override;
    HRESULT __stdcall DeleteParam(int32_t ParamID) override;
    HRESULT __stdcall GetDescriptionByID(int32_t ID, BSTR* Value) override;
    HRESULT __stdcall GetIdentifireURLByID(int32_t ID, BSTR* Value) override;
    HRESULT __stdcall FindFunctionByOrdinal(
        int32_t Ordinal, BSTR LibraryName, BSTR* Name, int32_t* ID) override;
    HRESULT __stdcall GetPlatformsByName(BSTR Name, IGVStrings** Value) override;
    HRESULT __stdcall GetPlatforms(int32_t ID, IGVStrings** Value) override;
    HRESULT __stdcall GetCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value) override;
    HRESULT __stdcall FindFunction(
        BSTR Name, BSTR LibraryName, VARIANT_BOOL StrictLibrary, int32_t* ID) override;
    HRESULT __stdcall GetNameByID(int32_t ID, BSTR* Name) override;
    HRESULT __stdcall GetLibraryNameByID(int32_t ID, BSTR* Value) override;
    HRESULT __stdcall GetIDByName(BSTR Name, int32_t* ID) override;
    HRESULT __stdcall GetFunctionIDByName(BSTR Name, int32_t* ID) override;
    HRESULT __stdcall IsFunctionNameUnique(BSTR Name, BSTR LibraryName, VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_MaxID(int32_t* Value) override;
    HRESULT __stdcall UpdateMaxID() override;

    // The ID-and-name table's operations under the names the interface also uses.
    using TGVWinAPITable::GetCompliance;
    using TGVWinAPITable::GetIDByName;
    using TGVWinAPITable::GetNameByID;
    using TGVWinAPITable::GetPlatforms;
    using TGVWinAPITable::GetPlatformsByName;

    // The platforms linked to the function in FunctionPlatformLinks, each with its platform ID.
    ComRef<IGVStrings> GetPlatformsByName(const std::string& itemName) override;
    ComRef<IGVStrings> GetPlatforms(int32_t itemID) override;
    // The link's compliance: Unknown for an unknown function or platform, NotSupported without a link.
    uint8_t DoGetCompliance(const std::string& platformName, const std::string& functionName);

    // The function-id lookup: the ID of the first stored row named Name (exactly, case included) whose
    // library is the named one (library names compared with a to z folded) or, unless StrictLibrary
    // names a known library, whose LibraryID is below 1; -1 when none. Reads the stored rows directly.
    int32_t DoFindFunction(const std::string& name, const std::string& libraryName, bool strictLibrary);
    // The first stored row of the named library with the ordinal: its ID, and its name in Name; -1 and
    // empty when the library is unnamed or unknown or has no such row.
    int32_t DoFindFunctionByOrdinal(int32_t ordinal, const std::string& libraryName, std::string& name);
    // The library name of the row with the ID (found by LocateRecord on "ID"; the cursor stays there).
    std::string DoGetLibraryNameByID(int32_t id);
    // False when a stored row has exactly this name and this LibraryID.
    bool IsNameUniqueInLibrary(const std::string& name, int32_t libraryID);
    // True when no Libraries row has that name; else IsNameUniqueInLibrary in that library.
    bool DoIsFunctionNameUnique(const std::string& name, const std::string& libraryName);
    // The "Description" and "IdentifireURL" of the function's Descriptions row; empty when none.
    std::string DoGetDescriptionByID(int32_t id);
    std::string DoGetIdentifireURLByID(int32_t id);
    void DoUpdateMaxID();
    // A new FunctionParams row owned by the current function, posted with only its owner set (reference
    // checks off for it, on afterwards), and its parameter object.
    ComRef<TGVParam> DoAddParam();
    // Removes the FunctionParams row with the ParamID (its own delete rules apply); nothing when none.
    void DoDeleteParam(int32_t paramID);

    // The current row's library name (through the Libraries table) and its setter.
    std::string GetLibraryName();
    void SetLibraryName(const std::string& value);

    TField& LibraryIDField() const { return *libraryID_; }
    TField& ResultTypeField() const { return *resultType_; }
    TField& ResultTypeIDField() const { return *resultTypeID_; }
    TField& ResultByRefField() const { return *resultByRef_; }
    TField& OrdinalNoField() const { return *ordinalNo_; }
    TField& ResultConditionsField() const { return *resultConditions_; }

    int32_t MaxID = 0;
    bool IDChanged = false;
    int32_t OldLibraryID = 0;

protected:
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    std::string DescriptionText(int32_t id, const char* column);
    void SetDescriptionText(const char* column, const std::string& text);
    std::string ResultTypeName();
    void SetResultTypeName(const std::string& text);
    // The stored LibraryID of the first Libraries row whose name matches with a to z folded; -1 none.
    int32_t FindLibraryID(const std::string& libraryName) const;

    // The function-id lookup's index: built from the stored rows of this table and of the Libraries
    // table, and built again when either has changed since. Lookups come from any thread that
    // registers or runs a hook, so the index is read and built under its lock.
    struct TFunctionIDIndex {
        SRWLOCK lock = SRWLOCK_INIT;
        const TMemData* libraries = nullptr;
        uint64_t functionsVersion = ~uint64_t(0);
        uint64_t librariesVersion = ~uint64_t(0);
        // By exact name: (LibraryID as the walk reads it, ID) of each row of that name, in storage order.
        std::unordered_map<std::string, std::vector<std::pair<int32_t, int32_t>>> byName;
        // By library name with a to z folded: the LibraryID of the first such Libraries row.
        std::unordered_map<std::string, int32_t> libraryIDs;
    };
    void RefreshIDIndex(const TMemData* libraries);
    TFunctionIDIndex idIndex_;

    TField* libraryID_;
    TField* resultType_;
    TField* resultTypeID_;
    TField* resultByRef_;
    TField* ordinalNo_;
    TField* resultConditions_;
};
