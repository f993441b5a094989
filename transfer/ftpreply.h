#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The server's replies as curl passes their lines: a reply is one line
// "NNN text", or several: "NNN-text", more lines, and "NNN text" with the
// same code. Worker thread only.
namespace transfer {

class ReplyReader {
 public:
  // Longest reply text kept; a hostile server's endless line is cut here.
  static constexpr std::size_t kMaxBytes = 4096;
  static constexpr std::size_t kMaxReplies = 4096;

  // One line as curl passes it, line end included.
  void AddLine(std::string_view line);
  // Forgets the replies and a reply half received (a new transfer).
  void Clear();

  // The last complete reply, lines joined by LF, control characters made
  // blanks, at most kMaxBytes; empty when none came since Clear.
  const std::string& LastReply() const { return lastReply_; }
  // Every complete reply since Clear, in order, each as LastReply gives it
  // (at most kMaxReplies; later ones are dropped).
  const std::vector<std::string>& Replies() const { return replies_; }
  // The last reply when the server refused something with it (4xx or 5xx),
  // else empty.
  std::string Refusal() const;

  // True for a reply that refuses (4xx or 5xx).
  static bool IsRefusal(const std::string& reply);

 private:
  void Completed(std::string reply);

  std::string lastReply_;
  std::vector<std::string> replies_;
  std::string lines_;  // a multi-line reply being received ("NNN-" ... "NNN ")
};

}  // namespace transfer
