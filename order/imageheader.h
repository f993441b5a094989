#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

// What an image file's header says of its size: pixels and resolution, read
// from the header alone (JPEG with JFIF or Exif, PNG, TIFF, Photoshop), the
// image itself is never decoded, so a file of gigabytes costs a few reads.
namespace order {

struct ImageHeader {
  // As the image is shown: an Exif orientation that turns it swaps them.
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;
  // Dots per centimetre along the shown width and height; 0 where the file
  // states no resolution (a JFIF aspect ratio, a TIFF without unit).
  double xDotsPerCm = 0;
  double yDotsPerCm = 0;
};

// The header of the image in `in`; nothing for another kind of file or a
// header cut short.
std::optional<ImageHeader> ReadImageHeader(std::istream& in);
std::optional<ImageHeader> ReadImageHeader(const std::filesystem::path& file);

// A print size in centimetres, as the customer would type it: rounded to
// 0.1 cm, plain decimal text without a trailing ".0" ("60", "42.3").
struct PrintSize {
  std::string width;
  std::string height;
};

// The size the image prints at its own resolution; nothing when the header
// states no resolution or the size rounds to 0.
std::optional<PrintSize> PrintSizeOf(const ImageHeader& header);

// Centimetres rounded to 0.1 as plain decimal text ("60", "42.3").
std::string TenthsOfCm(double cm);

}  // namespace order
