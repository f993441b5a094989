// The local file of an upload: its blocks, reading it whole, and a file that
// changes or cannot be opened. Real files in a private temporary folder.

#include "transfer/uploadsource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using transfer::UploadPhase;
using transfer::UploadSource;

// The first block's size, and the floor of the halving near the end: in the cases below only a
// file's last block is smaller.
constexpr std::int64_t k64 = 64 * 1024;
constexpr std::int64_t kBlock = 1024 * 1024;
// What curl asks for at most: its upload buffer is one block.
constexpr std::size_t kCurlBuffer = 1024 * 1024;

// A private folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    // A new folder of a random name (create_directory fails for one that exists).
    std::random_device random;
    // The loop ends as soon as path_ is set. After 100 failed attempts path_ stays empty, which
    // the destructor reads as nothing to remove.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("uploadsource-" + std::to_string(random()));
      std::error_code ec;
      // The return value decides, not ec: for a folder that already exists create_directory
      // returns false without an error, and taking it would let the destructor delete a folder
      // made elsewhere.
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor would end the program.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // One object owns the folder: a copy's destructor would remove it while the other still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  std::filesystem::path Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned. Binary mode keeps the size exactly that of content.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

void Append(const std::filesystem::path& file, const std::string& more) {
  // Closed at the semicolon too, so a source already open on the file meets the longer file at its
  // next read.
  std::ofstream(file, std::ios::binary | std::ios::app) << more;
}

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  // The i / 251 term keeps the pattern from lining up with the blocks. 65536 bytes further on, i *
  // 7 is the same modulo 256 but i / 251 is 261 or 262 higher, so every byte differs by 5 or 6 and
  // a lost or repeated 64 KiB block shows.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return content;
}

// The file opened; a failure names why.
std::optional<UploadSource> Opened(const std::filesystem::path& file) {
  std::string error;
  std::optional<UploadSource> source = UploadSource::Open(file, error);
  // ADD_FAILURE does not leave the test, so callers must ASSERT_TRUE the result before they
  // dereference it.
  if (!source) ADD_FAILURE() << error;
  return source;
}

// The expected blocks double from 64 KiB up to 1 MiB, but take no more than half of what is left,
// or 64 KiB if that half is smaller. For 200000, 134464 bytes are left after the first block, so
// the second is 67232 rather than 128 KiB; half of the remaining 67232 is under 64 KiB, so 65536
// follows and 1696 ends it.
TEST(UploadSourceTest, BlocksStartSmallGrowToOneMebibyteAndShrinkAtTheEnd) {
  const struct {
    std::int64_t size;
    std::vector<std::int64_t> blocks;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {k64, {k64}},
      {200000, {k64, 67232, k64, 1696}},
      {kBlock, {k64, 2 * k64, 4 * k64, 294912, 147456, 73728, k64, 8192}},
      {3 * kBlock + 3392,
       {k64, 2 * k64, 4 * k64, 8 * k64, kBlock, 558752, 279376, 139688, 69844, k64, 4308}},
  };
  for (const auto& c : cases) EXPECT_EQ(UploadSource::Blocks(c.size), c.blocks) << c.size;
  // A large file: 1 MiB blocks in the middle, every byte once.
  const std::vector<std::int64_t> large = UploadSource::Blocks(150 * kBlock + 17);
  std::int64_t sum = 0;
  for (const std::int64_t block : large) {
    EXPECT_GT(block, 0);
    EXPECT_LE(block, kBlock);
    sum += block;
  }
  EXPECT_EQ(sum, 150 * kBlock + 17);
  // Four growing blocks (64 to 512 KiB), 148 of 1 MiB, then 557064, 278532, 139266, 69633, 65536
  // and 4098 bytes: 4 + 148 + 6.
  EXPECT_EQ(large.size(), 158u);
  EXPECT_EQ(large[10], kBlock);
}

// curl's reads get the blocks of Blocks() and every byte once, then 0.
TEST(UploadSourceTest, ReadsAFileWholeInItsBlocks) {
  TempFolder folder;
  const std::string content = Content(3 * kBlock + 3392);
  std::optional<UploadSource> source = Opened(folder.Write("a.bin", content));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Total(), static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(source->Phase(), UploadPhase::kWaiting);

  std::vector<char> buffer(kCurlBuffer);
  std::vector<std::int64_t> blocks;
  std::string read;
  // The phase ends the loop, not a read of 0, so the read that returns the last block must itself
  // move the phase on.
  while (source->Phase() != UploadPhase::kLastBlockHandedOver) {
    const std::optional<std::size_t> block = source->Read(buffer.data(), buffer.size());
    ASSERT_TRUE(block.has_value());
    // A read of 0 here would leave the loop running for ever; the ASSERT leaves the test instead.
    ASSERT_GT(*block, 0u);
    blocks.push_back(static_cast<std::int64_t>(*block));
    read.append(buffer.data(), *block);
    EXPECT_EQ(source->HandedOver(), static_cast<std::int64_t>(read.size()));
  }
  EXPECT_EQ(blocks, UploadSource::Blocks(source->Total()));
  // Compared as a bool, so that a mismatch does not print 3 MB of binary content.
  EXPECT_TRUE(read == content);
  // curl asks once more and hears the end.
  EXPECT_EQ(source->Read(buffer.data(), buffer.size()), std::optional<std::size_t>(0));
  EXPECT_EQ(source->Phase(), UploadPhase::kLastBlockHandedOver);
}

// A smaller buffer of curl's limits every block; the bytes still arrive whole.
TEST(UploadSourceTest, ReadsNoMoreThanCurlAsksFor) {
  TempFolder folder;
  const std::string content = Content(200000);
  std::optional<UploadSource> source = Opened(folder.Write("a.bin", content));
  ASSERT_TRUE(source);
  // A quarter of the 64 KiB block, so a planned block needs several reads.
  std::vector<char> buffer(16384);
  std::string read;
  while (source->Phase() != UploadPhase::kLastBlockHandedOver) {
    const std::optional<std::size_t> block = source->Read(buffer.data(), buffer.size());
    ASSERT_TRUE(block.has_value());
    ASSERT_GT(*block, 0u);
    ASSERT_LE(*block, buffer.size());
    read.append(buffer.data(), *block);
  }
  EXPECT_TRUE(read == content);
}

TEST(UploadSourceTest, EmptyFileEndsAtOnce) {
  TempFolder folder;
  std::optional<UploadSource> source = Opened(folder.Write("empty", ""));
  ASSERT_TRUE(source);
  char buffer[16];
  EXPECT_EQ(source->Total(), 0);
  // 0 is the normal end, unlike nullopt, which stops the upload. With no last block to return,
  // this read moves the phase itself.
  EXPECT_EQ(source->Read(buffer, sizeof buffer), std::optional<std::size_t>(0));
  EXPECT_EQ(source->Phase(), UploadPhase::kLastBlockHandedOver);
}

TEST(UploadSourceTest, EmptyFileThatGrewStops) {
  TempFolder folder;
  const std::filesystem::path file = folder.Write("empty", "");
  std::optional<UploadSource> source = Opened(file);
  ASSERT_TRUE(source);
  Append(file, "late");
  char buffer[16];
  // Not 0, which would pass the upload off as complete without the late bytes.
  EXPECT_EQ(source->Read(buffer, sizeof buffer), std::nullopt);
  EXPECT_EQ(source->Phase(), UploadPhase::kGrew);
}

// A file still being written: noticed at the last block, which is not handed
// over.
TEST(UploadSourceTest, FileThatGrewStopsAtTheLastBlock) {
  TempFolder folder;
  const std::filesystem::path file = folder.Write("a.bin", Content(200000));
  std::optional<UploadSource> source = Opened(file);
  ASSERT_TRUE(source);
  std::vector<char> buffer(kCurlBuffer);
  const std::vector<std::int64_t> blocks = UploadSource::Blocks(200000);
  // Stops one short of the last block: 65536, 67232 and 65536 bytes are read while the file still
  // has its first size.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
    ASSERT_EQ(source->Read(buffer.data(), buffer.size()),
              std::optional<std::size_t>(static_cast<std::size_t>(blocks[i])));
  Append(file, "x");
  EXPECT_EQ(source->Read(buffer.data(), buffer.size()), std::nullopt);
  EXPECT_EQ(source->Phase(), UploadPhase::kGrew);
  // 200000 - 1696 = 198304: the withheld block is not counted.
  EXPECT_EQ(source->HandedOver(), 200000 - blocks.back());
}

TEST(UploadSourceTest, FileThatShrankStops) {
  TempFolder folder;
  const std::filesystem::path file = folder.Write("a.bin", Content(200000));
  std::optional<UploadSource> source = Opened(file);
  ASSERT_TRUE(source);
  // The first block needs 65536 bytes and finds 1000. The read fails as a whole, and those 1000
  // bytes do not count as handed over.
  std::filesystem::resize_file(file, 1000);
  std::vector<char> buffer(kCurlBuffer);
  EXPECT_EQ(source->Read(buffer.data(), buffer.size()), std::nullopt);
  EXPECT_EQ(source->Phase(), UploadPhase::kReadFailed);
  EXPECT_EQ(source->HandedOver(), 0);
}

TEST(UploadSourceTest, FileThatCannotBeOpenedIsNamed) {
  TempFolder folder;
  // 功能.jpg: the message names the path in UTF-8.
  const std::string name = "\xE5\x8A\x9F\xE8\x83\xBD.jpg";
  const std::filesystem::path missing =
      folder.Path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
  // Goes through u8string, as the narrow string() depends on the platform's encoding, and copies
  // the char8_t units into a std::string for the expected message.
  const auto text = [](const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
  };
  const std::string folderText = text(folder.Path());
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {missing, "Cannot open local file \"" + text(missing) + "\": No such file or directory"},
      {folder.Path(), "Cannot open local file \"" + folderText + "\": Is a directory"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message left by the one before cannot satisfy the comparison.
    std::string error;
    EXPECT_FALSE(UploadSource::Open(c.path, error).has_value()) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

TEST(UploadSourceTest, PhaseOnlyMovesOn) {
  TempFolder folder;
  std::optional<UploadSource> source = Opened(folder.Write("a", "abc"));
  ASSERT_TRUE(source);
  source->Accepted();
  EXPECT_EQ(source->Phase(), UploadPhase::kAccepted);
  source->SendingStarted();
  EXPECT_EQ(source->Phase(), UploadPhase::kSending);
  // A call for an earlier phase is ignored: it must not take kSending back to kAccepted.
  source->Accepted();
  EXPECT_EQ(source->Phase(), UploadPhase::kSending);
  char buffer[16];
  // Three bytes make a single block, which is also the last, so one read goes from kSending
  // straight to the final phase.
  EXPECT_EQ(source->Read(buffer, sizeof buffer), std::optional<std::size_t>(3));
  EXPECT_EQ(source->Phase(), UploadPhase::kLastBlockHandedOver);
  source->SendingStarted();
  EXPECT_EQ(source->Phase(), UploadPhase::kLastBlockHandedOver);
}

// StopTakesEffect is given the two flags and no phase, so its answer cannot depend on how far the
// upload is. The table holds all four combinations: either flag alone is enough.
TEST(UploadSourceTest, AbortAndCancelStopInEveryPhase) {
  const struct {
    bool cancel;
    bool abort;
    bool stops;
  } cases[] = {
      {false, false, false},
      {false, true, true},
      {true, false, true},
      {true, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer::StopTakesEffect(c.cancel, c.abort), c.stops) << c.cancel << c.abort;
}

}  // namespace
