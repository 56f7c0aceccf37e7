// Field and bookmark objects: every slot through the vtable, a sample through IDispatch, fields with
// and without an info record, and bookmarks that outlive their table.
#include <gtest/gtest.h>

#include "DispatchHelpers.h"
#include "TestDataSet.h"

namespace {

// Two fields made through AddField (with info records) and one of the table's own (without).
struct Fixture {
    DataSetRef ds;
    LONG count = 0, name = 0, when = 0;
    // Borrowed from the table inside ds; it is valid just as long as the table keeps the field.
    TField* plain;

    Fixture()
    {
        // With RecId at 0 the fields land at Count 1, Name 2, When 3 and Plain 4. EXPECT is used
        // because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(ds->AddField(Bstr(L"Count"), Bstr(L"The count"), gvftInteger, 0, fsSumm, &count), S_OK);
        EXPECT_EQ(ds->AddField(Bstr(L"Name"), Bstr(L"The name"), gvftString, 56, fsCount, &name), S_OK);
        EXPECT_EQ(ds->AddField(Bstr(L"When"), Bstr(L""), gvftDateTime, 0, fsNone, &when), S_OK);
        // Added on the table itself, past the data set's AddField, so no info record is attached
        // to it.
        plain = &ds.t().AddField("Plain", ftSmallint);
        // One posted record, empty but for its defaults, gives the tests something to read and
        // edit.
        ds.t().Append();
        ds.t().Post();
    }
    // Returns a new object on each call, even for the same field; the IDispatch test relies on
    // that.
    ComRef<IGVDataField> Field(LONG index)
    {
        ComRef<IGVDataField> f;
        EXPECT_EQ(ds->get_Fields(index, f.put()), S_OK);
        return f;
    }
};

TEST(DataField, InfoRecordLayout)
{
    // Checked at compile time: a changed member or packing that alters the record's size stops the
    // build.
    static_assert(sizeof(TGVFieldInfo) == 39);
    Fixture fx;
    TGVFieldInfo* info = FieldInfoOf(fx.ds.t().Fields(fx.count));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FieldSummary, fsSumm);
    EXPECT_EQ(info->DefaultVisible, 1);
    // Nobody asked for a merge kind: the integer field starts with mkSumm, and the string field
    // below with mkNone.
    EXPECT_EQ(info->MergeKind, mkSumm);
    EXPECT_EQ(FieldInfoOf(fx.ds.t().Fields(fx.name))->MergeKind, mkNone);
    EXPECT_EQ(FieldInfoOf(*fx.plain), nullptr);
}

// One long sequence in which later steps build on earlier ones: the record stays in edit state,
// and renamed, moved and read-only fields stay so to the end.
TEST(DataField, EverySlotThroughTheVtable)
{
    Fixture fx;
    ComRef<IGVDataField> count = fx.Field(fx.count), name = fx.Field(fx.name), when = fx.Field(fx.when);
    ComRef<IGVDataField> plain = fx.Field(fx.plain->Index());
    // Needed by every put_Value and put_Text below; the edit is never posted.
    fx.ds.t().Edit();

    Bstr s;
    EXPECT_EQ(name->get_FieldName(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"Name");
    EXPECT_EQ(name->put_FieldName(Bstr(L"Title")), S_OK);
    EXPECT_NE(fx.ds.t().FindField("Title"), nullptr);
    // Names collide without regard to case: "count" meets the existing Count. The field keeps the
    // name Title.
    EXPECT_EQ(name->put_FieldName(Bstr(L"count")), E_UNEXPECTED); // duplicate name
    EXPECT_EQ(name->get_Description(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"The name");
    EXPECT_EQ(name->put_Description(Bstr(L"Label")), S_OK);
    EXPECT_EQ(fx.ds.t().Fields(fx.name).DisplayLabel(), "Label");

    Variant v;
    EXPECT_EQ(count->get_Value(&v.v), S_OK); // Null reads as the integer 0
    EXPECT_EQ(v.v.vt, VT_I4);
    EXPECT_EQ(v.v.lVal, 0);
    // The value is converted to the field's type, so the text "42" reads back as the integer 42.
    // Text that is no number, "x" below, is refused.
    EXPECT_EQ(count->put_Value(Variant::Str(L"42").v), S_OK);
    VariantClear(&v.v);
    EXPECT_EQ(count->get_Value(&v.v), S_OK);
    EXPECT_EQ(v.v.lVal, 42);
    Variant null;
    null.v.vt = VT_NULL;
    // Null empties the field. get_Value alone could not show this, since a null integer reads as
    // 0, so the test asks the field itself.
    EXPECT_EQ(count->put_Value(null.v), S_OK);
    EXPECT_TRUE(fx.ds.t().Fields(fx.count).IsNull());
    EXPECT_EQ(count->put_Value(Variant::Str(L"x").v), E_UNEXPECTED);

    TGVFieldType type;
    EXPECT_EQ(when->get_FieldType(&type), S_OK);
    EXPECT_EQ(type, gvftDateTime);
    // Only the string field has a Size; the others report 0 there while their DataSize is still
    // non-zero.
    struct SizeCase {
        IGVDataField* f;
        LONG dataSize, size;
    } sizes[] = {{name.get(), 56, 56}, {count.get(), 3, 0}, {plain.get(), 1, 0}, {when.get(), 7, 0}};
    for (auto& c : sizes) {
        // Starts at a value that no case expects, so a getter that wrote nothing would be noticed.
        LONG n = -5;
        EXPECT_EQ(c.f->get_DataSize(&n), S_OK);
        EXPECT_EQ(n, c.dataSize);
        EXPECT_EQ(c.f->get_Size(&n), S_OK);
        EXPECT_EQ(n, c.size);
    }
    EXPECT_EQ(name->put_Size(60), E_UNEXPECTED); // the table is open

    TFieldSummary sum;
    EXPECT_EQ(name->get_FieldSummary(&sum), S_OK);
    EXPECT_EQ(sum, fsCount);
    EXPECT_EQ(plain->get_FieldSummary(&sum), S_OK);
    // With no info record to read, the getter falls back to fsNone.
    EXPECT_EQ(sum, fsNone);

    EXPECT_EQ(name->put_DefaultFormat(Bstr(L"!999")), S_OK);
    EXPECT_EQ(name->get_DefaultFormat(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"!999");
    LONG n = 0;
    EXPECT_EQ(name->put_DisplayWidth(33), S_OK);
    EXPECT_EQ(name->get_DisplayWidth(&n), S_OK);
    EXPECT_EQ(n, 33);

    VARIANT_BOOL b = 0;
    USHORT group = 9;
    TMergeKind mk;
    // A fresh info record and none at all read the same: visible, group 0.
    for (IGVDataField* f : {count.get(), plain.get()}) {
        EXPECT_EQ(f->get_DefaultVisible(&b), S_OK);
        EXPECT_EQ(b, VARIANT_TRUE);
        EXPECT_EQ(f->get_GroupID(&group), S_OK);
        EXPECT_EQ(group, 0);
    }
    // Written behind the object's back. The getters read the record on each call, so the object
    // made earlier sees the change.
    FieldInfoOf(fx.ds.t().Fields(fx.count))->DefaultVisible = 0;
    FieldInfoOf(fx.ds.t().Fields(fx.count))->GroupID = 4;
    EXPECT_EQ(count->get_DefaultVisible(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ(count->get_GroupID(&group), S_OK);
    EXPECT_EQ(group, 4);

    // Info-record properties: kept with a record, defaults and ignored puts without one.
    struct InfoCase {
        const char* what;
        HRESULT (STDMETHODCALLTYPE IGVDataField::*get)(LONG*);
        HRESULT (STDMETHODCALLTYPE IGVDataField::*put)(LONG);
    } infoCases[] = {
        {"MergePercentField", &IGVDataField::get_MergePercentField, &IGVDataField::put_MergePercentField},
        {"MergeTotalField", &IGVDataField::get_MergeTotalField, &IGVDataField::put_MergeTotalField},
    };
    for (auto& c : infoCases) {
        EXPECT_EQ(((*count).*c.get)(&n), S_OK);
        EXPECT_EQ(n, -1) << c.what;
        EXPECT_EQ(((*count).*c.put)(2), S_OK);
        EXPECT_EQ(((*count).*c.get)(&n), S_OK);
        EXPECT_EQ(n, 2) << c.what;
        // Without an info record the put reports success but keeps nothing, and the getter still
        // answers -1.
        EXPECT_EQ(((*plain).*c.put)(2), S_OK);
        EXPECT_EQ(((*plain).*c.get)(&n), S_OK);
        EXPECT_EQ(n, -1) << c.what;
    }
    EXPECT_EQ(count->put_MergeKind(mkMax), S_OK);
    EXPECT_EQ(count->get_MergeKind(&mk), S_OK);
    EXPECT_EQ(mk, mkMax);
    EXPECT_EQ(plain->put_MergeKind(mkMax), S_OK);
    EXPECT_EQ(plain->get_MergeKind(&mk), S_OK);
    EXPECT_EQ(mk, mkNone);

    EXPECT_EQ(when->get_Index(&n), S_OK);
    EXPECT_EQ(n, fx.when);
    // Moves When from 3 to 1, which pushes Count to 2 and the renamed Name to 3. From here
    // fx.count and fx.name no longer point at their fields, but the objects do: they follow the
    // field, not its index.
    EXPECT_EQ(when->put_Index(1), S_OK);
    EXPECT_EQ(&fx.ds.t().Fields(1), &fx.ds.t().FieldByName("When"));
    EXPECT_EQ(when->put_Index(99), E_UNEXPECTED);

    struct FlagCase {
        HRESULT (STDMETHODCALLTYPE IGVDataField::*get)(VARIANT_BOOL*);
        HRESULT (STDMETHODCALLTYPE IGVDataField::*put)(VARIANT_BOOL);
        VARIANT_BOOL initial;
    } flags[] = {{&IGVDataField::get_ReadOnly, &IGVDataField::put_ReadOnly, VARIANT_FALSE},
        {&IGVDataField::get_Visible, &IGVDataField::put_Visible, VARIANT_TRUE}};
    for (auto& c : flags) {
        EXPECT_EQ(((*plain).*c.get)(&b), S_OK);
        EXPECT_EQ(b, c.initial);
        // Each flag is set to the opposite of its initial value: Visible gets 0, ReadOnly gets 5.
        // The 5 must read back as VARIANT_TRUE, so the raw number is not kept.
        EXPECT_EQ(((*plain).*c.put)(c.initial ? 0 : 5), S_OK); // any non-zero is True
        EXPECT_EQ(((*plain).*c.get)(&b), S_OK);
        EXPECT_EQ(b, c.initial ? VARIANT_FALSE : VARIANT_TRUE);
    }
    // Relies on the loop above having left ReadOnly switched on.
    EXPECT_EQ(plain->put_Value(Variant::Int(1).v), E_UNEXPECTED); // read-only now

    EXPECT_EQ(count->put_Text(Bstr(L"17")), S_OK);
    EXPECT_EQ(count->get_Text(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"17");

    // A string field accepts a display format but does not keep it; the date field below does.
    EXPECT_EQ(name->put_DisplayFormat(Bstr(L"x")), S_OK);
    EXPECT_EQ(name->get_DisplayFormat(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"");
    EXPECT_EQ(when->put_DisplayFormat(Bstr(L"yyyy")), S_OK);
    EXPECT_EQ(when->get_DisplayFormat(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"yyyy");
}

TEST(DataField, ExAndNativeSlots)
{
    Fixture fx;
    ComRef<IGVDataField> count = fx.Field(fx.count), plain = fx.Field(fx.plain->Index());
    // The same calls run against both kinds of field; only the one with an info record keeps what
    // was put.
    for (bool withInfo : {true, false}) {
        IGVDataField* f = withInfo ? count.get() : plain.get();
        ComRef<IGVDataFieldEx> ex;
        ASSERT_EQ(f->QueryInterface(__uuidof(IGVDataFieldEx), reinterpret_cast<void**>(ex.put())), S_OK);
        TCalcFieldValueType ct;
        EXPECT_EQ(ex->put_CalcType(cfvCalcTotal), S_OK);
        EXPECT_EQ(ex->get_CalcType(&ct), S_OK);
        EXPECT_EQ(ct, withInfo ? cfvCalcTotal : cfvNone);
        using Get = HRESULT (STDMETHODCALLTYPE IGVDataFieldEx::*)(LONG*);
        using Put = HRESULT (STDMETHODCALLTYPE IGVDataFieldEx::*)(LONG);
        std::pair<Get, Put> sources[] = {
            {&IGVDataFieldEx::get_SourceFiledForCalc1, &IGVDataFieldEx::put_SourceFiledForCalc1},
            {&IGVDataFieldEx::get_SourceFiledForCalc2, &IGVDataFieldEx::put_SourceFiledForCalc2},
            {&IGVDataFieldEx::get_SourceFiledForCalc3, &IGVDataFieldEx::put_SourceFiledForCalc3},
        };
        for (int i = 0; i < 3; ++i) {
            LONG n = 0;
            EXPECT_EQ(((*ex).*sources[i].first)(&n), S_OK);
            // Checked before each put: if two of the three slots shared storage, the second would
            // already show the number written through the first.
            EXPECT_EQ(n, -1);
            EXPECT_EQ(((*ex).*sources[i].second)(i + 1), S_OK);
            EXPECT_EQ(((*ex).*sources[i].first)(&n), S_OK);
            EXPECT_EQ(n, withInfo ? i + 1 : -1);
        }
    }

    // Native text goes through the field's text handlers; Text does not.
    TField& f = fx.ds.t().Fields(fx.count);
    // The handlers add and strip a leading "#". Putting "#5" stores 5; NativeText reads it back as
    // "#5", while Text gives the bare "5".
    f.OnGetText = [](TField&, std::string& s) { s = "#" + s; };
    f.OnSetText = [](TField& fld, const std::string& s) { fld.SetAsString(s.substr(1)); };
    ComRef<IGVDataFieldNative> native;
    ASSERT_EQ(
        count->QueryInterface(__uuidof(IGVDataFieldNative), reinterpret_cast<void**>(native.put())), S_OK);
    // Changing a value needs the record in edit state, and the fixture has left it posted.
    fx.ds.t().Edit();
    EXPECT_EQ(native->put_NativeText(Bstr(L"#5")), S_OK);
    Bstr s;
    EXPECT_EQ(native->get_NativeText(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"#5");
    EXPECT_EQ(count->get_Text(s.out()), S_OK);
    EXPECT_EQ(s.str(), L"5");
}

TEST(DataField, ThroughIDispatch)
{
    Fixture fx;
    ComRef<IGVDataField> count = fx.Field(fx.count), name = fx.Field(fx.name);
    ComRef<IDispatch> disp;
    ASSERT_EQ(count->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.put())), S_OK);
    Variant v;
    ASSERT_EQ(Get(disp.get(), DispIdOf(disp.get(), L"Value"), v), S_OK);
    EXPECT_EQ(v.v.vt, VT_I4);
    EXPECT_EQ(v.v.lVal, 0);
    ASSERT_EQ(Get(disp.get(), DispIdOf(disp.get(), L"DataSize"), v), S_OK);
    EXPECT_EQ(v.v.lVal, 3);
    ASSERT_EQ(Get(disp.get(), DispIdOf(disp.get(), L"MergeTotalField"), v), S_OK);
    EXPECT_EQ(v.v.lVal, -1);
    EXPECT_EQ(DispIdOf(disp.get(), L"CalcType"), DISP_E_UNKNOWNNAME); // only IGVDataField dispatches
    fx.ds.t().Edit();
    EXPECT_EQ(Put(disp.get(), DispIdOf(disp.get(), L"Value"), DISPATCH_PROPERTYPUT, Variant::Int(9)), S_OK);
    EXPECT_EQ(fx.ds.t().Fields(fx.count).AsInteger(), 9);
    // The failed conversion that gives E_UNEXPECTED through the vtable arrives here as
    // DISP_E_EXCEPTION, with the details in EXCEPINFO.
    EXPECT_EQ(Put(disp.get(), DispIdOf(disp.get(), L"Value"), DISPATCH_PROPERTYPUT, Variant::Str(L"no")),
        DISP_E_EXCEPTION);

    // Two objects over one field see each other's changes.
    ComRef<IGVDataField> again = fx.Field(fx.name);
    EXPECT_NE(static_cast<void*>(again.get()), static_cast<void*>(name.get()));
    name->put_Description(Bstr(L"Shared"));
    Bstr s;
    again->get_Description(s.out());
    EXPECT_EQ(s.str(), L"Shared");
}

// A late-bound client of IGVDataFieldEx or IGVDataFieldNative takes the dispatch id of a member from
// the type library and invokes it on the interface it holds. The field dispatches IGVDataField's
// members only: such an id must be no member of IGVDataField, so the call is refused instead of
// reaching another member.
TEST(DataField, DispatchIdsOfTheOtherFieldInterfacesReachNoMemberOfTheField)
{
    Fixture fx;
    ComRef<IGVDataField> field = fx.Field(fx.name);
    ComRef<ITypeInfo> fieldInfo;
    ASSERT_EQ(HostTypeLib->GetTypeInfoOfGuid(__uuidof(IGVDataField), fieldInfo.put()), S_OK);
    const struct {
        IID iid;
        const wchar_t* member;
    } cases[] = {
        {__uuidof(IGVDataFieldEx), L"CalcType"},
        {__uuidof(IGVDataFieldEx), L"SourceFiledForCalc1"},
        {__uuidof(IGVDataFieldEx), L"SourceFiledForCalc2"},
        {__uuidof(IGVDataFieldEx), L"SourceFiledForCalc3"},
        {__uuidof(IGVDataFieldNative), L"NativeText"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.member).c_str());
        ComRef<ITypeInfo> info;
        ASSERT_EQ(HostTypeLib->GetTypeInfoOfGuid(c.iid, info.put()), S_OK);
        LPOLESTR name = const_cast<LPOLESTR>(c.member);
        MEMBERID id = 0;
        ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
        // No member of IGVDataField carries it.
        BSTR clash = nullptr;
        EXPECT_EQ(fieldInfo->GetDocumentation(id, &clash, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND)
            << "IGVDataField's " << (clash ? std::wstring(clash) : std::wstring()).c_str();
        SysFreeString(clash);

        IDispatch* other = nullptr;
        ASSERT_EQ(field->QueryInterface(c.iid, reinterpret_cast<void**>(&other)), S_OK);
        Variant v;
        EXPECT_EQ(Get(other, id, v), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(v.v.vt, VT_EMPTY);
        other->Release();
    }
    // IGVDataField's own members still answer.
    Variant v;
    ASSERT_EQ(Get(field.get(), DispIdOf(field.get(), L"FieldName"), v), S_OK);
    EXPECT_EQ(std::wstring(v.v.bstrVal), L"Name");
}

TEST(DataField, RemovedFieldAnswersFailure)
{
    Fixture fx;
    ComRef<IGVDataField> name = fx.Field(fx.name);
    // Removes the field while an object for it is still held. The object must notice this and
    // answer with an error instead of reaching for the field that is gone.
    ASSERT_EQ(fx.ds->ClearFields(), S_OK);
    Bstr s;
    EXPECT_EQ(name->get_FieldName(s.out()), E_UNEXPECTED);
    ExpectErrorInfo("The field has been removed from its data set");
}

TEST(DataBookMark, SlotDispatchAndLifetime)
{
    // Made with new so that the test can destroy the data set halfway through, while bookmark
    // objects are still alive.
    auto* ds = new DataSetRef;
    ds->t().Append();
    ds->t().Post();
    ds->t().Append();
    ds->t().Post();
    ds->t().First();
    ComRef<IGVDataBookMark> bm;
    ASSERT_EQ((*ds)->GetBookMark(bm.put()), S_OK);
    ASSERT_TRUE(bm);
    ULONG raw = 0;
    EXPECT_EQ(bm->get_BookMark(&raw), S_OK);
    EXPECT_TRUE(ds->t().BookmarkValid(raw));
    ComRef<IDispatch> disp;
    ASSERT_EQ(bm->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.put())), S_OK);
    Variant v;
    ASSERT_EQ(Get(disp.get(), DispIdOf(disp.get(), L"BookMark"), v), S_OK);
    EXPECT_EQ(v.v.ulVal, raw);

    // Moves off record 1 first; otherwise arriving there would prove nothing.
    ds->t().Last();
    EXPECT_EQ((*ds)->GoToBookMark(bm.get()), S_OK);
    EXPECT_EQ(ds->t().RecNo(), 1);
    // A null bookmark is accepted and answered with success.
    EXPECT_EQ((*ds)->GoToBookMark(nullptr), S_OK);

    // Released bookmark objects give their bookmark back.
    ComRef<IGVDataBookMark> second;
    (*ds)->GetBookMark(second.put());
    ULONG secondRaw = 0;
    second->get_BookMark(&secondRaw);
    second = ComRef<IGVDataBookMark>();
    EXPECT_FALSE(ds->t().BookmarkValid(secondRaw));

    // Given back early (as a table does), the object's own release does not free it twice.
    ds->t().FreeBookmark(raw);
    // Called directly, the table throws for a bookmark already given back; through the interface
    // the same stale bookmark becomes an E_UNEXPECTED result.
    EXPECT_THROW(ds->t().FreeBookmark(raw), EDatabaseError);
    EXPECT_EQ((*ds)->GoToBookMark(bm.get()), E_UNEXPECTED);

    // The object outlives its data set: reading it is harmless, going to it elsewhere fails.
    ComRef<IGVDataBookMark> orphan;
    (*ds)->GetBookMark(orphan.put());
    delete ds;
    EXPECT_EQ(orphan->get_BookMark(&raw), S_OK);
    // Has a record of its own, so the failure below comes from the foreign bookmark and not from
    // an empty table.
    DataSetRef other;
    other.t().Append();
    other.t().Post();
    EXPECT_EQ(other->GoToBookMark(orphan.get()), E_UNEXPECTED);
    ExpectErrorInfo("Record not found");

    // With no record to mark, GetBookMark succeeds and hands out no object, so callers must test
    // the pointer as well as the result.
    DataSetRef empty;
    ComRef<IGVDataBookMark> none;
    EXPECT_EQ(empty->GetBookMark(none.put()), S_OK);
    EXPECT_FALSE(none);
}

} // namespace
