#include "transfer/uploadsource.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "transfer/errortext.h"

namespace transfer {
namespace {

// The next block of a file with `remaining` bytes left, at most `most` bytes;
// `blockSize` becomes the limit of the block after it.
std::int64_t NextBlock(std::size_t& blockSize, std::int64_t remaining, std::int64_t most) {
  const std::int64_t block =
      std::min({most, static_cast<std::int64_t>(blockSize),
                std::max(remaining / 2, static_cast<std::int64_t>(UploadSource::kFirstBlockSize)),
                remaining});
  blockSize = std::min(blockSize * 2, UploadSource::kBlockSize);
  return block;
}

}  // namespace

std::optional<UploadSource> UploadSource::Open(const std::filesystem::path& local,
                                               std::string& error) {
  UploadSource source;
  std::error_code ec;
  const auto size = std::filesystem::file_size(local, ec);
  if (!ec) source.file_.open(local, std::ios::binary);
  if (ec || !source.file_) {
    error = CannotOpenLocalFile(local, ec);
    return std::nullopt;
  }
  source.total_ = static_cast<std::int64_t>(size);
  return source;
}

void UploadSource::Accepted() {
  phase_ = std::max(phase_, UploadPhase::kAccepted);
}

void UploadSource::SendingStarted() {
  phase_ = std::max(phase_, UploadPhase::kSending);
}

std::optional<std::size_t> UploadSource::Read(char* buffer, std::size_t most) {
  const std::int64_t remaining = total_ - handedOver_;
  const auto want =
      static_cast<std::size_t>(NextBlock(blockSize_, remaining, static_cast<std::int64_t>(most)));
  if (want == 0) {
    if (handedOver_ == 0 && FileGoesOn()) return std::nullopt;
    phase_ = UploadPhase::kLastBlockHandedOver;
    return 0;
  }
  file_.read(buffer, static_cast<std::streamsize>(want));
  if (static_cast<std::size_t>(file_.gcount()) != want) {
    // The file shrank or could not be read: better no upload than a short one.
    phase_ = UploadPhase::kReadFailed;
    return std::nullopt;
  }
  // At the last block the file must end where it ended when the upload began;
  // a file still being written would reach the shop cut short.
  if (handedOver_ + static_cast<std::int64_t>(want) == total_ && FileGoesOn()) return std::nullopt;
  handedOver_ += static_cast<std::int64_t>(want);
  if (handedOver_ == total_) phase_ = UploadPhase::kLastBlockHandedOver;
  return want;
}

bool UploadSource::FileGoesOn() {
  if (file_.peek() == std::ifstream::traits_type::eof()) {
    file_.clear();
    return false;
  }
  phase_ = UploadPhase::kGrew;
  return true;
}

std::vector<std::int64_t> UploadSource::Blocks(std::int64_t size) {
  std::vector<std::int64_t> blocks;
  std::size_t blockSize = kFirstBlockSize;
  for (std::int64_t left = size; left > 0;) {
    blocks.push_back(NextBlock(blockSize, left, static_cast<std::int64_t>(kBlockSize)));
    left -= blocks.back();
  }
  return blocks;
}

}  // namespace transfer
