#pragma once

#include <cstdint>
#include <string>

// The fixed data of the order sheet, as plain tables of records with
// NUL-padded code page 950 names.
namespace order {

struct ColumnRecord {
  char title[12];      // code page 950, NUL-padded
  std::int32_t width;  // in character cells, one cell per code page 950 byte
};

struct MaterialRecord {
  char name[20];  // code page 950, NUL-padded; empty ends the table
  std::int32_t price;
};

inline constexpr int kColumnCount = 10;
inline constexpr int kMaterialRecords = 17;  // sixteen materials and the all-zero end record
inline constexpr int kMaxChooserEntries = 100;

extern const ColumnRecord ColumnTable[kColumnCount];
extern const MaterialRecord MaterialTable[kMaterialRecords];

// What a new line gets: a material name (code page 950) and its unit price as
// decimal text. Fixed texts, not looked up in MaterialTable.
extern const char DefaultMaterial[];
extern const char DefaultUnitPrice[];

// The text of a NUL-padded field (up to its first NUL byte).
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

}  // namespace order
