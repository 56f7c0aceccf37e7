// The parameter ignore lists: under which values, on which platforms, a parameter is left out of the
// checks of a call, and whether the user is told.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

// Forward declarations are enough here, since this header only uses pointers to these types. Code
// that calls into the two tables has to include their own headers, as WAPIIgnoreLists.cpp does.
class TGVWinAPICustomParamsTable;
class TGVWinAPIParamValuesTable;
struct IGVWinAPIParametersTable;

// Getters read the current row; every setter is one edit, write and post of it.
extern const IID IID_IGVWinAPIParamsIgnoreList; // {0616CFB0-744D-11D4-ADDC-00500411BA0D}
// The trailing numbers are vtable slots that continue those of IGVWinAPITable. COM callers are
// compiled against this order, so inserting, moving or dropping a method shifts the slots after it
// and breaks them; an addition belongs in a new interface with its own IID.
struct IGVWinAPIParamsIgnoreList : IGVWinAPITable {
    virtual HRESULT __stdcall Get_ParamID(int32_t* Value) = 0; // 74
    // The post reaches DoBeforePost: with reference checks on, a changed ID that no parameter has
    // is refused. Otherwise the new parameter is marked, and the old one loses its mark if this
    // was its last rule.
    virtual HRESULT __stdcall Set_ParamID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ParamName(BSTR* Value) = 0;
    // Resolves the name and writes the ID found. An unknown name is written as -1, which has to
    // pass the same reference check as an ID set directly.
    virtual HRESULT __stdcall Set_ParamName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_ParamValueID(int32_t* Value) = 0;
    // Stored as given. The check this class adds covers ParamID alone, so a value ID without a row
    // shows up as an empty value text.
    virtual HRESULT __stdcall Set_ParamValueID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_Ignore(VARIANT_BOOL* Value) = 0; // 80
    virtual HRESULT __stdcall Set_Ignore(VARIANT_BOOL Value) = 0;
    // No setter pairs with this one: the text is worked out from the values table at each call, so
    // it follows changes made there.
    virtual HRESULT __stdcall Get_ParamValueText(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_PlatformID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformID(int32_t Value) = 0;
    // An ID that no platform has reads back as empty text, so a name that was not found when set
    // cannot be read back afterwards.
    virtual HRESULT __stdcall Get_PlatformName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_PlatformName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_Notify(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_Notify(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** Value) = 0;
    virtual HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) = 0; // 90
};

extern const IID IID_IGVWinAPIFunctionParamsIgnoreList; // {0616CFB1-744D-11D4-ADDC-00500411BA0D}
// Adds no slots, so it has the layout of its parent. The separate IID lets a caller ask for the
// function list in particular, since the structure list does not test for it.
struct IGVWinAPIFunctionParamsIgnoreList : IGVWinAPIParamsIgnoreList { };

extern const IID IID_IGVWinAPIStructureParamsIgnoreList; // {0616CFB7-744D-11D4-ADDC-00500411BA0D}
// The new slots start at 91, straight after the parent's 90, so a pointer to this interface also
// serves as one to IGVWinAPIParamsIgnoreList.
struct IGVWinAPIStructureParamsIgnoreList : IGVWinAPIParamsIgnoreList {
    virtual HRESULT __stdcall Get_FunctionID(int32_t* Value) = 0; // 91
    virtual HRESULT __stdcall Set_FunctionID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_FunctionName(BSTR* Value) = 0;
    // A name without a match raises no error and leaves the row alone, so the caller learns the
    // outcome only by reading the name back. To make a rule apply to any function, use
    // Set_FunctionID with a value below 1.
    virtual HRESULT __stdcall Set_FunctionName(BSTR Value) = 0; // 94
};

// Shared body of both lists: the common columns, their setters, and the hooks that keep a
// parameter's mark at 1 once a rule names it and at -1 when the last rule leaves. The constructor
// does not link the two other tables; that has to happen from outside before rules are edited, or
// no marks are written.
class TGVWinAPICustomParamsIgnoreList : public TGVCustomWinAPITable, public IGVWinAPIParamsIgnoreList {
public:
    // The interface brings in the slots of IGVWinAPITable along its own branch, and
    // implementations in the sibling base class do not fill them, so they need overrides here.
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_ParamID(int32_t* Value) override;
    HRESULT __stdcall Set_ParamID(int32_t Value) override;
    HRESULT __stdcall Get_ParamName(BSTR* Value) override;
    HRESULT __stdcall Set_ParamName(BSTR Value) override;
    HRESULT __stdcall Get_ParamValueID(int32_t* Value) override;
    HRESULT __stdcall Set_ParamValueID(int32_t Value) override;
    HRESULT __stdcall Get_Ignore(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_Ignore(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_ParamValueText(BSTR* Value) override;
    HRESULT __stdcall Get_PlatformID(int32_t* Value) override;
    HRESULT __stdcall Set_PlatformID(int32_t Value) override;
    HRESULT __stdcall Get_PlatformName(BSTR* Value) override;
    HRESULT __stdcall Set_PlatformName(BSTR Value) override;
    HRESULT __stdcall Get_Notify(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_Notify(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** Value) override;
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) override;

    // The const covers the pointer and not the field, so the reference returned can still be
    // written through. The same accessors serve to read the current row and to name a column for
    // CountValue.
    TField& ParamIDField() const { return *paramID_; }
    TField& ParamValueIDField() const { return *paramValueID_; }
    TField& PlatformIDField() const { return *platformID_; }
    TField& IgnoreField() const { return *ignore_; }
    TField& NotifyField() const { return *notify_; }

    // The ParamID a row had when its edit began, 0 outside an edit. DoBeforePost uses it to tell a
    // rule moved to another parameter from one where other columns changed.
    int32_t OldParamID = 0;
    // May be null: parameter names then read as empty, marks are not written, and with reference
    // checks on a changed ParamID is refused.
    TGVWinAPICustomParamsTable* ParamsTable = nullptr; // not owned
    // Needed for the value text, which stays empty while this is null or its table is closed.
    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    // The constructor is protected, so unrelated code cannot create a list directly; this friend
    // has the access to do so.
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPICustomParamsIgnoreList(TGVTableOwner* database);
    // A derived list tests its own IIDs first and passes the rest up, so an override that drops
    // the base call would lose the interfaces answered further up.
    void* GetInterface(REFIID iid) override;
    // The hooks work as a set: DoAfterEdit fills OldParamID, DoBeforePost uses it, and DoAfterPost
    // or DoAfterCancel clears it. Each override calls its base version first, which keeps the
    // handling of the base table in place.
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    // Does not use OldParamID, as the row to be deleted is the current one and its field still
    // holds the ID.
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

    // Posts at once, so the hooks run for each column: changing ParamID, Ignore and Notify takes
    // three posts, and the row has to pass the checks after each of them.
    void SetColumn(TField& field, const TValue& value);

private:
    // Writes "HasIgnoreConditions" of the parameter with this ParamID, when there is one.
    void MarkParam(int32_t paramID, int16_t value);
    // Rules of this list that name the parameter.
    int RulesOf(int32_t paramID);

    // Members are initialised in the order they are declared here, whatever the order in the
    // constructor's list, and each initialiser adds a column. Moving one of these lines therefore
    // changes the order in which the columns are added.
    TField* paramID_;
    TField* paramValueID_;
    TField* platformID_;
    TField* ignore_;
    TField* notify_;
};

// Repeats the slots of IGVWinAPIParamsIgnoreList in a class that adds an interface deriving from it.
#define WT_IGNORE_LIST_SLOTS(Base)                                                                           \
    WT_WINAPI_TABLE_SLOTS(Base)                                                                              \
    HRESULT __stdcall Get_ParamID(int32_t* v) override                                                       \
    {                                                                                                        \
        return Base::Get_ParamID(v);                                                                         \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamID(int32_t v) override                                                        \
    {                                                                                                        \
        return Base::Set_ParamID(v);                                                                         \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamName(BSTR* v) override                                                        \
    {                                                                                                        \
        return Base::Get_ParamName(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamName(BSTR v) override                                                         \
    {                                                                                                        \
        return Base::Set_ParamName(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamValueID(int32_t* v) override                                                  \
    {                                                                                                        \
        return Base::Get_ParamValueID(v);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamValueID(int32_t v) override                                                   \
    {                                                                                                        \
        return Base::Set_ParamValueID(v);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Get_Ignore(VARIANT_BOOL* v) override                                                   \
    {                                                                                                        \
        return Base::Get_Ignore(v);                                                                          \
    }                                                                                                        \
    HRESULT __stdcall Set_Ignore(VARIANT_BOOL v) override                                                    \
    {                                                                                                        \
        return Base::Set_Ignore(v);                                                                          \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamValueText(BSTR* v) override                                                   \
    {                                                                                                        \
        return Base::Get_ParamValueText(v);                                                                  \
    }                                                                                                        \
    HRESULT __stdcall Get_PlatformID(int32_t* v) override                                                    \
    {                                                                                                        \
        return Base::Get_PlatformID(v);                                                                      \
    }                                                                                                        \
    HRESULT __stdcall Set_PlatformID(int32_t v) override                                                     \
    {                                                                                                        \
        return Base::Set_PlatformID(v);                                                                      \
    }                                                                                                        \
    HRESULT __stdcall Get_PlatformName(BSTR* v) override                                                     \
    {                                                                                                        \
        return Base::Get_PlatformName(v);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Set_PlatformName(BSTR v) override                                                      \
    {                                                                                                        \
        return Base::Set_PlatformName(v);                                                                    \
    }                                                                                                        \
    HRESULT __stdcall Get_Notify(VARIANT_BOOL* v) override                                                   \
    {                                                                                                        \
        return Base::Get_Notify(v);                                                                          \
    }                                                                                                        \
    HRESULT __stdcall Set_Notify(VARIANT_BOOL v) override                                                    \
    {                                                                                                        \
        return Base::Set_Notify(v);                                                                          \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamsTable(IGVWinAPIParametersTable** v) override                                 \
    {                                                                                                        \
        return Base::Get_ParamsTable(v);                                                                     \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** v) override                                \
    {                                                                                                        \
        return Base::Get_ParamValuesTable(v);                                                                \
    }

// IGVWinAPIParamsIgnoreList is inherited twice here, once through each base, so converting this
// class straight to it is ambiguous and does not compile. GetInterface casts to
// IGVWinAPIFunctionParamsIgnoreList instead.
class TGVWinAPIFunctionParamsIgnoreList : public TGVWinAPICustomParamsIgnoreList,
                                          public IGVWinAPIFunctionParamsIgnoreList {
public:
    // One override fills both inherited copies of a slot; without it the copies under the new
    // interface stay pure and the class cannot be created. The bodies name Base explicitly because
    // an unqualified call would dispatch back to the same override and recurse without end.
    WT_IGNORE_LIST_SLOTS(TGVWinAPICustomParamsIgnoreList)

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIFunctionParamsIgnoreList(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
};

// Narrows a rule to one function through an extra column. The marks take no account of it: two
// rules on parameter 5 under different functions count as two, and 5 keeps its mark until both are
// gone.
class TGVWinAPIStructureParamsIgnoreList : public TGVWinAPICustomParamsIgnoreList,
                                           public IGVWinAPIStructureParamsIgnoreList {
public:
    // Forwards the shared slots only. The four FunctionID and FunctionName methods occur in a
    // single interface, so they are implemented directly.
    WT_IGNORE_LIST_SLOTS(TGVWinAPICustomParamsIgnoreList)

    HRESULT __stdcall Get_FunctionID(int32_t* Value) override;
    HRESULT __stdcall Set_FunctionID(int32_t Value) override;
    HRESULT __stdcall Get_FunctionName(BSTR* Value) override;
    HRESULT __stdcall Set_FunctionName(BSTR Value) override;

    // Empty for a rule of any function (below 1) or an ID no function has; no cursor moves.
    std::string GetFunctionName();
    // The first function whose trimmed name equals the name, both upper-cased by the ANSI code page;
    // none changes nothing.
    void SetFunctionName(const std::string& name);

    TField& FunctionIDField() const { return *functionID_; }

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIStructureParamsIgnoreList(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;

private:
    // Filled after the base constructor has run, so this column comes after the shared ones.
    TField* functionID_;
};
