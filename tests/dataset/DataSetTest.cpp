// The base data set: bulk loading, AddField, clearing fields, locating, lookups, controls and the
// options round trip.
#include <gtest/gtest.h>

#include "DispatchHelpers.h"
#include "TestDataSet.h"

#include <map>

namespace {

// An options store in memory; can be told to fail.
class MemoryOptions : public IGVOptions {
public:
    // Keyed by option name. Each blob sits in a std::string with its own length, so binary data
    // may hold zero bytes.
    std::map<std::wstring, std::string> values;
    // Consulted by SetBinaryOption alone; the two reading methods keep working while a save is
    // told to fail.
    HRESULT failWith = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override
    {
        *obj = (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IGVOptions)) ? this : nullptr;
        return *obj ? S_OK : E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are constants and Release never deletes.
    // It must outlive every pointer handed out, which is also why QueryInterface adds no
    // reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(
        DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBinaryOption(BSTR name, BYTE* buffer, LONG size) override
    {
        if (FAILED(failWith))
            return failWith;
        // The length is passed explicitly because the buffer is not zero-terminated text. Saving
        // under a name that exists replaces the old blob.
        values[name] = std::string(reinterpret_cast<char*>(buffer), size);
        return S_OK;
    }
    // An unknown name fails with E_INVALIDARG and leaves size unwritten. The round trip test
    // expects this same code to come out of LoadFromOptions.
    HRESULT STDMETHODCALLTYPE GetOptionDataSize(BSTR name, LONG* size) override
    {
        auto it = values.find(name);
        if (it == values.end())
            return E_INVALIDARG;
        *size = LONG(it->second.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBinaryOption(BSTR name, BYTE* buffer, LONG size) override
    {
        auto it = values.find(name);
        // A request for more bytes than are stored is refused; a shorter one copies just the front
        // of the blob. A negative size turns into a huge size_t and is refused too.
        if (it == values.end() || size_t(size) > it->second.size())
            return E_INVALIDARG;
        memcpy(buffer, it->second.data(), size);
        return S_OK;
    }
};

// Returns the new or reused field's index, or -1 if the call wrote none. The result is checked
// with EXPECT, so a test that wants a failure passes its code in expect and carries on.
LONG AddField(DataSetRef& ds, const wchar_t* name, int type, LONG size, HRESULT expect = S_OK)
{
    LONG index = -1;
    EXPECT_EQ(ds->AddField(Bstr(name), Bstr(L"desc"), TGVFieldType(type), size, fsNone, &index), expect)
        << "AddField " << type << " " << size;
    return index;
}

// Passes the address of a local copy. AddValue receives neither type nor length, so T must have
// the width the field reads: int32_t for an integer field, int16_t for a smallint, double for a
// float, uint32_t for a boolean.
template <class T> HRESULT AddValue(DataSetRef& ds, LONG field, T value)
{
    return ds->AddValue(field, reinterpret_cast<BYTE*>(&value));
}

// Text differs from the other types: the pointer goes to the characters themselves, not to a
// variable holding a pointer, so AddValue<const char*> would pass the wrong address.
HRESULT AddText(DataSetRef& ds, LONG field, const char* text)
{
    return ds->AddValue(field, reinterpret_cast<BYTE*>(const_cast<char*>(text)));
}

TEST(BaseDataSet, AddFieldReusesByComponentNameAndChecksTypeAndSize)
{
    DataSetRef ds;
    LONG name = AddField(ds, L"Name", gvftString, 10);
    // Index 0 is taken by RecId, which a new data set already has, so the first added field gets
    // 1.
    EXPECT_EQ(name, 1);
    EXPECT_EQ(ds.t().Fields(1).Name, "ResultsName");
    EXPECT_EQ(ds.t().Fields(1).DisplayLabel(), "desc");
    EXPECT_FALSE(ds.t().Fields(1).Transliterate);
    // An existing string field is reused when the requested size fits: 8 and 10 both fit in 10 and
    // return the same index, while 11 in the cases below is refused.
    EXPECT_EQ(AddField(ds, L"Name", gvftString, 8), name);
    EXPECT_EQ(AddField(ds, L"Name", gvftString, 10), name);
    EXPECT_EQ(ds.t().FieldCount(), 2);
    // Each case asks for the existing name again. An unsupported type is reported as such even
    // though it also differs from the string type of the field, so that check comes before the
    // comparison.
    struct Case {
        int type;
        LONG size;
        const char* error;
    } cases[] = {
        {gvftString, 11, "The invalid field size"},
        {gvftInteger, 0, "The invalid field type"},
        {gvftUnknown, 0, "FieldType not supported"},
        {13, 0, "FieldType not supported"},
    };
    for (auto& c : cases) {
        AddField(ds, L"Name", c.type, c.size, E_UNEXPECTED);
        ExpectErrorInfo(c.error);
    }
    // The same error for a name not yet in use, so the type is checked whether or not there is a
    // field to reuse.
    AddField(ds, L"Other", gvftUnknown, 0, E_UNEXPECTED);
    ExpectErrorInfo("FieldType not supported");
    // Size 0 for a string means the default of 20. Getting index 2 also shows that the failed
    // calls above left no field behind.
    EXPECT_EQ(AddField(ds, L"Default", gvftString, 0), 2);
    EXPECT_EQ(ds.t().Fields(2).Size(), 20);
    EXPECT_EQ(ds.t().FieldCount(), 3);
}

TEST(BaseDataSet, ClearFieldsKeepsRecIdAndClearFieldsExKeepsTheListed)
{
    DataSetRef ds;
    for (auto n : {L"A", L"B", L"C"})
        AddField(ds, n, gvftInteger, 0);
    // Names are separated by CR LF or a bare LF and match without regard to case: "b" keeps B. A
    // name with no field, "none", is passed over. A and C go, so B moves from index 2 to 1.
    EXPECT_EQ(ds->ClearFieldsEx(Bstr(L"b\r\nRecId\nnone")), S_OK);
    ASSERT_EQ(ds.t().FieldCount(), 2);
    EXPECT_EQ(ds.t().Fields(1).FieldName(), "B");
    EXPECT_EQ(ds->ClearFields(), S_OK);
    ASSERT_EQ(ds.t().FieldCount(), 1);
    EXPECT_EQ(ds.t().Fields(0).FieldName(), "RecId");
    LONG count = 0;
    EXPECT_EQ(ds->get_FieldCount(&count), S_OK);
    // The count seen by callers includes RecId, so a cleared data set reports 1, not 0.
    EXPECT_EQ(count, 1);
}

TEST(BaseDataSet, BulkLoadWritesStraightIntoTheAddedRecords)
{
    DataSetRef ds;
    LONG text = AddField(ds, L"Text", gvftString, 5);
    LONG flag = AddField(ds, L"Flag", gvftBoolean, 0);
    LONG num = AddField(ds, L"Num", gvftInteger, 0);
    LONG amount = AddField(ds, L"Amount", gvftFloat, 0);
    LONG small = AddField(ds, L"Small", gvftSmallint, 0);
    // This selects the direct path: Add creates stored records at once and numbers RecId itself.
    // Without it Add goes through the table's insert state, as the next test shows.
    ds->put_AutoRecNo(VARIANT_TRUE);
    ASSERT_EQ(ds->BeginUpdate(), S_OK);
    // Input beside the expected stored value. Text is cut to the field's five characters and an
    // empty string is stored as one space. Of a flag just the low byte counts: 0x101 has low byte
    // 1 and is true, 0x200 has low byte 0 and is false although the whole number is not zero.
    struct Row {
        const char* text;
        uint32_t flag;
        const char* stored;
        bool storedFlag;
    } rows[] = {
        {"abcdefgh", 0x00000101, "abcde", true},
        {"", 0, " ", false},
        {"xy", 1, "xy", true},
        {"abcde", 0x00000200, "abcde", false},
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ds->Add(), S_OK);
        // Values in any order.
        EXPECT_EQ(AddValue(ds, amount, 1.5 * i), S_OK);
        EXPECT_EQ(AddText(ds, text, rows[i].text), S_OK);
        EXPECT_EQ(AddValue(ds, flag, rows[i].flag), S_OK);
        EXPECT_EQ(AddValue(ds, num, int32_t(-i)), S_OK);
        EXPECT_EQ(AddValue(ds, small, int16_t(-300)), S_OK);
    }
    LONG n = 0;
    ds->get_RecordCount(&n);
    EXPECT_EQ(n, 0); // not yet in the data set's view
    // Valid targets are 1 to 5, the five fields added above. 6 is one past the end, and 0 is
    // RecId, which a caller may not write while loading. The checks further down show that the
    // last record was not harmed.
    for (LONG bad : {0L, 6L, -1L}) {
        EXPECT_EQ(AddValue(ds, bad, 1), E_UNEXPECTED) << bad;
    }
    EXPECT_EQ(ds->AddValue(text, nullptr), E_POINTER);
    // Until this call the four records exist in storage but not in the view, so RecordCount goes
    // from 0 to 4 here.
    ASSERT_EQ(ds->EndUpdate(), S_OK);
    ds->get_RecordCount(&n);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < 4; ++i) {
        // RecId was never written by the test; the numbers 1 to 4 come from AutoRecNo.
        EXPECT_EQ(ds.t().StoredValue(i, ds.t().RecIdField()).i, i + 1);
        EXPECT_EQ(ds.t().StoredValue(i, ds.t().Fields(text)).s, rows[i].stored);
        EXPECT_EQ(ds.t().StoredValue(i, ds.t().Fields(flag)).i != 0, rows[i].storedFlag) << i;
        EXPECT_EQ(ds.t().StoredValue(i, ds.t().Fields(num)).i, -i);
        EXPECT_EQ(ds.t().StoredValue(i, ds.t().Fields(amount)).d, 1.5 * i);
        EXPECT_EQ(ds.t().StoredValue(i, ds.t().Fields(small)).i, -300);
    }
    // Rows 0 and 3 match: "abcdefgh" was cut to "abcde" on the way in, so it now equals the row
    // given as "abcde".
    EXPECT_EQ(ds.t().CountValue(ds.t().Fields(text), TValue::OfStr("abcde")), 2);
}

TEST(BaseDataSet, AddWithoutAutoRecNoAppendsThroughTheTable)
{
    DataSetRef ds;
    LONG text = AddField(ds, L"Text", gvftString, 5);
    // Counts BeforePost calls, to prove that this path runs through the table's own posting and
    // its events.
    int posts = 0;
    ds.t().BeforePost = [&posts](TMemData&) { ++posts; };
    EXPECT_EQ(AddText(ds, text, "early"), E_UNEXPECTED); // nothing added yet
    ASSERT_EQ(ds->Add(), S_OK);
    EXPECT_EQ(AddText(ds, text, "abcdefg"), S_OK);
    // The values sit in the pending record; nothing reaches storage until Post.
    EXPECT_EQ(ds.t().StoredCount(), 0);
    ASSERT_EQ(ds->Post(), S_OK);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(ds.t().StoredValue(0, ds.t().Fields(text)).s, "abcde");
    EXPECT_EQ(ds->Post(), S_OK); // not in edit state: nothing
    EXPECT_EQ(posts, 1);
    // Post ended the record that Add began, so there is again no target for a value, just as
    // before the first Add.
    EXPECT_EQ(AddText(ds, text, "late"), E_UNEXPECTED);
}

// AddValue follows the kind of the last Add, not the table's state or an older direct record.
TEST(BaseDataSet, AddValueWritesIntoTheRecordOfTheLastAdd)
{
    DataSetRef ds;
    LONG text = AddField(ds, L"Text", gvftString, 5);
    ds->put_AutoRecNo(VARIANT_TRUE);
    ds->Edit(); // on an empty table: a record in insert state is pending
    ASSERT_EQ(ds.t().State(), TDataSetState::Insert);
    ASSERT_EQ(ds->Add(), S_OK);
    EXPECT_EQ(AddText(ds, text, "direct"), S_OK);
    // "direct" has six characters and the field holds five, hence "direc".
    EXPECT_EQ(ds.t().StoredValue(0, ds.t().Fields(text)).s, "direc");
    EXPECT_TRUE(ds.t().Fields(text).IsNull()); // the pending record is left alone

    // Drops the record left pending by Edit, so that the next Add, now without AutoRecNo, begins
    // an insert of its own.
    ds->Cancel();
    ds->put_AutoRecNo(VARIANT_FALSE);
    ASSERT_EQ(ds->Add(), S_OK);
    EXPECT_EQ(AddText(ds, text, "ins"), S_OK);
    ASSERT_EQ(ds->Post(), S_OK);
    EXPECT_EQ(AddText(ds, text, "late"), E_UNEXPECTED); // the added record is posted already
    // The refused "late" did not fall back to the older direct record, which still holds its first
    // text.
    EXPECT_EQ(ds.t().StoredValue(0, ds.t().Fields(text)).s, "direc");
    EXPECT_EQ(ds.t().StoredValue(1, ds.t().Fields(text)).s, "ins");
}

TEST(BaseDataSet, LocateRecordAndLookup)
{
    DataSetRef ds;
    LONG name = AddField(ds, L"Name", gvftString, 10);
    LONG num = AddField(ds, L"Num", gvftInteger, 0);
    // Two records share the name "a", so the position after a locate tells which of them was
    // chosen.
    for (auto [n, v] : {std::pair{"a", 1}, {"b", 2}, {"a", 3}}) {
        ds.t().Append();
        ds.t().Fields(name).SetAsString(n);
        ds.t().Fields(num).SetValue(TValue::OfInt(v));
        ds.t().Post();
    }
    VARIANT_BOOL found = 0;
    ds.t().SetRecNo(3);
    EXPECT_EQ(ds->LocateRecord(Bstr(L"Name"), Variant::Str(L"a").v, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    EXPECT_EQ(ds.t().RecNo(), 3); // the current record matches: no move to the first "a"
    EXPECT_EQ(ds->LocateRecord(Bstr(L"Name"), Variant::Str(L"b").v, &found), S_OK);
    EXPECT_EQ(ds.t().RecNo(), 2);
    EXPECT_EQ(ds->LocateRecord(Bstr(L"Name"), Variant::Str(L"B").v, &found), S_OK); // case counts
    EXPECT_EQ(found, VARIANT_FALSE);
    EXPECT_EQ(ds.t().RecNo(), 2);
    // The current record's text is the first ten characters of the key: no match, no move.
    ds.t().Edit();
    ds.t().Fields(name).SetAsString("bbbbbbbbbb");
    ds.t().Post();
    EXPECT_EQ(ds->LocateRecord(Bstr(L"Name"), Variant::Str(L"bbbbbbbbbbb").v, &found), S_OK);
    EXPECT_EQ(found, VARIANT_FALSE);
    EXPECT_EQ(ds.t().RecNo(), 2);
    // Puts "b" back, because the lookup by name further down expects record 2 to hold it.
    ds.t().Edit();
    ds.t().Fields(name).SetAsString("b");
    ds.t().Post();

    Variant key;
    // A key over several fields is a one-dimensional array of VARIANTs, in the order of the names
    // in "Name;Num". SafeArrayPutElement copies each element, so the array and the two Variants
    // each free their own string.
    key.v.vt = VT_ARRAY | VT_VARIANT;
    key.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    LONG i0 = 0, i1 = 1;
    Variant a = Variant::Str(L"a"), three = Variant::Int(3);
    SafeArrayPutElement(key.v.parray, &i0, &a.v);
    SafeArrayPutElement(key.v.parray, &i1, &three.v);
    EXPECT_EQ(ds->LocateRecord(Bstr(L"Name;Num"), key.v, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    // The cursor stood on record 2. Record 1 also has the name "a" but Num 1, so both parts must
    // match to land on 3.
    EXPECT_EQ(ds.t().RecNo(), 3);

    // Starts the lookups from record 1, so the last check can tell that none of them moved the
    // cursor.
    ds.t().First();
    Variant out;
    // One result field gives its bare value; several, as in "Num;Name" below, give an array in the
    // listed order.
    EXPECT_EQ(ds->Lookup(Bstr(L"Num"), Variant::Int(3).v, Bstr(L"Name"), &out.v), S_OK);
    EXPECT_EQ(out.v.vt, VT_BSTR);
    EXPECT_STREQ(out.v.bstrVal, L"a");
    VariantClear(&out.v);
    EXPECT_EQ(ds->Lookup(Bstr(L"Name"), Variant::Str(L"b").v, Bstr(L"Num;Name"), &out.v), S_OK);
    ASSERT_EQ(out.v.vt, VT_ARRAY | VT_VARIANT);
    VARIANT e;
    SafeArrayGetElement(out.v.parray, &i0, &e);
    EXPECT_EQ(e.lVal, 2);
    VariantClear(&out.v);
    EXPECT_EQ(ds->Lookup(Bstr(L"Name"), Variant::Str(L"zz").v, Bstr(L"Num"), &out.v), S_OK);
    // A lookup that finds nothing succeeds with Null; it is not an error.
    EXPECT_EQ(out.v.vt, VT_NULL);
    EXPECT_EQ(ds.t().RecNo(), 1);
}

TEST(BaseDataSet, CursorFieldsControlsAndClearing)
{
    DataSetRef ds;
    AddField(ds, L"N", gvftInteger, 0);
    for (int i = 0; i < 3; ++i) {
        ds.t().Append();
        ds.t().Post();
    }
    VARIANT_BOOL b;
    EXPECT_EQ(ds->First(), S_OK);
    ds->IsBOF(&b);
    EXPECT_EQ(b, VARIANT_TRUE);
    ds->Next();
    ds->Next();
    // From record 1, two steps reach record 3 and the third runs into the end. The cursor still
    // rests on record 3, so Previous goes to 2.
    ds->Next();
    ds->IsEOF(&b);
    EXPECT_EQ(b, VARIANT_TRUE);
    ds->Previous();
    LONG n = 0;
    ds->get_RecordNo(&n);
    EXPECT_EQ(n, 2);
    ds->put_RecordNo(1);
    ds->get_RecordNo(&n);
    EXPECT_EQ(n, 1);

    ComRef<IGVDataField> f;
    EXPECT_EQ(ds->get_Fields(9, f.put()), E_UNEXPECTED);
    ExpectErrorInfo("List index out of bounds (9)");
    // An unknown name succeeds with a null field, unlike an index out of range, which fails with
    // error information. "n" then finds N because case is ignored.
    EXPECT_EQ(ds->get_FieldByName(Bstr(L"none"), f.put()), S_OK);
    EXPECT_FALSE(f);
    EXPECT_EQ(ds->get_FieldByName(Bstr(L"n"), f.put()), S_OK);
    EXPECT_TRUE(f);
    ds->FieldExists(Bstr(L"RecId"), &b);
    EXPECT_EQ(b, VARIANT_TRUE);

    ds->DisableControls();
    ds->EnableControls();
    // One call more than DisableControls made. The count must stop at 0; if it went below, the
    // next DisableControls would not take effect.
    ds->EnableControls();
    EXPECT_EQ(ds.obj->DisableCount(), 0);
    EXPECT_FALSE(ds.t().ControlsDisabled());

    EXPECT_EQ(ds->Edit(), S_OK);
    EXPECT_EQ(ds.t().State(), TDataSetState::Edit);
    EXPECT_EQ(ds->Cancel(), S_OK);
    EXPECT_EQ(ds->Clear(), S_OK);
    EXPECT_TRUE(ds.obj->Changed());
    ds->get_RecordCount(&n);
    EXPECT_EQ(n, 0);
    // An empty update pair is enough to reset the changed mark that Clear set.
    ds->BeginUpdate();
    ds->EndUpdate();
    EXPECT_FALSE(ds.obj->Changed());
    ds.t().Append();
    ds.t().Post();
    EXPECT_EQ(ds->ClearRecords(), S_OK);
    EXPECT_EQ(ds.t().StoredCount(), 0);
    // Comes last because a closed data set refuses navigation, as the failing First shows.
    ds->put_Active(VARIANT_FALSE);
    ds->get_Active(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ(ds->First(), E_UNEXPECTED);
}

TEST(BaseDataSet, ThroughIDispatch)
{
    DataSetRef ds;
    AddField(ds, L"N", gvftInteger, 0);
    ds.t().Append();
    ds.t().Post();
    ComRef<IDispatch> disp;
    ASSERT_EQ(ds->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.put())), S_OK);
    Variant v;
    ASSERT_EQ(Get(disp.get(), DispIdOf(disp.get(), L"RecordCount"), v), S_OK);
    EXPECT_EQ(v.v.lVal, 1);
    ASSERT_EQ(Get(disp.get(), DispIdOf(disp.get(), L"FieldCount"), v), S_OK);
    EXPECT_EQ(v.v.lVal, 2);
}

TEST(BaseDataSet, OptionsRoundTrip)
{
    MemoryOptions options;
    DataSetRef ds;
    LONG name = AddField(ds, L"Name", gvftString, 10);
    LONG num = AddField(ds, L"Num", gvftFloat, 0);
    // Set to values other than the defaults, so that a load which dropped them could not pass by
    // chance.
    FieldInfoOf(ds.t().Fields(num))->GroupID = 7;
    ds.t().Fields(num).EditMask = "#0.00";
    ds.t().Fields(num).DisplayFormat = "0.0";
    for (auto [n, v] : {std::pair{"x", 1.25}, {"y", -2.0}}) {
        ds.t().Append();
        ds.t().Fields(name).SetAsString(n);
        ds.t().Fields(num).SetValue(TValue::OfFloat(v));
        ds.t().Post();
    }
    ASSERT_EQ(ds->SaveToOptions(Bstr(L"grid"), &options), S_OK);
    std::string text = ds.t().SaveToText();

    DataSetRef copy;
    // Gives the target a field and a filter that rejects every record. Loading has to replace the
    // field and switch the filter off, or the comparison with the saved text would not hold.
    AddField(copy, L"Stale", gvftInteger, 0);
    copy.t().OnFilterRecord = [](TMemData&, bool& accept) { accept = false; };
    copy.t().SetFiltered(true);
    ASSERT_EQ(copy->LoadFromOptions(Bstr(L"grid"), &options), S_OK);
    EXPECT_EQ(copy.t().SaveToText(), text);
    EXPECT_FALSE(copy.t().Filtered());
    EXPECT_FALSE(copy.t().ControlsDisabled());
    ASSERT_NE(FieldInfoOf(copy.t().Fields(num)), nullptr);
    EXPECT_EQ(FieldInfoOf(copy.t().Fields(num))->GroupID, 7);
    EXPECT_EQ(FieldInfoOf(copy.t().Fields(num))->MergeKind, mkSumm);
    // The fields come back as the ones AddField made: found again by name, with their formats.
    EXPECT_EQ(copy.t().Fields(num).EditMask, "#0.00");
    EXPECT_EQ(copy.t().Fields(num).DisplayFormat, "0.0");
    EXPECT_FALSE(copy.t().Fields(name).Transliterate);
    EXPECT_EQ(AddField(copy, L"Name", gvftString, 10), name);
    // RecId, Name and Num: Stale is gone, and the AddField above reused Name instead of adding a
    // fourth.
    EXPECT_EQ(copy.t().FieldCount(), 3);

    // The store's own error code comes through unchanged. Data that is present but unreadable, the
    // junk below, gives E_UNEXPECTED instead.
    EXPECT_EQ(copy->LoadFromOptions(Bstr(L"missing"), &options), E_INVALIDARG);
    options.values[L"junk"] = "nonsense";
    EXPECT_EQ(copy->LoadFromOptions(Bstr(L"junk"), &options), E_UNEXPECTED);
    EXPECT_EQ(copy.t().SaveToText(), text); // a bad option leaves the table as it was
    options.failWith = E_ACCESSDENIED;
    EXPECT_EQ(ds->SaveToOptions(Bstr(L"grid"), &options), E_ACCESSDENIED);
    EXPECT_EQ(ds->SaveToOptions(Bstr(L"grid"), nullptr), E_POINTER);
}

} // namespace
