#include "order/convert.h"

#ifndef _WIN32
#include <locale.h>
#endif
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

namespace order {
namespace {

bool IsDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

#ifdef _WIN32
// MinGW-w64's strtold, the one that reads into the 80-bit format, takes its
// decimal point from the process locale and has no form that takes a locale.
// The checked text is therefore handed over without a point: the fraction's
// digits join the others and the exponent moves down by their number. Both
// forms are the same decimal value, so the correctly rounded result is too.
std::string WithoutDecimalPoint(const std::string& text) {
  // Beyond this any exponent gives zero or infinity, for text of any length
  // that fits in memory; it keeps the arithmetic below in range.
  constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;
  std::string out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) out += text[i++];
  std::int64_t fractionDigits = 0;
  bool inFraction = false;
  for (; i < n && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      inFraction = true;
      continue;
    }
    out += text[i];
    if (inFraction) ++fractionDigits;
  }
  std::int64_t exponent = 0;
  if (i < n) {
    ++i;  // 'e' or 'E'
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < n; ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
    if (negative) exponent = -exponent;
  }
  return out + 'e' + std::to_string(exponent - fractionDigits);
}
#else
// The "C" locale, made once, so that '.' is the decimal separator whatever
// LC_NUMERIC the process runs under.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}
#endif

// True when `text` is exactly: optional sign, digits with an optional '.' and
// fraction (at least one digit in all), optional exponent of 'e' or 'E',
// optional sign and at least one digit.
bool IsDecimalFloat(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const auto skipDigits = [&] {
    const std::size_t start = i;
    while (i < n && IsDigit(text[i])) ++i;
    return i - start;
  };
  std::size_t digits = skipDigits();
  if (i < n && text[i] == '.') {
    ++i;
    digits += skipDigits();
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (skipDigits() == 0) return false;
  }
  return i == n;
}

[[noreturn]] void ThrowNotFloat(const std::string& text) {
  throw ConversionError("'" + text + "' is not a valid floating point value");
}

[[noreturn]] void ThrowNotInt(const std::string& text) {
  throw ConversionError("'" + text + "' is not a valid integer value");
}

}  // namespace

long double StrToFloat(const std::string& text) {
  if (!IsDecimalFloat(text)) ThrowNotFloat(text);
#ifdef _WIN32
  // The form is checked above, so strtold reads all of it; MinGW-w64's
  // strtold (gdtoa) rounds the decimal value correctly to the nearest extended
  // value.
  const std::string plain = WithoutDecimalPoint(text);
  errno = 0;
  char* end = nullptr;
  const long double value = strtold(plain.c_str(), &end);
  if (end != plain.c_str() + plain.size()) ThrowNotFloat(text);
#else
  const locale_t c = CLocale();
  if (c == static_cast<locale_t>(nullptr)) {
    throw OrderError("the \"C\" locale is not available");
  }
  // The form is checked above, so strtold_l reads all of it; glibc rounds the
  // decimal value correctly to the nearest extended value.
  errno = 0;
  char* end = nullptr;
  const long double value = strtold_l(text.c_str(), &end, c);
  if (end != text.c_str() + text.size()) ThrowNotFloat(text);
#endif
  // Too large for the extended format. A value too small for it comes back as
  // the nearest one (zero or subnormal) and is accepted.
  if (std::isinf(value)) ThrowNotFloat(text);
  return value;
}

std::int32_t StrToInt(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == n) ThrowNotInt(text);
  // Accumulated as a magnitude; the bound stops long digit strings early.
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
               : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) ThrowNotInt(text);
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) ThrowNotInt(text);
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string IntToStr(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace order
