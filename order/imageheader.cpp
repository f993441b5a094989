/*
 * Reads pixel size and resolution from image headers and turns them into a print size in
 * centimetres. Both public overloads wrap their source in a Bytes object and pass it to
 * ReadHeader, which picks the format reader by the leading bytes. The readers give absolute
 * offsets, so no read depends on where the last one ended. Without a pixel size the result is
 * nothing; without a resolution the densities stay 0, and PrintSizeOf then gives nothing.
 */
#include "order/imageheader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace order {
namespace {

constexpr double kCmPerInch = 2.54;
// Bounds on the walk through a header: a broken or hostile file ends it.
constexpr int kMaxSegments = 4096;
// An entry takes 12 bytes, so the one read of a whole directory stays within 4096 * 12 = 49152
// bytes.
constexpr int kMaxTiffEntries = 4096;

// Reads at given offsets; every read is checked.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual bool Read(std::uint64_t offset, void* out, std::size_t count) = 0;
  // All or nothing: a short read gives an empty vector, so callers compare the size with what they
  // asked for.
  std::vector<unsigned char> Block(std::uint64_t offset, std::size_t count) {
    std::vector<unsigned char> block(count);
    if (!Read(offset, block.data(), count)) block.clear();
    return block;
  }
};

class StreamBytes final : public Bytes {
 public:
  explicit StreamBytes(std::istream& in) : in_(in) {}
  bool Read(std::uint64_t offset, void* out, std::size_t count) override {
    // A read that ran past the end leaves failbit set, which would make the next seek fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return in_.gcount() == static_cast<std::streamsize>(count);
  }

 private:
  std::istream& in_;
};

// A file read without a stream: its first block in one read, which holds
// most headers whole, and anything beyond it read where it lies. Adding
// thousands of files reads each one's header, so this is one open, one read
// and one close for most of them.
class FileBytes final : public Bytes {
 public:
  explicit FileBytes(const std::filesystem::path& file) {
#ifdef _WIN32
    fd_ = _wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    // Not held up by a named pipe: its read fails instead.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
    if (fd_ >= 0) {
      const long long got = ReadAt(0, head_.data(), head_.size());
      // A failed read counts as an empty file: with headSize_ at 0, Read refuses what the first
      // block does not hold.
      headSize_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  }
  ~FileBytes() override {
#ifdef _WIN32
    if (fd_ >= 0) _close(fd_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  // A copy would close the same descriptor a second time.
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool IsOpen() const {
    return fd_ >= 0;
  }

  bool Read(std::uint64_t offset, void* out, std::size_t count) override {
    // Offsets are sums of 32-bit fields over a bounded number of steps, so this addition cannot
    // wrap in 64 bits.
    if (offset + count <= headSize_) {
      std::memcpy(out, head_.data() + offset, count);
      return true;
    }
    // A first block read short means the file ends within it.
    if (headSize_ < head_.size()) return false;
    return ReadAt(offset, out, count) == static_cast<long long>(count);
  }

 private:
  // Returns the bytes read, fewer than `count` only at the end of the file, or -1 on an error. It
  // loops because one system read may deliver less than asked.
  long long ReadAt(std::uint64_t offset, void* out, std::size_t count) {
    auto* to = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < count) {
#ifdef _WIN32
      if (_lseeki64(fd_, static_cast<long long>(offset + done), SEEK_SET) < 0) return -1;
      // _read returns an int, so one call asks for at most 2^30 bytes and the loop fetches the
      // rest.
      const int got = _read(fd_, to + done,
                            static_cast<unsigned>(std::min<std::size_t>(count - done, 1u << 30)));
#else
      const ssize_t got = ::pread(fd_, to + done, count - done, static_cast<off_t>(offset + done));
      // A signal interrupted the call before it read anything; the same range is asked for again.
      if (got < 0 && errno == EINTR) continue;
#endif
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
  }

  int fd_ = -1;
  std::array<unsigned char, 4096> head_{};
  // How many bytes of head_ are valid. Below the full 4096 there is nothing more to fetch, and
  // Read does not go back to the file.
  std::size_t headSize_ = 0;
};

// Most significant byte first, for n up to 4: the bytes 01 2C give 300.
std::uint32_t Big(const unsigned char* p, int n) {
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

// Least significant byte first, for n up to 4: the bytes 2C 01 give 300.
std::uint32_t Little(const unsigned char* p, int n) {
  std::uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Exif orientations 5 to 8 turn the image by a quarter: width and height swap.
void Orient(ImageHeader& header, std::uint32_t orientation) {
  if (orientation >= 5 && orientation <= 8) {
    std::swap(header.widthPx, header.heightPx);
    // The densities belong to the axes and must turn with them. An image of 3000 x 2000 pixels at
    // 100 and 50 dots per cm prints 30 x 40 cm, and turned 40 x 30 cm.
    std::swap(header.xDotsPerCm, header.yDotsPerCm);
  }
}

// The first image directory of a TIFF structure that starts at `base`
// (a TIFF file, or the Exif block of a JPEG).
struct TiffFields {
  // A field whose tag is absent keeps its default, so 0 means not stated. ReadTiff insists on a
  // width and height; ReadJpeg takes its pixels from the frame header and uses only the resolution
  // and orientation.
  std::int64_t width = 0;
  std::int64_t height = 0;
  double xRes = 0;
  double yRes = 0;
  std::uint32_t unit = 2;  // the default: inches
  std::uint32_t orientation = 1;
};

std::optional<TiffFields> ReadTiffDirectory(Bytes& bytes, std::uint64_t base) {
  unsigned char head[8];
  if (!bytes.Read(base, head, sizeof head)) return std::nullopt;
  bool little = false;
  if (head[0] == 'I' && head[1] == 'I')
    little = true;
  else if (!(head[0] == 'M' && head[1] == 'M'))
    return std::nullopt;
  // The two letters just read settle the byte order of every later number in the structure.
  const auto num = [little](const unsigned char* p, int n) {
    return little ? Little(p, n) : Big(p, n);
  };
  if (num(head + 2, 2) != 42) return std::nullopt;
  // Offsets count from the start of the structure, not of the file: with an Exif block at byte 30,
  // a directory offset of 8 lies at byte 38.
  const std::uint64_t ifd = base + num(head + 4, 4);
  unsigned char countBytes[2];
  if (!bytes.Read(ifd, countBytes, 2)) return std::nullopt;
  const int count = static_cast<int>(num(countBytes, 2));
  if (count > kMaxTiffEntries) return std::nullopt;
  const std::vector<unsigned char> entries =
      bytes.Block(ifd + 2, static_cast<std::size_t>(count) * 12);
  if (entries.size() != static_cast<std::size_t>(count) * 12) return std::nullopt;

  TiffFields fields;
  const auto rational = [&](const unsigned char* entry) -> double {
    unsigned char value[8];
    // A rational takes 8 bytes and does not fit the 4-byte value field, which holds its offset
    // instead. 3000000 over 10000 gives 300; a zero denominator or a failed read gives 0, the same
    // as no resolution.
    if (!bytes.Read(base + num(entry + 8, 4), value, sizeof value)) return 0;
    const std::uint32_t denominator = num(value + 4, 4);
    return denominator == 0 ? 0 : static_cast<double>(num(value, 4)) / denominator;
  };
  for (int i = 0; i < count; ++i) {
    const unsigned char* entry = entries.data() + i * 12;
    const std::uint32_t tag = num(entry, 2);
    const std::uint32_t type = num(entry + 2, 2);
    // SHORT (3) sits in the first two bytes of the value field, LONG (4) fills it.
    const std::uint32_t integer = type == 3 ? num(entry + 8, 2) : num(entry + 8, 4);
    switch (tag) {
      case 256:
        fields.width = integer;
        break;
      case 257:
        fields.height = integer;
        break;
      case 274:
        fields.orientation = integer;
        break;
      case 282:
        // Type 5 is RATIONAL; with another type the value field is no offset to one, so the
        // resolution stays 0.
        if (type == 5) fields.xRes = rational(entry);
        break;
      case 283:
        if (type == 5) fields.yRes = rational(entry);
        break;
      case 296:
        fields.unit = integer;
        break;
      default:
        break;
    }
  }
  return fields;
}

// Dots per cm from a resolution in TIFF's units (2 inch, 3 cm; 1 none).
double PerCm(double resolution, std::uint32_t unit) {
  // For example 300 per inch becomes 300 / 2.54 = 118.11 per cm.
  if (resolution <= 0) return 0;
  if (unit == 2) return resolution / kCmPerInch;
  if (unit == 3) return resolution;
  return 0;
}

std::optional<ImageHeader> ReadTiff(Bytes& bytes) {
  const std::optional<TiffFields> fields = ReadTiffDirectory(bytes, 0);
  if (!fields || fields->width <= 0 || fields->height <= 0) return std::nullopt;
  ImageHeader header;
  header.widthPx = fields->width;
  header.heightPx = fields->height;
  header.xDotsPerCm = PerCm(fields->xRes, fields->unit);
  header.yDotsPerCm = PerCm(fields->yRes, fields->unit);
  Orient(header, fields->orientation);
  return header;
}

std::optional<ImageHeader> ReadJpeg(Bytes& bytes) {
  ImageHeader header;
  double jfifX = 0, jfifY = 0;
  std::optional<TiffFields> exif;
  // Skips the two-byte start marker. From here `at` stands on the FF byte that opens a segment.
  std::uint64_t at = 2;
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    unsigned char marker[4];
    if (!bytes.Read(at, marker, sizeof marker) || marker[0] != 0xFF) return std::nullopt;
    if (marker[1] == 0xFF) {  // fill byte
      // A marker may be preceded by extra FF bytes, so the walk moves one byte and looks again.
      ++at;
      continue;
    }
    const int kind = marker[1];
    const std::uint32_t length = Big(marker + 2, 2);
    // The length counts its own two bytes, so a smaller value cannot be right.
    if (length < 2) return std::nullopt;
    if (kind == 0xE0) {
      const std::vector<unsigned char> app = bytes.Block(at + 4, 12);
      if (app.size() == 12 && std::memcmp(app.data(), "JFIF\0", 5) == 0) {
        // After the five-byte name and two version bytes come the units at 7 and the two densities
        // at 8 and 10.
        const int units = app[7];
        const double x = Big(app.data() + 8, 2), y = Big(app.data() + 10, 2);
        // Units 1: per inch, 2: per cm; 0 gives only the pixels' aspect.
        const double perCm = units == 1 ? 1 / kCmPerInch : units == 2 ? 1 : 0;
        jfifX = x * perCm;
        jfifY = y * perCm;
      }
    } else if (kind == 0xE1 && !exif) {
      const std::vector<unsigned char> app = bytes.Block(at + 4, 6);
      if (app.size() == 6 && std::memcmp(app.data(), "Exif\0\0", 6) == 0)
        exif = ReadTiffDirectory(bytes, at + 10);
    } else if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC) {
      // A frame header: precision, height, width.
      const std::vector<unsigned char> frame = bytes.Block(at + 4, 5);
      if (frame.size() != 5) return std::nullopt;
      header.heightPx = Big(frame.data() + 1, 2);
      header.widthPx = Big(frame.data() + 3, 2);
      break;
    } else if (kind == 0xDA || kind == 0xD9) {
      return std::nullopt;  // image data before any frame header
    }
    // The two marker bytes are not part of the length: a JFIF segment at 2 with length 16 is
    // followed by one at 20.
    at += 2 + length;
  }
  if (header.widthPx <= 0 || header.heightPx <= 0) return std::nullopt;
  // A JFIF density wins over Exif, but only if both directions are stated; an aspect ratio has
  // left them 0.
  if (jfifX > 0 && jfifY > 0) {
    header.xDotsPerCm = jfifX;
    header.yDotsPerCm = jfifY;
  } else if (exif) {
    header.xDotsPerCm = PerCm(exif->xRes, exif->unit);
    header.yDotsPerCm = PerCm(exif->yRes, exif->unit);
  }
  // Comes last because it swaps the densities as well as the pixels, whichever source they came
  // from.
  if (exif) Orient(header, exif->orientation);
  return header;
}

std::optional<ImageHeader> ReadPng(Bytes& bytes) {
  ImageHeader header;
  std::uint64_t at = 8;
  for (int chunk = 0; chunk < kMaxSegments; ++chunk) {
    unsigned char head[8];
    // Running out of file only ends the walk: a size already read from IHDR is still returned.
    if (!bytes.Read(at, head, sizeof head)) break;
    const std::uint32_t length = Big(head, 4);
    if (std::memcmp(head + 4, "IHDR", 4) == 0) {
      const std::vector<unsigned char> data = bytes.Block(at + 8, 8);
      if (data.size() != 8) return std::nullopt;
      header.widthPx = Big(data.data(), 4);
      header.heightPx = Big(data.data() + 4, 4);
    } else if (std::memcmp(head + 4, "pHYs", 4) == 0) {
      const std::vector<unsigned char> data = bytes.Block(at + 8, 9);
      if (data.size() == 9 && data[8] == 1) {  // per metre
        // A value of 11811 per metre becomes 118.11 per cm, which is 300 per inch.
        header.xDotsPerCm = Big(data.data(), 4) / 100.0;
        header.yDotsPerCm = Big(data.data() + 4, 4) / 100.0;
      }
    } else if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) {
      break;  // pHYs comes before the image data
    }
    // Length, type and checksum take 12 bytes around the data: IHDR at 8 with 13 data bytes leads
    // to 33. The sum is made in 64 bits so that a huge length cannot wrap and send the walk
    // backwards.
    at += 12 + static_cast<std::uint64_t>(length);
  }
  if (header.widthPx <= 0 || header.heightPx <= 0) return std::nullopt;
  return header;
}

// Photoshop: the resolution is image resource 0x03ED, in pixels per inch as
// 16.16 fixed point whatever unit Photoshop shows.
std::optional<ImageHeader> ReadPsd(Bytes& bytes) {
  unsigned char head[26];
  if (!bytes.Read(0, head, sizeof head)) return std::nullopt;
  ImageHeader header;
  header.heightPx = Big(head + 14, 4);
  header.widthPx = Big(head + 18, 4);
  if (header.widthPx <= 0 || header.heightPx <= 0) return std::nullopt;
  unsigned char length[4];
  // The pixels are known from here on, so a failure further down returns them without a
  // resolution.
  if (!bytes.Read(26, length, 4)) return header;
  // Steps over the colour mode data, whose length field at 26 takes four bytes, to the length of
  // the resource section.
  std::uint64_t at = 30 + static_cast<std::uint64_t>(Big(length, 4));
  if (!bytes.Read(at, length, 4)) return header;
  const std::uint64_t end = at + 4 + Big(length, 4);
  at += 4;
  // The smallest resource takes 12 bytes: signature 4, id 2, empty name 2, size 4.
  for (int resource = 0; resource < kMaxSegments && at + 12 <= end; ++resource) {
    unsigned char start[7];
    if (!bytes.Read(at, start, sizeof start) || std::memcmp(start, "8BIM", 4) != 0) break;
    const std::uint32_t id = Big(start + 4, 2);
    // A Pascal name padded to an even length (its length byte included).
    std::uint64_t nameLength = start[6] + 1u;
    // An empty name takes 1 byte, padded to 2; a name of four letters takes 5, padded to 6.
    nameLength += nameLength % 2;
    unsigned char size[4];
    if (!bytes.Read(at + 6 + nameLength, size, 4)) break;
    const std::uint32_t dataSize = Big(size, 4);
    const std::uint64_t data = at + 10 + nameLength;
    if (id == 0x03ED && dataSize >= 16) {
      const std::vector<unsigned char> info = bytes.Block(data, 16);
      if (info.size() == 16) {
        // 300 per inch is stored as 19660800, and 19660800 / 65536 = 300. The vertical value is at
        // 8, after the unit fields of the horizontal one.
        header.xDotsPerCm = Big(info.data(), 4) / 65536.0 / kCmPerInch;
        header.yDotsPerCm = Big(info.data() + 8, 4) / 65536.0 / kCmPerInch;
      }
      break;
    }
    // Resource data is padded to an even length, but its size field does not count the padding
    // byte.
    at = data + dataSize + dataSize % 2;
  }
  return header;
}

std::optional<ImageHeader> ReadHeader(Bytes& bytes) {
  unsigned char magic[8];
  if (!bytes.Read(0, magic, sizeof magic)) return std::nullopt;
  if (magic[0] == 0xFF && magic[1] == 0xD8) return ReadJpeg(bytes);
  if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return ReadPng(bytes);
  // The number 42 must be written in the byte order that the letters announce.
  if ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
      (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42))
    return ReadTiff(bytes);
  if (std::memcmp(magic, "8BPS", 4) == 0) return ReadPsd(bytes);
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> ReadImageHeader(std::istream& in) {
  StreamBytes bytes(in);
  return ReadHeader(bytes);
}

std::optional<ImageHeader> ReadImageHeader(const std::filesystem::path& file) {
  FileBytes bytes(file);
  if (!bytes.IsOpen()) return std::nullopt;
  return ReadHeader(bytes);
}

// 42.34 becomes 423 tenths and then "42.3"; 60.04 becomes 600 tenths and then "60".
std::string TenthsOfCm(double cm) {
  const long long tenths = std::llround(cm * 10);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    // Appended apart: GCC 12 warns falsely (-Wrestrict) on a string sum here.
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text;
}

std::optional<PrintSize> PrintSizeOf(const ImageHeader& header) {
  if (header.xDotsPerCm <= 0 || header.yDotsPerCm <= 0) return std::nullopt;
  const double width = static_cast<double>(header.widthPx) / header.xDotsPerCm;
  const double height = static_cast<double>(header.heightPx) / header.yDotsPerCm;
  // Tested on the rounded tenths, as the text would show them: a side of 0.04 cm would read "0".
  // For comparison, 3000 pixels at 118.11 per cm give "25.4".
  if (std::llround(width * 10) <= 0 || std::llround(height * 10) <= 0) return std::nullopt;
  return PrintSize{TenthsOfCm(width), TenthsOfCm(height)};
}

}  // namespace order
