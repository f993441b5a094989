#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The exception of a failed FTP operation. Free of curl and Qt, so the window
// can catch it without more than the client's header.
namespace transfer {

// A failed FTP operation. Its text has three parts, each with its own
// encoding, so the window converts each by its rule:
//  - lead and tail: the client's own words, ASCII ("Connection Failed",
//    "Not Connected", "Socket send aborted"), or UTF-8 where they name a local
//    path ("Cannot open local file \"...\"");
//  - reply: the server's reply, bytes as the server sent them (a server in
//    Taiwan may write code page 950), lines joined by LF and control
//    characters made blanks; empty when the error holds none.
// what() is the three joined. Any copy of the password in a part is masked
// ("****").
class FtpError : public std::runtime_error {
 public:
  explicit FtpError(const std::string& text) : FtpError(text, {}, {}) {}
  FtpError(std::string lead, std::string reply, std::string tail)
      : std::runtime_error(lead + reply + tail),
        lead_(std::move(lead)),
        reply_(std::move(reply)),
        tail_(std::move(tail)) {}

  const std::string& Lead() const { return lead_; }
  const std::string& Reply() const { return reply_; }
  const std::string& Tail() const { return tail_; }

 private:
  std::string lead_;
  std::string reply_;
  std::string tail_;
};

}  // namespace transfer
