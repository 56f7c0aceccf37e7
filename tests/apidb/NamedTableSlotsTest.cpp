// The own slots of the StringValues, Descriptions, Types and Constants interfaces, called by number as
// a hook extension calls them: the first and the last of each table lie where the interface puts them.
#include "OpenDatabaseFixture.h"
#include "ValueTablesFixture.h"

#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIDescriptionTable.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPITypesTable.h"

// Calls the getters and setters of four interfaces by raw slot number through CallSlot, so that a
// method added, removed or moved in an interface shifts the numbers and fails here. The tables
// share one open database and are tried one after another. Each block first adds a row and fills
// it, because the getters answer from the current row.
TEST(NamedTableSlots, FirstAndLastOwnSlotsOfEachTable)
{
    OpenDatabase fx;
    int32_t id = 0;
    VARIANT_BOOL unique = VARIANT_FALSE;

    IGVWinAPIStringValues* texts = fx.db->StringValues;
    ASSERT_EQ(S_OK, texts->Add());
    ASSERT_EQ(S_OK, CallSlot(texts, 77, BSTR(Bstr("text"))));
    ASSERT_EQ(S_OK, CallSlot(texts, 74, &id));
    EXPECT_EQ(id, 1);

    IGVWinAPIDescriptionTable* descriptions = fx.db->Descriptions;
    // Checks are off while the row is added and filled, since the test adds no row elsewhere that
    // the id 12 could refer to.
    fx.db->CheckReferences = false;
    ASSERT_EQ(S_OK, descriptions->Add());
    ASSERT_EQ(S_OK, CallSlot(descriptions, 75, 12));
    ASSERT_EQ(S_OK, CallSlot(descriptions, 79, BSTR(Bstr("https://example.invalid/"))));
    fx.db->CheckReferences = true;
    ASSERT_EQ(S_OK, CallSlot(descriptions, 74, &id));
    EXPECT_EQ(id, 12);

    IGVWinAPITypesTable* types = fx.db->Types;
    TMemData& t = fx.db->Types->Table();
    t.Append();
    for (const char* column : {"TypeNamePascal", "TypeNameC", "TypeNameBasic"})
        t.FieldByName(column).SetValue(TValue::OfStr("Integer"));
    t.FieldByName("TypeSize").SetValue(TValue::OfInt(4));
    t.Post();
    ASSERT_EQ(S_OK, CallSlot(types, 74, &id));
    EXPECT_EQ(id, 1);
    // The row just posted already holds this name, so slot 84 answers that it is not unique.
    ASSERT_EQ(S_OK, CallSlot(types, 84, BSTR(Bstr("Integer")), &unique));
    EXPECT_EQ(unique, VARIANT_FALSE);

    IGVWinAPIConstantsTable* constants = fx.db->Constants;
    ASSERT_EQ(S_OK, constants->Add());
    ASSERT_EQ(S_OK, CallSlot(constants, 75, BSTR(Bstr("MAX_PATH"))));
    Bstr name;
    ASSERT_EQ(S_OK, CallSlot(constants, 74, name.out()));
    EXPECT_EQ(name.str(), "MAX_PATH");
    ASSERT_EQ(S_OK, CallSlot(constants, 84, BSTR(Bstr("MAX_PATH")), &unique));
    EXPECT_EQ(unique, VARIANT_FALSE);
}
