#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The exception of a failed FTP operation. Free of curl and Qt, so the window
// can catch it without more than the client's header.
namespace transfer {

// What went wrong, set once where the failure is classified (errortext.cpp,
// the client's own checks). The customer's reading is chosen by it, never by
// the words.
enum class FtpErrorKind {
  kCannotConnect,           // no server answered at the address
  kConnectTimedOut,         // no greeting within the connect limit
  kLoginRefused,            // the server refused the user or the password
  kNoTls,                   // TLS is required and the server does not offer it
  kTlsFailed,               // the TLS handshake or the certificate failed
  kNotConnected,            // an operation that needs a login, without one
  kStopped,                 // the customer's abort or a disconnect stopped it
  kClientClosed,            // the client went away during the operation
  kBadRemoteName,           // a remote name that is empty or holds CR, LF or NUL
  kRefused,                 // the server refused to store the file (550, 553, 450)
  kDiskFull,                // the shop's disk is full (452, 552)
  kServerRefused,           // another refusal of the server (500, 502, ...)
  kCutAtShop,               // the shop confirmed the file but holds another size
  kLocalUnreadable,         // the local file cannot be opened or read
  kLocalChanged,            // the local file grew while it was sent
  kStalled,                 // the data did not move for the stall limit
  kConnectionLost,          // the connection broke or a reply never came
  kDataConnectionRefused,   // the server refused the active data connection (PORT)
  kDataConnectionTimedOut,  // the server did not open the data connection in time
  kDataConnectionStranger,  // the active data connection came from another address than the
                            // server's
  kDataTlsRefused,          // TLS is required, and the server refused it for the data connections
  kProtocol,                // a reply the client cannot read
  kOther,                   // anything else curl reports
};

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
  using Kind = FtpErrorKind;

  FtpError(Kind kind, const std::string& text) : FtpError(kind, text, {}, {}) {}
  FtpError(Kind kind, std::string lead, std::string reply, std::string tail,
           bool unconfirmed = false)
      : std::runtime_error(lead + reply + tail),
        kind_(kind),
        lead_(std::move(lead)),
        reply_(std::move(reply)),
        tail_(std::move(tail)),
        unconfirmed_(unconfirmed) {}

  Kind GetKind() const { return kind_; }
  const std::string& Lead() const { return lead_; }
  const std::string& Reply() const { return reply_; }
  const std::string& Tail() const { return tail_; }
  // An upload that failed after its last byte, before the server's final
  // reply: the shop may hold the file whole.
  bool Unconfirmed() const { return unconfirmed_; }

 private:
  Kind kind_;
  std::string lead_;
  std::string reply_;
  std::string tail_;
  bool unconfirmed_;
};

}  // namespace transfer
