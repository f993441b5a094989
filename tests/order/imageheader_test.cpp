// The print size an image's header states: pixels and resolution read from
// JPEG (JFIF, Exif), PNG, TIFF and Photoshop headers built byte by byte here
// (the window's tests read files that Qt's own writers made).

#include "order/imageheader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Takes int so that a list may mix hex literals, letters and an int variable such as units without
// a narrowing error; each value is cut to its low eight bits.
void Append(Bytes& out, std::initializer_list<int> bytes) {
  for (const int b : bytes) out.push_back(static_cast<unsigned char>(b));
}
// The shift binds tighter than the mask, so 300, which is 0x012C, goes out as 01 2C. Bits above
// the sixteenth are dropped, so a segment length written here must stay below 65536.
void Big16(Bytes& out, std::uint32_t v) {
  Append(out, {int(v >> 8 & 0xFF), int(v & 0xFF)});
}
void Big32(Bytes& out, std::uint32_t v) {
  Append(out, {int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
void Little16(Bytes& out, std::uint32_t v) {
  Append(out, {int(v & 0xFF), int(v >> 8 & 0xFF)});
}
void Little32(Bytes& out, std::uint32_t v) {
  Append(out, {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24 & 0xFF)});
}
void Text(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

struct TiffTag {
  std::uint32_t tag;
  std::uint32_t type;   // 3 SHORT, 4 LONG, 5 RATIONAL
  std::uint32_t value;  // RATIONAL: numerator over 1
};

// A little-endian TIFF structure: header, one directory, then the rationals.
Bytes LittleTiff(const std::vector<TiffTag>& tags) {
  Bytes out;
  Text(out, "II");
  Little16(out, 42);
  Little32(out, 8);
  Little16(out, static_cast<std::uint32_t>(tags.size()));
  // A rational does not fit into an entry's four value bytes, so the entry holds its offset from
  // the start of the structure. The first one lies behind header, count, entries and closing
  // offset: with four tags at 8 + 2 + 48 + 4 = 62, the second at 70.
  std::uint32_t rationals = 8 + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  Bytes tail;
  for (const TiffTag& t : tags) {
    Little16(out, t.tag);
    Little16(out, t.type);
    Little32(out, 1);
    if (t.type == 5) {
      Little32(out, rationals);
      Little32(tail, t.value);
      Little32(tail, 1);
      rationals += 8;
    } else if (t.type == 3) {
      // A SHORT takes the first two of the four value bytes; the zeros keep the entry 12 bytes
      // long, on which the offsets rely.
      Little16(out, t.value);
      Little16(out, 0);
    } else {
      Little32(out, t.value);
    }
  }
  Little32(out, 0);  // no next directory
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The same big-endian, with the directory after the image data, as many
// writers put it.
Bytes BigTiffDirectoryAtTheEnd(std::uint32_t width, std::uint32_t height, std::uint32_t dpcm,
                               std::uint32_t dataSize = 1000) {
  Bytes out;
  Text(out, "MM");
  Big16(out, 42);
  Big32(out, 8 + dataSize);
  // The eight header bytes are already there, so this adds dataSize bytes. With 1000 of them the
  // directory starts at 1008 and the rationals at 1008 + 2 + 60 + 4 = 1074.
  out.resize(8 + dataSize, 0x55);
  const std::uint32_t rationals = 8 + dataSize + 2 + 12 * 5 + 4;
  Big16(out, 5);
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    Big16(out, tag);
    Big16(out, type);
    Big32(out, 1);
    if (type == 3) {
      Big16(out, value);
      Big16(out, 0);
    } else {
      Big32(out, value);
    }
  };
  entry(256, 4, width);
  entry(257, 3, height);
  entry(282, 5, rationals);
  entry(283, 5, rationals + 8);
  entry(296, 3, 3);  // per centimetre
  Big32(out, 0);
  Big32(out, dpcm);
  Big32(out, 1);
  Big32(out, dpcm);
  Big32(out, 1);
  return out;
}

// Units 1 means dots per inch, 2 dots per centimetre and 0 an aspect ratio alone. The optional
// parts go in front of the frame header, so a reader must step from segment to segment to reach
// the pixel size.
Bytes Jpeg(int units, std::uint32_t xDensity, std::uint32_t yDensity, std::uint32_t width,
           std::uint32_t height, const Bytes& exif = {}, std::uint32_t iccSize = 0) {
  Bytes out;
  Append(out, {0xFF, 0xD8});
  if (iccSize > 0) {  // a colour profile segment before everything else
    Append(out, {0xFF, 0xE2});
    // A segment length counts its own two bytes but not the marker, hence the 2 here and in the
    // Exif length.
    Big16(out, 2 + iccSize);
    out.resize(out.size() + iccSize, 0x42);
  }
  Append(out, {0xFF, 0xE0});
  Big16(out, 16);
  Text(out, std::string("JFIF\0", 5));
  Append(out, {1, 1, units});
  Big16(out, xDensity);
  Big16(out, yDensity);
  Append(out, {0, 0});
  if (!exif.empty()) {
    Append(out, {0xFF, 0xE1});
    Big16(out, static_cast<std::uint32_t>(2 + 6 + exif.size()));
    Text(out, std::string("Exif\0\0", 6));
    out.insert(out.end(), exif.begin(), exif.end());
  }
  Append(out, {0xFF, 0xFF, 0xC2});  // a fill byte, then a progressive frame
  Big16(out, 11);
  Append(out, {8});
  // The frame header states height before width, the reverse of this function's parameters.
  Big16(out, height);
  Big16(out, width);
  Append(out, {1, 1, 0x11, 0});
  Append(out, {0xFF, 0xDA, 0, 2});
  return out;
}

// Chunk lengths count the data without name and checksum: 4 + 4 + 5 = 13 for IHDR, 4 + 4 + 1 = 9
// for pHYs. Unit 1 makes perMetre a real resolution, 11811 being 118.11 per centimetre or 300 dpi;
// unit 0 leaves a ratio.
Bytes Png(std::uint32_t width, std::uint32_t height, std::uint32_t perMetre, int unit) {
  Bytes out;
  Text(out, "\x89PNG\r\n\x1a\n");
  Big32(out, 13);
  Text(out, "IHDR");
  Big32(out, width);
  Big32(out, height);
  Append(out, {8, 2, 0, 0, 0});
  Big32(out, 0);  // the checksum is not looked at
  Big32(out, 9);
  Text(out, "pHYs");
  Big32(out, perMetre);
  Big32(out, perMetre);
  Append(out, {unit});
  Big32(out, 0);
  Big32(out, 0);
  Text(out, "IDAT");
  Big32(out, 0);
  return out;
}

Bytes Psd(std::uint32_t width, std::uint32_t height, std::uint32_t ppi) {
  Bytes out;
  Text(out, "8BPS");
  Big16(out, 1);
  out.resize(out.size() + 6, 0);
  Big16(out, 3);
  Big32(out, height);
  Big32(out, width);
  Big16(out, 8);
  Big16(out, 3);
  Big32(out, 0);  // no colour mode data
  Bytes resources;
  // A resource before it, with a name of odd length and data of odd size.
  Text(resources, "8BIM");
  Big16(resources, 0x0404);
  Append(resources, {3, 'a', 'b', 'c'});
  // The size says 3 but four bytes follow, since resource data is padded to an even length. A
  // reader that steps by the bare size lands one byte early and misses the resolution behind it.
  Big32(resources, 3);
  Append(resources, {1, 2, 3, 0});
  Text(resources, "8BIM");
  Big16(resources, 0x03ED);
  Append(resources, {0, 0});
  Big32(resources, 16);
  // Fixed point with sixteen fraction bits, so 150 ppi is stored as 150 * 65536.
  Big32(resources, ppi << 16);
  Big16(resources, 1);
  Big16(resources, 2);
  Big32(resources, ppi << 16);
  Big16(resources, 1);
  Big16(resources, 2);
  Big32(out, static_cast<std::uint32_t>(resources.size()));
  out.insert(out.end(), resources.begin(), resources.end());
  return out;
}

// Compares the densities exactly, which works because both sides are read from the same bytes.
bool operator==(const order::ImageHeader& a, const order::ImageHeader& b) {
  return a.widthPx == b.widthPx && a.heightPx == b.heightPx && a.xDotsPerCm == b.xDotsPerCm &&
         a.yDotsPerCm == b.yDotsPerCm;
}

// Reads the header from a stream and from a file on disk, which must agree.
std::optional<order::ImageHeader> Read(const Bytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  const std::optional<order::ImageHeader> fromStream = order::ReadImageHeader(in);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("imageheader_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "_" + std::to_string(reinterpret_cast<std::uintptr_t>(&bytes)) + ".img");
  {
    // The inner block closes the stream, so the bytes are written out before the file is opened
    // for reading.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const std::optional<order::ImageHeader> fromFile = order::ReadImageHeader(file);
  std::filesystem::remove(file);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(fromStream.has_value(), fromFile.has_value());
  if (fromStream && fromFile) {
    EXPECT_TRUE(*fromStream == *fromFile);
  }
  return fromStream;
}

struct Case {
  const char* what;
  Bytes bytes;
  // Pixels as they stand after an Exif turn: the JPEG stored as 3543 x 1181 is expected as 1181 x
  // 3543.
  std::int64_t widthPx, heightPx;
  const char* width;  // "" where no size is proposed
  const char* height;
};

TEST(ImageHeader, PrintSizeFromTheHeader) {
  const Case cases[] = {
      {"JPEG, JFIF 300 dpi", Jpeg(1, 300, 300, 7087, 4724), 7087, 4724, "60", "40"},
      {"JPEG, JFIF per cm", Jpeg(2, 100, 100, 4230, 5940), 4230, 5940, "42.3", "59.4"},
      {"JPEG, JFIF aspect only: Exif 300 dpi, turned a quarter",
       Jpeg(0, 1, 1, 3543, 1181,
            LittleTiff({{274, 3, 6}, {282, 5, 300}, {283, 5, 300}, {296, 3, 2}})),
       1181, 3543, "10", "30"},
      {"JPEG, aspect only, no Exif", Jpeg(0, 1, 1, 800, 600), 800, 600, "", ""},
      {"PNG, 11811 per metre", Png(1181, 591, 11811, 1), 1181, 591, "10", "5"},
      {"PNG, aspect only", Png(100, 100, 1, 0), 100, 100, "", ""},
      {"TIFF little-endian, 200 dpi",
       LittleTiff({{256, 4, 2362}, {257, 4, 1575}, {282, 5, 200}, {283, 5, 200}}), 2362, 1575, "30",
       "20"},
      {"TIFF without unit",
       LittleTiff({{256, 3, 100}, {257, 3, 100}, {282, 5, 72}, {283, 5, 72}, {296, 3, 1}}), 100,
       100, "", ""},
      {"TIFF big-endian, directory at the end", BigTiffDirectoryAtTheEnd(12000, 6000, 100), 12000,
       6000, "120", "60"},
      {"Photoshop, 150 ppi", Psd(1772, 886, 150), 1772, 886, "30", "15"},
      // Past the first 4 KiB that a file's header is read in at once.
      {"TIFF, directory past the first 4 KiB", BigTiffDirectoryAtTheEnd(6000, 3000, 100, 5000),
       6000, 3000, "60", "30"},
      {"JPEG, frame header past the first 4 KiB", Jpeg(1, 300, 300, 3543, 2362, {}, 9000), 3543,
       2362, "30", "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<order::ImageHeader> header = Read(c.bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->widthPx, c.widthPx);
    EXPECT_EQ(header->heightPx, c.heightPx);
    // The size is pixels over dots per centimetre: 7087 / (300 / 2.54) is 60.003 and gives 60. The
    // first TIFF has no unit tag and counts as per inch: 2362 / (200 / 2.54) is 29.997, shown as
    // 30.
    const std::optional<order::PrintSize> size = order::PrintSizeOf(*header);
    EXPECT_EQ(size ? size->width : "", c.width);
    EXPECT_EQ(size ? size->height : "", c.height);
  }
}

TEST(ImageHeader, OtherFilesAndCutHeadersGiveNothing) {
  Bytes cutJpeg = Jpeg(1, 300, 300, 100, 100);
  // Start marker 2, JFIF segment 18, fill byte and frame marker 3, length 2 and precision 1 make
  // 26, so the file ends right before the height.
  cutJpeg.resize(26);  // within the frame header
  Bytes cutTiff = LittleTiff({{256, 4, 100}, {257, 4, 100}});
  cutTiff.resize(12);
  // Cut just after the first 4 KiB, and cut exactly at 4 KiB.
  Bytes cutLongJpeg = Jpeg(1, 300, 300, 100, 100, {}, 5000);
  // The profile segment runs up to byte 5006, so this cut and the one at 4096 both fall inside it
  // and the frame header is gone.
  cutLongJpeg.resize(4100);
  Bytes cutAtBlock = Jpeg(1, 300, 300, 100, 100, {}, 5000);
  cutAtBlock.resize(4096);
  const Bytes others[] = {{},
                          {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n'},
                          cutJpeg,
                          cutTiff,
                          Bytes(4096, 0xFF),
                          cutLongJpeg,
                          cutAtBlock};
  for (const Bytes& bytes : others) EXPECT_FALSE(Read(bytes)) << bytes.size() << " bytes";
}

TEST(ImageHeader, WhatIsNoFileGivesNothing) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  EXPECT_FALSE(order::ReadImageHeader(dir / "imageheader_test_no_such_file.jpg"));
  EXPECT_FALSE(order::ReadImageHeader(dir));
#ifndef _WIN32
  // A named pipe nobody writes to gives nothing at once instead of a wait.
  const std::filesystem::path fifo =
      dir / ("imageheader_test_fifo_" + std::to_string(::getpid()) + ".jpg");
  // An ordinary open for reading waits until a writer opens the pipe, which would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(order::ReadImageHeader(fifo));
  std::filesystem::remove(fifo);
#endif
}

TEST(ImageHeader, TenthsOfACentimetre) {
  EXPECT_EQ(order::TenthsOfCm(60.0), "60");
  EXPECT_EQ(order::TenthsOfCm(59.96), "60");
  EXPECT_EQ(order::TenthsOfCm(42.34), "42.3");
  EXPECT_EQ(order::TenthsOfCm(0.26), "0.3");
  // 7000 px at 300 dpi is 59.2667 cm.
  EXPECT_EQ(order::PrintSizeOf({7000, 7000, 300 / 2.54, 300 / 2.54})->width, "59.3");
  // A size that rounds to nothing proposes nothing.
  EXPECT_FALSE(order::PrintSizeOf({1, 1, 300 / 2.54, 300 / 2.54}));
}

}  // namespace
