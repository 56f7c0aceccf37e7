// A data set over its own in-memory table, as the library's data sets are built, for tests.
#pragma once

#include "dataset/DataPI.h"

class TestDataSet : public TGVBaseDataSet {
public:
    TMemData table;
    static TestDataSet* New() { return Create<TestDataSet>(); }
    IGVDataSet* Intf() { return this; }
    using TGVBaseDataSet::NewRecId;

protected:
    friend class TCustomHLBAutoIntfObject;
    TestDataSet()
        : TGVBaseDataSet({__uuidof(IGVDataSet)})
    {
        table.Name = "Results";
        table.Open();
        SetDataSet(&table);
    }
};

// Owns one reference to a data set for the length of a test.
struct DataSetRef {
    TestDataSet* obj = TestDataSet::New();
    ComRef<IGVDataSet> ds{obj->Intf()};
    DataSetRef() { obj->Intf()->AddRef(); }
    IGVDataSet* operator->() const { return ds.get(); }
    TMemData& t() const { return obj->table; }
};

struct Bstr {
    BSTR s;
    explicit Bstr(const wchar_t* text)
        : s(SysAllocString(text))
    {
    }
    Bstr()
        : s(nullptr)
    {
    }
    Bstr(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s); }
    operator BSTR() const { return s; }
    BSTR* out()
    {
        SysFreeString(s);
        s = nullptr;
        return &s;
    }
    std::wstring str() const { return s ? s : L""; }
};
