// The parameter tables: the parameters of functions (FunctionParams) and the members of structures
// (StructureParams), over one common base.
#pragma once

#include "apidb/WAPIBaseClasses.h"
#include "apidb/WAPIParamValue.h"
#include "apidb/WAPIRowEdits.h"

#include <string>
#include <utility>
#include <vector>

// Gives COM callers and C++ code typed access to parameter rows: one shared class holds the
// columns, edit hooks and cached values, and two subclasses tie a row to a function or to a
// structure. A setter posts the row at once, so several changes are several posts. LoadValues
// fills the value cache from the bound ParamValuesTable, which therefore has to be set first.
// Searches in other tables belong inside WithTableAccess, so that their cursor and filter come
// back as they were. GetRecordTypeKind and OwnerIsUnion read stored rows and leave every cursor
// alone.
class TGVWinAPIParamValuesTable;

// A table of parameters: getters read the current row, every setter is one edit, write and post of
// it. Booleans are 16-bit unless the slot says Byte.
extern const IID IID_IGVWinAPIParametersTable; // {0616CFA9-744D-11D4-ADDC-00500411BA0D}
// The trailing numbers are vtable slots, so the declaration order is part of the binary contract.
// The slots of IGVWinAPITable come first and this interface continues at 74. A method inserted
// between Get_ParamPos and Get_ParamType would push the latter from 80 to 81, and a caller
// compiled against the present order would then reach the wrong function.
struct IGVWinAPIParametersTable : IGVWinAPITable {
    virtual HRESULT __stdcall Get_ParamPos(int32_t* Value) = 0; // 74
    virtual HRESULT __stdcall Set_ParamPos(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ByReference(VARIANT_BOOL* Value) = 0;
    // VARIANT_TRUE is -1, not 1. A C++ true passed here converts to 1, which does not compare
    // equal to VARIANT_TRUE, so convert explicitly on the way in and test results against
    // VARIANT_FALSE.
    virtual HRESULT __stdcall Set_ByReference(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_ParamTypeID(BYTE* Value) = 0;
    // ParamTypeID is a byte, while ParamType below is a separate 32-bit column, so the two are not
    // interchangeable. A wider number is cut on conversion to BYTE: 300 would arrive as 44 (300 -
    // 256) without an error.
    virtual HRESULT __stdcall Set_ParamTypeID(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_ParamType(int32_t* Value) = 0; // 80
    virtual HRESULT __stdcall Set_ParamType(int32_t Value) = 0;
    // By COM convention a BSTR handed out through a pointer belongs to the caller, who frees it
    // with SysFreeString, whereas the BSTR given to a setter stays the property of the caller.
    virtual HRESULT __stdcall Get_ParamName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_ParamName(BSTR Value) = 0;
    // The ID has no setter in this interface, so a client can use it to identify a row but cannot
    // renumber the row through these slots.
    virtual HRESULT __stdcall Get_ParamID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_OtherTypesPossible(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_OtherTypesPossible(VARIANT_BOOL Value) = 0;
    // Unlike ParamName, the type name has no field pointer among the members of
    // TGVWinAPICustomParamsTable. Treat it as a view of the type information rather than as one
    // more plain text column of the row.
    virtual HRESULT __stdcall Get_ParamTypeName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_ParamTypeName(BSTR Value) = 0;
    // Size and kind are handed over together because a size can only be read correctly with its
    // kind. Get_ArraySize and Get_ArraySizeKind read them one by one, but the interface has no
    // setter for either alone: to change just one, read the other first and pass it back in.
    virtual HRESULT __stdcall SetArraySize(int32_t Size, BYTE Kind) = 0;
    virtual HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) = 0; // 90
    // There is no setter, and the kind is not among the columns held by
    // TGVWinAPICustomParamsTable: finding it involves the Types table, as GetRecordTypeKind shows.
    virtual HRESULT __stdcall Get_TypeKind(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_ArrayRef(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_ArrayRef(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_ArraySize(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_ArraySizeKind(BYTE* Value) = 0;
    virtual HRESULT __stdcall Get_ValueUsage(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_ValueUsage(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_HasValues(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_HasIgnoreConditions(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall RefreshValues() = 0; // 100
    virtual HRESULT __stdcall Get_ValueCount(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_Values(int32_t Index, IGVParamValue** Value) = 0;
    virtual HRESULT __stdcall GetValueByName(BSTR Name, VARIANT* Value) = 0;
    virtual HRESULT __stdcall Get_CheckConditions(BYTE* Value) = 0;
    // This is the last shared slot. Both derived interfaces continue at 106, so appending a method
    // here would shift Get_FunctionName and Get_StructureName to 107 and break their clients as
    // well as those of this interface.
    virtual HRESULT __stdcall Set_CheckConditions(BYTE Value) = 0; // 105
};

extern const IID IID_IGVWinAPIFunctionParamsTable; // {0616CFAA-744D-11D4-ADDC-00500411BA0D}
// Slots 106 to 109 mean something different here than in IGVWinAPIStructureParamsTable: 106 is
// Get_FunctionName in one and Get_StructureName in the other. A pointer to one must not be cast to
// the other; ask for the wanted interface by its IID. Code that needs only the shared slots can
// work with IGVWinAPIParametersTable for both.
struct IGVWinAPIFunctionParamsTable : IGVWinAPIParametersTable {
    virtual HRESULT __stdcall Get_FunctionName(BSTR* Value) = 0; // 106
    virtual HRESULT __stdcall Set_FunctionName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_FunctionID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_FunctionID(int32_t Value) = 0; // 109
};

extern const IID IID_IGVWinAPIStructureParamsTable; // {0616CFAB-744D-11D4-ADDC-00500411BA0D}
// Structure members share the first four owner slots in shape with function parameters, but add a
// value reference and a union query up to slot 114. These extra slots have no counterpart in the
// function interface, where the vtable ends at 109.
struct IGVWinAPIStructureParamsTable : IGVWinAPIParametersTable {
    virtual HRESULT __stdcall Get_StructureName(BSTR* Value) = 0; // 106
    virtual HRESULT __stdcall Set_StructureName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_StructureID(int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_StructureID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ValueID(int32_t* Value) = 0; // 110
    virtual HRESULT __stdcall Set_ValueID(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_ValueIsNotSet(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_ValueIsNotSet(VARIANT_BOOL Value) = 0;
    // The answer describes the structure that owns the current member, not the type of the member
    // itself. It has no setter, because it is a property of the owner's row and not of this one.
    virtual HRESULT __stdcall Get_OwnerIsUnion(VARIANT_BOOL* Value) = 0; // 114
};

// The columns, rules and value cache shared by both parameter tables.
class TGVWinAPICustomParamsTable : public TGVCustomWinAPITable, public IGVWinAPIParametersTable {
public:
    // IGVWinAPIParametersTable brings its own copy of the IGVWinAPITable slots by plain,
    // non-virtual inheritance. The implementations inherited from TGVCustomWinAPITable do not fill
    // that copy by themselves, so the slots are repeated here to cover it.
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    HRESULT __stdcall Get_ParamPos(int32_t* Value) override;
    // Each Set_ method ends in its own post, so changing three columns through three setters posts
    // the row three times. The row therefore has to be acceptable after each single step, not just
    // after the last one, which can make the order of the calls matter.
    HRESULT __stdcall Set_ParamPos(int32_t Value) override;
    HRESULT __stdcall Get_ByReference(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_ByReference(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_ParamTypeID(BYTE* Value) override;
    HRESULT __stdcall Set_ParamTypeID(BYTE Value) override;
    HRESULT __stdcall Get_ParamType(int32_t* Value) override;
    HRESULT __stdcall Set_ParamType(int32_t Value) override;
    HRESULT __stdcall Get_ParamName(BSTR* Value) override;
    HRESULT __stdcall Set_ParamName(BSTR Value) override;
    HRESULT __stdcall Get_ParamID(int32_t* Value) override;
    HRESULT __stdcall Get_OtherTypesPossible(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_OtherTypesPossible(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_ParamTypeName(BSTR* Value) override;
    HRESULT __stdcall Set_ParamTypeName(BSTR Value) override;
    HRESULT __stdcall SetArraySize(int32_t Size, BYTE Kind) override;
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** Value) override;
    // CurrentRecordIndex yields -1 when there is no row, and GetRecordTypeKind takes -1 as an
    // index outside the table and answers 0. A row without a kind also gives 0, so a caller that
    // must tell the two apart has to check the index first.
    HRESULT __stdcall Get_TypeKind(BYTE* Value) override;
    HRESULT __stdcall Get_ArrayRef(BYTE* Value) override;
    HRESULT __stdcall Set_ArrayRef(BYTE Value) override;
    HRESULT __stdcall Get_ArraySize(int32_t* Value) override;
    HRESULT __stdcall Get_ArraySizeKind(BYTE* Value) override;
    HRESULT __stdcall Get_ValueUsage(BYTE* Value) override;
    HRESULT __stdcall Set_ValueUsage(BYTE Value) override;
    HRESULT __stdcall Get_HasValues(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_HasIgnoreConditions(VARIANT_BOOL* Value) override;
    HRESULT __stdcall RefreshValues() override;
    HRESULT __stdcall Get_ValueCount(int32_t* Value) override;
    HRESULT __stdcall Get_Values(int32_t Index, IGVParamValue** Value) override;
    HRESULT __stdcall GetValueByName(BSTR Name, VARIANT* Value) override;
    HRESULT __stdcall Get_CheckConditions(BYTE* Value) override;
    HRESULT __stdcall Set_CheckConditions(BYTE Value) override;

    // The owner column "IdentifireID" of the current row; the setter is one edit, write and post.
    int32_t GetIdentifireID();
    // Writing this column moves the row to another owner, and since the post is part of the call
    // the move takes effect immediately. The function and structure tables add no owner column of
    // their own, so the meaning of the number depends on the table: a function ID in one, a
    // structure ID in the other.
    void SetIdentifireID(int32_t value);
    // Rebuilds the value cache for a stored row; nothing happens while no values table is bound.
    void LoadValues(int32_t recordIndex);
    // The TypeKind of a stored row (0 when it has none or the index is outside the table); no cursor
    // moves, here or in the Types table.
    uint8_t GetRecordTypeKind(int32_t recordIndex);
    // The bracket around a search in another table: its filter, conditions and position are saved, its
    // updates suspended and its filter switched off, and all of it restored by EndTableAccess.
    static void BeginTableAccess(TGVCustomWinAPITable& table);
    // Calls have to come in pairs on the same table. A BeginTableAccess without this call leaves
    // the table with updates suspended and its filter off for every later user, which is why
    // WithTableAccess is the easier form to use.
    static void EndTableAccess(TGVCustomWinAPITable& table);
    template <class Body> static void WithTableAccess(TGVCustomWinAPITable& table, Body&& body)
    {
        // The state is saved before the body is handed to RunThenCleanUp, so EndTableAccess has
        // something to restore when it runs. If this first call raises, neither the body nor
        // EndTableAccess is reached. The template returns nothing, and the position found by the
        // body is gone once the bracket closes, so the body must copy what it needs into captured
        // variables while the cursor is still there.
        BeginTableAccess(table);
        RunThenCleanUp(std::forward<Body>(body), [&] { EndTableAccess(table); });
    }
    // One edit, write and post of a column of a table's current row; a refused post raises and leaves
    // the row in edit mode.
    static void PostColumn(TGVCustomWinAPITable& table, TField& field, const TValue& value);
    // The result refers to the live vector, not to a copy. A later LoadValues or ClearValues
    // changes it under the caller, so do not keep iterators or element references across such a
    // call; copy the ComRef of an object that has to stay alive longer.
    const std::vector<ComRef<TGVParamValue>>& CachedValues() const { return Values; }

    // The accessors dereference their pointers without a check, so they are valid only once the
    // pointers below have been set. Although they are const, they return a changeable TField;
    // writing through it directly is not the complete edit and post that PostColumn performs.
    TField& ParamIDField() const { return *paramID_; }
    TField& IdentifireIDField() const { return *identifireID_; }
    TField& ParamTypeField() const { return *paramType_; }
    TField& ParamTypeIDField() const { return *paramTypeID_; }
    TField& ByReferenceField() const { return *byReference_; }
    TField& ArrayRefField() const { return *arrayRef_; }
    TField& ParamNameField() const { return *paramName_; }
    TField& ParamPosField() const { return *paramPos_; }
    TField& ValueUsageField() const { return *valueUsage_; }
    TField& HasValuesField() const { return *hasValues_; }
    TField& HasIgnoreConditionsField() const { return *hasIgnoreConditions_; }
    TField& CheckConditionsField() const { return *checkConditions_; }
    TField& ArraySizeField() const { return *arraySize_; }
    TField& ArraySizeKindField() const { return *arraySizeKind_; }
    TField& OtherTypesPossibleField() const { return *otherTypesPossible_; }

    // These hold earlier column values next to the row itself, and they belong to the table
    // object, not to each row: there is one set for the whole table. They start at 0, so a 0 read
    // here is not proof that a row once held 0.
    int32_t OldParamID = 0;
    int32_t OldIdentifireID = 0;
    int32_t OldParamPos = 0;
    // While this is null LoadValues has nothing to read from, so bind it before relying on the
    // cache. The table does not keep the object alive: whoever sets the pointer must make sure
    // that the values table outlives its use here, or set the pointer back to null.
    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    // Constructor and destructor are protected, so outside code can neither place such a table on
    // the stack nor delete it through this type. Creation is left to the befriended class and to
    // derived classes.
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPICustomParamsTable(TGVTableOwner* database);
    ~TGVWinAPICustomParamsTable() override;
    // The result is an untyped pointer, so it must already point at the base subobject that
    // belongs to the requested IID. With several bases these subobjects lie at different
    // addresses, and returning plain this for an interface would make the caller read the wrong
    // vtable.
    void* GetInterface(REFIID iid) override;
    // A subclass override replaces the version here, which then runs only if the override calls it
    // by its qualified name. The function table overrides just DoBeforePost; the structure table
    // overrides all of these except DoBeforeDelete. A rule added here reaches both tables only as
    // long as their overrides pass the call on.
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoBeforeDelete(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

    // Fixes the table to this one, so the field must be a column of this table. The signature
    // cannot enforce that, since a TField of another table has the same type. An exception from a
    // refused post passes straight through to the caller.
    void SetColumn(TField& field, const TValue& value) { PostColumn(*this, field, value); }
    // The stored index of the current row after bringing the cursor up to date; -1 without one.
    int32_t CurrentRecordIndex();
    // Giving up an entry returns the one reference the cache holds on it. An object that a client
    // still references lives on after that, but it is no longer part of the cache and does not
    // follow later reloads.
    void ClearValues();

    std::vector<ComRef<TGVParamValue>> Values; // one reference held on each

private:
    // None of these pointers has an initializer, so the constructor must set every one of them
    // before an accessor is used. A new column needs three matching changes: the pointer here, its
    // setup in the constructor and the accessor above.
    TField* paramID_;
    TField* identifireID_;
    TField* paramType_;
    TField* paramTypeID_;
    TField* byReference_;
    TField* arrayRef_;
    TField* paramName_;
    TField* paramPos_;
    TField* valueUsage_;
    TField* hasValues_;
    TField* hasIgnoreConditions_;
    TField* checkConditions_;
    TField* arraySize_;
    TField* arraySizeKind_;
    TField* otherTypesPossible_;
};

// Repeats the slots of IGVWinAPIParametersTable in a class that adds an interface deriving from it.
#define WT_PARAMS_TABLE_SLOTS(Base)                                                                          \
    WT_WINAPI_TABLE_SLOTS(Base)                                                                              \
    HRESULT __stdcall Get_ParamPos(int32_t* v) override                                                      \
    {                                                                                                        \
        return Base::Get_ParamPos(v);                                                                        \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamPos(int32_t v) override                                                       \
    {                                                                                                        \
        return Base::Set_ParamPos(v);                                                                        \
    }                                                                                                        \
    HRESULT __stdcall Get_ByReference(VARIANT_BOOL* v) override                                              \
    {                                                                                                        \
        return Base::Get_ByReference(v);                                                                     \
    }                                                                                                        \
    HRESULT __stdcall Set_ByReference(VARIANT_BOOL v) override                                               \
    {                                                                                                        \
        return Base::Set_ByReference(v);                                                                     \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamTypeID(BYTE* v) override                                                      \
    {                                                                                                        \
        return Base::Get_ParamTypeID(v);                                                                     \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamTypeID(BYTE v) override                                                       \
    {                                                                                                        \
        return Base::Set_ParamTypeID(v);                                                                     \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamType(int32_t* v) override                                                     \
    {                                                                                                        \
        return Base::Get_ParamType(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamType(int32_t v) override                                                      \
    {                                                                                                        \
        return Base::Set_ParamType(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamName(BSTR* v) override                                                        \
    {                                                                                                        \
        return Base::Get_ParamName(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamName(BSTR v) override                                                         \
    {                                                                                                        \
        return Base::Set_ParamName(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamID(int32_t* v) override                                                       \
    {                                                                                                        \
        return Base::Get_ParamID(v);                                                                         \
    }                                                                                                        \
    HRESULT __stdcall Get_OtherTypesPossible(VARIANT_BOOL* v) override                                       \
    {                                                                                                        \
        return Base::Get_OtherTypesPossible(v);                                                              \
    }                                                                                                        \
    HRESULT __stdcall Set_OtherTypesPossible(VARIANT_BOOL v) override                                        \
    {                                                                                                        \
        return Base::Set_OtherTypesPossible(v);                                                              \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamTypeName(BSTR* v) override                                                    \
    {                                                                                                        \
        return Base::Get_ParamTypeName(v);                                                                   \
    }                                                                                                        \
    HRESULT __stdcall Set_ParamTypeName(BSTR v) override                                                     \
    {                                                                                                        \
        return Base::Set_ParamTypeName(v);                                                                   \
    }                                                                                                        \
    HRESULT __stdcall SetArraySize(int32_t s, BYTE k) override                                               \
    {                                                                                                        \
        return Base::SetArraySize(s, k);                                                                     \
    }                                                                                                        \
    HRESULT __stdcall Get_ParamValuesTable(IGVWinAPIParamValues** v) override                                \
    {                                                                                                        \
        return Base::Get_ParamValuesTable(v);                                                                \
    }                                                                                                        \
    HRESULT __stdcall Get_TypeKind(BYTE* v) override                                                         \
    {                                                                                                        \
        return Base::Get_TypeKind(v);                                                                        \
    }                                                                                                        \
    HRESULT __stdcall Get_ArrayRef(BYTE* v) override                                                         \
    {                                                                                                        \
        return Base::Get_ArrayRef(v);                                                                        \
    }                                                                                                        \
    HRESULT __stdcall Set_ArrayRef(BYTE v) override                                                          \
    {                                                                                                        \
        return Base::Set_ArrayRef(v);                                                                        \
    }                                                                                                        \
    HRESULT __stdcall Get_ArraySize(int32_t* v) override                                                     \
    {                                                                                                        \
        return Base::Get_ArraySize(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Get_ArraySizeKind(BYTE* v) override                                                    \
    {                                                                                                        \
        return Base::Get_ArraySizeKind(v);                                                                   \
    }                                                                                                        \
    HRESULT __stdcall Get_ValueUsage(BYTE* v) override                                                       \
    {                                                                                                        \
        return Base::Get_ValueUsage(v);                                                                      \
    }                                                                                                        \
    HRESULT __stdcall Set_ValueUsage(BYTE v) override                                                        \
    {                                                                                                        \
        return Base::Set_ValueUsage(v);                                                                      \
    }                                                                                                        \
    HRESULT __stdcall Get_HasValues(VARIANT_BOOL* v) override                                                \
    {                                                                                                        \
        return Base::Get_HasValues(v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall Get_HasIgnoreConditions(VARIANT_BOOL* v) override                                      \
    {                                                                                                        \
        return Base::Get_HasIgnoreConditions(v);                                                             \
    }                                                                                                        \
    HRESULT __stdcall RefreshValues() override                                                               \
    {                                                                                                        \
        return Base::RefreshValues();                                                                        \
    }                                                                                                        \
    HRESULT __stdcall Get_ValueCount(int32_t* v) override                                                    \
    {                                                                                                        \
        return Base::Get_ValueCount(v);                                                                      \
    }                                                                                                        \
    HRESULT __stdcall Get_Values(int32_t i, IGVParamValue** v) override                                      \
    {                                                                                                        \
        return Base::Get_Values(i, v);                                                                       \
    }                                                                                                        \
    HRESULT __stdcall GetValueByName(BSTR n, VARIANT* v) override                                            \
    {                                                                                                        \
        return Base::GetValueByName(n, v);                                                                   \
    }                                                                                                        \
    HRESULT __stdcall Get_CheckConditions(BYTE* v) override                                                  \
    {                                                                                                        \
        return Base::Get_CheckConditions(v);                                                                 \
    }                                                                                                        \
    HRESULT __stdcall Set_CheckConditions(BYTE v) override                                                   \
    {                                                                                                        \
        return Base::Set_CheckConditions(v);                                                                 \
    }

// Parameters of functions need nothing beyond the shared columns: the class has no data members of
// its own, and the owning function is recorded in the IdentifireID column of the base.
class TGVWinAPIFunctionParamsTable : public TGVWinAPICustomParamsTable, public IGVWinAPIFunctionParamsTable {
public:
    // This class contains IGVWinAPIParametersTable twice, once through the shared base and once
    // through IGVWinAPIFunctionParamsTable. One override declared here fills the slot in both
    // copies. The macro bodies name Base explicitly, which makes the call non-virtual; an
    // unqualified call would come back to the same override and recurse without end. A slot added
    // to the interface must be added to the macro too, or this class stays abstract.
    WT_PARAMS_TABLE_SLOTS(TGVWinAPICustomParamsTable)

    HRESULT __stdcall Get_FunctionName(BSTR* Value) override;
    // An unknown name leaves the owner as it was, so a client that must know whether the change
    // took place should read the function ID back. As case is ignored, "createfile" finds a
    // function stored as "CreateFile"; where several names differ only in case, the first one
    // wins.
    HRESULT __stdcall Set_FunctionName(BSTR Value) override;
    HRESULT __stdcall Get_FunctionID(int32_t* Value) override;
    HRESULT __stdcall Set_FunctionID(int32_t Value) override;

    // The name of the owning function (the Functions table's cursor stays on it); empty when none.
    std::string GetFunctionName();
    // The owner becomes the first function of that name, compared without regard to case; a name no
    // function has changes nothing.
    void SetFunctionName(const std::string& name);

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIFunctionParamsTable(TGVTableOwner* database);
    // A conversion of this to IGVWinAPIParametersTable is ambiguous, because the class holds two
    // such subobjects. The code has to name the path, either through the shared base or through
    // the function interface.
    void* GetInterface(REFIID iid) override;
    // Checks that apply only to function parameters belong here, while checks for both tables
    // belong in the base version. Code that walks the Functions table must not expect its position
    // to survive a call to GetFunctionName, which leaves that cursor on the owner.
    void DoBeforePost(TMemData& dataSet) override;
};

// Members of structures add two columns to the shared ones and remember two more earlier values.
// That is why this class, unlike the function table, also overrides the hooks after edit, post and
// cancel.
class TGVWinAPIStructureParamsTable : public TGVWinAPICustomParamsTable,
                                      public IGVWinAPIStructureParamsTable {
public:
    // The same doubling of the shared interface occurs here through IGVWinAPIStructureParamsTable,
    // so the slots have to be repeated for this class as well.
    WT_PARAMS_TABLE_SLOTS(TGVWinAPICustomParamsTable)

    HRESULT __stdcall Get_StructureName(BSTR* Value) override;
    HRESULT __stdcall Set_StructureName(BSTR Value) override;
    HRESULT __stdcall Get_StructureID(int32_t* Value) override;
    HRESULT __stdcall Set_StructureID(int32_t Value) override;
    HRESULT __stdcall Get_ValueID(int32_t* Value) override;
    // ValueID and ValueIsNotSet are separate columns with separate setters, so changing both takes
    // two posts, and between them the row is stored with one new and one old entry.
    HRESULT __stdcall Set_ValueID(int32_t Value) override;
    HRESULT __stdcall Get_ValueIsNotSet(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_ValueIsNotSet(VARIANT_BOOL Value) override;
    // Answers for the owner of the current row, while OwnerIsUnion below takes any structure ID. A
    // False from that method covers two cases, an ordinary structure and an ID without a row, so
    // it does not prove that the structure exists.
    HRESULT __stdcall Get_OwnerIsUnion(VARIANT_BOOL* Value) override;

    std::string GetStructureName();
    // The void return does not tell whether a structure was found. Read the owner back with
    // GetIdentifireID when the outcome matters.
    void SetStructureName(const std::string& name);
    // Whether the Structures row with this ID is a union (False when there is none); stored values are
    // read, no cursor moves. The parameter objects ask it for the owner of the row they load.
    bool OwnerIsUnion(int32_t structureID);

    TField& ValueIDField() const { return *valueID_; }
    TField& ValueIsNotSetField() const { return *valueIsNotSet_; }

    // Extends the earlier values kept by the base with the name and the value reference, which
    // only this table remembers. They start empty and at 0, and like those of the base there is
    // one set for the table, not one for each row.
    std::string OldParamName;
    int32_t OldValueID = 0;

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TGVWinAPIStructureParamsTable(TGVTableOwner* database);
    void* GetInterface(REFIID iid) override;
    // These four replace the base versions, so the base's own handling of its columns and cache
    // takes place only where an override calls it. Keep them consistent as a group: an edit can
    // end in a post or in a cancel, and OldParamName and OldValueID must not carry over from one
    // row to the next in either case.
    void DoAfterEdit(TMemData& dataSet) override;
    void DoBeforePost(TMemData& dataSet) override;
    void DoAfterPost(TMemData& dataSet) override;
    void DoAfterCancel(TMemData& dataSet) override;

private:
    // Like the pointers of the base, these have no initializer and must be set by this class's
    // constructor before ValueIDField or ValueIsNotSetField is called. They are private, so other
    // classes reach the columns through those accessors.
    TField* valueID_;
    TField* valueIsNotSet_;
};
