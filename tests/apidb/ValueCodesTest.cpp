// The value codes as the table files store them, their names, and the routines that convert them.
#include <gtest/gtest.h>

#include "apidb/WAPIBaseClasses.h"

#include <climits>
#include <string>

namespace {

// A name's position in TypeKindNames is its stored code, so a name inserted in the middle would
// rename the kinds after it. The table and the function are compared with the same list.
TEST(ValueCodes, TypeKindNamesByStoredCode)
{
    const wchar_t* expected[] = {L"Unknown", L"Signed32", L"String", L"Boolean", L"Constant", L"UNIString",
        L"Byte", L"Signed16", L"Signed64", L"Unsigned16", L"Unsigned32", L"Unsigned64", L"Float",
        L"Pointer32", L"Pointer64", L"Variant"};
    for (int code = 0; code < TypeKindCount; ++code) {
        EXPECT_STREQ(TypeKindNames[code], expected[code]) << code;
        EXPECT_STREQ(TypeKindName(static_cast<TypeKind>(code)), expected[code]) << code;
    }
    // 16 is the first code past the table and 255 the largest a byte can hold; both must give an
    // empty text instead of reading beyond the array.
    EXPECT_STREQ(TypeKindName(static_cast<TypeKind>(16)), L"");
    EXPECT_STREQ(TypeKindName(static_cast<TypeKind>(255)), L"");
    // The loop above works on bare numbers, so these checks tie two enumerators to their codes.
    EXPECT_EQ(static_cast<int>(TypeKind::UNIString), 5);
    EXPECT_EQ(static_cast<int>(TypeKind::Pointer32), 13);
}

TEST(ValueCodes, ComplianceNamesByStoredCode)
{
    const wchar_t* expected[] = {L"Supported", L"Obsolete", L"Non-Functional", L"Special Usage",
        L"Special Requirements", L"Unknown", L"Not Supported"};
    // The array and ComplianceName are both checked against the expected position, so reordering
    // the names alone fails here.
    for (int code = 0; code < ComplianceCount; ++code) {
        EXPECT_STREQ(ComplianceNames[code], expected[code]) << code;
        EXPECT_STREQ(ComplianceName(static_cast<Compliance>(code)), expected[code]) << code;
    }
    // Codes run from 0 to 6, which makes 7 the first without a name.
    EXPECT_STREQ(ComplianceName(static_cast<Compliance>(7)), L"");
    EXPECT_EQ(static_cast<int>(Compliance::NotSupported), 6);
}

// The numbers are what the table files hold; a renumbered code would misread every stored row.
TEST(ValueCodes, StoredNumbers)
{
    // Widening to long long lets enums of different types, flag constants and the negative
    // Incompatible share one list.
    const struct {
        long long code;
        long long stored;
    } cases[] = {
        {static_cast<long long>(ArrayRef::Pointer), 1},
        {static_cast<long long>(ArrayRef::InPlace), 2},
        {static_cast<long long>(ArraySizeKind::askNone), 0},
        {static_cast<long long>(ArraySizeKind::askParam), 1},
        {static_cast<long long>(ArraySizeKind::askFixed), 2},
        {static_cast<long long>(ArraySizeKind::askConstant), 3},
        {static_cast<long long>(TGVValueCondition::GreaterOrEqual), 3},
        {static_cast<long long>(TGVValueCondition::Greater), 5},
        {static_cast<long long>(Combination::Compatible), 1},
        {static_cast<long long>(Combination::Incompatible), -1},
        {static_cast<long long>(ValuesRelation::SecondRequiresFirst), 2},
        {static_cast<long long>(FilterOperation::Greater), 3},
        {static_cast<long long>(FilterOperation::LessOrEqual), 6},
        {static_cast<long long>(IDEType::Basic), 2},
        {CheckConditions::StringPointer, 64},
        {CheckConditions::LocaleID, 128},
        {ResultConditions::FalseIsError, 2},
        {ResultConditions::WindowHandle, 8},
        {FilterOptions::CaseInsensitive, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].code, cases[i].stored) << "case " << i;

    // Result checks run not-nil, window, menu, then the two Boolean checks.
    const uint32_t resultOrder[] = {1, 8, 16, 2, 4};
    // The loop indexes both arrays by the same position, so a difference in length has to stop the
    // test first.
    ASSERT_EQ(std::size(ResultConditions::Order), std::size(resultOrder));
    for (size_t i = 0; i < std::size(resultOrder); ++i)
        EXPECT_EQ(ResultConditions::Order[i], resultOrder[i]) << i;
    // Argument checks run from the lowest bit up: position 6 holds 64, the string pointer, and
    // position 7 holds 128, the locale ID.
    for (size_t i = 0; i < std::size(CheckConditions::Order); ++i)
        EXPECT_EQ(CheckConditions::Order[i], 1u << i) << i;
}

TEST(ValueCodes, TypeRefKindConversions)
{
    // 257 has a low byte of 1, so a conversion that cut the number to a byte first would wrongly
    // call it a Function. The whole integer must be compared.
    const struct {
        int32_t stored;
        TypeRefKind kind;
    } cases[] = {
        {1, TypeRefKind::Function},
        {2, TypeRefKind::Structure},
        {3, TypeRefKind::Type},
        {4, TypeRefKind::Union},
        {0, TypeRefKind::None},
        {5, TypeRefKind::None},
        {-1, TypeRefKind::None},
        {257, TypeRefKind::None},
        {INT_MIN, TypeRefKind::None},
        {INT_MAX, TypeRefKind::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToTypeRefKind(c.stored), c.kind) << c.stored;

    for (int32_t value = 1; value <= 4; ++value)
        EXPECT_EQ(TypeRefKindToInt(static_cast<TypeRefKind>(value)), value);
    // Casting can produce an enum value outside the four kinds; going back to a number turns such
    // a value into 0.
    for (int value : {0, 5, 255})
        EXPECT_EQ(TypeRefKindToInt(static_cast<TypeRefKind>(value)), 0) << value;
}

TEST(ValueCodes, ValueConditionTextUsesTheLowSevenBits)
{
    // 129 is 128 + 1 and reads as code 1, while 133 reads as 5. For -1 the low seven bits are 127,
    // which has no text; for INT_MIN they are 0, which gives the equals sign.
    const struct {
        int32_t code;
        const wchar_t* text;
    } cases[] = {
        {0, L"="},
        {1, L"<>"},
        {2, L"<="},
        {3, L">="},
        {4, L"<"},
        {5, L">"},
        {129, L"<>"},
        {133, L">"},
        {128, L"="},
        {6, L""},
        {127, L""},
        {-1, L""},
        {INT_MIN, L"="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValueConditionText(c.code), std::wstring(c.text)) << c.code;
}

TEST(ValueCodes, TypeNameFieldFollowsTheNamingStyle)
{
    // Holds as long as tests that ran earlier in the same process put the Basic style back.
    EXPECT_STREQ(TypeNameField(), "TypeNameBasic");
    // The steps depend on their order: 5 and 255 are refused and must leave the C column chosen by
    // the step before. The last step returns to Basic, the style the test began with.
    const struct {
        uint8_t ideType;
        bool accepted;
        const char* field;
    } steps[] = {
        {0, true, "TypeNamePascal"},
        {1, true, "TypeNameC"},
        {5, false, "TypeNameC"},
        {255, false, "TypeNameC"},
        {2, true, "TypeNameBasic"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(SetTypeNameField(s.ideType), s.accepted) << int(s.ideType);
        EXPECT_STREQ(TypeNameField(), s.field) << int(s.ideType);
    }
}

TEST(ValueCodes, IsBadAddressRangeBounds)
{
    // The end, address + size, must stay below the limit. On platform 1, 0x10000 with size
    // 0x7FFEFFFF ends at 0x7FFFFFFF and is bad, one byte less is good. On platform 3, 0xBFFFFFFB +
    // 4 ends at 0xBFFFFFFF and passes. A start that is too low is bad even with size 0. In 32 bits
    // 0xFFFFFFFE + 4 wraps to 2, so comparing the end alone would let it through.
    const struct {
        uint32_t address;
        uint32_t size;
        int32_t platform;
        bool bad;
    } cases[] = {
        // platforms 1 and 2: above 0xFFFF, ending below 0x7FFFFFFF
        {0x10000, 0x7FFFFFFF - 0x10000, 1, true},
        {0x10000, 0x7FFFFFFF - 0x10000 - 1, 1, false},
        {0x10000, 0x7FFFFFFF - 0x10000, 2, true},
        {0xFFFF, 0, 1, true},
        {0xFFFF, 1, 1, true},
        {0xFFFF, 0x10000, 2, true},
        {0, 4, 1, true},
        {0xCDCDCDCD, 4, 1, true},
        {0x80000000, 4, 1, true},
        // platforms 3 and 4: above 0xFFF, ending below 0xC0000000
        {0x1000, 4, 3, false},
        {0xFFF, 4, 3, true},
        {0xBFFFFFFB, 4, 3, false},
        {0xBFFFFFFC, 4, 4, true},
        {0xCDCDCDCD, 4, 3, true},
        {0x80000000, 4, 4, false},
        // any other platform counts as 1
        {0x1000, 4, 7, true},
        {0x10000, 4, 7, false},
        {0x7FFFFFF0, 0x10, 0, true},
        {0x10000, 4, -1, false},
        // an end that wraps past 0xFFFFFFFF is never user memory
        {0x10000, 0xFFFFFFFF, 1, true},
        {0xFFFFFFFE, 4, 1, true},
        {0x1000, 0xFFFFF000, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBadAddressRange(c.address, c.size, c.platform), c.bad)
            << std::hex << c.address << " + " << c.size << " on platform " << std::dec << c.platform;
}

} // namespace
