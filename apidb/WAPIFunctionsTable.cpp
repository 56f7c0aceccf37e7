#include "apidb/WAPIFunctionsTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIRowEdits.h"

const IID IID_IGVWinAPIFunctionsTable
    = {0x0616CFAE, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Library names compare with the letters a to z folded and nothing else.
std::string FoldAToZ(std::string s)
{
    // The folded form is upper case, so "user32.dll" and "User32.DLL" both become "USER32.DLL".
    // Accented letters and other bytes outside a to z must match exactly, whatever the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Compares byte for byte, case included. A stored value that is not a string counts as empty text,
// so searching for "" also finds rows whose column holds no string.
bool StoredTextIs(const TMemData& t, const TField& f, int pos, const std::string& text)
{
    const TValue& v = t.StoredValue(pos, f);
    return v.kind == TValue::Str ? v.s == text : text.empty();
}

// Gives callers a real list with no items when there is no database, so they need no null check.
// The AddRef supplies the one reference that the returned ComRef then holds.
ComRef<IGVStrings> EmptyStrings()
{
    IGVStrings* list = new TGVStrings;
    list->AddRef();
    return ComRef<IGVStrings>(list);
}

} // namespace

// The columns are added in the order in which the pointer members are declared in the class, not
// in the order of this list; reordering those members would reorder the columns. The body runs
// after that, so CacheFieldSizes finds these columns in place.
TGVWinAPIFunctionsTable::TGVWinAPIFunctionsTable(TGVTableOwner* database)
    : TGVWinAPITable(database)
    , libraryID_(&Table().AddField("LibraryID", ftInteger))
    , resultType_(&Table().AddField("ResultType", ftInteger))
    , resultTypeID_(&Table().AddField("ResultTypeID", ftSmallint))
    , resultByRef_(&Table().AddField("ResultByRef", ftBoolean))
    , ordinalNo_(&Table().AddField("OrdinalNo", ftInteger))
    , resultConditions_(&Table().AddField("ResultConditions", ftInteger))
{
    CacheFieldSizes();
    FileName = "Functions.dat";
    TableName = "Functions";
}

// The class has two base classes, and the void* result carries no type. The cast must therefore
// pick the IGVWinAPIFunctionsTable part explicitly, or the caller would use the wrong vtable.
void* TGVWinAPIFunctionsTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIFunctionsTable)
        return static_cast<IGVWinAPIFunctionsTable*>(this);
    return TGVWinAPITable::GetInterface(iid);
}

// --- edit, post and delete ---------------------------------------------------------------------------
void TGVWinAPIFunctionsTable::DoAfterEdit(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterEdit(dataSet);
    // DoBeforePost compares against this value to tell whether the library was changed by the
    // edit.
    OldLibraryID = LibraryIDField().AsInteger();
}

// Refuses a row by throwing. An empty name and a repeated name are refused whatever the reference
// checks are set to; the library lookup and the noting of a changed ID happen only while the
// checks are on. An ID changed with the checks off is therefore not carried to other tables.
void TGVWinAPIFunctionsTable::DoBeforePost(TMemData& dataSet)
{
    TGVWinAPITable::DoBeforePost(dataSet);
    const std::string name = NameField().AsString();
    if (name.empty())
        throw EDatabaseError("Invalid name.");
    const int32_t libraryID = LibraryIDField().AsInteger();
    if (ReferenceChecksOn(Database)) {
        // Only an edited row has an old ID whose parameters and description can follow it; a new row's
        // remembered 0 belongs to no function.
        IDChanged = dataSet.State() == TDataSetState::Edit && IDField().AsInteger() != OldID;
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        // Only a changed library is looked up, and a null or 0 LibraryID passes as "no library".
        // Any other value needs a matching Libraries row, so the -1 that SetLibraryName writes for
        // an unknown name is looked up like any other ID.
        if (libraryID != OldLibraryID && !LibraryIDField().IsNull() && libraryID != 0
            && !(db && db->Libraries && db->Libraries->LibraryIDExists(libraryID)))
            throw EDatabaseError("Cannot find specified library.");
    }
    // The scan covers all stored rows, including the stored copy of the row being edited. Without
    // the first test, an edit that changes only the ordinal, say, would meet its own name and
    // library there and be refused as a duplicate.
    if ((name != OldName || libraryID != OldLibraryID) && !IsNameUniqueInLibrary(name, libraryID))
        throw EDatabaseError("Duplicated function name - '" + name + "'");
}

// Carries a changed ID to the rows that refer to it. If function 12 becomes 40, the rows with
// IdentifireID 12 in the open tables among the three listed below are rewritten to 40. This waits
// until the function row itself has been posted, so a refused post moves nothing.
void TGVWinAPIFunctionsTable::DoAfterPost(TMemData& dataSet)
{
    const int32_t prevID = OldID; // the inherited handler resets it
    TGVWinAPITable::DoAfterPost(dataSet);
    OldLibraryID = 0;
    if (!IDChanged)
        return;
    // Cleared before the work starts, so that a failure further down does not leave the flag set
    // for the next post.
    IDChanged = false;
    const int32_t newID = IDField().AsInteger();
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    // The platform links and every description row follow as well: left behind, they would belong to
    // whichever function takes the old ID next.
    TReferenceChecksOff checksOff(Database);
    for (int32_t index : {tiFunctionParams, tiFunctionPlatformLinks, tiDescriptions}) {
        TGVCustomWinAPITable& table = *db->Table(index);
        if (!table.Table().Active())
            continue;
        // Each pass rewrites the row it has just located, which then no longer matches prevID, so
        // the loop ends when none is left. That relies on newID differing from prevID, which
        // IDChanged guarantees.
        WithStateSaved(table, [&] {
            table.Table().First();
            while (table.DoLocateRecord("IdentifireID", {TValue::OfInt(prevID)}, false))
                PostColumn(table, "IdentifireID", TValue::OfInt(newID));
        });
    }
}

void TGVWinAPIFunctionsTable::DoAfterCancel(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterCancel(dataSet);
    OldLibraryID = 0;
    // A post refused after IDChanged was set leaves the flag true. If it survived the cancel, a
    // later post made with reference checks off, which does not assign the flag again, would start
    // moving rows.
    IDChanged = false;
}

// Parameters block the deletion, while platform links and descriptions are deleted along with the
// function. With reference checks off neither happens, and the row goes alone.
void TGVWinAPIFunctionsTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVWinAPITable::DoBeforeDelete(dataSet);
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->GetCheckReferences())
        return;
    const TValue id = TValue::OfInt(IDField().AsInteger());
    TGVCustomWinAPITable& params = *db->Table(tiFunctionParams);
    TField* owner = params.Table().FindField("IdentifireID");
    // This test comes before the clean-up below, so a refused deletion leaves the links and
    // descriptions untouched.
    if (owner && params.Table().CountValue(*owner, id) > 0)
        throw EDatabaseError(
            "Cannot delete a record.\n\rIt is referred to by records in the FuncitonParams table.");
    for (int32_t index : {tiFunctionPlatformLinks, tiDescriptions}) {
        TGVCustomWinAPITable& table = *db->Table(index);
        if (!table.Table().Active())
            continue;
        WithStateSaved(table, [&] {
            // Deleting the located row lets the next search find another with the same ID, so
            // several descriptions or links of one function all go.
            while (table.DoLocateRecord("IdentifireID", {id}, false))
                table.Table().Delete();
        });
    }
}

// --- walks of the stored rows ------------------------------------------------------------------------
int32_t TGVWinAPIFunctionsTable::FindLibraryID(const std::string& libraryName) const
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Libraries)
        return -1;
    const std::string wanted = FoldAToZ(libraryName);
    const TMemData& libs = db->Libraries->Table();
    const TField& name = db->Libraries->LibraryNameField();
    const TField& id = db->Libraries->LibraryIDField();
    // Reads by position through a const reference, so the current row of the Libraries table does
    // not move. The first match wins if two names differ only in case.
    for (int pos = 0; pos < libs.StoredCount(); ++pos)
        if (FoldAToZ(StoredText(libs, name, pos)) == wanted)
            return StoredInt(libs, id, pos);
    return -1;
}

// Called with the index's lock held.
void TGVWinAPIFunctionsTable::RefreshIDIndex(const TMemData* libraries)
{
    TFunctionIDIndex& ix = idIndex_;
    const TMemData& t = Table();
    if (ix.functionsVersion != t.Changes()) {
        ix.byName.clear();
        for (int pos = 0; pos < t.StoredCount(); ++pos) {
            const TValue& name = t.StoredValue(pos, NameField());
            // A row without a name matches the empty name, as the walk of the stored rows reads it.
            ix.byName[name.kind == TValue::Str ? name.s : std::string()].emplace_back(
                StoredInt(t, LibraryIDField(), pos), StoredInt(t, IDField(), pos));
        }
        ix.functionsVersion = t.Changes();
    }
    if (ix.libraries != libraries || (libraries && ix.librariesVersion != libraries->Changes())) {
        ix.libraryIDs.clear();
        if (libraries) {
            TGVWinAPIDatabase* db = DatabaseOf(Database);
            const TField& name = db->Libraries->LibraryNameField();
            const TField& id = db->Libraries->LibraryIDField();
            for (int pos = 0; pos < libraries->StoredCount(); ++pos)
                ix.libraryIDs.emplace(
                    FoldAToZ(StoredText(*libraries, name, pos)), StoredInt(*libraries, id, pos));
        }
        ix.libraries = libraries;
        ix.librariesVersion = libraries ? libraries->Changes() : 0;
    }
}

int32_t TGVWinAPIFunctionsTable::DoFindFunction(
    const std::string& name, const std::string& libraryName, bool strictLibrary)
{
    if (!Database)
        return -1; // its database is gone, and with it the libraries the answer depends on
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    const TMemData* libraries = db && db->Libraries ? &db->Libraries->Table() : nullptr;
    AcquireSRWLockExclusive(&idIndex_.lock);
    struct Unlock {
        SRWLOCK* lock;
        ~Unlock() { ReleaseSRWLockExclusive(lock); }
    } unlock{&idIndex_.lock};
    RefreshIDIndex(libraries);
    int32_t libID = -1;
    if (!libraryName.empty()) {
        auto lib = idIndex_.libraryIDs.find(FoldAToZ(libraryName));
        if (lib != idIndex_.libraryIDs.end())
            libID = lib->second;
    }
    if (strictLibrary && !libraryName.empty() && libID == -1)
        return -1;
    const bool libraryLess = libID == -1 || !strictLibrary;
    auto rows = idIndex_.byName.find(name);
    if (rows == idIndex_.byName.end())
        return -1;
    for (const auto& [rowLibrary, id] : rows->second)
        if (rowLibrary == libID || (libraryLess && rowLibrary < 1))
            return id;
    return -1;
}

int32_t TGVWinAPIFunctionsTable::DoFindFunctionByOrdinal(
    int32_t ordinal, const std::string& libraryName, std::string& name)
{
    // Cleared first so that each way of finding nothing leaves the name empty.
    name.clear();
    const int32_t libID = libraryName.empty() ? -1 : FindLibraryID(libraryName);
    // Rows can hold -1 as their LibraryID, since SetLibraryName writes it for unknown names.
    // Without this return, an unknown library would match those rows by ordinal.
    if (libID == -1)
        return -1;
    const TMemData& t = Table();
    for (int pos = 0; pos < t.StoredCount(); ++pos) {
        if (StoredInt(t, OrdinalNoField(), pos) == ordinal && StoredInt(t, LibraryIDField(), pos) == libID) {
            name = StoredText(t, NameField(), pos);
            return StoredInt(t, IDField(), pos);
        }
    }
    return -1;
}

// Through the name column's hash index: every loaded row asks, so a walk of all rows would make a load
// quadratic.
bool TGVWinAPIFunctionsTable::IsNameUniqueInLibrary(const std::string& name, int32_t libraryID)
{
    TMemData& t = Table();
    if (name.empty()) {
        for (int pos = 0; pos < t.StoredCount(); ++pos)
            if (StoredTextIs(t, NameField(), pos, name) && StoredInt(t, LibraryIDField(), pos) == libraryID)
                return false;
        return true;
    }
    // Only the rows of that name: a load posts every row through this rule.
    for (int pos : t.StoredPositionsOf(NameField(), TValue::OfStr(name)))
        if (StoredInt(t, LibraryIDField(), pos) == libraryID)
            return false;
    return true;
}

bool TGVWinAPIFunctionsTable::DoIsFunctionNameUnique(const std::string& name, const std::string& libraryName)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    TValue id;
    int32_t libraryID = 0;
    // The library name is resolved by DoLookupValue rather than by FindLibraryID, so the a to z
    // folding above plays no part here. A found ID that does not convert to a 32-bit integer is
    // treated like an unknown library.
    if (!db || !db->Libraries
        || !db->Libraries->DoLookupValue("LibraryName", "LibraryID", TValue::OfStr(libraryName), id)
        || !ValueToInt32(id, libraryID))
        return true;
    return IsNameUniqueInLibrary(name, libraryID);
}

void TGVWinAPIFunctionsTable::DoUpdateMaxID()
{
    // Starting at -1 gives -1 for an empty table; stored IDs 3, 9 and 4 give 9.
    MaxID = -1;
    const TMemData& t = Table();
    for (int pos = 0; pos < t.StoredCount(); ++pos)
        MaxID = std::max(MaxID, StoredInt(t, IDField(), pos));
}

// --- libraries ---------------------------------------------------------------------------------------
std::string TGVWinAPIFunctionsTable::GetLibraryName()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    TValue name;
    // A LibraryID with no Libraries row and a library whose name is not a string both give an
    // empty result, so callers cannot tell them apart.
    if (!db || !db->Libraries
        || !db->Libraries->DoLookupValue(
            "LibraryID", "LibraryName", TValue::OfInt(LibraryIDField().AsInteger()), name)
        || name.kind != TValue::Str)
        return {};
    return name.s;
}

void TGVWinAPIFunctionsTable::SetLibraryName(const std::string& value)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    TValue id;
    int32_t libraryID = -1;
    if (!db || !db->Libraries
        || !db->Libraries->DoLookupValue("LibraryName", "LibraryID", TValue::OfStr(value), id)
        || !ValueToInt32(id, libraryID))
        libraryID = -1;
    // An unknown name is not reported here: -1 is written instead. With reference checks on,
    // DoBeforePost then looks for a library with ID -1 and refuses the row if there is none.
    PostValue(Table(), LibraryIDField(), TValue::OfInt(libraryID));
}

std::string TGVWinAPIFunctionsTable::DoGetLibraryNameByID(int32_t id)
{
    // GetLibraryName reads the current row, so the locate has to succeed first; otherwise the
    // answer would describe whichever row happened to be current.
    if (!Table().Active() || !DoLocateRecord("ID", {TValue::OfInt(id)}, false))
        return {};
    return GetLibraryName();
}

// --- platforms ---------------------------------------------------------------------------------------
ComRef<IGVStrings> TGVWinAPIFunctionsTable::GetPlatformsByName(const std::string& itemName)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return EmptyStrings();
    ComRef<TGVStrings> list = CollectPlatformsByName(*db->Table(tiFunctionPlatformLinks), itemName);
    // detach hands over the reference the first ComRef held, so the list changes its pointer type
    // without an extra AddRef or Release.
    return ComRef<IGVStrings>(list.detach());
}

ComRef<IGVStrings> TGVWinAPIFunctionsTable::GetPlatforms(int32_t itemID)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return EmptyStrings();
    ComRef<TGVStrings> list = CollectPlatforms(*db->Table(tiFunctionPlatformLinks), itemID);
    return ComRef<IGVStrings>(list.detach());
}

uint8_t TGVWinAPIFunctionsTable::DoGetCompliance(
    const std::string& platformName, const std::string& functionName)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return uint8_t(Compliance::Unknown);
    // The inherited method takes the function name before the platform name, the reverse of this
    // method's parameters. Both are strings, so the compiler would not notice a swap.
    return TGVWinAPITable::GetCompliance(*db->Table(tiFunctionPlatformLinks), functionName, platformName);
}

// --- descriptions ------------------------------------------------------------------------------------
std::string TGVWinAPIFunctionsTable::DescriptionText(int32_t id, const char* column)
{
    // Finds the text in one of two ways: through the index when the Descriptions table is indexed
    // by exactly IdentifireID, otherwise by an ordinary lookup. A missing column or row gives an
    // empty string.
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return {};
    TGVCustomWinAPITable& descriptions = *db->Table(tiDescriptions);
    TField* text = descriptions.Table().FindField(column);
    if (!text)
        return {};
    // The index only answers for the key it is built on.
    if (descriptions.GetIndexFieldNames() == "IdentifireID") {
        int32_t recNo = descriptions.FindInIndex({TValue::OfInt(id)});
        // Record numbers from the index start at 1 and stored positions at 0, so record 7 is read
        // at position 6. A result of 0 or less means the ID was not found.
        return recNo > 0 ? StoredText(descriptions.Table(), *text, recNo - 1) : std::string();
    }
    TValue value;
    if (!descriptions.DoLookupValue("IdentifireID", column, TValue::OfInt(id), value)
        || value.kind != TValue::Str)
        return {};
    return value.s;
}

std::string TGVWinAPIFunctionsTable::DoGetDescriptionByID(int32_t id)
{
    return DescriptionText(id, "Description");
}

std::string TGVWinAPIFunctionsTable::DoGetIdentifireURLByID(int32_t id)
{
    return DescriptionText(id, "IdentifireURL");
}

// The function's first description row gets the text; a row is added only when it has none.
void TGVWinAPIFunctionsTable::SetDescriptionText(const char* column, const std::string& text)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    TGVCustomWinAPITable& descriptions = *db->Table(tiDescriptions);
    const TValue id = TValue::OfInt(IDField().AsInteger());
    // A filter on the Descriptions table could hide the function's existing row, and a second one
    // would then be appended. With it off, setting the description and then the URL of a new
    // function fills one row: the first call appends it, the second finds it.
    WithFilterOff(descriptions, [&] {
        if (descriptions.DoLocateRecord("IdentifireID", {id}, false)) {
            PostColumn(descriptions, column, TValue::OfStr(text));
            return;
        }
        TMemData& t = descriptions.Table();
        t.Append();
        t.FieldByName("IdentifireID").SetValue(id);
        t.FieldByName(column).SetValue(TValue::OfStr(text));
        t.Post();
    });
}

// --- result type by name -----------------------------------------------------------------------------
std::string TGVWinAPIFunctionsTable::ResultTypeName()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    // ResultTypeID holds which kind of thing the result is, and ResultType holds the ID of the row
    // in the table for that kind. Kinds other than Structure and Type have no table to look in and
    // give an empty name.
    const int32_t kind = ResultTypeIDField().AsInteger();
    if (!db || (kind != int32_t(TypeRefKind::Structure) && kind != int32_t(TypeRefKind::Type)))
        return {};
    const bool isType = kind == int32_t(TypeRefKind::Type);
    TGVCustomWinAPITable& target = *db->Table(isType ? tiTypes : tiStructures);
    const char* idColumn = isType ? "TypeID" : "ID";
    const char* nameColumn = isType ? TypeNameField() : "Name";
    std::string name;
    if (!target.Table().Active() || !target.Table().FindField(idColumn)
        || !target.Table().FindField(nameColumn))
        return name;
    // Locating moves the current row of the target table, so its state is saved around the search
    // for whoever else is using that table.
    WithStateSaved(target, [&] {
        if (target.DoLocateRecord(idColumn, {TValue::OfInt(ResultTypeField().AsInteger())}, false))
            name = target.Table().FieldByName(nameColumn).AsString();
    });
    return name;
}

// The reverse of ResultTypeName: finds which table knows the name, then writes the kind and the ID
// to the current row. An empty name, or one that neither table holds, leaves the row as it was
// without an error.
void TGVWinAPIFunctionsTable::SetResultTypeName(const std::string& text)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (text.empty() || !db)
        return;
    auto holds = [&](int32_t index, const char* column) {
        TMemData& t = db->Table(index)->Table();
        TField* f = t.FindField(column);
        return f && t.CountValue(*f, TValue::OfStr(text)) > 0;
    };
    int32_t index;
    if (holds(tiTypes, TypeNameField()))
        index = tiTypes; // types win over structures
    else if (holds(tiStructures, "Name"))
        index = tiStructures;
    else
        return;
    const bool isType = index == tiTypes;
    TGVCustomWinAPITable& target = *db->Table(index);
    // The count above showed only that the name is stored. This second search fetches the ID, and
    // it throws before anything is written if the table is closed or the lookup finds nothing.
    WithStateSaved(target, [&] {
        std::vector<TValue> found;
        if (!target.Table().Active()
            || !target.Table().Lookup(
                isType ? TypeNameField() : "Name", {TValue::OfStr(text)}, isType ? "TypeID" : "ID", found)
            || found.empty())
            throw EDatabaseError("Invalid result type name.");
        int32_t id = 0;
        ValueToInt32(found[0], id);
        // Kind and ID are written by two separate calls, and between them the row pairs the new
        // kind with the old ID. Reference checks stay off until both are in place.
        TReferenceChecksOff checksOff(Database);
        PostValue(Table(), ResultTypeIDField(),
            TValue::OfInt(int32_t(isType ? TypeRefKind::Type : TypeRefKind::Structure)));
        PostValue(Table(), ResultTypeField(), TValue::OfInt(id));
    });
}

// --- parameters --------------------------------------------------------------------------------------

// A refused row is not left pending in FunctionParams: nobody could reach it to finish or cancel it.
ComRef<TGVParam> TGVWinAPIFunctionsTable::DoAddParam()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        throw EDatabaseError("The table belongs to no database.");
    TGVCustomWinAPITable& params = *db->Table(tiFunctionParams);
    const int32_t owner = GetID();
    ComRef<TGVParam> result;
    WithFilterOff(params, [&] {
        // The next position after the function's last parameter: an empty position reads as 0 and
        // would collide with the first parameter.
        TMemData& t = params.Table();
        TField& position = t.FieldByName("ParamPos");
        int32_t next = 0;
        for (int pos : t.StoredPositionsOf(t.FieldByName("IdentifireID"), TValue::OfInt(owner)))
            next = std::max(next, int32_t(int16_t(StoredInt(t, position, pos))) + 1);
        EditOrCancel(t, [&] {
            t.Append();
            position.SetValue(TValue::OfInt(next));
            TReferenceChecksOff checksOff(Database);
            PostColumn(params, "IdentifireID", TValue::OfInt(owner));
        });
        auto* param = new TGVParam(db->FunctionParams, params.Table().StoredCount() - 1);
        param->AddRef();
        result = ComRef<TGVParam>(param);
    });
    return result;
}

void TGVWinAPIFunctionsTable::DoDeleteParam(int32_t paramID)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    TGVCustomWinAPITable& params = *db->Table(tiFunctionParams);
    // The search covers the whole FunctionParams table, not just the current function's
    // parameters. When a row is found it becomes the current one before Delete acts on it.
    if (params.Table().Active() && params.DoLocateRecord("ParamID", {TValue::OfInt(paramID)}, false))
        params.Table().Delete();
}

// --- interface ---------------------------------------------------------------------------------------
HRESULT TGVWinAPIFunctionsTable::Get_ID(int32_t* Value)
{
    // As in the wrappers below, the body runs inside SafeCall, which supplies the HRESULT, and the
    // out parameter is reached through WAPIOut. The properties act on the current row; the methods
    // that take an ID or a name search for it.
    return SafeCall([&] { WAPIOut(Value) = GetID(); });
}

HRESULT TGVWinAPIFunctionsTable::Set_ID(int32_t Value)
{
    return SafeCall([&] { SetID(Value); });
}

HRESULT TGVWinAPIFunctionsTable::Get_LibraryName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetLibraryName()); });
}

HRESULT TGVWinAPIFunctionsTable::Set_LibraryName(BSTR Value)
{
    return SafeCall([&] { SetLibraryName(FromBSTR(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_Name(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetName()); });
}

HRESULT TGVWinAPIFunctionsTable::Set_Name(BSTR Value)
{
    return SafeCall([&] { SetName(FromBSTR(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_ResultTypeID(BYTE* Value)
{
    // Getter and setter both convert through TypeRefKind and back, so a number outside the
    // enumeration is treated the same way on reading and on writing.
    return SafeCall(
        [&] { WAPIOut(Value) = BYTE(TypeRefKindToInt(IntToTypeRefKind(ResultTypeIDField().AsInteger()))); });
}

HRESULT TGVWinAPIFunctionsTable::Set_ResultTypeID(BYTE Value)
{
    return SafeCall([&] {
        PostValue(Table(), ResultTypeIDField(), TValue::OfInt(TypeRefKindToInt(IntToTypeRefKind(Value))));
    });
}

HRESULT TGVWinAPIFunctionsTable::Get_ResultType(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ResultTypeField().AsInteger(); });
}

HRESULT TGVWinAPIFunctionsTable::Set_ResultType(int32_t Value)
{
    return SafeCall([&] { PostValue(Table(), ResultTypeField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_ResultByRef(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(ResultByRefField().AsBoolean()); });
}

HRESULT TGVWinAPIFunctionsTable::Set_ResultByRef(VARIANT_BOOL Value)
{
    // Any value other than VARIANT_FALSE counts as true, so a caller passing 1 instead of
    // VARIANT_TRUE, which is -1, gets the same result.
    return SafeCall([&] { PostValue(Table(), ResultByRefField(), TValue::OfBool(Value != VARIANT_FALSE)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_OrdinalNo(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = OrdinalNoField().AsInteger(); });
}

HRESULT TGVWinAPIFunctionsTable::Set_OrdinalNo(int32_t Value)
{
    return SafeCall([&] { PostValue(Table(), OrdinalNoField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_IdentifireURL(BSTR* Value)
{
    // The text is not a column of this table: it is read from the Descriptions table under the
    // current function's ID.
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetIdentifireURLByID(GetID())); });
}

HRESULT TGVWinAPIFunctionsTable::Set_IdentifireURL(BSTR Value)
{
    return SafeCall([&] { SetDescriptionText("IdentifireURL", FromBSTR(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_Description(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetDescriptionByID(GetID())); });
}

HRESULT TGVWinAPIFunctionsTable::Set_Description(BSTR Value)
{
    return SafeCall([&] { SetDescriptionText("Description", FromBSTR(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_ParamCount(int32_t* Value)
{
    return SafeCall([&] {
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        // A table without a database reports no parameters instead of failing.
        WAPIOut(Value) = db ? db->GetParamCount(GetID(), db->FunctionParams) : 0;
    });
}

HRESULT TGVWinAPIFunctionsTable::Get_Params(int32_t ParamPos, IGVParam** Value)
{
    return SafeCall([&] {
        IGVParam*& out = WAPIOut(Value);
        // Set to null before the work starts, so the caller sees null rather than an old pointer
        // if there is no database or GetParam throws.
        out = nullptr;
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        if (db)
            out = db->GetParam(GetID(), db->FunctionParams, ParamPos).detach();
    });
}

HRESULT TGVWinAPIFunctionsTable::Get_ResultTypeName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(ResultTypeName()); });
}

HRESULT TGVWinAPIFunctionsTable::Set_ResultTypeName(BSTR Value)
{
    return SafeCall([&] { SetResultTypeName(FromBSTR(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::Get_ResultConditions(BYTE* Value)
{
    // The column is a full integer but the interface carries one byte, so only the low eight bits
    // are returned: a stored 300 reads as 44. The setter can store only 0 to 255.
    return SafeCall([&] { WAPIOut(Value) = BYTE(ResultConditionsField().AsInteger() & 0xFF); });
}

HRESULT TGVWinAPIFunctionsTable::Set_ResultConditions(BYTE Value)
{
    return SafeCall([&] { PostValue(Table(), ResultConditionsField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIFunctionsTable::AddParam(IGVParam** Value)
{
    return SafeCall([&] {
        IGVParam*& out = WAPIOut(Value);
        out = nullptr;
        // detach passes the reference on to the caller, who has to release it.
        out = DoAddParam().detach();
    });
}

HRESULT TGVWinAPIFunctionsTable::DeleteParam(int32_t ParamID)
{
    return SafeCall([&] { DoDeleteParam(ParamID); });
}

HRESULT TGVWinAPIFunctionsTable::GetDescriptionByID(int32_t ID, BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetDescriptionByID(ID)); });
}

HRESULT TGVWinAPIFunctionsTable::GetIdentifireURLByID(int32_t ID, BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetIdentifireURLByID(ID)); });
}

HRESULT TGVWinAPIFunctionsTable::FindFunctionByOrdinal(
    int32_t Ordinal, BSTR LibraryName, BSTR* Name, int32_t* ID)
{
    return SafeCall([&] {
        BSTR& name = WAPIOut(Name);
        int32_t& id = WAPIOut(ID);
        std::string found;
        id = DoFindFunctionByOrdinal(Ordinal, FromBSTR(LibraryName), found);
        // On a miss the ID is -1 and the name is built from the empty string that the search
        // leaves.
        name = ToBSTR(found);
    });
}

HRESULT TGVWinAPIFunctionsTable::GetPlatformsByName(BSTR Name, IGVStrings** Value)
{
    return SafeCall([&] {
        IGVStrings*& out = WAPIOut(Value);
        // The one-argument call selects the overload that returns a ComRef, not this interface
        // method; the same holds for GetPlatforms below.
        out = GetPlatformsByName(FromBSTR(Name)).detach();
    });
}

HRESULT TGVWinAPIFunctionsTable::GetPlatforms(int32_t ID, IGVStrings** Value)
{
    return SafeCall([&] {
        IGVStrings*& out = WAPIOut(Value);
        out = GetPlatforms(ID).detach();
    });
}

HRESULT TGVWinAPIFunctionsTable::GetCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value)
{
    return SafeCall(
        [&] { WAPIOut(Value) = DoGetCompliance(FromBSTR(PlatformName), FromBSTR(FunctionName)); });
}

HRESULT TGVWinAPIFunctionsTable::FindFunction(
    BSTR Name, BSTR LibraryName, VARIANT_BOOL StrictLibrary, int32_t* ID)
{
    return SafeCall([&] {
        WAPIOut(ID) = DoFindFunction(FromBSTR(Name), FromBSTR(LibraryName), StrictLibrary != VARIANT_FALSE);
    });
}

HRESULT TGVWinAPIFunctionsTable::GetNameByID(int32_t ID, BSTR* Name)
{
    // The one-argument GetNameByID is the inherited one. It can be called here only because the
    // class brings it in with a using declaration; the interface method of the same name would
    // otherwise hide it.
    return SafeCall([&] { WAPIOut(Name) = ToBSTR(GetNameByID(ID)); });
}

HRESULT TGVWinAPIFunctionsTable::GetLibraryNameByID(int32_t ID, BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetLibraryNameByID(ID)); });
}

HRESULT TGVWinAPIFunctionsTable::GetIDByName(BSTR Name, int32_t* ID)
{
    return SafeCall([&] { WAPIOut(ID) = GetIDByName(FromBSTR(Name)); });
}

HRESULT TGVWinAPIFunctionsTable::GetFunctionIDByName(BSTR Name, int32_t* ID)
{
    // A second name for GetIDByName, whose SafeCall already covers the work.
    return GetIDByName(Name, ID);
}

HRESULT TGVWinAPIFunctionsTable::IsFunctionNameUnique(BSTR Name, BSTR LibraryName, VARIANT_BOOL* Value)
{
    return SafeCall(
        [&] { WAPIOut(Value) = Bool16(DoIsFunctionNameUnique(FromBSTR(Name), FromBSTR(LibraryName))); });
}

HRESULT TGVWinAPIFunctionsTable::Get_MaxID(int32_t* Value)
{
    // Returns the value kept by the last UpdateMaxID, or 0 if that was not called. Posting or
    // deleting rows here does not refresh it, so callers need UpdateMaxID first for a current
    // answer.
    return SafeCall([&] { WAPIOut(Value) = MaxID; });
}

HRESULT TGVWinAPIFunctionsTable::UpdateMaxID()
{
    return SafeCall([&] { DoUpdateMaxID(); });
}
