// The StringValues table: the texts that constants and parameter values of a string kind stand for.
// Such a row stores the text's ValueStringID in its float value column; the owners of those references
// write and delete the texts themselves, the table only keeps its IDs apart.
#pragma once

#include "apidb/WAPIBaseClasses.h"
#include "apidb/WAPIRowEdits.h"

#include <string>

extern const IID IID_IGVWinAPIStringValues; // {0616CFB6-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIStringValues : IGVWinAPITable {
    virtual HRESULT __stdcall Get_ValueStringID(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_ValueStringID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ValueString(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_ValueString(BSTR Value) = 0; // 77
};

// A stored float that names a row by its integer ID: false for a fraction or a value out of range.
bool FloatToID(double value, int32_t& id);

class TGVWinAPIStringValuesTable : public TGVCustomWinAPITable, public IGVWinAPIStringValues {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_ValueStringID(int32_t* Value) override;
    HRESULT __stdcall Set_ValueStringID(int32_t Value) override;
    HRESULT __stdcall Get_ValueString(BSTR* Value) override;
    HRESULT __stdcall Set_ValueString(BSTR Value) override;

    // The same for the library's own callers, on the current row; the setters raise when the post is
    // refused.
    int32_t GetValueStringID() const;
    void SetValueStringID(int32_t value);
    std::string GetValueString() const;
    void SetValueString(const std::string& value);

    // True when a stored row, whatever the filter, has the ID that the stored float names.
    bool HasValueString(double id);
    // Moves to the first visible row with the ID; false (cursor kept) when there is none.
    bool GotoValueString(double id);
    // Writes a text: into the row with the ID when Reuse is set and such a row is visible, else into a
    // new row, which gets the next ID (Appended then tells so); answers the row's ID. The cursor stays on
    // that row. Callers switch the filter off first, so that the row they own is found.
    int32_t StoreText(bool reuse, double id, const std::string& text, bool* appended = nullptr);
    // Deletes the first visible row with the ID, if there is one.
    void DeleteText(double id);

    TField& ValueStringIDField() const { return *idField_; }
    TField& ValueStringField() const { return *textField_; }
    int32_t OldValueStringID = 0;

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIStringValuesTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    TField* idField_;
    TField* textField_;
};
