#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/errortext.h"
#include "transfer/ftpreply.h"
#include "transfer/ftpsettings.h"
#include "transfer/progressthrottle.h"
#include "transfer/sendwait.h"
#include "transfer/uploadsource.h"

// The client's curl side, run on its worker thread: one curl multi handle and
// one easy handle per connection. Connect logs in with a body-less request on
// the server root and leaves the logged-in connection in the multi handle's
// cache; each upload runs on the same easy handle, so curl takes that
// connection again (no new USER/PASS) or, when it was dropped, logs in again
// by itself. The session drives curl with curl_multi_perform/curl_multi_poll
// and checks the job's stop requests between polls; Abort and Disconnect set
// them and wake the poll (Wake), so they act at once in every phase. Cleaning
// up the multi handle closes the cached connection with QUIT.
namespace transfer {

// Longest wait for the reply to QUIT: at Disconnect, and when the client is
// destroyed.
inline constexpr long kQuitReplySeconds = 5;
inline constexpr long kQuickQuitReplySeconds = 2;

// The stop requests of one job, set from the GUI thread; see StopTakesEffect.
struct StopRequests {
  // Abort: stops an upload until its last block is handed over.
  std::atomic<bool> abort{false};
  // Disconnect and destruction: stops connects and uploads in any phase.
  std::atomic<bool> cancel{false};
};

class CurlSession {
 public:
  // Hears an upload's figures whenever they are to be reported (worker thread).
  using ProgressSink = std::function<void(Progress)>;

  explicit CurlSession(ProgressSink report);
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // Worker thread. Each returns the text of its failure, the password masked,
  // or nothing on success.
  // Closes the old connection, opens a new one (AUTH TLS first when set) and
  // logs in (USER, PASS).
  std::optional<ErrorText> Connect(const FtpSettings& settings, const StopRequests& stop);
  // Sends `local` as `remoteName` (STOR) on the logged-in connection; logs in
  // once more when the server had ended the login before any byte moved.
  // The size the shop then holds is asked (SIZE) on the same connection, or
  // with `sizeLater` on the session's second login, without waiting: its
  // verdict comes through the check sink later (LastCheckDeferred), while
  // the next file goes.
  std::optional<ErrorText> Upload(const std::filesystem::path& local, const std::string& remoteName,
                                  const StopRequests& stop, bool sizeLater = false);
  // Whether the last Upload that succeeded left its size to be told later.
  bool LastCheckDeferred() const { return lastCheckDeferred_; }
  // What the shop holds of a file sent with `sizeLater`: nothing wrong, its
  // cut copy, or no answer (`unconfirmed`: the last byte went and the shop
  // confirmed it, but its size could not be asked).
  struct CheckVerdict {
    std::optional<ErrorText> error;
    bool unconfirmed = false;
  };
  // Hears each verdict, in the order of the uploads (worker thread).
  using CheckSink = std::function<void(CheckVerdict)>;
  void SetCheckSink(CheckSink sink) { checkSink_ = std::move(sink); }
  // Whether sizes asked after uploads are still to be told.
  bool ChecksPending() const;
  // Waits until every size asked is told; a cancel (Disconnect) ends the
  // wait with the files unconfirmed.
  void SettleChecks(const StopRequests& stop);
  // True when the last upload failed after its last byte was handed over,
  // before the server's final reply: the server may hold it whole.
  bool LastUploadUnconfirmed() const { return lastUploadUnconfirmed_; }
  // Asks the server for the size of each file in `names` (SIZE) on the
  // logged-in connection; `sizes[i]` is what it answered for names[i], or
  // nothing where it refused (no such file, or SIZE not allowed).
  std::optional<ErrorText> Sizes(const std::vector<std::string>& names,
                                 std::vector<std::optional<std::int64_t>>& sizes,
                                 const StopRequests& stop);
  // Sends QUIT, waits at most `quitReplySeconds` for its reply, and closes the
  // connection. Does nothing without one. Sizes the second login still owes
  // are waited for with `settleWith`, else left unconfirmed.
  void Close(long quitReplySeconds, const StopRequests* settleWith = nullptr);

  // Any thread: wakes the worker from its poll, so a stop request acts at once.
  void Wake();
  // Any thread: how long the data of the upload that runs has not moved, in
  // ms; 0 when no upload sends data (none runs, or every byte is sent and
  // the final reply is awaited).
  std::int64_t MsWithoutProgress() const;
  // Any thread: what the upload that runs waits for, and its limit.
  SendWait CurrentWait() const;
  // Worker thread: whether a login since the last call went on without
  // encryption (FtpTls::kTry: the server refused AUTH or PROT P); true when
  // the login itself (user name, password, commands) went in the clear,
  // false when only the data connections did. Nothing: every login since
  // was encrypted (or none took place).
  std::optional<bool> TakeCleartext() { return std::exchange(cleartext_, std::nullopt); }

 private:
  std::optional<ErrorText> DoConnect(const FtpSettings& settings, const StopRequests& stop);
  std::optional<ErrorText> DoSizes(const std::vector<std::string>& names,
                                   std::vector<std::optional<std::int64_t>>& sizes,
                                   const StopRequests& stop);
  std::optional<ErrorText> QuotedSizes(const std::vector<std::string>& names, std::size_t from,
                                       std::size_t count,
                                       std::vector<std::optional<std::int64_t>>& sizes,
                                       const StopRequests& stop, bool binaryFirst);
  std::optional<ErrorText> PipelinedSizes(const std::vector<std::string>& names,
                                          std::vector<std::optional<std::int64_t>>& sizes,
                                          const StopRequests& stop, bool& answered);
  std::optional<ErrorText> DoUpload(const std::filesystem::path& local,
                                    const std::string& remoteName, const StopRequests& stop,
                                    bool sizeLater);
  // A login of its own for commands written without waiting (curl's
  // connect-only request); nothing where it could not be made (`code`).
  CURL* ConnectOnlyLogin(const StopRequests& stop, CURLcode& code);
  void DropConnectOnly(CURL* handle);
  // The multi handle `handle` runs in.
  CURLM* MultiOf(CURL* handle) const;
  // The second login for the sizes after uploads: there, or made now.
  bool SideReady(const StopRequests& stop);
  void AskLater(const std::string& remoteName, std::int64_t total);
  // Writes and reads what is due on the second login; false when it failed.
  bool ServiceSide();
  void CloseSide();
  // The second login failed: the sizes it owed are asked on the first.
  void AskOnMainConnection(const StopRequests& stop);
  void Tell(CheckVerdict verdict);
  CURLcode Login(const StopRequests& stop);
  CURLcode SendFile(const StopRequests& stop, UploadSource& upload, const std::string& remoteName,
                    bool sizeAfter);
  bool WorthLoggingInAgain(CURLcode code, const StopRequests& stop,
                           const UploadSource& upload) const;
  void SetConnectionOptions(CURL* easy, const FtpSettings& s);
  void SetTlsOptions(CURL* easy, const FtpSettings& s);
  // Runs the transfer set up on `handle` (nullptr: the login's own) to its
  // end; with `keepAdded` a successful one stays in the multi handle.
  CURLcode Perform(const StopRequests& stop, CURL* handle = nullptr, bool keepAdded = false);
  void DropConnectionInDoubt(const StopRequests* settleWith = nullptr);
  CURLcode LogInAgainIfDropped(const StopRequests& stop);
  bool GreetingTookTooLong(std::chrono::steady_clock::time_point started) const;
  // The upload waits for `what` from now on.
  void Waiting(SendWait::For what);
  bool DataConnectionTookTooLong() const;
  // The one stop rule (StopTakesEffect) for the transfer that runs.
  bool ShouldStop() const;
  // What the classifier needs of the session's state; the phase and the file
  // are the caller's to add for an upload.
  Failure FailureOf(CURLcode code, const StopRequests& stop, bool login) const;
  std::optional<ErrorText> Masked(std::optional<ErrorText> error) const;

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnSocketOption(void* self, curl_socket_t, curlsocktype purpose);
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static int OnCloseSocket(void* self, curl_socket_t socket);
  // What a command going out and a reply coming in tell of the login's
  // encryption.
  void CommandSent(std::string_view command);
  void ReplyHeard(const std::string& reply);
  // True when the connection curl accepted as the active data connection
  // comes from the server (the control connection's peer); else keeps both
  // addresses for the message.
  bool FromTheServer(curl_socket_t accepted);
  std::int64_t Delivered();
  void Report(Progress progress);

  const ProgressSink report_;
  std::mutex multiMutex_;  // guards `multi_` for curl_multi_wakeup from the GUI thread
  CURLM* multi_ = nullptr;
  CURLM* loginMulti_ = nullptr;  // a connect-only login's, while it logs in
  // Worker thread only.
  CURL* easy_ = nullptr;
  std::string multiError_;  // a failure of the multi handle itself
  std::string rootUrl_;     // "ftp://host:port/" of the connection
  long stallSeconds_ = 0;   // its stall limit
  int userTimeoutMs_ = 0;   // and the sockets' limit for data the line does not carry
  // The limit of a login's TCP connect and greeting.
  std::optional<std::chrono::milliseconds> greetingLimit_;
  ReplyReader reply_;                       // the server's replies in this transfer
  char errorBuffer_[CURL_ERROR_SIZE] = {};  // curl's detail of a TLS failure
  FtpSettings loginSettings_;  // the settings of the current login, for logging in again
  const StopRequests* currentStop_ = nullptr;
  UploadSource* currentUpload_ = nullptr;
  // The sockets curl opened while the current upload runs: its data
  // connection (and a control connection made anew on the way). Until the
  // last byte of the file is in the socket they close abortively (a reset),
  // so a server sees an upload that ends early fail, never end as a shorter
  // file; this holds when the program is killed too.
  std::vector<curl_socket_t> uploadSockets_;
  ProgressThrottle throttle_;
  bool lastUploadUnconfirmed_ = false;
  // While an upload sends data: when its byte count last grew (steady clock,
  // ns), else 0. Read from the GUI thread.
  std::atomic<std::int64_t> lastProgressNs_{0};
  // The wait of the upload that runs, since when (steady clock, ns) and its
  // limit in ms. Written by the worker, read from the GUI thread.
  std::atomic<SendWait::For> waitFor_{SendWait::For::kNothing};
  std::atomic<std::int64_t> waitSinceNs_{0};
  std::atomic<std::int64_t> waitLimitMs_{0};
  curl_off_t lastSent_ = 0;
  // The data connection of the upload that runs (CURL_SOCKET_BAD once curl
  // closed it), and what of the file the server has acknowledged: measured
  // once the system told it.
  curl_socket_t dataSocket_ = CURL_SOCKET_BAD;
  std::int64_t delivered_ = 0;
  std::int64_t reportedSent_ = -1;  // the figure of the last report
  bool measured_ = false;
  // The system told nothing of the data connection once (older Windows,
  // Wine): it is not asked again for this file.
  bool unmeasurable_ = false;
  // The second login (connect-only), for the sizes after uploads, and what
  // waits on it: the checks in the order of their commands (TYPE I's not
  // counted), the commands not yet written in full.
  struct Check {
    std::string name;
    std::int64_t total = 0;
    bool counted = true;
  };
  CURL* side_ = nullptr;
  curl_socket_t sideSocket_ = CURL_SOCKET_BAD;
  bool sideRefused_ = false;  // it could not be made on this login
  std::deque<Check> checks_;
  std::deque<std::string> sideOut_;
  std::size_t sideWritten_ = 0;  // of sideOut_.front()
  ReplyReader sideReader_;
  std::string sidePartial_;
  std::chrono::steady_clock::time_point sideHeard_;
  CheckSink checkSink_;
  bool lastCheckDeferred_ = false;
  // A stopped transfer left the connection in the middle of a command.
  bool connectionInDoubt_ = false;
  // ... and it was closed: the next upload or question logs in first.
  bool loginAgain_ = false;
  // The login under way on a new control connection, with TLS set: the
  // command whose reply tells of the encryption, and what the replies told.
  // Judged when the login is complete (PWD).
  enum class Asked { kNothing, kAuth, kProt };
  Asked asked_ = Asked::kNothing;
  bool controlEncrypted_ = false;
  bool dataEncrypted_ = false;
  // The server refused PROT P after a login over TLS.
  bool dataTlsRefused_ = false;
  std::optional<bool> cleartext_;  // see TakeCleartext
  // The address of a connection refused as the active data connection, and
  // the server's.
  std::string strangerAddress_;
  std::string serverAddress_;
};

}  // namespace transfer
