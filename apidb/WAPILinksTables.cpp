/*
 * Keeps rows that tie an item of a parent table to a platform, and refuses to post one whose new
 * IDs lead nowhere. The shared base holds the columns, accessors and post rules; a descendant
 * supplies the parent table and the COM methods, which pass values on to the base accessors.
 * OldPlatformID and OldIdentifireID carry state between table events: an edit fills them, a post
 * compares with them, and a finished post or cancel sets them back to 0.
 */
#include "apidb/WAPILinksTables.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIRowEdits.h"

const IID IID_IGVWinAPIFunctionPlatformLinks
    = {0x0616CFAD, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

// --- TGVWinAPICustomLinksTable ---------------------------------------------------------------------------
TGVWinAPICustomLinksTable::TGVWinAPICustomLinksTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , platformID_(&Table().AddField("PlatformID", ftInteger))
    , identifireID_(&Table().AddField("IdentifireID", ftInteger))
    , compliance_(&Table().AddField("Compliance", ftSmallint))
    , notes_(&Table().AddField("Notes", ftString, 255))
{
    // The initialisers run in the order the members are declared in the class, so reordering those
    // members would reorder the AddField calls. All four columns exist by this point.
    CacheFieldSizes();
}

void TGVWinAPICustomLinksTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    // Remembers the IDs before the caller changes them, so a post that touches only the notes
    // needs no lookup: platform 3 is compared with 3 and skipped.
    OldPlatformID = PlatformIDField().AsInteger();
    OldIdentifireID = IdentifireIDField().AsInteger();
}

void TGVWinAPICustomLinksTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    if (!ReferenceChecksOn(Database))
        return;
    const int32_t platformID = PlatformIDField().AsInteger();
    // Outside an edit the old ID is 0, so a new row with platform 5 is compared with 0 and looked
    // up. A platforms table or column that cannot be reached refuses the post just like an unknown
    // ID.
    if (platformID != OldPlatformID) {
        TGVCustomWinAPITable* platforms = Database->GetPlatformsTable();
        TField* id = platforms ? platforms->Table().FindField("PlatformID") : nullptr;
        if (!id || platforms->Table().CountValue(*id, TValue::OfInt(platformID)) == 0)
            throw EDatabaseError("Invalid platform ID.");
    }
    const int32_t identifireID = IdentifireIDField().AsInteger();
    if (identifireID != OldIdentifireID) {
        // What counts is whether a parent row has this ID; the value in found is not used. A
        // parent of nullptr also refuses the post.
        TGVCustomWinAPITable* parent = GetParentTable();
        TValue found;
        if (!parent || !parent->DoLookupValue("ID", "ID", TValue::OfInt(identifireID), found))
            throw EDatabaseError("Invalid identifire ID.");
    }
}

void TGVWinAPICustomLinksTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    // Without this reset, a row inserted next with the same IDs would match the old values and
    // skip the lookups.
    OldPlatformID = 0;
    OldIdentifireID = 0;
}

void TGVWinAPICustomLinksTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldPlatformID = 0;
    OldIdentifireID = 0;
}

int32_t TGVWinAPICustomLinksTable::GetIdentifireID()
{
    return IdentifireIDField().AsInteger();
}

void TGVWinAPICustomLinksTable::SetIdentifireID(int32_t value)
{
    PostValue(Table(), IdentifireIDField(), TValue::OfInt(value));
}

int32_t TGVWinAPICustomLinksTable::GetPlatformID()
{
    return PlatformIDField().AsInteger();
}

void TGVWinAPICustomLinksTable::SetPlatformID(int32_t value)
{
    PostValue(Table(), PlatformIDField(), TValue::OfInt(value));
}

uint8_t TGVWinAPICustomLinksTable::GetCompliance()
{
    // The column is a 16-bit integer and the cast keeps its low eight bits: a stored 300 would
    // come back as 44.
    return uint8_t(ComplianceField().AsInteger());
}

void TGVWinAPICustomLinksTable::SetCompliance(uint8_t value)
{
    PostValue(Table(), ComplianceField(), TValue::OfInt(value));
}

std::string TGVWinAPICustomLinksTable::GetNotes()
{
    return NotesField().AsString();
}

void TGVWinAPICustomLinksTable::SetNotes(const std::string& value)
{
    PostValue(Table(), NotesField(), TValue::OfStr(value));
}

// --- TGVWinAPIFunctionPlatformLinks ----------------------------------------------------------------------
TGVWinAPIFunctionPlatformLinks::TGVWinAPIFunctionPlatformLinks(TGVTableOwner* database)
    : TGVWinAPICustomLinksTable(database)
{
    FileName = "FunctionPlatformLinks.dat";
    TableName = "FunctionPlatformLinks";
}

void* TGVWinAPIFunctionPlatformLinks::GetInterface(REFIID iid)
{
    // The cast must name the interface: it is a second base class, so its subobject lies at
    // another address than this.
    if (iid == IID_IGVWinAPIFunctionPlatformLinks)
        return static_cast<IGVWinAPIFunctionPlatformLinks*>(this);
    return TGVWinAPICustomLinksTable::GetInterface(iid);
}

TGVCustomWinAPITable* TGVWinAPIFunctionPlatformLinks::GetParentTable()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    return db ? db->Table(tiFunctions) : nullptr;
}

HRESULT TGVWinAPIFunctionPlatformLinks::Get_IdentifireID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetIdentifireID(); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Set_IdentifireID(int32_t Value)
{
    return SafeCall([&] { SetIdentifireID(Value); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetPlatformID(); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Set_PlatformID(int32_t Value)
{
    return SafeCall([&] { SetPlatformID(Value); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Get_Compliance(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetCompliance(); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Set_Compliance(BYTE Value)
{
    return SafeCall([&] { SetCompliance(Value); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Get_Notes(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetNotes()); });
}

HRESULT TGVWinAPIFunctionPlatformLinks::Set_Notes(BSTR Value)
{
    return SafeCall([&] { SetNotes(FromBSTR(Value)); });
}
