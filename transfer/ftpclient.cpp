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
  FtpSettings settings;                       // kConnect
  std::filesystem::path local;                // kUpload
  std::string remoteName;                     // kUpload
  std::vector<std::string> names;             // kSizes
  long quitReplySeconds = kQuitReplySeconds;  // kDisconnect
  StopRequests stop;

  // Written by the worker before it reports the job finished.
  bool ok = false;
  ErrorText error;
  bool unconfirmed = false;                        // kUpload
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

  // --- shared ---
  ProgressMailbox mailbox;
  std::thread worker;
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;

  // --- worker thread (but CurlSession::Wake) ---
  CurlSession session;

  // GUI thread: hands a job to the worker and waits for it in a local event
  // loop. False when the client was destroyed meanwhile (then nothing of it
  // may be touched).
  void Post(const std::shared_ptr<Job>& job);
  bool Wait(const std::shared_ptr<Job>& job);
  void Finish(const std::shared_ptr<Job>& job);
  void CancelRunningJobs();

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
    }
    Execute(*job);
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
      error = session.Upload(job.local, job.remoteName, job.stop);
      job.unconfirmed = session.LastUploadUnconfirmed();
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
  if (!mailbox.Put(figures)) return;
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
  d_->lastUploadUnconfirmed = false;
  d_->Post(job);
  if (!d_->Wait(job)) throw FtpError(kClientClosed);
  if (job->ok) return;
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
