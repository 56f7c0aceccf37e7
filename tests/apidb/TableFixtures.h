// Signature tables for tests: a database double with the switches tables consult, an ID-and-name
// table with a few more columns and logged handlers, a plain table for platforms and links, and
// helpers for texts, variants, messages and files.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct TestDatabase : TGVTableOwner {
    bool silent = false;
    bool defer = true;
    bool checks = true;
    std::string fileName = "C:\\db\\sigbase.wdb";
    TGVCustomWinAPITable* platforms = nullptr;

    bool GetSilent() override { return silent; }
    bool GetDeferTableLoading() override { return defer; }
    bool GetCheckReferences() override { return checks; }
    void SetCheckReferences(bool value) override { checks = value; }
    std::string GetFileName() override { return fileName; }
    IGVWinAPIDatabase* GetDatabaseInterface() override { return nullptr; }
    TGVCustomWinAPITable* GetPlatformsTable() override { return platforms; }
};

// "ID", "Name", then "Flag" (Boolean), "Amount" (float) and "Count" (16-bit). Its handlers log what
// they see; Refuse makes the next post or delete fail with its text.
class TestTable : public TGVWinAPITable {
public:
    static TestTable* New(TGVTableOwner* db) { return Create<TestTable>(db); }
    TField& Flag() const { return Table().FieldByName("Flag"); }
    TField& Amount() const { return Table().FieldByName("Amount"); }
    std::vector<std::string> log;
    std::string refusePost, refuseDelete;
    using TGVCustomWinAPITable::Index;
    using TGVCustomWinAPITable::ResolvePath;

protected:
    friend class TCustomHLBAutoIntfObject;
    explicit TestTable(TGVTableOwner* db)
        : TGVWinAPITable(db)
    {
        Table().AddField("Flag", ftBoolean);
        Table().AddField("Amount", ftFloat);
        Table().AddField("Count", ftSmallint);
        TableName = "Tests";
        FileName = "Tests.dat";
    }
    std::string Checks() const { return Database && Database->GetCheckReferences() ? "on" : "off"; }
    void DoBeforePost(TMemData& ds) override
    {
        TGVWinAPITable::DoBeforePost(ds);
        log.push_back("post " + NameField().AsString() + " checks " + Checks());
        if (!refusePost.empty())
            throw EDatabaseError(refusePost);
    }
    void DoBeforeDelete(TMemData& ds) override
    {
        TGVWinAPITable::DoBeforeDelete(ds);
        log.push_back("delete " + NameField().AsString() + " checks " + Checks());
        if (!refuseDelete.empty())
            throw EDatabaseError(refuseDelete);
    }
};

// A table with the columns given: for platforms and link tables.
class PlainTable : public TGVCustomWinAPITable {
public:
    static PlainTable* New(TGVTableOwner* db, std::vector<std::pair<std::string, TFieldType>> columns)
    {
        return Create<PlainTable>(db, std::move(columns));
    }

protected:
    friend class TCustomHLBAutoIntfObject;
    PlainTable(TGVTableOwner* db, std::vector<std::pair<std::string, TFieldType>> columns)
        : TGVCustomWinAPITable(db)
    {
        for (auto& c : columns)
            Table().AddField(c.first, c.second, c.second == ftString ? 40 : 0);
        Table().Open();
    }
};

// Holds one reference for the length of a test.
template <class T> struct Held {
    T* obj;
    explicit Held(T* o)
        : obj(o)
    {
        obj->Intf()->AddRef();
    }
    ~Held() { obj->Intf()->Release(); }
    Held(const Held&) = delete;
    T* operator->() const { return obj; }
    IGVWinAPITable* I() const { return obj->Intf(); }
    TMemData& t() const { return obj->Table(); }
};

struct Bstr {
    BSTR s = nullptr;
    Bstr() = default;
    Bstr(const std::string& text)
        : s(ToBSTR(text))
    {
    }
    Bstr(const char* text)
        : s(ToBSTR(text))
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
    std::string str() const { return FromBSTR(s); }
};

struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(int32_t i)
        : Var()
    {
        v.vt = VT_I4;
        v.lVal = i;
    }
    explicit Var(const std::string& s)
        : Var()
    {
        v.vt = VT_BSTR;
        v.bstrVal = ToBSTR(s);
    }
    explicit Var(const char* s)
        : Var(std::string(s))
    {
    }
    // A variant array of the values.
    static Var Array(std::vector<TValue> values)
    {
        Var r;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(values.size()));
        for (LONG i = 0; i < LONG(values.size()); ++i) {
            VARIANT e;
            ToVariant(values[i], ftUnknown, &e);
            SafeArrayPutElement(sa, &i, &e);
            VariantClear(&e);
        }
        r.v.vt = VT_ARRAY | VT_VARIANT;
        r.v.parray = sa;
        return r;
    }
    Var(Var&& o) noexcept
        : v(o.v)
    {
        o.v.vt = VT_EMPTY;
    }
    ~Var() { VariantClear(&v); }
    operator VARIANT() const { return v; }
};

// Messages shown while a test runs, instead of message boxes.
struct Messages {
    struct Shown {
        std::string text, caption;
        UINT flags;
    };
    std::vector<Shown> shown;
    TDatabaseMessageProc previous;
    Messages()
    {
        previous
            = SetDatabaseMessageProc([this](const std::string& text, const std::string& caption, UINT flags) {
                  shown.push_back({text, caption, flags});
              });
    }
    ~Messages() { SetDatabaseMessageProc(std::move(previous)); }
};

// Appends and posts one row; fails the test when the post is refused.
inline void AddRow(TestTable& t, int32_t id, const std::string& name, std::optional<bool> flag = {})
{
    t.Table().Append();
    if (id)
        t.IDField().SetValue(TValue::OfInt(id));
    t.NameField().SetValue(TValue::OfStr(name));
    if (flag)
        t.Flag().SetValue(TValue::OfBool(*flag));
    t.Table().Post();
}

// The names of the visible records, in order; the cursor is left on the first.
inline std::string VisibleNames(TGVWinAPITable& t)
{
    std::string out;
    for (t.Table().First(); !t.Table().Eof(); t.Table().Next())
        out += (out.empty() ? "" : ",") + t.NameField().AsString();
    t.Table().First();
    return out;
}

// The description of the calling thread's error information.
inline std::string LastErrorText()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    BSTR d = nullptr;
    info->GetDescription(&d);
    info->Release();
    std::string s = FromBSTR(d);
    SysFreeString(d);
    return s;
}

// A fresh folder under the temporary folder, removed with its files and subfolders at the end of the
// test.
struct TempFolder {
    std::string path; // ends in "\"
    TempFolder()
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        static int serial = 0;
        path = std::string(base) + "wt_tables_" + std::to_string(GetCurrentProcessId()) + "_"
            + std::to_string(++serial) + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
    }
    ~TempFolder() { Remove(path); }
    static void Remove(const std::string& folder)
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = fd.cFileName;
                const std::string f = folder + name;
                if (name == "." || name == "..")
                    continue;
                SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(f + "\\");
                else
                    DeleteFileA(f.c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(folder.c_str());
    }
    void Write(const std::string& name, const std::string& bytes) const
    {
        HANDLE h = CreateFileA((path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
        CloseHandle(h);
    }
    std::string Read(const std::string& name) const
    {
        HANDLE h = CreateFileA((path + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<missing>";
        std::string out(GetFileSize(h, nullptr), '\0');
        DWORD n = 0;
        ReadFile(h, out.data(), DWORD(out.size()), &n, nullptr);
        CloseHandle(h);
        return out;
    }
};
