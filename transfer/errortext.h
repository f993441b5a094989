#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "transfer/ftperror.h"
#include "transfer/uploadsource.h"

// The words of the client's failures, and the one rule that picks them for a
// failed login or upload from what curl, the server, the file and the stop
// requests left behind. Every text follows FtpError's encoding rule
// (ftperror.h). Apart from FtpError so that the client's header stays free of
// curl.
namespace transfer {

inline constexpr char kNotConnected[] = "Not Connected";
inline constexpr char kConnectCanceled[] = "Connection canceled";
inline constexpr char kClientClosed[] = "FTP client closed";
inline constexpr char kBadRemoteName[] =
    "Invalid remote file name: it is empty or holds a CR, LF or NUL character";

// An error's kind and its text in FtpError's three parts.
struct ErrorText {
  using Kind = FtpError::Kind;
  ErrorText() = default;
  ErrorText(Kind k, std::string text) : kind(k), lead(std::move(text)) {}
  static ErrorText Reply(Kind kind, std::string reply) {
    ErrorText error;
    error.kind = kind;
    error.reply = std::move(reply);
    return error;
  }
  bool empty() const { return lead.empty() && reply.empty() && tail.empty(); }
  FtpError ToError(bool unconfirmed = false) const {
    return FtpError(kind, lead, reply, tail, unconfirmed);
  }

  Kind kind = Kind::kOther;
  std::string lead;
  std::string reply;
  std::string tail;
};

// The client's own failures, with their kinds.
inline ErrorText NotConnected() {
  return {FtpErrorKind::kNotConnected, kNotConnected};
}
inline ErrorText ConnectCanceled() {
  return {FtpErrorKind::kStopped, kConnectCanceled};
}
inline ErrorText ClientClosed() {
  return {FtpErrorKind::kClientClosed, kClientClosed};
}
inline ErrorText BadRemoteName() {
  return {FtpErrorKind::kBadRemoteName, kBadRemoteName};
}

// What a failed login or upload left behind.
struct Failure {
  CURLcode code = CURLE_OK;
  // A login: Connect's, or the one again before an upload.
  bool login = false;
  // The stop requests of the job (see StopTakesEffect).
  bool cancelRequested = false;
  bool abortRequested = false;
  // How far the upload got; kWaiting for a login.
  UploadPhase phase = UploadPhase::kWaiting;
  // The server's last complete reply in this job (ReplyReader::LastReply).
  std::string lastReply = {};
  // curl's detail of a TLS failure (its error buffer); empty when it wrote none.
  std::string tlsDetail = {};
  // A failure of the multi handle itself, told in place of curl's text.
  std::string multiError = {};
  // The settings name a CA file for FTPS (else the system's store is used).
  bool ownCaFile = false;
  // The stall limit of the connection.
  long stallSeconds = 0;
  // The upload's data connection is active (the server connects back).
  bool activeData = false;
  // The file of the upload.
  std::filesystem::path local = {};
  // A connection from this address, not the server's (`serverAddress`), came
  // to the active data connection and was refused.
  std::string strangerAddress = {};
  std::string serverAddress = {};
  // The login went through over TLS, then the server refused to encrypt the
  // data connections (PROT P).
  bool dataTlsRefused = false;
};

// The message of a failed login or upload, the same rule for both.
ErrorText Classify(const Failure& failure);

// "Cannot open local file "<path>": <why>"; `ec` empty: the file exists but
// cannot be read. Its kind is FtpErrorKind::kLocalUnreadable.
std::string CannotOpenLocalFile(const std::filesystem::path& local, const std::error_code& ec);

// The size in a reply to SIZE ("213 1024"); nothing for any other reply.
std::optional<std::int64_t> SizeInReply(const std::string& reply);

// The failure of an upload that the server confirmed but holds with another
// size than the local file's.
inline constexpr char kCutAtTheShopLead[] = "The server holds ";
ErrorText CutAtTheShop(const std::string& remoteName, std::int64_t held, std::int64_t total);

// The text with every copy of the password masked: a server may echo it in a
// reply, and an error text is shown.
std::string WithoutPassword(std::string text, const std::string& password);
ErrorText WithoutPassword(ErrorText text, const std::string& password);

}  // namespace transfer
