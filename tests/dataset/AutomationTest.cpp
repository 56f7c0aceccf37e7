// Automation objects: reference counting with the construction rule, one IUnknown/IDispatch for
// several interfaces, dispatch through the carried type library, and error information on failure.
#include <gtest/gtest.h>

#include "dataset/BasePlugins.h"
#include "resources/HostTypeLib.h"

#include <string>

#include "DispatchHelpers.h"

namespace {

// One interface; its getter raises on request.
class BookMarkProbe : public THLBAutoIntfObject, public IGVDataBookMark {
public:
    // The object inherits IUnknown and IDispatch slots along two paths, the automation base and
    // the interface, and both must end in the same implementation in THLBAutoIntfObject.
    WT_AUTOMATION_SLOTS(THLBAutoIntfObject)
    unsigned long value = 7;
    bool raise = false;
    // Tested before raise, so a nonzero code wins when both are set; zero leaves the choice to
    // raise.
    HRESULT raiseCode = 0;

    HRESULT STDMETHODCALLTYPE get_BookMark(unsigned long* v) override
    {
        // A C++ exception must not cross a COM method, so the body runs inside SafeCall, which
        // turns a throw into a failing HRESULT. When it throws, *v is left unwritten.
        return SafeCall([&] {
            if (raiseCode)
                throw EOleSysError("ole failure", raiseCode);
            if (raise)
                throw Exception("bookmark exploded");
            *v = value;
        });
    }

protected:
    // The constructor is protected, so tests build the object through Create, which needs this
    // friendship to reach it.
    friend class TCustomHLBAutoIntfObject;
    explicit BookMarkProbe(bool touchInConstructor = false)
        : THLBAutoIntfObject({__uuidof(IGVDataBookMark)})
    {
        // Takes the count up by one and back down during construction. With plain counting, that
        // Release would reach zero and destroy an object that is still being built.
        if (touchInConstructor) {
            static_cast<IGVDataBookMark*>(this)->AddRef();
            static_cast<IGVDataBookMark*>(this)->Release();
        }
    }
    void* GetInterface(REFIID iid) override
    {
        // The cast matters because the result travels as void*: each interface base has its own
        // address inside the object, and the caller uses the pointer as exactly that interface.
        // Other IIDs go on to the base class.
        if (iid == __uuidof(IGVDataBookMark))
            return static_cast<IGVDataBookMark*>(this);
        return THLBAutoIntfObject::GetInterface(iid);
    }
};

// Two interfaces that both declare dispatch id 1.
class TwoInterfaces : public THLBAutoIntfObject, public IGVDataFieldEx, public IGVDataFieldNative {
public:
    WT_AUTOMATION_SLOTS(THLBAutoIntfObject)
    long calcType = 1;
    // Unlike the other defaults, so a read of dispatch id 2 can be recognised by its value.
    long source1 = 11;
    std::wstring text = L"native";

    HRESULT STDMETHODCALLTYPE get_CalcType(TCalcFieldValueType* v) override
    {
        *v = TCalcFieldValueType(calcType);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_CalcType(TCalcFieldValueType v) override
    {
        calcType = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SourceFiledForCalc1(long* v) override
    {
        *v = source1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_SourceFiledForCalc1(long v) override
    {
        source1 = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SourceFiledForCalc2(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_SourceFiledForCalc2(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SourceFiledForCalc3(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_SourceFiledForCalc3(long) override { return E_NOTIMPL; }
    // The caller receives a fresh BSTR and has to free it.
    HRESULT STDMETHODCALLTYPE get_NativeText(BSTR* v) override
    {
        *v = SysAllocString(text.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NativeText(BSTR v) override
    {
        // A null BSTR counts as an empty string, and assigning a null pointer to a wstring would
        // be undefined.
        text = v ? v : L"";
        return S_OK;
    }

protected:
    friend class TCustomHLBAutoIntfObject;
    // The order of the IIDs is significant: it decides which interface answers a dispatch id that
    // both declare.
    explicit TwoInterfaces(std::vector<IID> iids)
        : THLBAutoIntfObject(std::move(iids))
    {
    }
    void* GetInterface(REFIID iid) override
    {
        if (iid == __uuidof(IGVDataFieldEx))
            return static_cast<IGVDataFieldEx*>(this);
        if (iid == __uuidof(IGVDataFieldNative))
            return static_cast<IGVDataFieldNative*>(this);
        return THLBAutoIntfObject::GetInterface(iid);
    }
};

// IGVDataBookMark and IGVOptions, which both declare dispatch id 1.
class BookMarkAndOptions : public THLBAutoIntfObject, public IGVDataBookMark, public IGVOptions {
public:
    WT_AUTOMATION_SLOTS(THLBAutoIntfObject)
    HRESULT STDMETHODCALLTYPE get_BookMark(unsigned long* v) override
    {
        *v = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBinaryOption(BSTR, BYTE*, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetOptionDataSize(BSTR, LONG* size) override
    {
        *size = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBinaryOption(BSTR, BYTE*, LONG) override { return S_OK; }

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit BookMarkAndOptions(std::vector<IID> iids)
        : THLBAutoIntfObject(std::move(iids))
    {
    }
    void* GetInterface(REFIID iid) override
    {
        if (iid == __uuidof(IGVDataBookMark))
            return static_cast<IGVDataBookMark*>(this);
        if (iid == __uuidof(IGVOptions))
            return static_cast<IGVOptions*>(this);
        return THLBAutoIntfObject::GetInterface(iid);
    }
};

// Its error handling itself fails, as it would when memory runs out while the error text is built.
class FailingErrorHandling : public BookMarkProbe {
public:
    // Called while an exception is already being handled, so SafeCall has to cope with a second
    // throw from its own error path.
    HRESULT SafeCallException(const std::exception*, void*) override { throw std::bad_alloc(); }

protected:
    friend class TCustomHLBAutoIntfObject;
    FailingErrorHandling() = default;
};

// No type information at all, as the tables are built.
class Plain : public THLBAutoIntfObject {
protected:
    friend class TCustomHLBAutoIntfObject;
    Plain() = default;
};

// Derives from the lower base class directly, to show what that class does without the dispatch
// support THLBAutoIntfObject adds.
class Custom : public TCustomHLBAutoIntfObject {
public:
    // Both branches throw, so the result can only come from SafeCall's error handling: a nonzero
    // code should come back unchanged, zero should give E_UNEXPECTED.
    HRESULT Raise(HRESULT code)
    {
        return SafeCall([code] {
            if (code)
                throw EOleSysError("custom ole failure", code);
            throw Exception("custom failure");
        });
    }

protected:
    friend class TCustomHLBAutoIntfObject;
    Custom()
        : TCustomHLBAutoIntfObject({__uuidof(IGVDataBookMark)})
    {
    }
};

TEST(Automation, ProgramAndLibraryCarryTheTypeLibrary)
{
    ASSERT_NE(HostTypeLib, nullptr);
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    // Keeps the folder with its separator: for C:\t\a.exe the last separator is at index 4, so
    // five characters remain. With no separator, npos + 1 wraps to 0 and the bare DLL name is
    // left.
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"WiretapHook.dll";
    ComRef<ITypeLib> fromLibrary(LoadTypeLibFromFile(dll.c_str()));
    ASSERT_TRUE(fromLibrary);
    for (ITypeLib* lib : {HostTypeLib, fromLibrary.get()}) {
        for (const IID& iid : {__uuidof(IGVDataSet), __uuidof(IGVDataField), __uuidof(IGVDataFieldEx),
                 __uuidof(IGVDataFieldNative), __uuidof(IGVDataBookMark), __uuidof(IGVOptions),
                 __uuidof(IznModuleIntf)}) {
            // Declared inside the loop so each type info is released before the next lookup fills
            // a new one.
            ComRef<ITypeInfo> info;
            EXPECT_EQ(lib->GetTypeInfoOfGuid(iid, info.put()), S_OK);
        }
    }
}

// A client (or the type library marshaller) reads each parameter's direction from the type library:
// SetBinaryOption's buffer goes to the store, GetBinaryOption's comes back filled; the sizes go in.
TEST(Automation, OptionsBufferParametersAreDeclaredInTheDirectionTheirCallsUseThem)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"WiretapHook.dll";
    ComRef<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(dll.c_str(), lib.put()), S_OK);
    ComRef<ITypeInfo> dispatch, info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(__uuidof(IGVOptions), dispatch.put()), S_OK);
    // The interface half, whose functions are the slots as a proxy calls them.
    HREFTYPE ref = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, info.put()), S_OK);
    const struct {
        const wchar_t* method;
        USHORT flags[3]; // OptionName, Buffer, Size
    } cases[] = {
        {L"SetBinaryOption", {PARAMFLAG_FIN, PARAMFLAG_FIN, PARAMFLAG_FIN}},
        {L"GetBinaryOption", {PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FIN}},
    };
    for (ITypeInfo* half : {info.get(), dispatch.get()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                << std::wstring(c.method).c_str() << (half == info.get() ? " (interface)" : " (dispatch)"));
            LPOLESTR name = const_cast<LPOLESTR>(c.method);
            MEMBERID id = 0;
            ASSERT_EQ(half->GetIDsOfNames(&name, 1, &id), S_OK);
            TYPEATTR* attr = nullptr;
            ASSERT_EQ(half->GetTypeAttr(&attr), S_OK);
            const UINT funcs = attr->cFuncs;
            half->ReleaseTypeAttr(attr);
            bool found = false;
            for (UINT i = 0; i < funcs && !found; ++i) {
                FUNCDESC* fd = nullptr;
                ASSERT_EQ(half->GetFuncDesc(i, &fd), S_OK);
                if (fd->memid == id) {
                    found = true;
                    ASSERT_EQ(fd->cParams, 3);
                    for (int p = 0; p < 3; ++p)
                        EXPECT_EQ(fd->lprgelemdescParam[p].paramdesc.wParamFlags
                                & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                            c.flags[p])
                            << "parameter " << p;
                    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_PTR);
                }
                half->ReleaseFuncDesc(fd);
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST(Automation, CountStartsAtZeroAndSurvivesReferencesInTheConstructor)
{
    auto* obj = TCustomHLBAutoIntfObject::Create<BookMarkProbe>(true);
    // Zero although the constructor took and gave back a reference: nobody owns the object until
    // the first AddRef.
    EXPECT_EQ(obj->RefCount(), 0);
    IGVDataBookMark* bm = obj;
    EXPECT_EQ(bm->AddRef(), 1u);
    IUnknown* unk = nullptr;
    ASSERT_EQ(bm->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    IDispatch* disp = nullptr;
    ASSERT_EQ(bm->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    EXPECT_EQ(static_cast<void*>(unk), static_cast<void*>(disp)); // one IUnknown/IDispatch pointer
    // Starts non-null so the check below proves that a refused query clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(bm->QueryInterface(__uuidof(IGVDataField), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    unk->Release();
    disp->Release();

    // One reference is still held through bm, so Free must refuse and leave the object usable. The
    // inner catch checks the message and rethrows, so that EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
            try {
                obj->Free();
            } catch (const EInvalidPointer& e) {
                EXPECT_STREQ(e.what(), "Invalid pointer operation");
                throw;
            }
        },
        EInvalidPointer);
    // The last reference goes here; obj and bm must not be used afterwards.
    EXPECT_EQ(bm->Release(), 0u);

    auto* unused = TCustomHLBAutoIntfObject::Create<BookMarkProbe>();
    unused->Free(); // no references: a direct free is fine
}

TEST(Automation, OneInterfaceDispatchesThroughItsTypeInfo)
{
    auto* obj = TCustomHLBAutoIntfObject::Create<BookMarkProbe>();
    ComRef<IDispatch> disp(obj->Unknown());
    // The count started at zero, so this adds the reference that disp gives back when it leaves
    // scope.
    disp->AddRef();
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // With one type info only index 0 is valid: 1 is just past the end, and UINT(-1) would slip
    // through a signed comparison.
    for (UINT bad : {1u, UINT(-1)}) {
        ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
        EXPECT_EQ(disp->GetTypeInfo(bad, 0, &info), DISP_E_BADINDEX);
        EXPECT_EQ(info, nullptr);
    }
    ComRef<ITypeInfo> info;
    EXPECT_EQ(disp->GetTypeInfo(0, 0, info.put()), S_OK);

    EXPECT_EQ(DispIdOf(disp.get(), L"BookMark"), 1);
    // DispIdOf hands back either the id or the failure code, so both outcomes are compared the
    // same way.
    EXPECT_EQ(DispIdOf(disp.get(), L"NoSuchMember"), DISP_E_UNKNOWNNAME);
    Variant v;
    EXPECT_EQ(Get(disp.get(), 1, v), S_OK);
    EXPECT_EQ(v.v.vt, VT_UI4);
    EXPECT_EQ(v.v.ulVal, 7u);
    EXPECT_EQ(Get(disp.get(), 42, v), DISP_E_MEMBERNOTFOUND);

    ComRef<ISupportErrorInfo> sei;
    ASSERT_EQ(disp->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(sei.put())), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(__uuidof(IGVDataField)), S_FALSE);
    // Even the interface the object does implement gets S_FALSE; only GUID_NULL is answered with
    // S_OK.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(__uuidof(IGVDataBookMark)), S_FALSE);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(GUID_NULL), S_OK);
}

// What a browsing client reads from GetTypeInfo: the same type information that the type library
// gives for the interface id, the dispatch half of the dual interface, with its members.
TEST(Automation, TypeInfoIsTheDispatchHalfTheTypeLibraryGivesForTheInterface)
{
    const struct {
        std::vector<IID> iids;
    } cases[] = {
        {{__uuidof(IGVDataBookMark)}},
        {{__uuidof(IGVDataFieldEx), __uuidof(IGVDataFieldNative)}},
    };
    for (const auto& c : cases) {
        TCustomHLBAutoIntfObject* obj = c.iids.size() == 1
            ? static_cast<TCustomHLBAutoIntfObject*>(TCustomHLBAutoIntfObject::Create<BookMarkProbe>())
            : TCustomHLBAutoIntfObject::Create<TwoInterfaces>(c.iids);
        ComRef<IDispatch> disp(obj->Unknown());
        disp->AddRef();
        for (UINT i = 0; i < c.iids.size(); ++i) {
            SCOPED_TRACE(i);
            ComRef<ITypeInfo> info, fromLibrary;
            ASSERT_EQ(disp->GetTypeInfo(i, 0, info.put()), S_OK);
            ASSERT_EQ(HostTypeLib->GetTypeInfoOfGuid(c.iids[i], fromLibrary.put()), S_OK);
            TYPEATTR* attr = nullptr;
            ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
            EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
            EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
            EXPECT_EQ(attr->guid, c.iids[i]);
            info->ReleaseTypeAttr(attr);
            ComRef<ITypeLib> lib;
            UINT index = 0, libraryIndex = 1;
            ASSERT_EQ(info->GetContainingTypeLib(lib.put(), &index), S_OK);
            ComRef<ITypeLib> ownLib;
            ASSERT_EQ(fromLibrary->GetContainingTypeLib(ownLib.put(), &libraryIndex), S_OK);
            EXPECT_EQ(index, libraryIndex);
            // A client that browses it finds the members by name and dispatch id.
            BSTR name = nullptr;
            MEMBERID id = 0;
            LPOLESTR member = const_cast<LPOLESTR>(i == 0 && c.iids.size() == 1 ? L"BookMark"
                    : i == 0                                                    ? L"CalcType"
                                                                                : L"NativeText");
            ASSERT_EQ(info->GetIDsOfNames(&member, 1, &id), S_OK);
            ASSERT_EQ(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr), S_OK);
            EXPECT_STREQ(name, member);
            SysFreeString(name);
        }
    }
}

TEST(Automation, SharedDispatchIdBelongsToTheFirstInterfaceGiven)
{
    // IGVDataBookMark's BookMark and IGVOptions' SetBinaryOption both carry id 1; GetOptionDataSize
    // (id 2) is IGVOptions' alone.
    struct Case {
        std::vector<IID> iids;
        HRESULT idOneGet; // a property get of id 1: BookMark answers, SetBinaryOption is no property
    } cases[] = {
        {{__uuidof(IGVDataBookMark), __uuidof(IGVOptions)}, S_OK},
        {{__uuidof(IGVOptions), __uuidof(IGVDataBookMark)}, DISP_E_MEMBERNOTFOUND},
    };
    for (auto& c : cases) {
        auto* obj = TCustomHLBAutoIntfObject::Create<BookMarkAndOptions>(c.iids);
        ComRef<IDispatch> disp(obj->Unknown());
        disp->AddRef();
        UINT count = 0;
        disp->GetTypeInfoCount(&count);
        EXPECT_EQ(count, 2u);
        Variant v;
        EXPECT_EQ(Get(disp.get(), 1, v), c.idOneGet);
        if (c.idOneGet == S_OK) {
            EXPECT_EQ(v.v.vt, VT_UI4);
            EXPECT_EQ(v.v.ulVal, 7u);
        }
        // Declared by one of them only: reaches it whatever the order.
        Variant name = Variant::Str(L"opt");
        DISPPARAMS args = {&name.v, nullptr, 1, 0};
        VariantClear(&v.v);
        ASSERT_EQ(disp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &args, &v.v, nullptr, nullptr), S_OK);
        EXPECT_EQ(v.v.vt, VT_I4);
        EXPECT_EQ(v.v.lVal, 3);
        EXPECT_EQ(Get(disp.get(), 99, v), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(DispIdOf(disp.get(), L"BookMark"), 1);
        EXPECT_EQ(DispIdOf(disp.get(), L"GetOptionDataSize"), 2);
    }
}

TEST(Automation, PutsAndPutsByReferenceReachThePropertySetter)
{
    auto* obj = TCustomHLBAutoIntfObject::Create<TwoInterfaces>(
        std::vector<IID>{__uuidof(IGVDataFieldEx), __uuidof(IGVDataFieldNative)});
    ComRef<IDispatch> disp(obj->Unknown());
    disp->AddRef();
    struct Case {
        WORD flags;
        long value;
    } cases[] = {{DISPATCH_PROPERTYPUT, 21}, {DISPATCH_PROPERTYPUTREF, 22}, {DISPATCH_PROPERTYPUT | 1, 23}};
    const DISPID source1 = DispIdOf(disp.get(), L"SourceFiledForCalc1");
    const DISPID calcType = DispIdOf(disp.get(), L"CalcType");
    for (auto& c : cases) {
        EXPECT_EQ(Put(disp.get(), source1, c.flags, Variant::Int(c.value)), S_OK) << c.flags;
        EXPECT_EQ(obj->source1, c.value);
    }
    EXPECT_EQ(Put(disp.get(), calcType, DISPATCH_PROPERTYPUT, Variant::Int(2)), S_OK);
    EXPECT_EQ(obj->calcType, 2);
}

TEST(Automation, RaisingMemberGivesFailureAndErrorInformation)
{
    auto* obj = TCustomHLBAutoIntfObject::Create<BookMarkProbe>();
    ComRef<IGVDataBookMark> bm(static_cast<IGVDataBookMark*>(obj));
    bm->AddRef();
    obj->raise = true;
    unsigned long v = 0;
    EXPECT_EQ(bm->get_BookMark(&v), E_UNEXPECTED);
    ExpectErrorInfo("bookmark exploded");

    // raise is still set, but the code is tested first, so the exception's own HRESULT comes back
    // in place of E_UNEXPECTED.
    obj->raiseCode = E_ACCESSDENIED;
    EXPECT_EQ(bm->get_BookMark(&v), E_ACCESSDENIED);
    ExpectErrorInfo("ole failure");
    // Lets the plain exception through again for the call by dispatch.
    obj->raiseCode = 0;

    Variant out;
    EXCEPINFO ei = {};
    // Through Invoke the same failure is reported as DISP_E_EXCEPTION, with the message in
    // EXCEPINFO and not in the return value.
    EXPECT_EQ(Get(obj->Unknown(), 1, out, &ei), DISP_E_EXCEPTION);
    ASSERT_NE(ei.bstrDescription, nullptr);
    EXPECT_STREQ(ei.bstrDescription, L"bookmark exploded");
    // The caller of Invoke owns these strings; SysFreeString accepts null for those left unset.
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
}

// The plain base class must not swallow the exception and report success.
TEST(Automation, PlainBaseAlsoAnswersFailureWithErrorInformation)
{
    auto* obj = TCustomHLBAutoIntfObject::Create<Custom>();
    ComRef<IDispatch> hold(obj->Unknown());
    hold->AddRef();
    EXPECT_EQ(obj->Raise(0), E_UNEXPECTED);
    ExpectErrorInfo("custom failure");
    EXPECT_EQ(obj->Raise(E_ACCESSDENIED), E_ACCESSDENIED);
    ExpectErrorInfo("custom ole failure");
}

TEST(Automation, FailingErrorHandlingStillAnswersAFailure)
{
    auto* obj = TCustomHLBAutoIntfObject::Create<FailingErrorHandling>();
    ComRef<IGVDataBookMark> bm(static_cast<IGVDataBookMark*>(obj));
    bm->AddRef();
    obj->raise = true;
    unsigned long v = 0;
    // Building the error information threw bad_alloc, so just the failing result is checked here.
    EXPECT_EQ(bm->get_BookMark(&v), E_UNEXPECTED);
}

TEST(Automation, ObjectsWithoutTypeInformation)
{
    auto* plain = TCustomHLBAutoIntfObject::Create<Plain>();
    ComRef<IDispatch> d(plain->Unknown());
    d->AddRef();
    // Starts at 9 so that the zero below must have been written by the call.
    UINT count = 9;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = nullptr;
    // With a count of zero, even index 0 is out of range.
    EXPECT_EQ(d->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(DispIdOf(d.get(), L"BookMark"), DISP_E_UNKNOWNNAME);
    Variant v;
    EXPECT_EQ(Get(d.get(), 1, v), DISP_E_MEMBERNOTFOUND);

    auto* custom = TCustomHLBAutoIntfObject::Create<Custom>();
    ComRef<IDispatch> c(custom->Unknown());
    c->AddRef();
    // The lower base class implements no dispatch at all, although it does keep the IID it was
    // given.
    EXPECT_EQ(c->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(Get(c.get(), 1, v), E_NOTIMPL);
    EXPECT_EQ(custom->IIDCount(), 1);

    // Built while no type library is loaded: keeps its IID count but dispatches nothing.
    ITypeLib* saved = HostTypeLib;
    // The global is shared with the other tests, so it is null just for this construction and put
    // back before any check can leave the test.
    HostTypeLib = nullptr;
    auto* late = TCustomHLBAutoIntfObject::Create<BookMarkProbe>();
    HostTypeLib = saved;
    ComRef<IDispatch> l(late->Unknown());
    l->AddRef();
    EXPECT_EQ(l->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // The library is loaded again by now, so the type information is taken at construction and not
    // looked up on a later call.
    EXPECT_EQ(Get(l.get(), 1, v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(DispIdOf(l.get(), L"BookMark"), DISP_E_UNKNOWNNAME);
}

TEST(Automation, InterfaceMissingFromTheTypeLibraryFailsConstruction)
{
    // A loaded library without the requested IID is an error, unlike a library that is not loaded,
    // where construction succeeds.
    EXPECT_THROW(
        TCustomHLBAutoIntfObject::Create<TwoInterfaces>(std::vector<IID>{IID_IClassFactory}), EOleSysError);
}

} // namespace
