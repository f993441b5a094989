#include "transfer/errortext.h"

#include <climits>
#include <cstdint>
#include <initializer_list>

#include "transfer/ftpreply.h"

namespace transfer {
namespace {

constexpr char kConnectionFailed[] = "Connection Failed";
constexpr char kConnectionTimedOut[] = "Connection Timed out";
constexpr char kAcceptingCanceled[] = "Accepting Canceled";
constexpr char kSocketSendAborted[] = "Socket send aborted";
constexpr char kUploadCanceled[] = "Upload canceled before the server confirmed it";
constexpr char kReplyTimedOut[] = "Server reply timed out";
constexpr char kAcceptTimedOut[] = "Data connection not opened by the server in time";

// A local path in UTF-8.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The three-digit code of a reply, or 0.
int ReplyCode(const std::string& reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

// What a refusal of the server means, by its code.
FtpErrorKind RefusalKind(int code, bool login) {
  switch (code) {
    case 530:
    case 331:
    case 332:
      return FtpErrorKind::kLoginRefused;
    case 452:
    case 552:
      return FtpErrorKind::kDiskFull;
    case 450:
    case 550:
    case 553:
      return FtpErrorKind::kRefused;
    case 421:
    case 425:
    case 426:
    case 451:
      return FtpErrorKind::kConnectionLost;
    default:
      return login ? FtpErrorKind::kLoginRefused : FtpErrorKind::kServerRefused;
  }
}

// The message of a TLS failure; empty for any other code. curl's own detail
// ("SSL certificate problem: ...") says what was wrong with the certificate.
ErrorText TlsText(const Failure& failure) {
  const std::string detail = !failure.tlsDetail.empty()
                                 ? failure.tlsDetail
                                 : std::string(curl_easy_strerror(failure.code));
  switch (failure.code) {
    case CURLE_USE_SSL_FAILED: {
      if (failure.dataTlsRefused) {
        // USER and PASS went, encrypted; no file did.
        ErrorText message(FtpErrorKind::kDataTlsRefused,
                          "Logged in over TLS, but the server refused to encrypt the data "
                          "connections (PROT P)");
        if (ReplyReader::IsRefusal(failure.lastReply)) message.reply = failure.lastReply;
        if (!message.reply.empty()) message.lead += ": it answered \"";
        message.tail = std::string(message.reply.empty() ? "" : "\"") +
                       ". The connection was closed before any file was sent.";
        return message;
      }
      ErrorText message(FtpErrorKind::kNoTls, "The server does not offer TLS (FTPS)");
      if (ReplyReader::IsRefusal(failure.lastReply)) message.reply = failure.lastReply;
      if (!message.reply.empty()) message.lead += ": it answered \"";
      message.tail = std::string(message.reply.empty() ? "" : "\"") +
                     ". The connection was closed before the password was sent.";
      return message;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return {FtpErrorKind::kTlsFailed, "The server's certificate was not accepted: " + detail};
    case CURLE_SSL_CACERT_BADFILE:
      return {FtpErrorKind::kTlsFailed,
              (failure.ownCaFile ? "The CA file for FTPS cannot be used: "
                                 : "The system's trust store cannot be used: ") +
                  detail};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
      return {FtpErrorKind::kTlsFailed, "TLS failed: " + detail};
    default:
      return {};
  }
}

// The kind of a failure curl reports by its code alone.
FtpErrorKind CodeKind(CURLcode code) {
  switch (code) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
      return FtpErrorKind::kProtocol;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_UPLOAD_FAILED:
      return FtpErrorKind::kConnectionLost;
    case CURLE_FTP_PORT_FAILED:
      return FtpErrorKind::kDataConnectionRefused;
    default:
      return FtpErrorKind::kOther;
  }
}

}  // namespace

ErrorText Classify(const Failure& failure) {
  using Kind = FtpErrorKind;
  const CURLcode code = failure.code;
  const UploadPhase phase = failure.phase;
  // A stop that took effect explains whatever curl says; the words tell how
  // far the upload had got.
  if (StopTakesEffect(failure.cancelRequested, failure.abortRequested)) {
    if (failure.login) return {Kind::kStopped, kConnectCanceled};
    if (phase == UploadPhase::kLastBlockHandedOver) return {Kind::kStopped, kUploadCanceled};
    return {Kind::kStopped,
            phase == UploadPhase::kWaiting ? kAcceptingCanceled : kSocketSendAborted};
  }
  if (failure.login && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST))
    return {Kind::kCannotConnect, kConnectionFailed};
  // The file, not the network, ended the upload.
  if (phase == UploadPhase::kGrew) {
    return {Kind::kLocalChanged, "The local file \"" + PathText(failure.local) +
                                     "\" grew while it was sent; it was not sent whole. Send it "
                                     "again."};
  }
  if (phase == UploadPhase::kReadFailed) {
    return {Kind::kLocalUnreadable, "Cannot read local file \"" + PathText(failure.local) +
                                        "\": it shrank or could not be read while it was sent"};
  }
  // The client refused a stranger's connection as the data connection (the
  // callback's refusal ends the upload).
  if (!failure.login && code == CURLE_ABORTED_BY_CALLBACK && !failure.strangerAddress.empty()) {
    return {Kind::kDataConnectionStranger,
            "The data connection came from " + failure.strangerAddress + ", not from the server (" +
                failure.serverAddress +
                "); it was refused, and nothing of the file was sent on it"};
  }
  if (!failure.login && code == CURLE_FTP_ACCEPT_TIMEOUT)
    return {Kind::kDataConnectionTimedOut, kAcceptTimedOut};
  if (ErrorText tls = TlsText(failure); !tls.empty()) return tls;
  // A refusal comes before the time-out: curl reports every 421 ("Too many
  // users") as a time-out, but the customer must see the server's words.
  if (ReplyReader::IsRefusal(failure.lastReply)) {
    const Kind kind = code == CURLE_FTP_PORT_FAILED
                          ? Kind::kDataConnectionRefused
                          : RefusalKind(ReplyCode(failure.lastReply), failure.login);
    return ErrorText::Reply(kind, failure.lastReply);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (failure.login) return {Kind::kConnectTimedOut, kConnectionTimedOut};
    // A stall while data moved; else the server kept its reply back: in
    // active mode before any data connection, while it tried to connect
    // back (a router in between drops that).
    if (phase == UploadPhase::kSending)
      return {Kind::kStalled,
              "Upload stalled: no data sent for " + std::to_string(failure.stallSeconds) + " s"};
    if (failure.activeData && phase == UploadPhase::kWaiting)
      return {Kind::kDataConnectionTimedOut, kReplyTimedOut};
    return {Kind::kConnectionLost, kReplyTimedOut};
  }
  // curl's text for the code. (Its error buffer is no help here: curl 7.88
  // puts a harmless message there while it sets up every PORT, and the buffer
  // keeps the first message of a transfer.)
  if (!failure.multiError.empty()) return {Kind::kOther, failure.multiError};
  return {CodeKind(code), curl_easy_strerror(code)};
}

std::optional<std::int64_t> SizeInReply(const std::string& reply) {
  if (reply.size() < 5 || reply.compare(0, 4, "213 ") != 0) return std::nullopt;
  std::int64_t size = 0;
  std::size_t at = 4;
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
    if (size > (INT64_MAX - 9) / 10) return std::nullopt;
    size = size * 10 + (reply[at] - '0');
  }
  if (at == 4 || (at < reply.size() && reply[at] != ' ')) return std::nullopt;
  return size;
}

// The name is the server's bytes (code page 950): it goes into the reply part.
ErrorText CutAtTheShop(const std::string& remoteName, std::int64_t held, std::int64_t total) {
  ErrorText error(FtpErrorKind::kCutAtShop, kCutAtTheShopLead);
  error.reply = remoteName;
  error.tail = " with " + std::to_string(held) + " of its " + std::to_string(total) +
               " bytes: it arrived cut";
  return error;
}

std::string CannotOpenLocalFile(const std::filesystem::path& local, const std::error_code& ec) {
  return "Cannot open local file \"" + PathText(local) +
         "\": " + (ec ? ec.message() : std::string("it cannot be read"));
}

std::string WithoutPassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 4)) {
    text.replace(at, password.size(), "****");
  }
  return text;
}

ErrorText WithoutPassword(ErrorText text, const std::string& password) {
  for (std::string* part : {&text.lead, &text.reply, &text.tail})
    *part = WithoutPassword(std::move(*part), password);
  return text;
}

}  // namespace transfer
