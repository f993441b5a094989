#include "transfer/ftpclient.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/errortext.h"
#include "transfer/ftpreply.h"
#include "transfer/progressthrottle.h"
#include "transfer/uploadsource.h"

// How it works: a worker thread owns one curl multi handle and one easy handle
// per connection. Connect logs in with a body-less request on the server root
// and leaves the logged-in connection in the multi handle's cache; each upload
// runs on the same easy handle, so curl takes that connection again (no new
// USER/PASS) or, when it was dropped, logs in again by itself. The worker
// drives curl with curl_multi_perform/curl_multi_poll and checks the job's
// cancel flags between polls; Abort and Disconnect set the flags and wake the
// poll with curl_multi_wakeup, so they act at once in every phase. Cleaning up
// the multi handle closes the cached connection with QUIT.

namespace transfer {
namespace {

// Longest sleep of the worker in curl_multi_poll when nothing happens.
constexpr int kPollMs = 100;
// Longest wait for the reply to QUIT: at Disconnect, and when the client is
// destroyed.
constexpr long kQuitReplySeconds = 5;
constexpr long kQuickQuitReplySeconds = 2;
// Connections in the cache are never dropped for their age; only the server
// or Disconnect ends the login.
constexpr long kMaxIdleSeconds = 7L * 24 * 3600;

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

bool IsValidRemoteName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string RootUrl(const FtpSettings& settings) {
  const bool ipv6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
  std::string url = "ftp://";
  url += ipv6 ? "[" + settings.host + "]" : settings.host;
  url += ':' + std::to_string(settings.port) + '/';
  return url;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class JobKind { kConnect, kUpload, kDisconnect };

struct Job {
  explicit Job(JobKind k) : kind(k) {}

  const JobKind kind;
  FtpSettings settings;                       // kConnect
  std::filesystem::path local;                // kUpload
  std::string remoteName;                     // kUpload
  long quitReplySeconds = kQuitReplySeconds;  // kDisconnect

  // Abort: stops an upload until its last block is handed over.
  std::atomic<bool> abortRequested{false};
  // Disconnect and destruction: stops connects and uploads in any phase.
  std::atomic<bool> cancelRequested{false};

  // Written by the worker before it reports the job finished.
  bool ok = false;
  ErrorText error;

  // GUI thread only.
  bool done = false;
  QEventLoop* loop = nullptr;
};

}  // namespace

struct FtpClient::Impl {
  explicit Impl(FtpClient* owner) : q(owner) {}

  // --- GUI thread ---
  FtpClient* const q;
  FtpSettings settings;
  bool connected = false;
  int busy = 0;
  std::int64_t bytesSent = 0;
  std::int64_t bytesTotal = 0;
  // Counts Disconnects; a connect that ends after one does not count.
  std::uint64_t generation = 0;
  std::vector<std::shared_ptr<Job>> pending;

  // --- shared ---
  ProgressMailbox mailbox;
  std::thread worker;
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
  std::mutex multiMutex;  // guards `multi` for curl_multi_wakeup from the GUI thread
  CURLM* multi = nullptr;

  // --- worker thread ---
  CURL* easy = nullptr;
  std::string multiError;                  // a failure of the multi handle itself
  std::string rootUrl;                     // "ftp://host:port/" of the connection
  long stallSeconds = 0;                   // its stall limit
  ReplyReader replies;                     // the server's replies in this job
  char errorBuffer[CURL_ERROR_SIZE] = {};  // curl's detail of a TLS failure
  FtpSettings loginSettings;  // the settings of the current login, for logging in again
  Job* currentJob = nullptr;
  UploadSource* currentUpload = nullptr;
  ProgressThrottle throttle;

  // GUI thread: hands a job to the worker and waits for it in a local event
  // loop. False when the client was destroyed meanwhile (then nothing of it
  // may be touched).
  void Post(const std::shared_ptr<Job>& job);
  bool Wait(const std::shared_ptr<Job>& job);
  void Finish(const std::shared_ptr<Job>& job);
  void CancelRunningJobs();
  void WakeWorker();

  // Worker thread.
  void Run();
  void Execute(Job& job);
  void DoConnect(Job& job);
  CURLcode Login(Job& job);
  void DoUpload(Job& job);
  CURLcode SendFile(Job& job, UploadSource& upload);
  bool WorthLoggingInAgain(const Job& job, CURLcode code, const UploadSource& upload) const;
  void TearDown(long quitReplySeconds);
  void SetConnectionOptions(const FtpSettings& s);
  void SetTlsOptions(const FtpSettings& s);
  CURLcode Perform(Job& job);
  // The stop rule (StopTakesEffect) for the transfer that runs.
  bool ShouldStop() const;
  // What the classifier needs of the worker's state; the phase and the file
  // are the caller's to add for an upload.
  Failure FailureOf(const Job& job, CURLcode code, bool login) const;
  void ReportProgress(std::int64_t sent, std::int64_t total);

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnSocketOption(void* self, curl_socket_t, curlsocktype purpose);
};

// ---------------------------------------------------------------- GUI thread

void FtpClient::Impl::Post(const std::shared_ptr<Job>& job) {
  pending.push_back(job);
  {
    std::lock_guard lock(queueMutex);
    queue.push_back(job);
  }
  queueCv.notify_one();
}

bool FtpClient::Impl::Wait(const std::shared_ptr<Job>& job) {
  QPointer<FtpClient> alive(q);
  QEventLoop loop;
  job->loop = &loop;
  ++busy;
  // The loop dispatches everything (progress, the abort button, timers).
  loop.exec();
  if (!job->done) {
    // The application is quitting: every event loop has been told to exit and
    // a new exec() returns at once. Cancel the job and keep delivering events
    // until the worker's answer arrives, so the wait ends instead of spinning.
    CancelRunningJobs();
    while (!job->done)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (!alive) return false;
  job->loop = nullptr;
  --busy;
  return true;
}

void FtpClient::Impl::Finish(const std::shared_ptr<Job>& job) {
  std::erase(pending, job);
  if (job->done) return;
  job->done = true;
  if (job->loop) job->loop->quit();
}

void FtpClient::Impl::CancelRunningJobs() {
  for (const auto& job : pending) {
    if (job->kind != JobKind::kDisconnect) job->cancelRequested = true;
  }
  WakeWorker();
}

void FtpClient::Impl::WakeWorker() {
  std::lock_guard lock(multiMutex);
  if (multi) curl_multi_wakeup(multi);
}

// ------------------------------------------------------------- worker thread

void FtpClient::Impl::Run() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(queueMutex);
      queueCv.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      job = queue.front();
      queue.pop_front();
    }
    Execute(*job);
    job->error = WithoutPassword(std::move(job->error), loginSettings.password);
    QMetaObject::invokeMethod(
        q, [this, job] { Finish(job); }, Qt::QueuedConnection);
  }
  TearDown(kQuickQuitReplySeconds);
}

void FtpClient::Impl::Execute(Job& job) {
  job.ok = false;
  job.error = {};
  // A job stopped before it began.
  const bool stopped =
      StopTakesEffect(job.cancelRequested, job.abortRequested, UploadPhase::kWaiting);
  switch (job.kind) {
    case JobKind::kConnect:
      if (stopped) {
        job.error = Classify(FailureOf(job, CURLE_ABORTED_BY_CALLBACK, true));
        return;
      }
      DoConnect(job);
      return;
    case JobKind::kUpload:
      if (stopped) {
        job.error = Classify(FailureOf(job, CURLE_ABORTED_BY_CALLBACK, false));
        return;
      }
      DoUpload(job);
      return;
    case JobKind::kDisconnect:
      TearDown(job.quitReplySeconds);
      job.ok = true;
      return;
  }
}

void FtpClient::Impl::SetConnectionOptions(const FtpSettings& s) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "ftp");
  // Never a proxy, whatever the environment says.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_USERNAME, s.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, s.password.c_str());
  // Covers the TCP connect, the greeting and the login.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(1, s.connectTimeoutMs)));
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, SecondsRoundedUp(s.replyTimeoutMs));
  if (s.tls == FtpTls::kOff) {
    // Active mode: the client listens on the control connection's address and
    // announces it with PORT.
    curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS,
                     static_cast<long>(std::max(1, s.acceptTimeoutMs)));
  } else {
    SetTlsOptions(s);
  }
  // A send that moves less than one byte a second for this long fails.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  stallSeconds = SecondsRoundedUp(s.stallTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(UploadSource::kBlockSize));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnXferInfo);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSocketOption);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::OnRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, this);
}

// AUTH TLS before USER; PBSZ 0 and PROT P after the login, so the data
// connections are encrypted too. They are passive (EPSV, or PASV when the
// server lacks it): a router cannot follow a PORT it cannot read, and curl
// 7.88 cannot run active mode over TLS.
void FtpClient::Impl::SetTlsOptions(const FtpSettings& s) {
  curl_easy_setopt(easy, CURLOPT_USE_SSL,
                   s.tls == FtpTls::kRequire ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(easy, CURLOPT_FTPPORT, nullptr);
  curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caFile.empty()) {
    // The shop's own CA only, not the system's store besides.
    curl_easy_setopt(easy, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
}

void FtpClient::Impl::DoConnect(Job& job) {
  // A new login replaces the old connection.
  TearDown(kQuitReplySeconds);
  loginSettings = job.settings;
  const CURLcode code = Login(job);
  if (code == CURLE_OK) {
    job.ok = true;
    return;
  }
  job.error = Classify(FailureOf(job, code, true));
  // A failed login leaves no connection behind; nothing to QUIT.
  TearDown(kQuickQuitReplySeconds);
}

// Opens a new connection with `loginSettings` and logs in (USER, PASS).
CURLcode FtpClient::Impl::Login(Job& job) {
  CURLM* newMulti = curl_multi_init();
  easy = curl_easy_init();
  if (!newMulti || !easy) {
    if (newMulti) curl_multi_cleanup(newMulti);
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    multiError = "Out of memory";
    return CURLE_OUT_OF_MEMORY;
  }
  {
    std::lock_guard lock(multiMutex);
    multi = newMulti;
  }
  SetConnectionOptions(loginSettings);
  rootUrl = RootUrl(loginSettings);
  curl_easy_setopt(easy, CURLOPT_URL, rootUrl.c_str());
  // Login only: no transfer on the root.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
  return Perform(job);
}

void FtpClient::Impl::DoUpload(Job& job) {
  if (!easy) {
    job.error = kNotConnected;
    return;
  }
  std::string openError;
  std::optional<UploadSource> upload = UploadSource::Open(job.local, openError);
  if (!upload) {
    job.error = openError;
    return;
  }
  throttle.StartFile();

  CURLcode code = SendFile(job, *upload);
  if (WorthLoggingInAgain(job, code, *upload)) {
    // The server ended the login while the connection stood idle ("421
    // Timeout.", or closed it): log in once more and send the file on the
    // new connection. Nothing of the file had moved, so nothing is sent twice.
    TearDown(kQuickQuitReplySeconds);
    if (const CURLcode login = Login(job); login != CURLE_OK) {
      // The handle stays: the next upload lets curl connect and log in anew.
      job.error = Classify(FailureOf(job, login, true));
      return;
    }
    code = SendFile(job, *upload);
  }
  if (code == CURLE_OK) {
    job.ok = true;
    return;
  }
  Failure failure = FailureOf(job, code, false);
  failure.phase = upload->Phase();
  failure.local = job.local;
  job.error = Classify(failure);
}

CURLcode FtpClient::Impl::SendFile(Job& job, UploadSource& upload) {
  if (!easy) {
    multiError = kNotConnected;
    return CURLE_FAILED_INIT;
  }
  const std::string url = rootUrl + EncodeRemoteName(job.remoteName);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.Total()));
  currentUpload = &upload;
  const CURLcode code = Perform(job);
  currentUpload = nullptr;
  return code;
}

// True when an upload failed on a connection that the server had closed
// before any byte of the file moved: a 421 reply before the data, or the
// connection found gone.
bool FtpClient::Impl::WorthLoggingInAgain(const Job& job, CURLcode code,
                                          const UploadSource& upload) const {
  if (code == CURLE_OK || StopTakesEffect(job.cancelRequested, job.abortRequested, upload.Phase()))
    return false;
  if (upload.Phase() != UploadPhase::kWaiting) return false;
  const std::string& lastReply = replies.LastReply();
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

void FtpClient::Impl::TearDown(long quitReplySeconds) {
  if (!easy) return;
  // QUIT goes out when the multi handle closes its cached connection. curl
  // waits for its reply as long as the reply time-out of the handle added
  // last, so the easy handle is added once more with the QUIT limit.
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, quitReplySeconds);
  if (curl_multi_add_handle(multi, easy) == CURLM_OK) curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  easy = nullptr;
  CURLM* old = nullptr;
  {
    std::lock_guard lock(multiMutex);
    std::swap(old, multi);
  }
  curl_multi_cleanup(old);
}

CURLcode FtpClient::Impl::Perform(Job& job) {
  multiError.clear();
  replies.Clear();
  errorBuffer[0] = '\0';
  currentJob = &job;
  CURLcode result = CURLE_OK;
  const CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    currentJob = nullptr;
    multiError = curl_multi_strerror(added);
    return CURLE_FAILED_INIT;
  }
  for (;;) {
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
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (performed != CURLM_OK) {
      multiError = curl_multi_strerror(performed);
      result = CURLE_FAILED_INIT;
      break;
    }
    // A percentage held back by the throttle goes out when its time has come,
    // also when no block moves meanwhile (the server is slow to take them).
    if (currentUpload && throttle.HeldBackDue(currentUpload->HandedOver(), currentUpload->Total()))
      ReportProgress(currentUpload->HandedOver(), currentUpload->Total());
    // Less sleep while a report waits.
    curl_multi_poll(multi, nullptr, 0, currentUpload ? throttle.PollTimeoutMs(kPollMs) : kPollMs,
                    nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  currentJob = nullptr;
  return result;
}

bool FtpClient::Impl::ShouldStop() const {
  if (!currentJob) return false;
  return StopTakesEffect(currentJob->cancelRequested, currentJob->abortRequested,
                         currentUpload ? currentUpload->Phase() : UploadPhase::kWaiting);
}

Failure FtpClient::Impl::FailureOf(const Job& job, CURLcode code, bool login) const {
  Failure failure;
  failure.code = code;
  failure.login = login;
  failure.cancelRequested = job.cancelRequested;
  failure.abortRequested = job.abortRequested;
  failure.lastReply = replies.LastReply();
  failure.tlsDetail = errorBuffer;
  failure.multiError = multiError;
  failure.ownCaFile = !loginSettings.caFile.empty();
  failure.stallSeconds = stallSeconds;
  return failure;
}

// One report at a time is on its way to the GUI thread; it shows the figures
// that are latest when it arrives.
void FtpClient::Impl::ReportProgress(std::int64_t sent, std::int64_t total) {
  if (!mailbox.Put({sent, total})) return;
  QMetaObject::invokeMethod(
      q,
      [this] {
        const Progress latest = mailbox.Take();
        bytesSent = latest.sent;
        bytesTotal = latest.total;
        emit q->OnPacketSent();
      },
      Qt::QueuedConnection);
}

// curl passes every reply line of the server here.
size_t FtpClient::Impl::OnHeader(char* data, size_t size, size_t count, void* self) {
  const size_t length = size * count;
  static_cast<Impl*>(self)->replies.AddLine({data, length});
  return length;
}

// Hands curl the next block of the file (see UploadSource::Blocks).
size_t FtpClient::Impl::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  UploadSource* upload = impl->currentUpload;
  if (!upload) return 0;
  upload->SendingStarted();
  if (impl->ShouldStop()) return CURL_READFUNC_ABORT;
  const std::optional<std::size_t> block = upload->Read(buffer, size * count);
  if (!block) return CURL_READFUNC_ABORT;
  if (*block == 0) return 0;
  if (impl->throttle.BlockHandedOver(upload->HandedOver(), upload->Total(),
                                     upload->Phase() == UploadPhase::kLastBlockHandedOver))
    impl->ReportProgress(upload->HandedOver(), upload->Total());
  return *block;
}

// Called by curl during every wait, also the blocking wait for the final
// reply after the data: lets Disconnect stop there too.
int FtpClient::Impl::OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Impl*>(self)->ShouldStop() ? 1 : 0;
}

int FtpClient::Impl::OnSocketOption(void* self, curl_socket_t, curlsocktype purpose) {
  auto* impl = static_cast<Impl*>(self);
  if (purpose == CURLSOCKTYPE_ACCEPT && impl->currentUpload) impl->currentUpload->Accepted();
  return CURL_SOCKOPT_OK;
}

// ---------------------------------------------------------------- FtpClient

FtpClient::FtpClient(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>(this)) {
  InitCurlOnce();
  d_->worker = std::thread([impl = d_.get()] { impl->Run(); });
}

FtpClient::~FtpClient() {
  d_->CancelRunningJobs();
  // Waits of this client still on the stack end and throw without touching
  // it again.
  for (const auto& job : d_->pending) {
    job->done = true;
    if (job->loop) job->loop->quit();
  }
  d_->pending.clear();
  auto disconnect = std::make_shared<Job>(JobKind::kDisconnect);
  disconnect->quitReplySeconds = kQuickQuitReplySeconds;
  {
    std::lock_guard lock(d_->queueMutex);
    d_->queue.push_back(disconnect);
    d_->stopping = true;
  }
  d_->queueCv.notify_one();
  d_->worker.join();
}

void FtpClient::SetSettings(const FtpSettings& settings) {
  d_->settings = settings;
}

const FtpSettings& FtpClient::Settings() const {
  return d_->settings;
}

void FtpClient::Connect() {
  auto job = std::make_shared<Job>(JobKind::kConnect);
  job->settings = d_->settings;
  const std::uint64_t generation = d_->generation;
  d_->Post(job);
  if (!d_->Wait(job)) throw FtpError(kClientClosed);
  if (job->ok && generation == d_->generation) {
    d_->connected = true;
    emit OnConnect();
    return;
  }
  // A Disconnect during the wait wins over a login that succeeded meanwhile.
  const ErrorText message = job->ok ? ErrorText(kConnectCanceled) : job->error;
  d_->connected = false;
  emit OnConnectionFailed();
  throw FtpError(message.lead, message.reply, message.tail);
}

void FtpClient::Upload(const std::filesystem::path& local, const std::string& remoteName) {
  if (!d_->connected) {
    emit OnConnectionRequired();
    throw FtpError(kNotConnected);
  }
  if (!IsValidRemoteName(remoteName)) {
    emit OnFailure();
    throw FtpError(kBadRemoteName);
  }
  auto job = std::make_shared<Job>(JobKind::kUpload);
  job->local = local;
  job->remoteName = remoteName;
  d_->bytesSent = 0;
  d_->bytesTotal = 0;
  d_->Post(job);
  if (!d_->Wait(job)) throw FtpError(kClientClosed);
  if (job->ok) return;
  const ErrorText message = job->error;
  emit OnFailure();
  throw FtpError(message.lead, message.reply, message.tail);
}

void FtpClient::Abort() {
  for (const auto& job : d_->pending) {
    if (job->kind == JobKind::kUpload) job->abortRequested = true;
  }
  d_->WakeWorker();
}

void FtpClient::Disconnect() {
  const bool working = std::any_of(d_->pending.begin(), d_->pending.end(), [](const auto& job) {
    return job->kind != JobKind::kDisconnect;
  });
  if (!d_->connected && !working) return;
  d_->CancelRunningJobs();
  d_->connected = false;
  ++d_->generation;
  auto job = std::make_shared<Job>(JobKind::kDisconnect);
  d_->Post(job);
  d_->Wait(job);
}

bool FtpClient::IsConnected() const {
  return d_->connected;
}

bool FtpClient::IsBusy() const {
  return d_->busy > 0;
}

std::int64_t FtpClient::BytesSent() const {
  return d_->bytesSent;
}

std::int64_t FtpClient::BytesTotal() const {
  return d_->bytesTotal;
}

std::vector<std::int64_t> FtpClient::Blocks(std::int64_t size) {
  return UploadSource::Blocks(size);
}

int FtpClient::Percent(std::int64_t sent, std::int64_t total) {
  return transfer::Percent(sent, total);
}

}  // namespace transfer
