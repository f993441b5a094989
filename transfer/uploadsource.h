#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The local file of an upload: opened once, handed to curl in blocks, and
// checked to end where it ended when the upload began. Worker thread only.
namespace transfer {

// How far an upload got. It only moves down this list; kGrew and kReadFailed
// end the upload.
enum class UploadPhase {
  kWaiting,              // no data connection yet
  kAccepted,             // curl accepted the server's data connection (active mode)
  kSending,              // curl asked for file data: the data connection is up
  kGrew,                 // the file held more than its size at the start: stopped
  kReadFailed,           // the file shrank or could not be read: stopped
  kLastBlockHandedOver,  // every byte is with curl; the server's 2xx is awaited
};

// Whether a stop request ends the transfer: a cancel (Disconnect, the
// client's end) and an abort both do, in every phase. An abort while the
// server's final reply is awaited leaves the file's fate open; the next run
// asks the server for its size.
constexpr bool StopTakesEffect(bool cancelRequested, bool abortRequested) {
  return cancelRequested || abortRequested;
}

class UploadSource {
 public:
  // The largest block handed to curl at once: large blocks keep the reads,
  // the callbacks and the poll rounds per GiB few.
  static constexpr std::size_t kBlockSize = 1024 * 1024;
  // The first block of a file (see Blocks). With whole 1 MiB blocks, reading,
  // sending and the server's writing would take turns for every small file.
  static constexpr std::size_t kFirstBlockSize = 64 * 1024;

  // Opens `local` and takes its size as the size to send. Nothing when it
  // cannot be read: the message names the path.
  static std::optional<UploadSource> Open(const std::filesystem::path& local, std::string& error);

  std::int64_t Total() const { return total_; }
  std::int64_t HandedOver() const { return handedOver_; }
  UploadPhase Phase() const { return phase_; }

  // curl accepted the server's data connection.
  void Accepted();
  // curl asks for data: the data connection is up.
  void SendingStarted();
  // Copies the next block into `buffer` (at most `most` bytes) and returns its
  // size, 0 once every byte is handed over. Nothing when the upload must stop:
  // the file grew (Phase() kGrew) or shrank or could not be read (kReadFailed).
  std::optional<std::size_t> Read(char* buffer, std::size_t most);

  // The blocks a file of `size` bytes goes to curl in: kFirstBlockSize first,
  // then twice the last up to kBlockSize, and towards the end at most half of
  // what is left (at least kFirstBlockSize). The server gets the start of a
  // file while the client reads on, and has little left to write once the
  // last byte is sent.
  static std::vector<std::int64_t> Blocks(std::int64_t size);

 private:
  UploadSource() = default;
  // True (and the upload marked as grown) when the file holds more bytes
  // after the `total_` ones read.
  bool FileGoesOn();

  std::ifstream file_;
  std::int64_t total_ = 0;
  std::int64_t handedOver_ = 0;
  UploadPhase phase_ = UploadPhase::kWaiting;
  std::size_t blockSize_ = kFirstBlockSize;  // the most the next block may hold
};

}  // namespace transfer
