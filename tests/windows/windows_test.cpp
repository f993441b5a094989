// Checks for the Windows build of the order sheet (scripts/test-windows): the
// number conversions and the codec under Windows locales, the area rule off
// the main thread. On other systems this file holds no test.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>

#include "order/convert.h"
#include "order/cp950.h"
#include "order/sheet.h"

namespace {

using order::ConversionError;
using order::StrToFloat;

struct WindowsLocale {
  const char* name;
  const char* decimalPoint;  // the locale's own, to show what the test is up against
};

class WindowsLocaleTest : public testing::TestWithParam<WindowsLocale> {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().name), nullptr) << GetParam().name;
    ASSERT_STREQ(std::localeconv()->decimal_point, GetParam().decimalPoint);
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_P(WindowsLocaleTest, DotIsTheSeparatorWhateverTheLocale) {
  EXPECT_EQ(StrToFloat("59.4"), 59.4L);
  EXPECT_EQ(StrToFloat("-2.5e-1"), -0.25L);
  EXPECT_EQ(StrToFloat(".5"), 0.5L);
  EXPECT_EQ(StrToFloat("5."), 5.0L);
  EXPECT_EQ(StrToFloat("1.0000000000000000000542101086242752217003726400434970855712890626"),
            1.0L + 0x1p-63L);
  EXPECT_THROW(StrToFloat("59,4"), ConversionError);
  EXPECT_THROW(StrToFloat("1,5e3"), ConversionError);

  order::OrderSheet sheet;
  sheet.SetCell(order::kColWidth, 1, "42");
  sheet.SetCell(order::kColHeight, 1, "59.4");
  sheet.SetCell(order::kColCopies, 1, "1");
  sheet.SetCell(order::kColUnitPrice, 1, "50");
  sheet.RecalcLine(1);
  EXPECT_EQ(sheet.Cell(order::kColArea, 1), "3");
  EXPECT_EQ(sheet.Cell(order::kColTotal, 1), "150");
}

TEST_P(WindowsLocaleTest, CodecUsesCodePage950WhateverTheLocale) {
  EXPECT_EQ(order::Utf8ToCp950("許可證.jpg"), "\xb3\x5c\xa5\x69\xc3\xd2.jpg");
  EXPECT_EQ(order::Cp950ToUtf8("\xb3\x5c\xa5\x69\xc3\xd2.jpg"), "許可證.jpg");
  EXPECT_FALSE(order::CanEncodeCp950("caf\xc3\xa9"));
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowsLocaleTest,
                         testing::Values(WindowsLocale{"German_Germany.1252", ","},
                                         WindowsLocale{"French_France.1252", ","},
                                         WindowsLocale{"Chinese (Traditional)_Taiwan.950", "."}),
                         [](const testing::TestParamInfo<WindowsLocale>& tested) {
                           std::string name;
                           for (const char* p = tested.param.name; *p != '\0' && *p != '.'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// The area rule needs the x87 unit at 64-bit precision. The MinGW start-up code
// sets it for the main thread; a thread that Windows starts may have 53 bits.
TEST(WindowsThreadTest, AreaRuleHoldsOnAnotherThread) {
  std::string area;
  std::thread worker([&area] {
    order::OrderSheet sheet;
    sheet.SetCell(order::kColWidth, 1, "3");
    sheet.SetCell(order::kColHeight, 1, "210");
    sheet.SetCell(order::kColCopies, 1, "3");
    sheet.RecalcLine(1);
    area = sheet.Cell(order::kColArea, 1);
  });
  worker.join();
  EXPECT_EQ(area, "3");  // 2.1 才: with 53 bits the sum stays below 3
}

}  // namespace

#endif  // _WIN32
