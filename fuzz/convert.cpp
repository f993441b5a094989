// Fuzzes the number conversions. StrToInt and StrToFloat must accept exactly
// the documented forms (checked here by a separate reading of the same rules),
// refuse everything else with ConversionError and its exact message, and give
// values that convert back unchanged.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "fuzzcheck.h"
#include "order/convert.h"

namespace {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the conversions are defined on the 80-bit extended format");

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string WithoutSign(const std::string& s) {
  return !s.empty() && (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
}

// The integer form: sign and digits, the value within 32 bits. Leading zeros
// are dropped first, so at most ten digits are left to add up.
std::optional<std::int32_t> ExpectedInt(const std::string& text) {
  const std::string digits = WithoutSign(text);
  if (!AllDigits(digits)) return std::nullopt;
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "" : digits.substr(first);
  if (significant.size() > 10) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char ch : significant) magnitude = magnitude * 10 + (ch - '0');
  const std::int64_t value = text[0] == '-' ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// The floating point form: a mantissa of sign, digits and at most one '.',
// with at least one digit, then optionally 'e' or 'E', a sign and digits.
bool IsFloatForm(const std::string& text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string mantissa = WithoutSign(text.substr(0, e));
  if (e != std::string::npos && !AllDigits(WithoutSign(text.substr(e + 1)))) return false;
  const std::size_t dot = mantissa.find('.');
  std::string digits = mantissa;
  if (dot != std::string::npos) digits.erase(dot, 1);
  if (digits.empty()) return false;
  return AllDigits(digits);
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The message as what() gives it: a C string, so it ends at a NUL byte of the text.
std::string AsWhat(const std::string& message) {
  return message.substr(0, message.find('\0'));
}

bool SameValue(long double a, long double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

void CheckStrToInt(const std::string& text) {
  const std::optional<std::int32_t> expected = ExpectedInt(text);
  std::int32_t value = 0;
  try {
    value = order::StrToInt(text);
  } catch (const order::ConversionError& e) {
    FUZZ_CHECK(!expected.has_value());
    FUZZ_CHECK(e.what() == AsWhat("'" + text + "' is not a valid integer value"));
    return;
  }
  FUZZ_CHECK(expected.has_value() && value == *expected);
  // Written back and read again, the value is the same; IntToStr writes it the
  // standard way.
  const std::string written = std::to_string(value);
  FUZZ_CHECK(order::IntToStr(value) == written);
  FUZZ_CHECK(order::StrToInt(written) == value);
  // Every integer text is also a floating point text of the same value.
  FUZZ_CHECK(order::StrToFloat(text) == static_cast<long double>(value));
}

void CheckStrToFloat(const std::string& text) {
  const bool form = IsFloatForm(text);
  long double value = 0;
  try {
    value = order::StrToFloat(text);
  } catch (const order::ConversionError& e) {
    // Only text of another form, or a value beyond the extended range, fails.
    if (form) FUZZ_CHECK(std::isinf(strtold_l(text.c_str(), nullptr, CLocale())));
    FUZZ_CHECK(e.what() == AsWhat("'" + text + "' is not a valid floating point value"));
    return;
  }
  FUZZ_CHECK(form);
  FUZZ_CHECK(std::isfinite(value));
  FUZZ_CHECK(SameValue(value, strtold_l(text.c_str(), nullptr, CLocale())));
  // 21 significant digits identify every extended value, so this text reads
  // back as the same value (and is itself of the accepted form).
  char written[64];
  std::snprintf(written, sizeof written, "%.21Lg", value);
  FUZZ_CHECK(IsFloatForm(written));
  FUZZ_CHECK(SameValue(order::StrToFloat(written), value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    CheckStrToInt(text);
    CheckStrToFloat(text);
    // IntToStr on any 64-bit value: plain decimal that reads back the same.
    if (size >= sizeof(std::int64_t)) {
      std::int64_t v = 0;
      std::memcpy(&v, data, sizeof v);
      const std::string s = order::IntToStr(v);
      FUZZ_CHECK(s == std::to_string(v));
      FUZZ_CHECK(std::strtoll(s.c_str(), nullptr, 10) == v);
    }
  } catch (const std::exception& e) {
    FUZZ_UNEXPECTED(e);
  }
  return 0;
}
