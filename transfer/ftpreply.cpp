/*
 * Assembles the server's lines into whole replies. AddLine strips the line end and blanks control
 * characters, then passes a one-line reply to Completed or collects a longer one in lines_; lines_
 * being non-empty is what marks a reply as open. Completed stores the result for LastReply,
 * Replies and Refusal.
 */
#include "transfer/ftpreply.h"

#include <cctype>
#include <utility>

namespace transfer {
namespace {

bool IsReplyCodeLine(const std::string& line, char after) {
  const auto digit = [&](std::size_t i) {
    return std::isdigit(static_cast<unsigned char>(line[i])) != 0;
  };
  // A bare "226" counts as if a blank followed it, so it can end a reply but not open a multi-line
  // one.
  return line.size() >= 3 && digit(0) && digit(1) && digit(2) &&
         (line.size() == 3 ? after == ' ' : line[3] == after);
}

// Control characters (NUL, a bare CR, ...) of a reply become blanks, so the
// text can be shown and cannot cut a message short.
std::string PrintableReplyLine(std::string line) {
  for (char& ch : line) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) ch = ' ';
  }
  return line;
}

}  // namespace

void ReplyReader::AddLine(std::string_view data) {
  std::string line(data);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line = PrintableReplyLine(std::move(line));
  // The whole reply is kept, lines joined by LF.
  const bool inMultiLine = !lines_.empty();
  if (!inMultiLine && IsReplyCodeLine(line, '-')) {
    lines_ = line.substr(0, kMaxBytes);
    return;
  }
  if (inMultiLine) {
    if (lines_.size() < kMaxBytes) lines_ += '\n' + line.substr(0, kMaxBytes);
    // Only the code that opened the reply closes it: after "230-Hello", "230 Done" ends it, while
    // "220 x" or "230-more" is text.
    if (IsReplyCodeLine(line, ' ') && line.compare(0, 3, lines_, 0, 3) == 0) {
      Completed(lines_.substr(0, kMaxBytes));
      lines_.clear();
    }
    return;
  }
  if (IsReplyCodeLine(line, ' ')) Completed(line.substr(0, kMaxBytes));
}

void ReplyReader::Completed(std::string reply) {
  if (replies_.size() < kMaxReplies) replies_.push_back(reply);
  lastReply_ = std::move(reply);
}

void ReplyReader::Clear() {
  lastReply_.clear();
  replies_.clear();
  lines_.clear();
}

std::string ReplyReader::Refusal() const {
  return IsRefusal(lastReply_) ? lastReply_ : std::string();
}

bool ReplyReader::IsRefusal(const std::string& reply) {
  return reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5');
}

}  // namespace transfer
