// Parameter objects: what a row becomes, how a value is read from the process by kind, and the value
// objects with their platforms and pair rules.
#include "CheckFixture.h"

#include <cmath>
#include <cstring>

namespace {

// Puts rows into the tables of a CheckDatabase, builds parameter objects from them by id and
// checks what ReadValue leaves in Value, ReadStatus, RawPointerValue and Address for a given slot
// address. Addresses are handled as 32-bit numbers taken from local variables, which must stay
// alive during the read. The later tests look at the objects' ties to the tables: value lists,
// platform links, pair rules and validity. What an object copied from the tables, such as
// HasValues and its list of values, changes only on Refresh or ReloadValues, while validity is
// asked of the stored row.
struct ReadCase {
    const char* what;
    TParamRow row;
    std::vector<uint8_t> data; // what the slot (or the pointer in it) leads to
    bool throughPointer; // the slot holds a pointer to data
    VARTYPE type;
    double number; // for numeric results
};

// Converts into a separate VARIANT of type VT_R8, so results of different types compare with one
// double and the source stays as it is. VARIANT_TRUE becomes -1, and a VT_BYREF source is followed
// to the number it points at.
double NumberOf(const VARIANT& v)
{
    VARIANT d;
    VariantInit(&d);
    EXPECT_TRUE(SUCCEEDED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8)));
    return d.dblVal;
}

TEST(ParamObject, ReadsEachKindFromTheSlotOrThroughItsPointer)
{
    CheckDatabase f;
    int32_t fn = f.Function("Reads");
    // The bytes are little-endian: FE FF is -2 as a signed and 65534 as an unsigned 16-bit number,
    // and the eight bytes ending in F8 3F are the double 1.5. The Byte case has other bytes after
    // F0 that must not leak into the result of 240. A Boolean of 2 still counts as true. The
    // Unsigned64 case has 5 in its low half and 1 in its high half, and only the 5 comes out.
    const ReadCase cases[] = {
        {"Signed32", {.Name = "a", .Type = tInt}, {0xFE, 0xFF, 0xFF, 0xFF}, false, VT_I4, -2},
        {"Byte", {.Name = "a", .Type = tByte}, {0xF0, 0x11, 0x22, 0x33}, false, VT_I4, 0xF0},
        {"Signed16", {.Name = "a", .Type = tShort}, {0xFE, 0xFF, 0, 0}, false, VT_I4, -2},
        {"Unsigned16", {.Name = "a", .Type = tWord}, {0xFE, 0xFF, 0, 0}, false, VT_I4, 0xFFFE},
        {"Boolean", {.Name = "a", .Type = tBool}, {2, 0, 0, 0}, false, VT_BOOL, -1},
        {"Signed64", {.Name = "a", .Type = tInt64}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false,
            VT_R8, -2},
        {"Unsigned64 keeps the low half", {.Name = "a", .Type = tUInt64}, {5, 0, 0, 0, 1, 0, 0, 0}, false,
            VT_R8, 5},
        {"Float", {.Name = "a", .Type = tDouble}, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, false, VT_R8, 1.5},
        {"by reference", {.Name = "a", .Type = tInt, .ByRef = true}, {7, 0, 0, 0}, true, VT_I4, 7},
    };
    int32_t pos = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TParamRow row = c.row;
        row.Owner = fn;
        // The cases share one function, so every parameter gets a position of its own.
        row.Pos = pos++;
        int32_t id = f.FunctionParam(row);
        auto p = f.ParamObject(id);
        ASSERT_TRUE(p);
        std::vector<uint8_t> data = c.data;
        // Padding to 16 bytes keeps an 8-byte read of a shorter case inside the vector. The
        // address is taken after the resize, which may move the buffer.
        data.resize(16);
        uint32_t slot = Addr(data.data());
        uint32_t pointerSlot = c.throughPointer ? slot : 0;
        // In the by-reference case the slot is pointerSlot, which holds the address of the data,
        // so the read takes one step more. Otherwise the data itself is the slot.
        p->ReadValue(c.throughPointer ? Addr(&pointerSlot) : slot, 1);
        EXPECT_EQ(c.type, p->Value.Type());
        EXPECT_EQ(c.number, NumberOf(p->Value.Get()));
        EXPECT_FALSE(p->RawPointerValue);
        EXPECT_EQ(TGVReadStatus::Read, p->ReadStatus);
    }
}

TEST(ParamObject, TextsAndPointersFollowTheSlot)
{
    CheckDatabase f;
    int32_t fn = f.Function("Texts");
    int32_t text = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "s", .Type = tText});
    int32_t raw = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "r", .Type = tText, .OtherTypes = true});
    int32_t wide = f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "w", .Type = tWide});
    int32_t pointer = f.FunctionParam({.Owner = fn, .Pos = 3, .Name = "p", .Type = tPointer});

    const char hello[] = "Hello";
    const wchar_t wideHello[] = L"Wide";
    uint32_t slot = Addr(hello);
    auto s = f.ParamObject(text);
    s->ReadValue(Addr(&slot), 1);
    ASSERT_EQ(VT_BSTR, s->Value.Type());
    EXPECT_EQ("Hello", FromBSTR(s->Value.Get().bstrVal));

    slot = Addr(wideHello);
    auto w = f.ParamObject(wide);
    w->ReadValue(Addr(&slot), 1);
    ASSERT_EQ(VT_BSTR, w->Value.Type());
    EXPECT_STREQ(L"Wide", w->Value.Get().bstrVal);

    // A nil text pointer reads as Null, or as the raw number where other types may stand in the slot.
    for (uint32_t nil : {0u, 0xCDCDCDCDu}) {
        slot = nil;
        s->ReadValue(Addr(&slot), 1);
        EXPECT_EQ(VT_NULL, s->Value.Type());
        auto r = f.ParamObject(raw);
        r->ReadValue(Addr(&slot), 1);
        EXPECT_EQ(VT_I4, r->Value.Type());
        EXPECT_EQ(nil, uint32_t(r->Value.Get().lVal));
        EXPECT_TRUE(r->RawPointerValue);
    }

    // A pointer reads as itself, wherever it leads: it may be a handle, which is no address at all.
    auto p = f.ParamObject(pointer);
    uint32_t target = 0;
    slot = Addr(&target);
    p->ReadValue(Addr(&slot), 1);
    EXPECT_EQ(slot, uint32_t(p->Value.Get().lVal));
    for (uint32_t other : {UnreadableAddress(), 0x44u}) {
        slot = other;
        p->ReadValue(Addr(&slot), 1);
        EXPECT_EQ(other, uint32_t(p->Value.Get().lVal));
    }
}

TEST(ParamObject, UnreadableMemoryLeavesTheValueAsItWas)
{
    CheckDatabase f;
    int32_t fn = f.Function("Bad");
    int32_t byRef = f.FunctionParam({.Owner = fn, .Name = "r", .Type = tInt, .ByRef = true});
    auto p = f.ParamObject(byRef);
    // A by-reference parameter whose slot holds 0 has nothing to read. ReadStatus is still Read
    // then, so the status alone does not tell whether a value arrived; Value has to be looked at
    // too.
    uint32_t slot = 0;
    p->ReadValue(Addr(&slot), 1);
    EXPECT_TRUE(p->Value.IsUnassigned());
    EXPECT_EQ(TGVReadStatus::Read, p->ReadStatus);
    // Slots outside the user range or on a page that cannot be read are never touched.
    for (uint32_t address : {0x10u, UnreadableAddress(), 0xFFFFFFFEu}) {
        // Address takes the slot it was given even when nothing could be read from it. For
        // 0xFFFFFFFE, adding the 4 bytes of the slot wraps to 2 in 32 bits, so a range test that
        // let the sum overflow would accept it.
        p->ReadValue(address, 1);
        EXPECT_TRUE(p->Value.IsUnassigned());
        EXPECT_EQ(address, p->Address);
    }
}

TEST(ParamObject, VariantsAreCopiedWithTheirStatus)
{
    CheckDatabase f;
    int32_t fn = f.Function("Variants");
    int32_t id = f.FunctionParam({.Owner = fn, .Name = "v", .Type = tVariant});
    auto p = f.ParamObject(id);
    // 16 bytes is a whole VARIANT in a 32-bit process. The slot is the VARIANT itself and not a
    // pointer to one, which is why the address of v is passed directly below.
    EXPECT_EQ(16, p->Size);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"copied");
    p->ReadValue(Addr(&v), 1);
    ASSERT_EQ(VT_BSTR, p->Value.Type());
    // Different pointers show that the string was duplicated. With a shared one, the VariantClear
    // below would free the text that Value still holds.
    EXPECT_NE(v.bstrVal, p->Value.Get().bstrVal);
    EXPECT_STREQ(L"copied", p->Value.Get().bstrVal);
    VariantClear(&v);

    // VariantClear has set v to VT_EMPTY, and an empty variant is reported by a status of its own.
    p->ReadValue(Addr(&v), 1);
    EXPECT_EQ(TGVReadStatus::EmptyVariant, p->ReadStatus);

    // An interface is copied with a reference of its own.
    auto* list = new TGVIntegers;
    // The reference of the test itself. The count of 2 checked below adds up because a new object
    // starts at 0.
    list->AddRef();
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = list;
    p->ReadValue(Addr(&object), 1);
    EXPECT_EQ(VT_UNKNOWN, p->Value.Type());
    // AddRef returns the new count, 3, and taking off this probe leaves 2: one for the test and
    // one for Value. The Release after it gives the probe back.
    EXPECT_EQ(2u, list->AddRef() - 1);
    list->Release();
    // Value lets go of its reference first, so the Release that follows brings the count to 0.
    p->Value.Clear();
    list->Release();

    // A reference to a number that can be read is copied as the reference.
    LONG number = 42;
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &number;
    p->ReadValue(Addr(&reference), 1);
    EXPECT_EQ(TGVReadStatus::Read, p->ReadStatus);
    ASSERT_EQ(VT_BYREF | VT_I4, p->Value.Type());
    // Value points at the local number and holds no copy of it, so it is good only while number
    // lives. The conversion to a double follows the reference.
    EXPECT_EQ(42, NumberOf(p->Value.Get()));

    // Variants whose copy would follow pointers into nothing, or of a kind the copy does not know.
    uint32_t garbageObject[1] = {UnreadableAddress()};
    // A BSTR keeps its length in the four bytes before its first character. The 8 added in the
    // text case puts that length beyond the start of the unreadable memory as well.
    struct Broken {
        const char* what;
        VARTYPE type;
        uintptr_t pointer;
    } broken[] = {
        {"a text that cannot be read", VT_BSTR, UnreadableAddress() + 8},
        {"an object whose slots cannot be read", VT_DISPATCH, Addr(garbageObject)},
        {"an unknown kind", 0x7FF, 0},
        {"a reference", VT_BYREF | VT_I4, UnreadableAddress()},
    };
    for (auto& b : broken) {
        SCOPED_TRACE(b.what);
        VARIANT v;
        VariantInit(&v);
        v.vt = b.type;
        v.byref = reinterpret_cast<void*>(b.pointer);
        // Value starts every round as 1, so finding it unassigned afterwards shows that a bad
        // variant clears the old value.
        p->Value = TGVVariant::Int(1);
        p->ReadValue(Addr(&v), 1);
        EXPECT_EQ(TGVReadStatus::BadVariant, p->ReadStatus);
        EXPECT_TRUE(p->Value.IsUnassigned());
    }
}

TEST(ParamObject, StructuresReadAsTheirAddress)
{
    CheckDatabase f;
    int32_t fn = f.Function("Structs");
    int32_t st = f.Structure("POINT");
    f.Member({.Owner = st, .Pos = 0, .Name = "x"});
    int32_t byValue = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "pt", .Type = st, .TypeRef = 2});
    int32_t byRef
        = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "ppt", .Type = st, .TypeRef = 2, .ByRef = true});
    uint32_t data[2] = {1, 2};
    auto v = f.ParamObject(byValue);
    // By value the size is -1 and not the bytes of the members, and the value is the address of
    // the slot. By reference the slot is a 4-byte pointer and the value is the address stored in
    // it. Both come to the address of data here.
    EXPECT_EQ(-1, v->Size);
    v->ReadValue(Addr(data), 1);
    EXPECT_EQ(Addr(data), uint32_t(v->Value.Get().lVal));
    auto r = f.ParamObject(byRef);
    EXPECT_EQ(4, r->Size);
    uint32_t slot = Addr(data);
    r->ReadValue(Addr(&slot), 1);
    EXPECT_EQ(Addr(data), uint32_t(r->Value.Get().lVal));
    slot = UnreadableAddress();
    r->ReadValue(Addr(&slot), 1);
    EXPECT_TRUE(r->Value.IsUnassigned()) << "a pointer that leads nowhere gives no value";
}

TEST(ParamObject, SizeAndTypeFailuresEndTheConstruction)
{
    CheckDatabase f;
    int32_t fn = f.Function("Sizes");
    // A union the Structures table does not hold has no size.
    int32_t unionParam = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "u", .Type = 99, .TypeRef = 4});
    int32_t badType = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "t", .Type = 99});
    // The two failures differ only in their message, which EXPECT_THROW would not compare.
    // ADD_FAILURE covers the path on which nothing is raised.
    try {
        f.ParamObject(unionParam);
        ADD_FAILURE() << "a union without size was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Invalid union size.", e.what());
    }
    try {
        f.ParamObject(badType);
        ADD_FAILURE() << "an unknown type was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Invalid type id.", e.what());
    }
    // With the union stored under its id, the same TypeRef of 4 finds a size, and the object takes
    // over the 12 given here.
    int32_t un = f.Structure("U", 12, true);
    int32_t sized = f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "v", .Type = un, .TypeRef = 4});
    EXPECT_EQ(12, f.ParamObject(sized)->Size);
}

TEST(ParamObject, ValuesByIndexAndByName)
{
    CheckDatabase f;
    int32_t fn = f.Function("Named");
    int32_t id = f.FunctionParam({.Owner = fn, .Name = "mode"});
    int32_t constant = f.Constant("MODE_ONE", 1);
    // With type 4 the number is the id of a constant, so this value shows the constant's name and
    // resolves to the constant's value. The next row holds a plain number.
    f.FunctionValue({.ParamID = id, .Value = double(constant), .Type = 4});
    f.FunctionValue({.ParamID = id, .Value = 2});
    auto p = f.ParamObject(id);
    ASSERT_EQ(2, p->GetValueObjectCount());
    EXPECT_EQ(p.get(), p->GetValueObject(0)->Param);
    {
        // The table's value cache outlives a parameter object made from it.
        auto other = f.ParamObject(id);
        ComRef<IGVParamValue> cached;
        ASSERT_EQ(S_OK, f.db->FunctionParams->Get_Values(0, cached.put()));
        // Letting go of the parameter object has to cut the link its values keep to it, because
        // cached is still held and would otherwise point at freed memory. Get_Param then succeeds
        // with no owner.
        other = ComRef<TGVParam>();
        ComRef<IGVParam> owner;
        EXPECT_EQ(S_OK, cached->Get_Param(owner.put()));
        EXPECT_FALSE(owner);
    }

    IGVParam* intf = p.get();
    ComRef<IGVParamValue> value;
    // The two values have the indexes 0 and 1. One below and one above still answer S_OK, with a
    // null pointer, so a caller must test the pointer and not the result code.
    EXPECT_EQ(S_OK, intf->Get_Values(-1, value.put()));
    EXPECT_FALSE(value);
    EXPECT_EQ(S_OK, intf->Get_Values(2, value.put()));
    EXPECT_FALSE(value);
    EXPECT_EQ(S_OK, intf->Get_Values(0, value.put()));
    ASSERT_TRUE(value);
    Bstr text;
    value->Get_ValueText(text.out());
    EXPECT_EQ("MODE_ONE", text.str());

    Var found;
    // The name leads to the constant's value, 1, and not to the id stored in the row. A name that
    // is not found also succeeds, with VT_NULL as the answer.
    EXPECT_EQ(S_OK, intf->GetValueByName(Bstr("MODE_ONE"), &found.v));
    EXPECT_EQ(VT_I4, found.v.vt);
    EXPECT_EQ(1, found.v.lVal);
    Var missing;
    EXPECT_EQ(S_OK, intf->GetValueByName(Bstr("mode_one"), &missing.v));
    EXPECT_EQ(VT_NULL, missing.v.vt) << "names compare with case";
}

TEST(ParamObject, ValidityFollowsTheStoredRow)
{
    CheckDatabase f;
    int32_t fn = f.Function("Valid");
    int32_t first = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "a"});
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "b"});
    auto p = f.ParamObject(first);
    VARIANT_BOOL valid = 0;
    EXPECT_EQ(S_OK, p->IsValid(&valid));
    EXPECT_EQ(VARIANT_TRUE, valid);
    // Another row takes the stored place of the first.
    TMemData& data = f.db->FunctionParams->Table();
    ASSERT_TRUE(data.Locate("ParamID", {I(first)}));
    // The row of b moves into the place of a, so a test for the position alone would still find a
    // row. The answer has to depend on the id.
    data.Delete();
    EXPECT_EQ(S_OK, p->IsValid(&valid));
    EXPECT_EQ(VARIANT_FALSE, valid);
    // Refreshing from a row that is gone is no error; the loss shows only in Valid.
    EXPECT_EQ(S_OK, p->Refresh());
    EXPECT_EQ(S_OK, p->Get_Valid(&valid));
    EXPECT_EQ(VARIANT_FALSE, valid);
}

TEST(ParamObject, RefreshAndDeleteGoThroughTheTables)
{
    CheckDatabase f;
    int32_t fn = f.Function("Edited");
    int32_t id = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "a"});
    auto p = f.ParamObject(id);
    EXPECT_EQ(0, p->GetValueObjectCount());
    // A value added later reaches the object only when it reloads.
    f.FunctionValue({.ParamID = id, .Value = 5});
    EXPECT_EQ(0, p->GetValueObjectCount());
    EXPECT_EQ(S_OK, p->ReloadValues());
    ASSERT_EQ(1, p->GetValueObjectCount());
    EXPECT_FALSE(p->HasValues) << "only the values were reloaded";
    // HasValues comes from a column of the parameter's own row, which the added value has changed
    // in the table. Refresh reads that row again.
    EXPECT_EQ(S_OK, p->Refresh());
    EXPECT_TRUE(p->HasValues);

    // The object outlives its row: it can still be asked afterwards and says that it is not valid.
    EXPECT_EQ(S_OK, p->Delete());
    VARIANT_BOOL valid = VARIANT_TRUE;
    p->Get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    EXPECT_EQ(0, f.db->GetParamCount(fn, f.db->FunctionParams));
    EXPECT_EQ(0, f.db->FunctionParamValues->Table().StoredCount()) << "the values go with the parameter";
}

TEST(ParamValueObject, PlatformsFromTheLinkRows)
{
    CheckDatabase f;
    int32_t fn = f.Function("Platforms");
    int32_t id = f.FunctionParam({.Owner = fn, .Name = "p"});
    int32_t none = f.FunctionValue({.ParamID = id, .Value = 1});
    int32_t some = f.FunctionValue({.ParamID = id, .Value = 2});
    int32_t all = f.FunctionValue({.ParamID = id, .Value = 3});
    f.FunctionValuePlatform(some, 3);
    f.FunctionValuePlatform(some, 1);
    f.FunctionValuePlatform(all, 3);
    f.FunctionValuePlatform(all, -1);
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "through the index" : "through the filter");
        if (indexed)
            f.db->FunctionPVPL->DoBuildIndex("ParamValueID");
        // A new object in every round makes the links be read again. The second round has the
        // index in place, and both ways of searching must give the same lists.
        auto p = f.ParamObject(id);
        ASSERT_EQ(3, p->GetValueObjectCount());
        TGVParamValue& vNone = *p->GetValueObject(0);
        TGVParamValue& vSome = *p->GetValueObject(1);
        TGVParamValue& vAll = *p->GetValueObject(2);
        EXPECT_EQ(none, vNone.ParamValueID);
        EXPECT_TRUE(vNone.NoPlatformLinks);
        ASSERT_TRUE(vSome.Platforms);
        // The platforms keep the order in which the link rows were added, 3 before 1, and are not
        // sorted.
        EXPECT_EQ((std::vector<int32_t>{3, 1}), vSome.Platforms->List);
        EXPECT_FALSE(vSome.AppliesOn(4));
        EXPECT_TRUE(vSome.AppliesOn(1));
        EXPECT_TRUE(vAll.NoPlatformLinks) << "a link for every platform makes the list go";
        // The search through the filter has to take its filter off again, or later users of the
        // link table would see only part of the rows.
        EXPECT_FALSE(f.db->FunctionPVPL->Table().Filtered());
    }
}

TEST(ParamValueObject, PairRulesByPlatform)
{
    CheckDatabase f;
    int32_t fn = f.Function("Pairs");
    int32_t id = f.FunctionParam({.Owner = fn, .Name = "p"});
    int32_t a = f.FunctionValue({.ParamID = id, .Value = 1});
    int32_t b = f.FunctionValue({.ParamID = id, .Value = 2});
    int32_t c = f.FunctionValue({.ParamID = id, .Value = 3});
    int32_t d = f.FunctionValue({.ParamID = id, .Value = 4});
    f.FunctionCombination(a, b, 1, 1, -1); // a requires b everywhere
    f.FunctionCombination(a, c, 1, 1, 0); // a requires c on platform 0
    f.FunctionCombination(a, d, 1, 2, -1); // d requires a: nothing for a
    f.FunctionCombination(a, d, -1, 0, 3); // a and d exclude each other on platform 3
    auto p = f.ParamObject(id);
    TGVParamValue& va = *p->GetValueObject(0);
    // A request for -1 also takes in the rule bound to platform 0, so c appears there and in the
    // request for 0. For platform 1 that rule drops out and only b, required everywhere, is left.
    EXPECT_EQ((std::vector<int32_t>{b, c}), va.CollectTogetherValues(-1)->List);
    EXPECT_EQ((std::vector<int32_t>{b, c}), va.CollectTogetherValues(0)->List);
    EXPECT_EQ((std::vector<int32_t>{b}), va.CollectTogetherValues(1)->List);
    // The exclusion is stored for platform 3, and a request for 0 finds it as well, while a
    // request for 1 does not.
    EXPECT_EQ((std::vector<int32_t>{d}), va.CollectIncompatibleValues(0)->List);
    EXPECT_EQ((std::vector<int32_t>{d}), va.CollectIncompatibleValues(3)->List);
    EXPECT_TRUE(va.CollectIncompatibleValues(1)->List.empty());
    TGVParamValue& vd = *p->GetValueObject(3);
    // The same row seen from the other side: the 2 in it makes d the one that requires, so a is in
    // the list of d although d is missing from that of a.
    EXPECT_TRUE(vd.CollectTogetherValues(-1)->List == std::vector<int32_t>{a});
}

TEST(ParamValueObject, ValidityAndRefreshFollowTheStoredRow)
{
    CheckDatabase f;
    int32_t fn = f.Function("Values");
    int32_t id = f.FunctionParam({.Owner = fn, .Name = "p"});
    int32_t first = f.FunctionValue({.ParamID = id, .Value = 1});
    f.FunctionValue({.ParamID = id, .Value = 2});
    auto p = f.ParamObject(id);
    ComRef<TGVParamValue> value(p->GetValueObject(0));
    // GetValueObject hands out its pointer without a reference for the caller, so one is added
    // here for value to give back at the end of the test.
    value->AddRef();
    IGVParamValue* intf = value.get();
    VARIANT_BOOL valid = 0;
    EXPECT_EQ(S_OK, intf->IsValid(&valid));
    EXPECT_EQ(VARIANT_TRUE, valid);
    ComRef<IGVParam> owner;
    EXPECT_EQ(S_OK, intf->Get_Param(owner.put()));
    EXPECT_EQ(static_cast<IGVParam*>(p.get()), owner.get());

    TMemData& data = f.db->FunctionParamValues->Table();
    ASSERT_TRUE(data.Locate("ParamValueID", {I(first)}));
    data.Delete();
    EXPECT_EQ(S_OK, intf->IsValid(&valid));
    EXPECT_EQ(VARIANT_FALSE, valid) << "another row took the stored place";
    EXPECT_EQ(S_OK, intf->Refresh());
    EXPECT_EQ(S_OK, intf->Get_Loaded(&valid));
    EXPECT_EQ(VARIANT_FALSE, valid);
    // The refresh that found no row leaves the id alone, so the object still tells which value it
    // stood for.
    EXPECT_EQ(first, value->ParamValueID);
}

} // namespace
