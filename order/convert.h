#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Number conversions of the order sheet. Cells hold decimal text; values are
// converted only where something is computed. All error messages of the order
// sheet are code page 950 byte strings (plain ASCII where they hold no Chinese).
namespace order {

// A failure the order sheet reports to the user; what() is code page 950 text.
class OrderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text that is not a number of the required form.
class ConversionError : public OrderError {
 public:
  using OrderError::OrderError;
};

// A computed area or total that does not fit a 32-bit signed integer.
class RangeError : public OrderError {
 public:
  using OrderError::OrderError;
};

// Optional sign, digits, optional '.' and fraction, optional exponent; at least
// one digit; no blanks. '.' is the separator whatever the locale. Rounded to the
// nearest 80-bit extended value. Failing text raises ConversionError with
// "'<text>' is not a valid floating point value".
long double StrToFloat(const std::string& text);

// Optional sign and decimal digits, within the 32-bit signed range. Failing
// text raises ConversionError with "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

// Plain decimal text, leading '-' when negative.
std::string IntToStr(std::int64_t value);

}  // namespace order
