/*
 * Checks the conversions between text and numbers that order sheets rely on: StrToFloat, StrToInt
 * and IntToStr. Tables list accepted texts with their values and refused texts, and the tests loop
 * over them with the text as trace, so that a failure names its entry. Refused text has to raise
 * ConversionError with an exact message. The last part repeats some conversions and a line
 * recalculation under other LC_NUMERIC settings, and puts the old setting back after each test.
 * The float values assume a long double with a 64-bit significand.
 */
#include "order/convert.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "order/sheet.h"

namespace {

using order::ConversionError;
using order::IntToStr;
using order::StrToFloat;
using order::StrToInt;

struct FloatCase {
  std::string text;
  long double value;
};

// The expected values are the compiler's own (correctly rounded) extended
// literals, so a conversion through double would miss most of them.
const FloatCase kValidFloats[] = {
    {"60", 60.0L},
    {"59.4", 59.4L},
    {"30.5", 30.5L},
    {"0.1", 0.1L},
    {"0.9", 0.9L},
    {"+1.5", 1.5L},
    {"-60", -60.0L},
    {".5", 0.5L},
    {"5.", 5.0L},
    {"007", 7.0L},
    {"0", 0.0L},
    {"1e3", 1000.0L},
    {"1E+3", 1000.0L},
    {"2.5e-1", 0.25L},
    {"-1.25E-2", -0.0125L},
    {"1e0400", 1e400L},  // beyond double, within the extended range
    {"123456789012345678901234567890", 123456789012345678901234567890.0L},
    {"3.14159265358979323846264338327950288", 3.14159265358979323846264338327950288L},
    // 1 + 2^-64 exactly lies halfway between 1 and the next extended value and
    // rounds to even; anything above it rounds up.
    {"1.0000000000000000000542101086242752217003726400434970855712890625", 1.0L},
    {"1.0000000000000000000542101086242752217003726400434970855712890626", 1.0L + 0x1p-63L},
    {"1.18973149535723176502e+4932", 1.18973149535723176502e+4932L},
    // Too small for the format: the nearest value, zero.
    {"1e-5000", 0.0L},
};

// The comparison is exact, without a tolerance. "0.1" must give 0.1L, which is not the value of
// the double 0.1, so a detour through double fails here.
TEST(StrToFloatTest, ConvertsDecimalTextToTheNearestExtendedValue) {
  for (const FloatCase& c : kValidFloats) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToFloat(c.text), c.value);
  }
}

// -0.0 and 0.0 compare equal, so EXPECT_EQ could not tell them apart; the sign bit can.
TEST(StrToFloatTest, KeepsTheSignOfNegativeZero) {
  EXPECT_TRUE(std::signbit(StrToFloat("-0")));
  EXPECT_FALSE(std::signbit(StrToFloat("0")));
}

// Many of these are forms strtold would accept in whole or in part: leading blanks, hexadecimal,
// "inf", "nan", and numbers with trailing text. "1e4933" lies above the largest extended value,
// about 1.19e4932, and is an error, whereas the too small "1e-5000" in the table above becomes
// zero.
const std::string kInvalidFloats[] = {
    "",       " 60",     "60 ",
    "6 0",    "\t1",     "abc",
    "0x10",   "0x1p3",   "1e",
    "1e+",    "1e-",     "e5",
    ".",      "+",       "-",
    "+-1",    "--1",     "1,5",
    "59,4",   "1.2.3",   "1..2",
    "inf",    "-inf",    "nan",
    "NAN",    "60cm",    "1e5.0",
    "1ee5",   "1e 5",    "\xa2\xb0",
    "1e4933", "-1e4933", "1e99999999999999999999",
};

TEST(StrToFloatTest, RejectsOtherFormsWithTheExactMessage) {
  for (const std::string& text : kInvalidFloats) {
    SCOPED_TRACE(text);
    try {
      StrToFloat(text);
      // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
      // because the message is checked too, and the failure is not fatal, so the remaining texts
      // still run.
      ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid floating point value");
    }
  }
}

TEST(StrToFloatTest, RejectsAnEmbeddedNulByte) {
  // The length 3 keeps the bytes '6', NUL, '0'; without it the string would end at the NUL and
  // hold the valid "6". The literal is split because "\00" would be read as one octal escape.
  EXPECT_THROW(StrToFloat(std::string("6\0"
                                      "0",
                                      3)),
               ConversionError);
}

struct IntCase {
  std::string text;
  std::int32_t value;
};

// Covers both ends of the 32-bit range. The long entry has more digits than any 32-bit number, but
// its leading zeros must not count as overflow.
const IntCase kValidInts[] = {
    {"0", 0},
    {"1", 1},
    {"+7", 7},
    {"-5", -5},
    {"-0", 0},
    {"007", 7},
    {"2147483647", 2147483647},
    {"-2147483648", std::numeric_limits<std::int32_t>::min()},
    {"000000000000000000002147483647", 2147483647},
};

TEST(StrToIntTest, ConvertsDecimalWholeNumbers) {
  for (const IntCase& c : kValidInts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
}

// 2147483648 and -2147483649 are one step outside the range. 4294967296 is 2^32, which would come
// out as 0 if the upper bits were simply dropped.
const std::string kInvalidInts[] = {
    "",     " 1",  "1 ",         "1.0",         "1.",         "1e3",
    "0x10", "$10", "2147483648", "-2147483649", "4294967296", "99999999999999999999999",
    "+",    "-",   "+-1",        "1,000",       "abc",        "\xa4\x40",
};

TEST(StrToIntTest, RejectsOtherFormsWithTheExactMessage) {
  for (const std::string& text : kInvalidInts) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
}

TEST(IntToStrTest, WritesPlainDecimalText) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(1840), "1840");
  EXPECT_EQ(IntToStr(-250), "-250");
  EXPECT_EQ(IntToStr(1234567), "1234567");
  // The smallest 64-bit value has no positive counterpart, so code that negates first and then
  // writes the digits would overflow here.
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// Conversions and a recalculation run under another LC_NUMERIC, with ',' as
// its decimal separator where the machine has such a locale.
class NumericLocaleTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Saved before any skip, because GoogleTest runs TearDown() even when SetUp() skips the test.
    // The copy into a string matters, as a later setlocale() call may overwrite the returned text.
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
#ifdef _WIN32
    GTEST_SKIP() << "POSIX locale names and LOCPATH; the Windows build checks the decimal point "
                    "under Windows locales in tests/windows/windows_test.cpp";
#endif
    // A null result means the locale was not changed, so the skip leaves nothing behind.
    if (std::setlocale(LC_NUMERIC, GetParam()) == nullptr) {
      GTEST_SKIP() << "locale " << GetParam() << " is not installed";
    }
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, saved_.c_str());
  }

 private:
  std::string saved_;
};

TEST_P(NumericLocaleTest, DotIsTheSeparatorWhateverTheLocale) {
  EXPECT_EQ(StrToFloat("59.4"), 59.4L);
  EXPECT_EQ(StrToFloat("-2.5e-1"), -0.25L);
  EXPECT_EQ(StrToFloat("1.0000000000000000000542101086242752217003726400434970855712890626"),
            1.0L + 0x1p-63L);
  // With a decimal comma a locale-bound parser would take "59,4" as a number; it has to stay an
  // error. Likewise "1.234" must not pass as 1234 with a dot between the thousands.
  EXPECT_THROW(StrToFloat("59,4"), ConversionError);
  EXPECT_EQ(StrToInt("1234"), 1234);
  EXPECT_THROW(StrToInt("1.234"), ConversionError);
  EXPECT_EQ(IntToStr(-1234567), "-1234567");

  order::OrderSheet sheet;
  sheet.SetCell(order::kColWidth, 1, "42");
  sheet.SetCell(order::kColHeight, 1, "59.4");
  sheet.SetCell(order::kColCopies, 1, "1");
  sheet.SetCell(order::kColUnitPrice, 1, "50");
  sheet.RecalcLine(1);
  EXPECT_EQ(sheet.Cell(order::kColArea, 1), "3");
  // The area 3 at the price 50 for one copy gives 150.
  EXPECT_EQ(sheet.Cell(order::kColTotal, 1), "150");
}

INSTANTIATE_TEST_SUITE_P(Locales, NumericLocaleTest,
                         // de_DE (',' as separator) is built into the build
                         // folder by the test set-up.
                         testing::Values("C.UTF-8", "de_DE.UTF-8"),
                         [](const testing::TestParamInfo<const char*>& tested) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "de_DE.UTF-8" becomes "de_DE_UTF_8". The cast is needed
                           // because isalnum() is undefined for negative char values.
                           std::string name;
                           for (const char* p = tested.param; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
