// Rows of a whole signature database for the tests of its tables: the database with every table open,
// rows written column by column, and the texts of refused posts and deletes.
#pragma once

#include "DatabaseFixture.h"
#include "TableFixtures.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

using Cells = std::vector<std::pair<const char*, TValue>>;

inline TValue I(int32_t v)
{
    return TValue::OfInt(v);
}
inline TValue S(const std::string& v)
{
    return TValue::OfStr(v);
}

// The message of what the body raised; empty when it went through.
template <class Body> std::string Refusal(Body&& body)
{
    try {
        body();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

struct SignatureDb {
    ComRef<TGVWinAPIDatabase> db = MakeDatabase();

    SignatureDb()
    {
        for (TGVCustomWinAPITable* t : db->Tables)
            t->Table().Open();
    }
    TGVWinAPIDatabase* operator->() const { return db.get(); }
    TGVCustomWinAPITable& operator[](int32_t index) const { return *db->Table(index); }

    // Appends one row; the refusal text, empty when it was stored. A refused row is cancelled.
    std::string Append(int32_t index, const Cells& cells) const { return Write(index, cells, true); }
    // Edits the current row of the table in the same way.
    std::string Edit(int32_t index, const Cells& cells) const { return Write(index, cells, false); }
    // Appends with reference checks off, for rows whose neighbours a test does not need.
    void Put(int32_t index, const Cells& cells) const
    {
        const bool checks = db->CheckReferences;
        db->CheckReferences = false;
        std::string error = Append(index, cells);
        db->CheckReferences = checks;
        EXPECT_EQ("", error) << "row of " << db->Table(index)->TableName;
    }
    // Moves the table's cursor to the first row whose column holds the value.
    void Go(int32_t index, const char* column, const TValue& value) const
    {
        ASSERT_TRUE(db->Table(index)->Table().Locate(column, {value})) << column;
    }
    std::string Delete(int32_t index) const
    {
        return Refusal([&] { db->Table(index)->Table().Delete(); });
    }
    // One column of every stored row, in storage order, joined by ",".
    std::string Column(int32_t index, const char* column) const
    {
        TMemData& t = db->Table(index)->Table();
        std::string out;
        for (int pos = 0; pos < t.StoredCount(); ++pos) {
            const TValue& v = t.StoredValue(pos, t.FieldByName(column));
            out += (pos ? "," : "") + (v.kind == TValue::Str ? v.s : v.IsNull() ? "-" : std::to_string(v.i));
        }
        return out;
    }

private:
    std::string Write(int32_t index, const Cells& cells, bool append) const
    {
        TMemData& t = db->Table(index)->Table();
        std::string error = Refusal([&] {
            append ? t.Append() : t.Edit();
            for (auto& [name, value] : cells)
                t.FieldByName(name).SetValue(value);
            t.Post();
        });
        if (!error.empty() && t.State() != TDataSetState::Browse)
            t.Cancel();
        return error;
    }
};
