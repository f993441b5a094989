#include "transfer/ftpclient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "transfer/curlsession.h"
#include "transfer/errortext.h"
#include "transfer/progressthrottle.h"
#include "transfer/uploadsource.h"

// How it works: every call of the window becomes a job for the worker thread,
// which runs one job after the other on its CurlSession (curlsession.h) and
// hands each back to the GUI thread, where the call waits for it in a local
// event loop. Abort and Disconnect mark the running jobs' stop requests and
// wake the session, so they act at once in every phase.

namespace transfer {
namespace {

bool IsValidRemoteName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

enum class JobKind { kConnect, kUpload, kSizes, kDisconnect };

struct Job {
  explicit Job(JobKind k) : kind(k) {}

  const JobKind kind;
  std::uint64_t serial = 0;                   // kUpload: tells its progress reports apart
  std::shared_ptr<Job> after;                 // kUpload: runs only if this one ended well
  FtpSettings settings;                       // kConnect
  std::filesystem::path local;                // kUpload
  std::string remoteName;                     // kUpload
  std::vector<std::string> names;             // kSizes
  long quitReplySeconds = kQuitReplySeconds;  // kDisconnect
  StopRequests stop;

  // Under queueMutex: the worker took it up, or it is withdrawn (then the
  // worker passes over it).
  bool started = false;
  bool withdrawn = false;

  // Written by the worker before it reports the job finished.
  bool ok = false;
  ErrorText error;
  bool unconfirmed = false;                        // kUpload
  std::optional<Progress> last;                    // kUpload: its last figures
  std::vector<std::optional<std::int64_t>> sizes;  // kSizes

  // GUI thread only.
  bool done = false;
  QEventLoop* loop = nullptr;
};

}  // namespace

struct FtpClient::Impl {
  explicit Impl(FtpClient* owner)
      : q(owner), session([this](Progress figures) { ReportProgress(figures); }) {}

  // --- GUI thread ---
  FtpClient* const q;
  FtpSettings settings;
  bool connected = false;
  int busy = 0;
  std::int64_t bytesSent = 0;
  std::int64_t bytesTotal = 0;
  bool lastUploadUnconfirmed = false;
  // Counts Disconnects; a connect that ends after one does not count.
  std::uint64_t generation = 0;
  std::vector<std::shared_ptr<Job>> pending;
  std::uint64_t lastSerial = 0;
  // The upload a wait is for, and the one handed over to follow it; figures
  // of the latter that arrive early wait here until its Upload takes it over.
  std::shared_ptr<Job> current;
  std::shared_ptr<Job> handedOver;
  std::optional<Progress> early;

  // --- shared ---
  ProgressMailbox mailbox;
  std::thread worker;
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;

  // --- worker thread (but CurlSession::Wake) ---
  CurlSession session;
  std::uint64_t runningSerial = 0;
  std::optional<Progress> lastFigures;  // the last figures reported

  // GUI thread: hands a job to the worker and waits for it in a local event
  // loop. False when the client was destroyed meanwhile (then nothing of it
  // may be touched).
  void Post(const std::shared_ptr<Job>& job);
  bool Wait(const std::shared_ptr<Job>& job);
  void Finish(const std::shared_ptr<Job>& job);
  void CancelRunningJobs();
  // Takes back the upload handed over: one not begun never begins; one that
  // began is cancelled and waited for. False when the client was destroyed.
  bool Withdraw();
  void QueueReport();
  void Deliver(const Progress& figures);

  // Worker thread.
  void Run();
  void Execute(Job& job);
  void ReportProgress(Progress figures);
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
  // An upload handed over may have ended before its Upload came to wait.
  if (job->done) return true;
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

bool FtpClient::Impl::Withdraw() {
  const std::shared_ptr<Job> job = std::exchange(handedOver, nullptr);
  early.reset();
  if (!job) return true;
  {
    std::lock_guard lock(queueMutex);
    if (!job->started) {
      job->withdrawn = true;
      return true;
    }
  }
  job->stop.cancel = true;
  session.Wake();
  return Wait(job);
}

void FtpClient::Impl::CancelRunningJobs() {
  for (const auto& job : pending) {
    if (job->kind != JobKind::kDisconnect) job->stop.cancel = true;
  }
  session.Wake();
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
      job->started = !job->withdrawn;
    }
    if (!job->started || (job->after && !job->after->ok)) {
      // Withdrawn, or it follows an upload that failed: nothing is sent.
      job->ok = false;
      job->error = ErrorText(kConnectCanceled);
    } else {
      Execute(*job);
    }
    job->after.reset();
    QMetaObject::invokeMethod(
        q, [this, job] { Finish(job); }, Qt::QueuedConnection);
  }
  session.Close(kQuickQuitReplySeconds);
}

void FtpClient::Impl::Execute(Job& job) {
  std::optional<ErrorText> error;
  switch (job.kind) {
    case JobKind::kConnect:
      error = session.Connect(job.settings, job.stop);
      break;
    case JobKind::kUpload:
      runningSerial = job.serial;
      lastFigures.reset();
      error = session.Upload(job.local, job.remoteName, job.stop);
      job.unconfirmed = session.LastUploadUnconfirmed();
      job.last = lastFigures;
      break;
    case JobKind::kSizes:
      error = session.Sizes(job.names, job.sizes, job.stop);
      break;
    case JobKind::kDisconnect:
      session.Close(job.quitReplySeconds);
      break;
  }
  job.ok = !error;
  if (error) job.error = std::move(*error);
}

// One report at a time is on its way to the GUI thread; it shows the figures
// that are latest when it arrives.
void FtpClient::Impl::ReportProgress(Progress figures) {
  figures.upload = runningSerial;
  lastFigures = figures;
  if (mailbox.Put(figures)) QueueReport();
}

void FtpClient::Impl::QueueReport() {
  QMetaObject::invokeMethod(
      q,
      [this] {
        bool another = false;
        const Progress latest = mailbox.Take(&another);
        if (another) QueueReport();
        Deliver(latest);
      },
      Qt::QueuedConnection);
}

// GUI thread: the figures of the upload waited for are shown; those of the
// upload handed over to follow it wait until its Upload takes it over.
void FtpClient::Impl::Deliver(const Progress& figures) {
  if (current && figures.upload == current->serial) {
    bytesSent = figures.sent;
    bytesTotal = figures.total;
    emit q->OnPacketSent();
  } else if (handedOver && figures.upload == handedOver->serial) {
    early = figures;
  }
}

// ---------------------------------------------------------------- FtpClient

FtpClient::FtpClient(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>(this)) {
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

void FtpClient::Upload(const std::filesystem::path& local, const std::string& remoteName,
                       const std::optional<UploadFile>& next) {
  // The upload handed over before, when this is its file; else it is taken back.
  std::shared_ptr<Job> job;
  if (d_->handedOver && d_->handedOver->local == local &&
      d_->handedOver->remoteName == remoteName) {
    job = std::exchange(d_->handedOver, nullptr);
  } else if (!d_->Withdraw()) {
    throw FtpError(kClientClosed);
  }
  const std::optional<Progress> early = std::exchange(d_->early, std::nullopt);
  if (!d_->connected) {
    if (job) job->stop.cancel = true;
    emit OnConnectionRequired();
    throw FtpError(kNotConnected);
  }
  if (!IsValidRemoteName(remoteName)) {
    emit OnFailure();
    throw FtpError(kBadRemoteName);
  }
  if (!job) {
    job = std::make_shared<Job>(JobKind::kUpload);
    job->serial = ++d_->lastSerial;
    job->local = local;
    job->remoteName = remoteName;
    d_->Post(job);
  }
  d_->current = job;
  d_->bytesSent = 0;
  d_->bytesTotal = 0;
  d_->lastUploadUnconfirmed = false;
  if (next && IsValidRemoteName(next->remoteName)) {
    auto following = std::make_shared<Job>(JobKind::kUpload);
    following->serial = ++d_->lastSerial;
    following->local = next->local;
    following->remoteName = next->remoteName;
    following->after = job;
    d_->handedOver = following;
    d_->Post(following);
  }
  // Figures of this upload that came while the one before was waited for.
  if (early && early->upload == job->serial) {
    d_->bytesSent = early->sent;
    d_->bytesTotal = early->total;
    emit OnPacketSent();
  }
  if (!d_->Wait(job)) throw FtpError(kClientClosed);
  // An upload handed over can end before its report is taken: its wait then
  // returns at once, and the report, still queued, would come too late to
  // count. Its last figures come with the job instead.
  if (job->last && (d_->bytesSent != job->last->sent || d_->bytesTotal != job->last->total)) {
    d_->bytesSent = job->last->sent;
    d_->bytesTotal = job->last->total;
    emit OnPacketSent();
  }
  d_->current = nullptr;
  if (job->ok) return;
  // What follows a failed upload never starts.
  d_->handedOver = nullptr;
  d_->early.reset();
  d_->lastUploadUnconfirmed = job->unconfirmed;
  const ErrorText message = job->error;
  emit OnFailure();
  throw FtpError(message.lead, message.reply, message.tail);
}

bool FtpClient::LastUploadUnconfirmed() const {
  return d_->lastUploadUnconfirmed;
}

std::vector<std::optional<std::int64_t>> FtpClient::SizesAtShop(
    const std::vector<std::string>& names) {
  if (!d_->connected) {
    emit OnConnectionRequired();
    throw FtpError(kNotConnected);
  }
  for (const std::string& name : names) {
    if (!IsValidRemoteName(name)) throw FtpError(kBadRemoteName);
  }
  auto job = std::make_shared<Job>(JobKind::kSizes);
  job->names = names;
  d_->Post(job);
  if (!d_->Wait(job)) throw FtpError(kClientClosed);
  if (job->ok) return job->sizes;
  const ErrorText message = job->error;
  throw FtpError(message.lead, message.reply, message.tail);
}

void FtpClient::Abort() {
  for (const auto& job : d_->pending) {
    if (job->kind == JobKind::kUpload || job->kind == JobKind::kSizes) job->stop.abort = true;
  }
  d_->session.Wake();
}

void FtpClient::Disconnect() {
  const bool working = std::any_of(d_->pending.begin(), d_->pending.end(), [](const auto& job) {
    return job->kind != JobKind::kDisconnect;
  });
  if (!d_->connected && !working) return;
  d_->CancelRunningJobs();
  d_->handedOver = nullptr;
  d_->early.reset();
  d_->connected = false;
  ++d_->generation;
  auto job = std::make_shared<Job>(JobKind::kDisconnect);
  d_->Post(job);
  d_->Wait(job);
}

std::int64_t FtpClient::MsWithoutProgress() const {
  return d_->session.MsWithoutProgress();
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
