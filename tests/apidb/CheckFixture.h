// A small signature database for the parameter objects and the call checker: a few types, functions,
// structures, constants and values, written row by row through the tables' own posts with reference
// checks off, and helpers that read check results.
#pragma once

#include "DatabaseFixture.h"
#include "TableFixtures.h"

#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIIgnoreLists.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIPlatformsTable.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using TCells = std::initializer_list<std::pair<const char*, TValue>>;

inline TValue I(int32_t v)
{
    return TValue::OfInt(v);
}
inline TValue F(double v)
{
    return TValue::OfFloat(v);
}
inline TValue B(bool v)
{
    return TValue::OfBool(v);
}
inline TValue S(const std::string& v)
{
    return TValue::OfStr(v);
}

// Type IDs of the fixture's Types rows.
enum : int32_t {
    // The notes beside these IDs repeat the kind and the size in bytes from the types array in the
    // CheckDatabase constructor, which writes the rows. A change to one has to be made in the
    // other.
    tInt = 1, // Signed32, 4
    tText = 2, // String, 4
    tWord = 3, // Unsigned16, 2
    tInt64 = 4, // Signed64, 8
    tUInt64 = 5, // Unsigned64, 8
    tPointer = 6, // Pointer32, 4
    tWide = 7, // UNIString, 4
    tBool = 8, // Boolean, 4
    tByte = 9, // Byte, 1
    tShort = 10, // Signed16, 2
    tDouble = 11, // Float, 8
    tVariant = 12, // Variant, 16
    tFlags = 13, // Unsigned32, 4
};

// One parameter or member row; the defaults make a plain 32-bit integer.
struct TParamRow {
    // ID of the function or structure the row belongs to. The two are numbered separately, so the
    // same ID can occur in both; the table the row goes into tells them apart.
    int32_t Owner = 0;
    int32_t Pos = 0;
    std::string Name;
    int32_t Type = tInt;
    // Says which table Type points into: the default 3 goes with a Types row, and the tests use 2
    // for a structure and 4 for a union. It has to be changed together with Type.
    int32_t TypeRef = 3; // TypeRefKind
    bool ByRef = false;
    int32_t ArrayRef = 0;
    bool ValueUsage = false;
    int32_t Checks = 0;
    // Its meaning depends on ArraySizeKind: with 1 it is the ParamID of the counting parameter,
    // with 2 the number of elements, with 3 the ID of a constant.
    int32_t ArraySize = 0;
    int32_t ArraySizeKind = 0;
    bool OtherTypes = false;
    // ParamValueID of the value whose use selects this union member; -1 names no value, since the
    // fixture's value IDs start at 1.
    int32_t ValueID = -1; // members only
    bool ValueIsNotSet = false; // members only
};

// One parameter-value row.
struct TValueRow {
    int32_t ParamID = 0;
    double Value = 0;
    int32_t Type = 1; // TypeKind
    int32_t Condition = 0;
    bool Active = true;
    bool Notify = false;
    bool Hex = false;
    int32_t ID = 0; // 0: the next free ParamValueID
};

class CheckDatabase {
public:
    ComRef<TGVWinAPIDatabase> db = MakeDatabase();

    CheckDatabase()
    {
        // As after loading the table files: open, and ready for their lookup indexes.
        for (TGVCustomWinAPITable* table : db->Tables) {
            if (!table->Table().Active())
                table->Table().Open();
            table->Loaded = true;
        }
        // Has to be off before the first row is posted. It lets a test store a rule that names a
        // missing row, such as the value 999 in the test of broken rules.
        db->CheckReferences = false;
        // Matches the first Platforms row below. The second row, ID 3, gives tests a platform that
        // is not the current one.
        db->CurrentPlatformID = 1;
        db->CurrentPlatformName = "Windows NT";
        Row(db->Libraries, {{"LibraryID", I(1)}, {"LibraryName", S("kernel32.dll")}});
        Row(db->Platforms, {{"PlatformID", I(1)}, {"PlatformName", S("Windows NT")}});
        Row(db->Platforms, {{"PlatformID", I(3)}, {"PlatformName", S("Windows 98")}});
        struct TypeDef {
            int32_t id;
            const char* name;
            TypeKind kind;
            int32_t size;
        };
        const TypeDef types[] = {{tInt, "INT", TypeKind::Signed32, 4}, {tText, "LPSTR", TypeKind::String, 4},
            {tWord, "WORD", TypeKind::Unsigned16, 2}, {tInt64, "INT64", TypeKind::Signed64, 8},
            {tUInt64, "UINT64", TypeKind::Unsigned64, 8}, {tPointer, "PVOID", TypeKind::Pointer32, 4},
            {tWide, "LPWSTR", TypeKind::UNIString, 4}, {tBool, "BOOL", TypeKind::Boolean, 4},
            {tByte, "BYTE", TypeKind::Byte, 1}, {tShort, "SHORT", TypeKind::Signed16, 2},
            {tDouble, "DOUBLE", TypeKind::Float, 8}, {tVariant, "VARIANT", TypeKind::Variant, 16},
            {tFlags, "DWORD", TypeKind::Unsigned32, 4}};
        // The same name is stored for all three languages, so the expected texts do not depend on
        // which one is in use.
        for (auto& t : types)
            Row(db->Types,
                {{"TypeID", I(t.id)}, {"TypeNamePascal", S(t.name)}, {"TypeNameC", S(t.name)},
                    {"TypeNameBasic", S(t.name)}, {"TypeKind", I(int32_t(t.kind))}, {"TypeSize", I(t.size)}});
    }

    // The lookup indexes the preparation for checks sets, so the checks take their index paths.
    void BuildCheckIndexes()
    {
        // The two parameter tables are indexed by owner and then position, which keeps the
        // parameters of one function or structure together and in call order. The value tables are
        // indexed by the parameter they belong to.
        const std::pair<TGVCustomWinAPITable*, const char*> indexes[] = {{db->Functions, "ID"},
            {db->Structures, "ID"}, {db->Constants, "ID"}, {db->FunctionParams, "IdentifireID;ParamPos"},
            {db->StructureParams, "IdentifireID;ParamPos"}, {db->FunctionParamValues, "ParamID"},
            {db->StructureParamValues, "ParamID"}, {db->FunctionPVPL, "ParamValueID"},
            {db->StructurePVPL, "ParamValueID"}, {db->StringValues, "ValueStringID"}};
        for (auto& [table, fields] : indexes) {
            table->DoBuildIndex(fields);
            // Confirms that the index was really set; otherwise the Indexed runs could pass on the
            // plain searches. A failed ASSERT leaves just this function, so the test itself goes
            // on, marked as failed.
            ASSERT_EQ(fields, table->GetIndexFieldNames());
        }
    }

    // Appends and posts one row through the in-memory table, so the table's own post rules run.
    static void Row(TGVCustomWinAPITable* table, TCells cells)
    {
        TMemData& data = table->Table();
        if (!data.Active())
            data.Open();
        // Fields can be set between Append and Post, and Post stores the row. Cells that the
        // caller does not list keep whatever Append gave them.
        data.Append();
        for (auto& [field, value] : cells)
            data.FieldByName(field).SetValue(value);
        data.Post();
    }

    int32_t Function(const std::string& name, int32_t resultConditions = 0)
    {
        int32_t id = ++lastFunction_;
        Row(db->Functions,
            {{"ID", I(id)}, {"Name", S(name)}, {"LibraryID", I(1)}, {"ResultType", I(tInt)},
                {"ResultTypeID", I(3)}, {"ResultConditions", I(resultConditions)}});
        return id;
    }

    // For a structure, sizeParam is the ParamID of the member that holds its size. The default 0
    // cannot match a member, because the IDs start at 1.
    int32_t Structure(const std::string& name, int32_t sizeParam = 0, bool isUnion = false)
    {
        int32_t id = ++lastStructure_;
        Row(db->Structures,
            {{"ID", I(id)}, {"Name", S(name)}, {"SizeParam", I(sizeParam)}, {"IsUnion", B(isUnion)}});
        return id;
    }

    // Completes a structure after its members exist. Locate makes its row the current one, and
    // Edit and Post then change that row, so a failed Locate must stop here before another row is
    // altered.
    void SetStructureSize(int32_t structureID, int32_t sizeParam)
    {
        TMemData& data = db->Structures->Table();
        ASSERT_TRUE(data.Locate("ID", {I(structureID)}));
        data.Edit();
        data.FieldByName("SizeParam").SetValue(I(sizeParam));
        data.Post();
    }

    // The value is written as a float for every kind, so a constant of an integer kind can be
    // given a fraction such as 2.4.
    int32_t Constant(const std::string& name, double value, TypeKind kind = TypeKind::Signed32)
    {
        int32_t id = ++lastConstant_;
        Row(db->Constants,
            {{"ID", I(id)}, {"Name", S(name)}, {"ConstantValue", F(value)}, {"ConstantHex", B(false)},
                {"ConstantKind", I(int32_t(kind))}});
        return id;
    }

    // Function parameters and structure members share one ID counter, so an ID is used in one of
    // the two tables at most. It depends on the order of creation and says nothing about the
    // position.
    int32_t FunctionParam(const TParamRow& p) { return Param(db->FunctionParams, p, false); }
    int32_t Member(const TParamRow& p) { return Param(db->StructureParams, p, true); }

    int32_t FunctionValue(const TValueRow& v) { return Value(db->FunctionParamValues, v); }
    int32_t MemberValue(const TValueRow& v) { return Value(db->StructureParamValues, v); }

    // A text value: its String values row, then the value row naming it.
    int32_t FunctionText(int32_t paramID, const std::string& text, int32_t condition = 0)
    {
        int32_t id = ++lastString_;
        Row(db->StringValues, {{"ValueStringID", I(id)}, {"ValueString", S(text)}});
        // The value row stores the string's ID as its number. The first text of a database gets
        // string ID 1 and so ParamValue 1.0 with type 2, while the returned ID comes from the
        // separate counter for values.
        return FunctionValue({.ParamID = paramID, .Value = double(id), .Type = 2, .Condition = condition});
    }

    // Value writes -1 as the platform of the row itself; a link row such as this one ties the
    // value to a platform.
    void FunctionValuePlatform(int32_t paramValueID, int32_t platformID)
    {
        Row(db->FunctionPVPL, {{"ParamValueID", I(paramValueID)}, {"PlatformID", I(platformID)}});
    }

    // A combination of -1 makes the two values exclude each other, and 1 makes one need the other.
    // Relation 1 then means that the first needs the second, and 2 that the second needs the
    // first.
    void FunctionCombination(
        int32_t first, int32_t second, int32_t combination, int32_t relation = 0, int32_t platform = -1)
    {
        Row(db->FunctionParamsCombination,
            {{"FirstID", I(first)}, {"SecondID", I(second)}, {"Combination", I(combination)},
                {"PlatformID", I(platform)}, {"ValuesRelation", I(relation)}});
    }

    // With ignore true the parameter is ignored unless the given value is used; with false it is
    // ignored when that value is used. Notify adds a warning when the parameter is ignored.
    void FunctionIgnore(
        int32_t paramID, int32_t paramValueID, bool ignore, bool notify, int32_t platform = -1)
    {
        Row(db->FunctionParamsIgnoreList,
            {{"ParamID", I(paramID)}, {"ParamValueID", I(paramValueID)}, {"PlatformID", I(platform)},
                {"Ignore", B(ignore)}, {"Notify", B(notify)}});
        // The parameter row must already exist, because MarkParam looks it up and fails the test
        // if it is missing.
        MarkParam(db->FunctionParams, paramID, "HasIgnoreConditions");
    }

    void MemberIgnore(int32_t paramID, int32_t paramValueID, bool ignore, bool notify, int32_t function = -1)
    {
        Row(db->StructureParamsIgnoreList,
            {{"ParamID", I(paramID)}, {"ParamValueID", I(paramValueID)}, {"PlatformID", I(-1)},
                {"Ignore", B(ignore)}, {"Notify", B(notify)}, {"FunctionID", I(function)}});
        MarkParam(db->StructureParams, paramID, "HasIgnoreConditions");
    }

    // A parameter object for the stored row of the parameter.
    ComRef<TGVParam> ParamObject(int32_t paramID, bool member = false)
    {
        // The casts give both branches of the conditional the same type; pointers to two different
        // table classes would not compile there.
        TGVWinAPICustomParamsTable* table = member
            ? static_cast<TGVWinAPICustomParamsTable*>(db->StructureParams)
            : static_cast<TGVWinAPICustomParamsTable*>(db->FunctionParams);
        TMemData& data = table->Table();
        // Searches by stored position because that is what the TGVParam constructor takes. An
        // unknown ID ends in an empty reference, which the caller has to expect.
        for (int pos = 0; pos < data.StoredCount(); ++pos)
            if (data.StoredValue(pos, data.FieldByName("ParamID")).i == paramID) {
                auto* p = new TGVParam(table, pos);
                p->AddRef();
                return ComRef<TGVParam>(p);
            }
        return {};
    }

private:
    // Each counter is raised before use, so the IDs start at 1 and leave 0 and -1 free to mean
    // none.
    int32_t lastFunction_ = 0, lastStructure_ = 0, lastConstant_ = 0, lastParam_ = 0, lastValue_ = 0;
    int32_t lastString_ = 0;

    int32_t Param(TGVWinAPICustomParamsTable* table, const TParamRow& p, bool member)
    {
        int32_t id = ++lastParam_;
        TMemData& data = table->Table();
        if (!data.Active())
            data.Open();
        data.Append();
        // HasValues and HasIgnoreConditions start at 0 here and become 1 through MarkParam when a
        // value or an ignore rule is added for the parameter.
        auto set = [&](const char* field, const TValue& v) { data.FieldByName(field).SetValue(v); };
        set("ParamID", I(id));
        set("IdentifireID", I(p.Owner));
        set("ParamType", I(p.Type));
        set("ParamTypeID", I(p.TypeRef));
        set("ByReference", B(p.ByRef));
        set("ArrayRef", I(p.ArrayRef));
        set("ParamName", S(p.Name));
        set("ParamPos", I(p.Pos));
        set("ValueUsage", B(p.ValueUsage));
        set("HasValues", I(0));
        set("HasIgnoreConditions", I(0));
        set("CheckConditions", I(p.Checks));
        set("ArraySize", I(p.ArraySize));
        set("ArraySizeKind", I(p.ArraySizeKind));
        set("OtherTypesPossible", B(p.OtherTypes));
        // These two fields are written for structure members only; for a function parameter the
        // settings in the row are passed over.
        if (member) {
            set("ValueID", I(p.ValueID));
            set("ValueIsNotSet", B(p.ValueIsNotSet));
        }
        data.Post();
        return id;
    }

    int32_t Value(TGVWinAPIParamValuesTable* table, const TValueRow& v)
    {
        int32_t id = v.ID ? v.ID : ++lastValue_;
        Row(table,
            {{"ParamValueID", I(id)}, {"ParamID", I(v.ParamID)}, {"ParamValueActive", B(v.Active)},
                {"ParamValueType", I(v.Type)}, {"ParamValue", F(v.Value)}, {"ValueHexadecimal", B(v.Hex)},
                {"ParamValueCondition", I(v.Condition)}, {"Notify", B(v.Notify)}, {"PlatformID", I(-1)}});
        MarkParam(table->ParamsTable, v.ParamID, "HasValues");
        return id;
    }

    // The values and ignore tables keep these marks themselves; writing them here too keeps the
    // fixture independent of that upkeep.
    static void MarkParam(TGVWinAPICustomParamsTable* table, int32_t paramID, const char* field)
    {
        TMemData& data = table->Table();
        // ASSERT_TRUE returns from this function at once, so Edit cannot touch another row when
        // the ID is unknown. The caller still continues and returns its ID.
        ASSERT_TRUE(data.Locate("ParamID", {I(paramID)}));
        data.Edit();
        data.FieldByName(field).SetValue(I(1));
        data.Post();
    }
};

// The entries of a message list as "E: text" and "W: text".
inline std::vector<std::string> MessageTexts(IGVStrings* list)
{
    std::vector<std::string> texts;
    // No list counts the same as an empty one, so a test that expects no messages need not tell
    // the two apart.
    if (!list)
        return texts;
    int32_t count = 0;
    list->Get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
        Bstr s;
        int32_t object = -1;
        list->Get_Strings(i, s.out());
        list->Get_Objects(i, &object);
        // An entry that is neither error nor warning gets "?: ", so it cannot pass for either when
        // a test compares the texts.
        texts.push_back((object == MessageError            ? "E: "
                                : object == MessageWarning ? "W: "
                                                           : "?: ")
            + s.str());
    }
    return texts;
}

inline uint32_t Addr(const void* p)
{
    // The stacks in these tests are arrays of 4-byte slots, so a pointer has to fit in 32 bits. In
    // a 64-bit process the cast would drop the upper half of the address.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline std::string HexText(uint32_t v)
{
    char text[16];
    // Writes upper case digits without leading zeros, so 0x0012FF40 becomes 12FF40. Eight digits
    // and the final zero fit easily in the buffer.
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// A page that is reserved but not committed: inside the user range, never readable.
inline uint32_t UnreadableAddress()
{
    // Being static, the page is reserved on the first call and kept until the process ends. Every
    // call thus returns the same address, and nothing else can be allocated there and make it
    // readable.
    static void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    return Addr(page);
}

// What CheckCallEx gave for a call: its result, the call text and the messages.
struct Check {
    HRESULT hr = E_FAIL;
    std::string text;
    std::vector<std::string> messages;
    bool operator==(const Check&) const = default;
};

inline Check CallEx(TGVWinAPIDatabase& db, int32_t functionID, const void* stack)
{
    Check r;
    Bstr text;
    ComRef<IGVStrings> messages;
    r.hr = db.Intf()->CheckCallEx(functionID, Addr(stack), text.out(), messages.put());
    r.text = text.str();
    r.messages = MessageTexts(messages.get());
    return r;
}

inline Check CallEx(CheckDatabase& f, int32_t functionID, const void* stack)
{
    return CallEx(*f.db, functionID, stack);
}
