#include "transfer/curlsession.h"

#include "transfer/curlmemory.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace transfer {
namespace {

// Longest sleep of the worker in curl_multi_poll when nothing happens.
constexpr int kPollMs = 100;
// From this many names on, the name check asks on a login of its own with
// every command written at once: one more login costs about as many round
// trips as this many SIZE commands one after another.
constexpr std::size_t kPipelinedFrom = 6;
// Names per request where they go one at a time: their replies stay within
// what the reply reader keeps.
constexpr std::size_t kQuotedPerRequest = 1000;
// Connections in the cache are never dropped for their age; only the server
// or Disconnect ends the login.
constexpr long kMaxIdleSeconds = 7L * 24 * 3600;
// The sockets give up on data the line does not carry this long after the
// stall limit. curl measures the speed its stall limit looks at over the
// last five seconds, so a stall after a burst is found up to five seconds
// late: the sockets' limit stays well behind it (with 5 s here a busy
// machine let the socket's limit come first, and the stall was reported as
// a failed send).
constexpr int kUserTimeoutMarginMs = 30000;
// TCP keep-alive probes after this long idle, then this often.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 10;

long SecondsRoundedUp(int ms) {
  return ms <= 0 ? 1L : (static_cast<long>(ms) + 999) / 1000;
}

// Every byte except unreserved ASCII is percent-encoded, so the server gets
// the name's bytes unchanged in STOR ('#', '?', '%', ' ', code page 950).
std::string EncodeRemoteName(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A name of dots only would be read as a path step by curl's URL parser.
  const bool onlyDots = name.find_first_not_of('.') == std::string::npos;
  std::string out;
  out.reserve(name.size() * 3);
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                            byte == '~' || (byte == '.' && !onlyDots);
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string RootUrl(const FtpSettings& settings) {
  const bool ipv6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
  std::string url = "ftp://";
  url += ipv6 ? "[" + settings.host + "]" : settings.host;
  url += ':' + std::to_string(settings.port) + '/';
  return url;
}

// With `abortive`, closing the socket resets the connection at once (RST),
// whatever is still unsent; without, it ends it in order (FIN) after the data.
void SetAbortiveClose(curl_socket_t socket, bool abortive) {
  linger value{};
  value.l_onoff = abortive ? 1 : 0;
  value.l_linger = 0;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
             static_cast<int>(sizeof value));
}

#ifdef _WIN32
// What Windows 10 (1703) and later tell of a connection (SIO_TCP_INFO,
// version 0), declared here as the system lays it out: MinGW's headers give
// it only to builds for that version and later.
struct TcpInfoV0 {
  int state;
  ULONG mss;
  ULONG64 connectionTimeMs;
  BOOLEAN timestampsEnabled;
  ULONG rttUs;
  ULONG minRttUs;
  ULONG bytesInFlight;
  ULONG cwnd;
  ULONG sndWnd;
  ULONG rcvWnd;
  ULONG rcvBuf;
  ULONG64 bytesOut;
  ULONG64 bytesIn;
  ULONG bytesReordered;
  ULONG bytesRetrans;
  ULONG fastRetrans;
  ULONG dupAcksIn;
  ULONG timeoutEpisodes;
  UCHAR synRetrans;
};
constexpr DWORD kSioTcpInfo = IOC_INOUT | IOC_VENDOR | 39;
#endif

// Of the `written` bytes given to a connection's socket, those the peer has
// not acknowledged yet (unsent and in flight); nothing where the system does
// not tell.
std::optional<std::int64_t> Unacknowledged(curl_socket_t socket, std::int64_t written) {
#ifdef SIOCOUTQ
  (void)written;
  int queued = 0;
  if (ioctl(socket, SIOCOUTQ, &queued) == 0 && queued >= 0) return queued;
#elif defined(_WIN32)
  // Windows tells what went out and what is still in flight: the rest of
  // what went out was acknowledged (over TLS a little more than the file's
  // bytes: the handshake and the records' overhead). Not told (older
  // systems, Wine): nothing.
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD returned = 0;
  if (WSAIoctl(socket, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned,
               nullptr, nullptr) == 0 &&
      returned >= sizeof info) {
    const auto out = static_cast<std::int64_t>(info.bytesOut);
    const std::int64_t acknowledged =
        out - static_cast<std::int64_t>(info.bytesRetrans) - info.bytesInFlight;
    if (acknowledged >= 0) return written - std::min(acknowledged, written);
  }
#else
  (void)socket;
  (void)written;
#endif
  return std::nullopt;
}

// A curl_slist of commands, freed with it.
class CommandList {
 public:
  explicit CommandList(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      curl_slist* longer = curl_slist_append(list_, command.c_str());
      if (!longer) break;
      list_ = longer;
    }
  }
  ~CommandList() { curl_slist_free_all(list_); }
  CommandList(const CommandList&) = delete;
  CommandList& operator=(const CommandList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The steady clock in ns, for the stall watch read from another thread.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The upload buffer (one block a transfer) comes from a few page-aligned
// blocks kept for the program's life.
void InitCurlOnce() {
  InitCurlWithPooledBlocks(UploadSource::kBlockSize);
}

// Reply lines as they come on a connection read by the client itself:
// `bytes` join the unfinished line in `partial`; each complete reply goes to
// `replied`, which says whether to go on. False when it did not, or a line
// grew past what a reply may hold.
bool TakeReplies(std::string& partial, std::string_view bytes, ReplyReader& reader,
                 const std::function<bool(const std::string& reply)>& replied) {
  partial.append(bytes);
  std::size_t lineStart = 0;
  for (std::size_t end = partial.find('\n'); end != std::string::npos;
       end = partial.find('\n', lineStart)) {
    const std::size_t before = reader.Replies().size();
    reader.AddLine(std::string_view(partial).substr(lineStart, end + 1 - lineStart));
    lineStart = end + 1;
    if (reader.Replies().size() == before) continue;
    const std::string reply = reader.LastReply();
    // Only the latest reply is wanted: the list stays short.
    if (reader.Replies().size() >= ReplyReader::kMaxReplies / 2) reader.Clear();
    if (!replied(reply)) return false;
  }
  partial.erase(0, lineStart);
  return partial.size() <= ReplyReader::kMaxBytes;
}

}  // namespace

CurlSession::CurlSession(ProgressSink report) : report_(std::move(report)) {
  InitCurlOnce();
}

std::optional<ErrorText> CurlSession::Connect(const FtpSettings& settings,
                                              const StopRequests& stop) {
  return Masked(DoConnect(settings, stop));
}

std::optional<ErrorText> CurlSession::Upload(const std::filesystem::path& local,
                                             const std::string& remoteName,
                                             const StopRequests& stop, bool sizeLater) {
  lastCheckDeferred_ = false;
  std::optional<ErrorText> error = Masked(DoUpload(local, remoteName, stop, sizeLater));
  DropConnectionInDoubt(&stop);
  return error;
}

std::int64_t CurlSession::MsWithoutProgress() const {
  const std::int64_t since = lastProgressNs_.load();
  return since == 0 ? 0 : (NowNs() - since) / 1000000;
}

SendWait CurlSession::CurrentWait() const {
  SendWait wait;
  wait.what = waitFor_.load();
  if (wait.what == SendWait::For::kNothing) return wait;
  wait.ms = std::max<std::int64_t>(0, (NowNs() - waitSinceNs_.load()) / 1000000);
  wait.limitMs = waitLimitMs_.load();
  return wait;
}

void CurlSession::Waiting(SendWait::For what) {
  std::int64_t limitMs = 0;
  switch (what) {
    case SendWait::For::kReply:
    case SendWait::For::kFinalReply:
      limitMs = SecondsRoundedUp(loginSettings_.replyTimeoutMs) * 1000;
      break;
    case SendWait::For::kDataConnection:
      limitMs = std::max(1, loginSettings_.acceptTimeoutMs);
      break;
    case SendWait::For::kData:
      limitMs = stallSeconds_ * 1000;
      break;
    case SendWait::For::kNothing:
      break;
  }
  waitSinceNs_ = NowNs();
  waitLimitMs_ = limitMs;
  waitFor_ = what;
}

// In active mode curl waits for the reply to STOR before it accepts, and
// servers reply only once their data connection is up, or after their own
// connect limit (vsftpd: 60 s). The data connection is held to its own,
// short limit from STOR on: a router that lets none through is found by it.
bool CurlSession::DataConnectionTookTooLong() const {
  return waitFor_.load() == SendWait::For::kDataConnection &&
         NowNs() - waitSinceNs_.load() >= waitLimitMs_.load() * 1000000;
}

void CurlSession::Wake() {
  std::lock_guard lock(multiMutex_);
  if (multi_) curl_multi_wakeup(multi_);
  if (loginMulti_) curl_multi_wakeup(loginMulti_);
}

// The password of the current login masked, also in the server's words.
std::optional<ErrorText> CurlSession::Masked(std::optional<ErrorText> error) const {
  if (error) *error = WithoutPassword(std::move(*error), loginSettings_.password);
  return error;
}

void CurlSession::SetConnectionOptions(CURL* easy, const FtpSettings& s) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
  // Never a proxy, whatever the environment says.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_USERNAME, s.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, s.password.c_str());
  // curl's connect limit covers the TCP connect, the greeting, the TLS
  // handshake and the login together; the connect up to the greeting is held
  // to its own limit in Perform.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(1, s.connectTimeoutMs)) +
                       static_cast<long>(std::max(1, s.loginTimeoutMs)));
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, SecondsRoundedUp(s.replyTimeoutMs));
  if (s.tls == FtpTls::kOff && s.passive) {
    curl_easy_setopt(easy, CURLOPT_FTPPORT, nullptr);
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 1L);
  } else if (s.tls == FtpTls::kOff) {
    // Active mode: the client listens on the control connection's address and
    // announces it with PORT.
    curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS,
                     static_cast<long>(std::max(1, s.acceptTimeoutMs)));
  } else {
    SetTlsOptions(easy, s);
  }
  // A send that moves less than one byte a second for this long fails. The
  // sockets hold data the line does not carry about as long
  // (TCP_USER_TIMEOUT, OnSocketOption), also while the final reply is
  // awaited: a connection TCP still holds is not given up earlier.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  stallSeconds_ = SecondsRoundedUp(s.stallTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds_);
  // A little later than the stall limit, so that a stall is told as one.
  userTimeoutMs_ = std::max(1, s.stallTimeoutMs) + kUserTimeoutMarginMs;
  // Keep-alives find a line that died while a connection stood idle (a
  // connection the server closed is found at once by its FIN or reset).
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(UploadSource::kBlockSize));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlSession::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlSession::OnXferInfo);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlSession::OnSocketOption);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlSession::OnCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlSession::OnRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, this);
  // The commands as they go out, for the wait they start (nothing is
  // printed).
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &CurlSession::OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
}

// AUTH TLS before USER; PBSZ 0 and PROT P after the login, so the data
// connections are encrypted too. They are passive (EPSV, or PASV when the
// server lacks it): a router cannot follow a PORT it cannot read, and curl
// 7.88 cannot run active mode over TLS.
void CurlSession::SetTlsOptions(CURL* easy, const FtpSettings& s) {
  curl_easy_setopt(easy, CURLOPT_USE_SSL,
                   s.tls == FtpTls::kRequire ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  // TLS 1.2 only. vsftpd and proftpd require every data connection to resume
  // the control connection's TLS session. Under TLS 1.3 a session is resumed
  // with single-use tickets, and curl 7.88 with OpenSSL 3 offers a ticket
  // the server has already taken: the second data connection of a login is
  // refused ("522 SSL connection failed: session reuse required", "client did
  // not reuse TLS session"). TLS 1.2 resumes by session id, as often as needed.
  const long tls12Only = static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         (static_cast<long>(CURL_SSLVERSION_TLSv1_2) << 16);  // MAX_TLSv1_2
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, tls12Only);
  curl_easy_setopt(easy, CURLOPT_FTPPORT, nullptr);
  curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caPem.empty()) {
    // The shop's own CA only, from memory: nothing is read from the disk.
    curl_blob blob{const_cast<char*>(s.caPem.data()), s.caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else if (!s.caFile.empty()) {
    // The shop's own CA only, not the system's store besides.
    curl_easy_setopt(easy, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else {
#ifdef _WIN32
    // Windows' own certificate store: libcurl over OpenSSL has no CA bundle
    // of its own there, and a file on the customer's disk is not expected.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
}

std::optional<ErrorText> CurlSession::DoConnect(const FtpSettings& settings,
                                                const StopRequests& stop) {
  // Stopped before it began.
  if (StopTakesEffect(stop.cancel, stop.abort))
    return Classify(FailureOf(CURLE_ABORTED_BY_CALLBACK, stop, true));
  // A new login replaces the old connection.
  Close(kQuitReplySeconds);
  loginSettings_ = settings;
  const CURLcode code = Login(stop);
  if (code == CURLE_OK) return std::nullopt;
  ErrorText error = Classify(FailureOf(code, stop, true));
  // A failed login leaves no connection behind; nothing to QUIT.
  Close(kQuickQuitReplySeconds);
  return error;
}

// Opens a new connection with `loginSettings_` and logs in (USER, PASS).
CURLcode CurlSession::Login(const StopRequests& stop) {
  CURLM* newMulti = curl_multi_init();
  easy_ = curl_easy_init();
  if (!newMulti || !easy_) {
    if (newMulti) curl_multi_cleanup(newMulti);
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
    multiError_ = "Out of memory";
    return CURLE_OUT_OF_MEMORY;
  }
  {
    std::lock_guard lock(multiMutex_);
    multi_ = newMulti;
  }
  SetConnectionOptions(easy_, loginSettings_);
  rootUrl_ = RootUrl(loginSettings_);
  curl_easy_setopt(easy_, CURLOPT_URL, rootUrl_.c_str());
  // Login only: no transfer on the root.
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy_, CURLOPT_UPLOAD, 0L);
  greetingLimit_ = std::chrono::milliseconds(std::max(1, loginSettings_.connectTimeoutMs));
  const CURLcode code = Perform(stop);
  greetingLimit_.reset();
  return code;
}

std::optional<ErrorText> CurlSession::DoUpload(const std::filesystem::path& local,
                                               const std::string& remoteName,
                                               const StopRequests& stop, bool sizeLater) {
  // Stopped before it began.
  if (StopTakesEffect(stop.cancel, stop.abort))
    return Classify(FailureOf(CURLE_ABORTED_BY_CALLBACK, stop, false));
  lastUploadUnconfirmed_ = false;
  if (const CURLcode login = LogInAgainIfDropped(stop); login != CURLE_OK)
    return Classify(FailureOf(login, stop, true));
  if (!easy_) return NotConnected();
  // Sizes the second login owed when it failed go first, on this one.
  if (!side_ && ChecksPending()) AskOnMainConnection(stop);
  std::string openError;
  std::optional<UploadSource> upload = UploadSource::Open(local, openError);
  if (!upload) return ErrorText(FtpErrorKind::kLocalUnreadable, openError);
  throttle_.StartFile();
  bool later = sizeLater && SideReady(stop);

  CURLcode code = SendFile(stop, *upload, remoteName, !later);
  if (WorthLoggingInAgain(code, stop, *upload)) {
    // The server ended the login while the connection stood idle ("421
    // Timeout.", or closed it): log in once more and send the file on the
    // new connection. Nothing of the file had moved, so nothing is sent twice.
    // The sizes owed by the second login are told first.
    Close(kQuickQuitReplySeconds, &stop);
    if (const CURLcode login = Login(stop); login != CURLE_OK) {
      // The handle stays: the next upload lets curl connect and log in anew.
      return Classify(FailureOf(login, stop, true));
    }
    later = sizeLater && SideReady(stop);
    code = SendFile(stop, *upload, remoteName, !later);
  }
  // Every byte went, and no final reply refused the file: the shop may hold
  // it whole.
  lastUploadUnconfirmed_ = code != CURLE_OK &&
                           upload->Phase() == UploadPhase::kLastBlockHandedOver &&
                           !ReplyReader::IsRefusal(reply_.LastReply());
  if (code == CURLE_OK) {
    // The size the shop holds, where its server tells it (SIZE after the
    // upload): a file that arrived cut fails here and keeps waiting. Asked
    // on the second login, it is told later.
    if (later) {
      AskLater(remoteName, upload->Total());
      lastCheckDeferred_ = true;
    } else if (const std::optional<std::int64_t> held = SizeInReply(reply_.LastReply());
               held && *held != upload->Total()) {
      return CutAtTheShop(remoteName, *held, upload->Total());
    }
    // The shop confirmed it: all of it is there, also what the last report
    // still counted on its way.
    if (upload->Total() > 0 && reportedSent_ != upload->Total() &&
        throttle_.BlockHandedOver(upload->Total(), upload->Total(), true))
      Report({upload->Total(), upload->Total()});
    return std::nullopt;
  }
  Failure failure = FailureOf(code, stop, false);
  failure.phase = upload->Phase();
  failure.local = local;
  failure.activeData = loginSettings_.tls == FtpTls::kOff && !loginSettings_.passive;
  return Classify(failure);
}

CURLcode CurlSession::SendFile(const StopRequests& stop, UploadSource& upload,
                               const std::string& remoteName, bool sizeAfter) {
  const std::string url = rootUrl_ + EncodeRemoteName(remoteName);
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.Total()));
  // After the server's final reply: the size it holds now. "*": a server
  // that refuses SIZE does not fail the upload.
  const CommandList sizeCommand(sizeAfter ? std::vector<std::string>{"*SIZE " + remoteName}
                                          : std::vector<std::string>{});
  curl_easy_setopt(easy_, CURLOPT_POSTQUOTE, sizeCommand.get());
  currentUpload_ = &upload;
  lastSent_ = 0;
  delivered_ = 0;
  reportedSent_ = -1;
  measured_ = false;
  unmeasurable_ = false;
  dataSocket_ = CURL_SOCKET_BAD;
  lastProgressNs_ = upload.Total() > 0 ? NowNs() : 0;
  Waiting(SendWait::For::kReply);
  const CURLcode code = Perform(stop);
  Waiting(SendWait::For::kNothing);
  lastProgressNs_ = 0;
  currentUpload_ = nullptr;
  dataSocket_ = CURL_SOCKET_BAD;
  curl_easy_setopt(easy_, CURLOPT_POSTQUOTE, nullptr);
  uploadSockets_.clear();
  return code;
}

// True when an upload failed on a connection that the server had closed
// before any byte of the file moved: a 421 reply before the data, or the
// connection found gone.
bool CurlSession::WorthLoggingInAgain(CURLcode code, const StopRequests& stop,
                                      const UploadSource& upload) const {
  if (code == CURLE_OK || StopTakesEffect(stop.cancel, stop.abort)) return false;
  if (upload.Phase() != UploadPhase::kWaiting) return false;
  const std::string& lastReply = reply_.LastReply();
  if (lastReply.rfind("421", 0) == 0) return true;
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return lastReply.empty() || lastReply[0] < '4';
    default:
      return false;
  }
}

std::optional<ErrorText> CurlSession::Sizes(const std::vector<std::string>& names,
                                            std::vector<std::optional<std::int64_t>>& sizes,
                                            const StopRequests& stop) {
  std::optional<ErrorText> error = DoSizes(names, sizes, stop);
  DropConnectionInDoubt(&stop);
  return error;
}

std::optional<ErrorText> CurlSession::DoSizes(const std::vector<std::string>& names,
                                              std::vector<std::optional<std::int64_t>>& sizes,
                                              const StopRequests& stop) {
  sizes.assign(names.size(), std::nullopt);
  if (StopTakesEffect(stop.cancel, stop.abort))
    return Masked(Classify(FailureOf(CURLE_ABORTED_BY_CALLBACK, stop, false)));
  if (const CURLcode login = LogInAgainIfDropped(stop); login != CURLE_OK)
    return Masked(Classify(FailureOf(login, stop, true)));
  if (!easy_) return NotConnected();
  if (names.empty()) return std::nullopt;
  // The second login there is takes any number of names in one round trip
  // (the order details file's name after the order's).
  if (names.size() >= kPipelinedFrom || (side_ && checks_.empty())) {
    bool answered = false;
    std::optional<ErrorText> error = PipelinedSizes(names, sizes, stop, answered);
    if (!error && StopTakesEffect(stop.cancel, stop.abort))
      error = Classify(FailureOf(CURLE_ABORTED_BY_CALLBACK, stop, false));
    if (answered || error) return Masked(std::move(error));
    // The server did not take the commands at once (a second login refused,
    // the connection closed, replies that stopped): one at a time below.
    sizes.assign(names.size(), std::nullopt);
  }
  for (std::size_t from = 0; from < names.size(); from += kQuotedPerRequest) {
    const std::size_t count = std::min(kQuotedPerRequest, names.size() - from);
    if (std::optional<ErrorText> error = QuotedSizes(names, from, count, sizes, stop, from == 0))
      return Masked(std::move(error));
  }
  return std::nullopt;
}

// One request on the server root without a transfer: binary type first
// (servers refuse SIZE in ASCII type), then SIZE for each name, each waiting
// for its reply. "*": a refusal is an answer, not a failure.
std::optional<ErrorText> CurlSession::QuotedSizes(const std::vector<std::string>& names,
                                                  std::size_t from, std::size_t count,
                                                  std::vector<std::optional<std::int64_t>>& sizes,
                                                  const StopRequests& stop, bool binaryFirst) {
  std::vector<std::string> commands;
  if (binaryFirst) commands.push_back("*TYPE I");
  for (std::size_t i = from; i < from + count; ++i) commands.push_back("*SIZE " + names[i]);
  const CommandList quote(commands);
  curl_easy_setopt(easy_, CURLOPT_URL, rootUrl_.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy_, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(easy_, CURLOPT_QUOTE, quote.get());
  const CURLcode code = Perform(stop);
  curl_easy_setopt(easy_, CURLOPT_QUOTE, nullptr);
  if (code != CURLE_OK) return Classify(FailureOf(code, stop, false));
  // The last replies answer the commands, in their order (curl may have
  // logged in again before them).
  const std::vector<std::string>& replies = reply_.Replies();
  if (replies.size() < commands.size())
    return ErrorText(FtpErrorKind::kProtocol, "The server's replies to SIZE are missing");
  const std::size_t first = replies.size() - count;
  for (std::size_t i = 0; i < count; ++i) sizes[from + i] = SizeInReply(replies[first + i]);
  return std::nullopt;
}

// The name check in one round trip: a login of its own (curl's connect-only
// request, with TLS as set), then TYPE I and every SIZE written at once and
// the replies read as they come, in their order. Writing and reading go on
// together, so neither side's buffers fill up whatever the number of names.
// `answered` is set when the outcome is the server's (its sizes, or a
// failure of the line the run deals with); left false where the server did
// not take the commands this way.
// A connect-only login lives in a multi handle of its own: in the login's,
// curl would take it for an idle connection of its cache and close it when
// a reply waits on it unread.
CURL* CurlSession::ConnectOnlyLogin(const StopRequests& stop, CURLcode& code) {
  CURLM* own = curl_multi_init();
  CURL* handle = own ? curl_easy_init() : nullptr;
  if (!handle) {
    if (own) curl_multi_cleanup(own);
    code = CURLE_OUT_OF_MEMORY;
    return nullptr;
  }
  curl_easy_setopt(handle, CURLOPT_PRIVATE, own);
  SetConnectionOptions(handle, loginSettings_);
  curl_easy_setopt(handle, CURLOPT_URL, rootUrl_.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
  // A connection of its own, never the login's from the cache (curl never
  // gives a connect-only connection to another request; it is closed when
  // the handle leaves the multi handle).
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  // Its reply lines are read here, not by curl: nothing to follow.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  greetingLimit_ = std::chrono::milliseconds(std::max(1, loginSettings_.connectTimeoutMs));
  code = Perform(stop, handle, true);
  greetingLimit_.reset();
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (code == CURLE_OK && (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
                           socket == CURL_SOCKET_BAD)) {
    code = CURLE_COULDNT_CONNECT;
  }
  if (code != CURLE_OK) {
    DropConnectOnly(handle);
    return nullptr;
  }
  return handle;
}

void CurlSession::DropConnectOnly(CURL* handle) {
  if (!handle) return;
  CURLM* own = MultiOf(handle);
  curl_multi_remove_handle(own, handle);
  curl_easy_cleanup(handle);
  curl_multi_cleanup(own);
}

CURLM* CurlSession::MultiOf(CURL* handle) const {
  if (handle == easy_) return multi_;
  void* own = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &own);
  return static_cast<CURLM*>(own);
}

std::optional<ErrorText> CurlSession::PipelinedSizes(
    const std::vector<std::string>& names, std::vector<std::optional<std::int64_t>>& sizes,
    const StopRequests& stop, bool& answered) {
  // The second login of this one, or a new one that stays for the sizes
  // after the uploads.
  CURL* check = checks_.empty() ? side_ : nullptr;
  const bool own = !check;
  if (own) {
    if (sideRefused_) return std::nullopt;
    CURLcode login = CURLE_OK;
    check = ConnectOnlyLogin(stop, login);
    if (!check) {
      // Stopped: the run's to deal with. Anything else (a second login not
      // allowed, a line that lets no new connection through): one at a time
      // on the login there is, which meets the same line if it is down.
      const ErrorText error = Classify(FailureOf(login, stop, true));
      answered = error.kind == FtpErrorKind::kStopped;
      if (answered) return error;
      sideRefused_ = true;
      return std::nullopt;
    }
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(check, CURLINFO_ACTIVESOCKET, &socket);
  const auto done = [&](std::optional<ErrorText> error, bool keep) {
    if (own && keep && !side_) {
      side_ = check;
      sideSocket_ = socket;
      sideHeard_ = std::chrono::steady_clock::now();
    } else if (own) {
      DropConnectOnly(check);
    } else if (!keep) {
      CloseSide();
      sideRefused_ = true;
    }
    return error;
  };

  char buffer[16384];
  // Binary type once per login: servers refuse SIZE in ASCII type.
  std::string out = own ? "TYPE I\r\n" : "";
  for (const std::string& name : names) out += "SIZE " + name + "\r\n";
  std::size_t written = 0;
  // Over TLS each write is a record of its own, of whole commands: proftpd
  // loses a command split between two records.
  const std::size_t block = loginSettings_.tls == FtpTls::kOff ? sizeof buffer : 1024;
  // Replies: TYPE I's, then one per name. Nothing goes after them: a server
  // that left one command unanswered is then waited for, never read one
  // reply off.
  const std::size_t first = own ? 1 : 0;
  const std::size_t wanted = names.size() + first;
  std::size_t replies = 0;
  ReplyReader reader;
  std::string partial;  // a reply line not ended yet
  const auto limit =
      std::chrono::milliseconds(SecondsRoundedUp(loginSettings_.replyTimeoutMs) * 1000);
  auto lastHeard = std::chrono::steady_clock::now();
  currentStop_ = &stop;
  std::optional<ErrorText> failure;
  bool serverEnded = false;
  while (replies < wanted) {
    if (ShouldStop()) {
      failure = Classify(FailureOf(CURLE_ABORTED_BY_CALLBACK, stop, false));
      break;
    }
    bool moved = false;
    // The same block is offered again after CURLE_AGAIN, as TLS needs.
    while (written < out.size()) {
      // A block ends with a command.
      std::size_t length = std::min(out.size() - written, block);
      if (written + length < out.size()) {
        const std::size_t end = out.rfind('\n', written + length - 1);
        if (end != std::string::npos && end >= written) length = end + 1 - written;
      }
      std::size_t n = 0;
      const CURLcode sent = curl_easy_send(check, out.data() + written, length, &n);
      if (sent == CURLE_AGAIN) break;
      if (sent != CURLE_OK) {
        serverEnded = true;
        break;
      }
      written += n;
      moved = true;
    }
    for (;;) {
      std::size_t n = 0;
      const CURLcode got = curl_easy_recv(check, buffer, sizeof buffer, &n);
      if (got == CURLE_AGAIN) break;
      if (got != CURLE_OK || n == 0) {
        serverEnded = true;
        break;
      }
      moved = true;
      const bool readable =
          TakeReplies(partial, {buffer, n}, reader, [&](const std::string& reply) {
            // TYPE I's reply comes first; then each name's, in order.
            if (replies >= first && replies < wanted) sizes[replies - first] = SizeInReply(reply);
            ++replies;
            return true;
          });
      // A line longer than any reply: not the server's answers.
      if (!readable) {
        serverEnded = true;
        break;
      }
    }
    if (replies >= wanted || serverEnded) break;
    const auto now = std::chrono::steady_clock::now();
    if (moved) lastHeard = now;
    if (now - lastHeard >= limit) {
      // Nothing came back at all: the line; replies that stopped coming:
      // the server's way of taking them.
      if (replies == 0) {
        answered = true;
        failure = Classify(FailureOf(CURLE_OPERATION_TIMEDOUT, stop, false));
      }
      break;
    }
    curl_waitfd wait{};
    wait.fd = socket;
    wait.events = CURL_WAIT_POLLIN | (written < out.size() ? CURL_WAIT_POLLOUT : 0);
    curl_multi_poll(multi_, &wait, 1, kPollMs, nullptr);
  }
  currentStop_ = nullptr;
  if (failure) return done(failure, false);
  if (replies < wanted) {
    sizes.assign(names.size(), std::nullopt);
    return done(std::nullopt, false);
  }
  answered = true;
  return done(std::nullopt, true);
}

bool CurlSession::ChecksPending() const {
  return std::any_of(checks_.begin(), checks_.end(), [](const Check& c) { return c.counted; });
}

bool CurlSession::SideReady(const StopRequests& stop) {
  if (side_) return true;
  if (sideRefused_) return false;
  CURLcode code = CURLE_OK;
  side_ = ConnectOnlyLogin(stop, code);
  if (!side_) {
    // Not allowed, or the line: the sizes go on this login, as before.
    sideRefused_ = !StopTakesEffect(stop.cancel, stop.abort);
    return false;
  }
  curl_easy_getinfo(side_, CURLINFO_ACTIVESOCKET, &sideSocket_);
  checks_.push_back({"TYPE I", 0, false});
  sideOut_.push_back("TYPE I\r\n");
  sideHeard_ = std::chrono::steady_clock::now();
  return true;
}

void CurlSession::AskLater(const std::string& remoteName, std::int64_t total) {
  if (checks_.empty()) sideHeard_ = std::chrono::steady_clock::now();
  checks_.push_back({remoteName, total, true});
  // Written with the next file's first poll (or while the sizes are
  // waited for): its verdict never comes before this upload has ended.
  sideOut_.push_back("SIZE " + remoteName + "\r\n");
}

void CurlSession::Tell(CheckVerdict verdict) {
  if (checkSink_) checkSink_(std::move(verdict));
}

// Commands are written whole or offered again as they stand (TLS needs the
// same bytes after CURLE_AGAIN); the replies answer the checks in order.
bool CurlSession::ServiceSide() {
  if (!side_) return false;
  while (!sideOut_.empty()) {
    const std::string& command = sideOut_.front();
    std::size_t n = 0;
    const CURLcode sent =
        curl_easy_send(side_, command.data() + sideWritten_, command.size() - sideWritten_, &n);
    if (sent == CURLE_AGAIN) break;
    if (sent != CURLE_OK) return false;
    sideWritten_ += n;
    if (sideWritten_ < command.size()) break;
    sideOut_.pop_front();
    sideWritten_ = 0;
  }
  char buffer[4096];
  for (;;) {
    std::size_t n = 0;
    const CURLcode got = curl_easy_recv(side_, buffer, sizeof buffer, &n);
    if (got == CURLE_AGAIN) break;
    if (got != CURLE_OK || n == 0) return false;
    const bool inStep =
        TakeReplies(sidePartial_, {buffer, n}, sideReader_, [this](const std::string& reply) {
          // A reply nothing asked for (the server ending an idle login:
          // 421): the replies are out of step; the sizes owed go to the
          // first login.
          if (checks_.empty() || reply.rfind("421", 0) == 0) return false;
          const Check check = checks_.front();
          checks_.pop_front();
          sideHeard_ = std::chrono::steady_clock::now();
          if (!check.counted) return true;
          CheckVerdict verdict;
          if (const std::optional<std::int64_t> held = SizeInReply(reply);
              held && *held != check.total)
            verdict.error = CutAtTheShop(check.name, *held, check.total);
          Tell(std::move(verdict));
          return true;
        });
    if (!inStep) return false;
  }
  const auto limit =
      std::chrono::milliseconds(SecondsRoundedUp(loginSettings_.replyTimeoutMs) * 1000);
  return checks_.empty() || std::chrono::steady_clock::now() - sideHeard_ < limit;
}

// The second login goes; sizes it still owed stay, for the first login.
void CurlSession::CloseSide() {
  if (side_) {
    if (!ChecksPending()) {
      std::size_t n = 0;
      curl_easy_send(side_, "QUIT\r\n", 6, &n);
    }
    DropConnectOnly(side_);
  }
  side_ = nullptr;
  sideSocket_ = CURL_SOCKET_BAD;
  sideRefused_ = true;
  std::erase_if(checks_, [](const Check& c) { return !c.counted; });
  sideOut_.clear();
  sideWritten_ = 0;
  sideReader_.Clear();
  sidePartial_.clear();
}

void CurlSession::AskOnMainConnection(const StopRequests& stop) {
  std::vector<std::string> names;
  std::vector<Check> owed;
  for (const Check& check : checks_) {
    if (!check.counted) continue;
    names.push_back(check.name);
    owed.push_back(check);
  }
  checks_.clear();
  if (names.empty()) return;
  std::vector<std::optional<std::int64_t>> sizes(names.size());
  std::optional<ErrorText> failure;
  for (std::size_t from = 0; from < names.size() && !failure; from += kQuotedPerRequest)
    failure = QuotedSizes(names, from, std::min(kQuotedPerRequest, names.size() - from), sizes,
                          stop, from == 0);
  DropConnectionInDoubt();
  for (std::size_t i = 0; i < owed.size(); ++i) {
    CheckVerdict verdict;
    if (failure) {
      verdict.error = Masked(failure);
      verdict.unconfirmed = true;
    } else if (sizes[i] && *sizes[i] != owed[i].total) {
      verdict.error = CutAtTheShop(owed[i].name, *sizes[i], owed[i].total);
    }
    Tell(std::move(verdict));
  }
}

void CurlSession::SettleChecks(const StopRequests& stop) {
  while (ChecksPending()) {
    if (stop.cancel) {
      // Disconnect: what was not told stays unconfirmed.
      CloseSide();
      for (const Check& check : std::exchange(checks_, {}))
        if (check.counted) Tell({ConnectCanceled(), true});
      return;
    }
    if (!side_) {
      AskOnMainConnection(stop);
      return;
    }
    if (!ServiceSide()) {
      CloseSide();
      continue;
    }
    if (!ChecksPending()) return;
    curl_waitfd wait{};
    wait.fd = sideSocket_;
    wait.events = CURL_WAIT_POLLIN | (sideOut_.empty() ? 0 : CURL_WAIT_POLLOUT);
    curl_multi_poll(multi_, &wait, 1, kPollMs, nullptr);
  }
}

void CurlSession::Close(long quitReplySeconds, const StopRequests* settleWith) {
  connectionInDoubt_ = false;
  loginAgain_ = false;
  if (settleWith && side_ && ChecksPending()) SettleChecks(*settleWith);
  CloseSide();
  for (const Check& check : std::exchange(checks_, {}))
    if (check.counted) Tell({ConnectCanceled(), true});
  sideRefused_ = false;
  if (!easy_) return;
  // QUIT goes out when the multi handle closes its cached connection. curl
  // waits for its reply as long as the reply time-out of the handle added
  // last, so the easy handle is added once more with the QUIT limit.
  curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, quitReplySeconds);
  if (curl_multi_add_handle(multi_, easy_) == CURLM_OK) curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
  easy_ = nullptr;
  CURLM* old = nullptr;
  {
    std::lock_guard lock(multiMutex_);
    std::swap(old, multi_);
  }
  curl_multi_cleanup(old);
}

CURLcode CurlSession::Perform(const StopRequests& stop, CURL* handle, bool keepAdded) {
  if (!handle) handle = easy_;
  CURLM* const multi = MultiOf(handle);
  if (multi != multi_) {
    std::lock_guard lock(multiMutex_);
    loginMulti_ = multi;
  }
  multiError_.clear();
  reply_.Clear();
  errorBuffer_[0] = '\0';
  currentStop_ = &stop;
  CURLcode result = CURLE_OK;
  const CURLMcode added = curl_multi_add_handle(multi, handle);
  if (added != CURLM_OK) {
    if (multi != multi_) {
      std::lock_guard lock(multiMutex_);
      loginMulti_ = nullptr;
    }
    currentStop_ = nullptr;
    multiError_ = curl_multi_strerror(added);
    return CURLE_FAILED_INIT;
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (GreetingTookTooLong(started)) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (DataConnectionTookTooLong()) {
      // The server is still at STOR: the connection goes, and the next
      // request logs in anew.
      result = CURLE_FTP_ACCEPT_TIMEOUT;
      connectionInDoubt_ = true;
      break;
    }
    if (ShouldStop()) {
      // Taking the handle out ends the transfer where it stands; curl closes
      // a connection left in the middle of a command.
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    bool finished = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (performed != CURLM_OK) {
      multiError_ = curl_multi_strerror(performed);
      result = CURLE_FAILED_INIT;
      break;
    }
    // What reached the server grows as it acknowledges the data, also while
    // no block moves; a percentage held back by the throttle goes out when
    // its time has come.
    if (currentUpload_ && (currentUpload_->Phase() == UploadPhase::kSending ||
                           currentUpload_->Phase() == UploadPhase::kLastBlockHandedOver)) {
      const std::int64_t delivered = Delivered();
      const std::int64_t total = currentUpload_->Total();
      if (throttle_.BlockHandedOver(delivered, total, false) ||
          throttle_.HeldBackDue(delivered, total))
        Report({delivered, total});
    }
    // The sizes asked on the second login are read while this goes on.
    curl_waitfd side{};
    unsigned sides = 0;
    if (handle == easy_ && side_ && (ChecksPending() || !sideOut_.empty())) {
      if (!ServiceSide()) {
        CloseSide();
      } else {
        side.fd = sideSocket_;
        side.events = CURL_WAIT_POLLIN | (sideOut_.empty() ? 0 : CURL_WAIT_POLLOUT);
        sides = 1;
      }
    }
    // Less sleep while a report waits.
    curl_multi_poll(multi, sides ? &side : nullptr, sides,
                    currentUpload_ ? throttle_.PollTimeoutMs(kPollMs) : kPollMs, nullptr);
  }
  // A connect-only login stays in the multi handle while it is used: taking
  // it out closes its connection.
  if (!keepAdded || result != CURLE_OK) curl_multi_remove_handle(multi, handle);
  if (multi != multi_) {
    std::lock_guard lock(multiMutex_);
    loginMulti_ = nullptr;
  }
  if (ShouldStop() && handle == easy_) connectionInDoubt_ = true;
  currentStop_ = nullptr;
  return result;
}

// A stopped transfer can leave the control connection in the middle of a
// command, its reply still to come (curl 7.88 keeps such a connection when
// the stop came during the wait for an upload's final reply): it is shut
// down and closed, and the next upload or question logs in anew. Shut down
// first, the connection takes QUIT no more and closes at once.
void CurlSession::DropConnectionInDoubt(const StopRequests* settleWith) {
  if (!connectionInDoubt_ || !easy_) return;
  connectionInDoubt_ = false;
  curl_socket_t control = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK &&
      control != CURL_SOCKET_BAD) {
#ifdef _WIN32
    shutdown(control, SD_BOTH);
#else
    shutdown(control, SHUT_RDWR);
#endif
  }
  Close(kQuickQuitReplySeconds, settleWith);
  loginAgain_ = true;
}

// Logs in again where a dropped connection left none; CURLE_OK when there is
// a login (or nothing to do).
CURLcode CurlSession::LogInAgainIfDropped(const StopRequests& stop) {
  if (easy_ || !loginAgain_) return CURLE_OK;
  loginAgain_ = false;
  const CURLcode code = Login(stop);
  if (code != CURLE_OK) {
    // The handle stays: the next upload lets curl connect and log in anew.
    connectionInDoubt_ = false;
  }
  return code;
}

// True when a login has not been greeted within the connect limit (curl's
// own limit covers the whole login).
bool CurlSession::GreetingTookTooLong(std::chrono::steady_clock::time_point started) const {
  return greetingLimit_ && reply_.LastReply().empty() &&
         std::chrono::steady_clock::now() - started >= *greetingLimit_;
}

bool CurlSession::ShouldStop() const {
  if (!currentStop_) return false;
  return StopTakesEffect(currentStop_->cancel, currentStop_->abort);
}

Failure CurlSession::FailureOf(CURLcode code, const StopRequests& stop, bool login) const {
  Failure failure;
  failure.code = code;
  failure.login = login;
  failure.cancelRequested = stop.cancel;
  failure.abortRequested = stop.abort;
  failure.lastReply = reply_.LastReply();
  failure.tlsDetail = errorBuffer_;
  failure.multiError = multiError_;
  failure.ownCaFile = !loginSettings_.caFile.empty() || !loginSettings_.caPem.empty();
  failure.stallSeconds = stallSeconds_;
  failure.strangerAddress = strangerAddress_;
  failure.serverAddress = serverAddress_;
  failure.dataTlsRefused = dataTlsRefused_;
  return failure;
}

// curl passes every reply line of the server here.
size_t CurlSession::OnHeader(char* data, size_t size, size_t count, void* self) {
  const size_t length = size * count;
  auto* session = static_cast<CurlSession*>(self);
  const std::size_t before = session->reply_.Replies().size();
  session->reply_.AddLine({data, length});
  if (session->reply_.Replies().size() > before) session->ReplyHeard(session->reply_.LastReply());
  return length;
}

// Hands curl the next block of the file (see UploadSource::Blocks).
size_t CurlSession::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* session = static_cast<CurlSession*>(self);
  UploadSource* upload = session->currentUpload_;
  if (!upload) return 0;
  upload->SendingStarted();
  if (const SendWait::For wait = session->waitFor_.load();
      wait == SendWait::For::kReply || wait == SendWait::For::kDataConnection)
    session->Waiting(SendWait::For::kData);
  if (session->ShouldStop()) return CURL_READFUNC_ABORT;
  const std::optional<std::size_t> block = upload->Read(buffer, size * count);
  if (!block) return CURL_READFUNC_ABORT;
  if (*block == 0) {
    // An empty file has no byte whose sending starts the wait for the reply.
    if (upload->Total() == 0) session->Waiting(SendWait::For::kFinalReply);
    return 0;
  }
  // The last block is not the end: the file's 100% comes with the shop's
  // confirmation.
  const Progress progress{session->Delivered(), upload->Total()};
  if (session->throttle_.BlockHandedOver(progress.sent, progress.total, false))
    session->Report(progress);
  return *block;
}

// Called by curl during every wait, also the blocking wait for the final
// reply after the data: lets Disconnect stop there too. Also after every
// send: once the file's last byte is in the socket, the data connection may
// end in order (curl closes it after this call).
int CurlSession::OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* session = static_cast<CurlSession*>(self);
  if (session->currentUpload_ && sent != session->lastSent_) {
    session->lastSent_ = sent;
    // Every byte sent: the final reply has its own limit, no stall.
    const bool all = sent >= session->currentUpload_->Total();
    session->lastProgressNs_ = all ? 0 : NowNs();
    if (!all) {
      session->Waiting(SendWait::For::kData);
    } else if (session->waitFor_.load() != SendWait::For::kFinalReply) {
      session->Waiting(SendWait::For::kFinalReply);
    }
  }
  if (session->currentUpload_ && !session->uploadSockets_.empty() &&
      sent >= session->currentUpload_->Total()) {
    for (const curl_socket_t socket : session->uploadSockets_) SetAbortiveClose(socket, false);
    session->uploadSockets_.clear();
  }
  return session->ShouldStop() ? 1 : 0;
}

int CurlSession::OnSocketOption(void* self, curl_socket_t socket, curlsocktype purpose) {
  auto* session = static_cast<CurlSession*>(self);
  // Only the server may bring the active data connection: anyone who can
  // reach the client's port could connect first and be sent the file.
  // Refused, curl closes it unused and fails the upload.
  if (purpose == CURLSOCKTYPE_ACCEPT && !session->FromTheServer(socket)) {
    SetAbortiveClose(socket, true);
    return CURL_SOCKOPT_ERROR;
  }
  if (purpose == CURLSOCKTYPE_IPCXN) {
    // A connection going out: a login on it starts with nothing told of its
    // encryption (the data connections come only after the login's end).
    session->asked_ = Asked::kNothing;
    session->controlEncrypted_ = false;
    session->dataEncrypted_ = false;
    session->dataTlsRefused_ = false;
    session->strangerAddress_.clear();
  }
  // Data the line does not carry fails the connection after the stall
  // limit, not after the system's own (15 minutes and more on Linux).
#ifdef TCP_USER_TIMEOUT
  const auto userTimeout = static_cast<unsigned>(session->userTimeoutMs_);
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#elif defined(TCP_MAXRT)
  const DWORD maxRetransmitSeconds = static_cast<DWORD>((session->userTimeoutMs_ + 999) / 1000);
  setsockopt(socket, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRetransmitSeconds),
             static_cast<int>(sizeof maxRetransmitSeconds));
#endif
  if (!session->currentUpload_) return CURL_SOCKOPT_OK;
  if (purpose == CURLSOCKTYPE_ACCEPT) {
    session->currentUpload_->Accepted();
    session->Waiting(SendWait::For::kData);
  }
  // An empty file cannot arrive cut.
  if (session->currentUpload_->Total() == 0) return CURL_SOCKOPT_OK;
  SetAbortiveClose(socket, true);
  session->uploadSockets_.push_back(socket);
  // The data connection is the last one an upload opens.
  session->dataSocket_ = socket;
  return CURL_SOCKOPT_OK;
}

void CurlSession::Report(Progress progress) {
  reportedSent_ = progress.sent;
  report_(progress);
}

// What of the file going out the server has: the bytes curl wrote into the
// data connection less those its socket still holds unacknowledged, so the
// percentage follows the shop and not the buffers on the way. Where the
// system does not tell, what was handed to curl. Never less than before.
std::int64_t CurlSession::Delivered() {
  if (!currentUpload_) return 0;
  std::optional<std::int64_t> unacknowledged;
  if (dataSocket_ != CURL_SOCKET_BAD && !unmeasurable_) {
    unacknowledged = Unacknowledged(dataSocket_, static_cast<std::int64_t>(lastSent_));
    unmeasurable_ = !unacknowledged;
  }
  if (unacknowledged) {
    delivered_ = std::max(delivered_, static_cast<std::int64_t>(lastSent_) - *unacknowledged);
  } else if (dataSocket_ != CURL_SOCKET_BAD || !measured_) {
    delivered_ = std::max(delivered_, currentUpload_->HandedOver());
  }
  if (unacknowledged) measured_ = true;
  return std::min(delivered_, currentUpload_->Total());
}

// curl closes a socket: the data connection's last figure is taken first.
int CurlSession::OnCloseSocket(void* self, curl_socket_t socket) {
  auto* session = static_cast<CurlSession*>(self);
  if (socket == session->dataSocket_) {
    session->Delivered();
    session->dataSocket_ = CURL_SOCKET_BAD;
  }
#ifdef _WIN32
  return closesocket(socket);
#else
  return close(socket);
#endif
}

// A command the upload sends starts the wait for its reply; STOR in
// active mode, the wait for the server's data connection.
int CurlSession::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* session = static_cast<CurlSession*>(self);
  if (type != CURLINFO_HEADER_OUT) return 0;
  session->CommandSent({data, size});
  if (!session->currentUpload_ || session->currentUpload_->Phase() != UploadPhase::kWaiting)
    return 0;
  const bool active =
      session->loginSettings_.tls == FtpTls::kOff && !session->loginSettings_.passive;
  const bool stor = size >= 5 && std::memcmp(data, "STOR ", 5) == 0;
  session->Waiting(active && stor ? SendWait::For::kDataConnection : SendWait::For::kReply);
  return 0;
}

// Only the command's name is looked at: PASS carries the password. curl
// logs in with TLS as AUTH TLS (AUTH SSL when refused), USER, PASS, PBSZ 0,
// PROT P, PWD; with FtpTls::kTry it goes on in the clear where the server
// refuses AUTH or PROT P (or a line in between makes it seem so).
void CurlSession::CommandSent(std::string_view command) {
  const auto is = [command](std::string_view name) {
    return command.size() >= name.size() && command.substr(0, name.size()) == name;
  };
  asked_ = is("AUTH ") ? Asked::kAuth : is("PROT ") ? Asked::kProt : Asked::kNothing;
  if (!is("PWD") || loginSettings_.tls == FtpTls::kOff) return;
  // The login is complete: told once, whatever went in the clear.
  if (!controlEncrypted_ || !dataEncrypted_)
    cleartext_ = cleartext_.value_or(false) || !controlEncrypted_;
  controlEncrypted_ = false;
  dataEncrypted_ = false;
}

void CurlSession::ReplyHeard(const std::string& reply) {
  const Asked asked = std::exchange(asked_, Asked::kNothing);
  if (asked == Asked::kNothing || reply.size() < 3) return;
  const std::string code = reply.substr(0, 3);
  if (asked == Asked::kAuth) {
    // 234 (334): the TLS handshake follows; its failure fails the login.
    if (code == "234" || code == "334") controlEncrypted_ = true;
  } else if (code[0] == '2') {
    dataEncrypted_ = controlEncrypted_;
  } else {
    dataTlsRefused_ = controlEncrypted_;
  }
}

bool CurlSession::FromTheServer(curl_socket_t accepted) {
  strangerAddress_.clear();
  serverAddress_.clear();
  const char* server = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &server) != CURLE_OK || !server) server = "";
  sockaddr_storage peer{};
  auto length = static_cast<socklen_t>(sizeof peer);
  char host[NI_MAXHOST] = {};
  if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    // An IPv4 peer on an IPv6 socket is told as the IPv4 address curl names.
    sockaddr_in mapped{};
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&peer);
    if (peer.ss_family == AF_INET6) {
      const auto* six = reinterpret_cast<const sockaddr_in6*>(&peer);
      const auto* bytes = reinterpret_cast<const unsigned char*>(&six->sin6_addr);
      static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
      if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        mapped.sin_family = AF_INET;
        std::memcpy(&mapped.sin_addr, bytes + 12, 4);
        address = reinterpret_cast<const sockaddr*>(&mapped);
        length = static_cast<socklen_t>(sizeof mapped);
      }
    }
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      host[0] = '\0';
  }
  if (host[0] != '\0' && *server != '\0' && std::strcmp(host, server) == 0) return true;
  // Neither address unknown lets a connection through.
  strangerAddress_ = host[0] != '\0' ? host : "an unknown address";
  serverAddress_ = *server != '\0' ? server : "unknown";
  return false;
}

}  // namespace transfer
