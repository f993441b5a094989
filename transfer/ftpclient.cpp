#include "transfer/ftpclient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <atomic>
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
// event loop. The uploads of a series are queued at once, each to run only if
// the one before it ended well; the GUI thread looks at them every kLookMs
// instead of being woken for each, so many small files cost it a few wake-ups
// per look rather than several per file. Abort and Disconnect mark the
// running jobs' stop requests and wake the session, so they act at once in
// every phase.

namespace transfer {
namespace {

bool IsValidRemoteName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

enum class JobKind { kConnect, kUpload, kSizes, kDisconnect };

struct Job {
  explicit Job(JobKind k) : kind(k) {}

  const JobKind kind;
  std::uint64_t serial = 0;    // kUpload: tells its progress reports apart
  std::shared_ptr<Job> after;  // kUpload: runs only if this one ended well
  // kUpload of a series (UploadSeries): the GUI thread looks for it; only
  // the series' last job is handed back.
  bool inSeries = false;
  bool seriesLast = false;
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
  // Set by the worker after all of the above, for a series' look.
  std::atomic<bool> finished = false;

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
  // The upload a wait is for: its progress reports are shown.
  std::shared_ptr<Job> current;

  // --- shared ---
  ProgressMailbox mailbox;
  std::thread worker;
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;

  // The latest figures of a series' upload, kept for the GUI thread's look.
  std::mutex seriesMutex;
  std::optional<Progress> seriesFigures;

  // --- worker thread (but CurlSession::Wake) ---
  CurlSession session;
  std::uint64_t runningSerial = 0;
  bool runningInSeries = false;
  std::optional<Progress> lastFigures;  // the last figures reported

  // GUI thread: hands a job to the worker and waits for it in a local event
  // loop. False when the client was destroyed meanwhile (then nothing of it
  // may be touched).
  void Post(const std::shared_ptr<Job>& job);
  bool Wait(const std::shared_ptr<Job>& job);
  // Like Wait, but returns after `ms` at the latest (then `job->done` is
  // still false).
  bool WaitAtMost(const std::shared_ptr<Job>& job, int ms);
  void Finish(const std::shared_ptr<Job>& job);
  void CancelRunningJobs();
  // Shows these figures (OnPacketSent) when they are not the ones shown.
  void Show(const Progress& figures);
  // An upload that failed: keeps whether it may be whole at the shop, emits
  // OnFailure and throws its error.
  [[noreturn]] void UploadFailed(const Job& job);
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

bool FtpClient::Impl::WaitAtMost(const std::shared_ptr<Job>& job, int ms) {
  if (job->done) return true;
  QPointer<FtpClient> alive(q);
  QEventLoop loop;
  bool timeUp = false;
  QTimer::singleShot(ms, &loop, [&loop, &timeUp] {
    timeUp = true;
    loop.quit();
  });
  job->loop = &loop;
  ++busy;
  loop.exec();
  if (!alive) return false;
  job->loop = nullptr;
  --busy;
  // Neither the time nor the job ended the loop: the application is quitting
  // (see Wait).
  if (!job->done && !timeUp) return Wait(job);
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
    job->finished.store(true, std::memory_order_release);
    // A series' files are looked for by the GUI thread; its last ends the wait.
    if (job->inSeries && !job->seriesLast) continue;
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
      runningInSeries = job.inSeries;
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
  if (runningInSeries) {
    std::lock_guard lock(seriesMutex);
    seriesFigures = figures;
    return;
  }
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

// GUI thread: the figures of the upload waited for are shown.
void FtpClient::Impl::Deliver(const Progress& figures) {
  if (current && figures.upload == current->serial) {
    bytesSent = figures.sent;
    bytesTotal = figures.total;
    emit q->OnPacketSent();
  }
}

void FtpClient::Impl::UploadFailed(const Job& job) {
  lastUploadUnconfirmed = job.unconfirmed;
  const ErrorText message = job.error;
  emit q->OnFailure();
  throw FtpError(message.lead, message.reply, message.tail);
}

void FtpClient::Impl::Show(const Progress& figures) {
  if (bytesSent == figures.sent && bytesTotal == figures.total) return;
  bytesSent = figures.sent;
  bytesTotal = figures.total;
  emit q->OnPacketSent();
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
  job->serial = ++d_->lastSerial;
  job->local = local;
  job->remoteName = remoteName;
  d_->Post(job);
  d_->current = job;
  d_->bytesSent = 0;
  d_->bytesTotal = 0;
  d_->lastUploadUnconfirmed = false;
  if (!d_->Wait(job)) throw FtpError(kClientClosed);
  d_->current = nullptr;
  // The last report may still be queued when the wait ends: the figures the
  // worker kept with the job are the last.
  if (job->last) d_->Show(*job->last);
  if (!job->ok) d_->UploadFailed(*job);
}

void FtpClient::UploadSeries(const std::vector<UploadFile>& files,
                             const std::function<void(std::size_t index)>& confirmed) {
  if (files.empty()) return;
  if (!d_->connected) {
    emit OnConnectionRequired();
    throw FtpError(kNotConnected);
  }
  // The files before the first name Upload would refuse go out.
  const auto refused = std::find_if(files.begin(), files.end(), [](const UploadFile& file) {
    return !IsValidRemoteName(file.remoteName);
  });
  std::vector<std::shared_ptr<Job>> jobs;
  for (auto file = files.begin(); file != refused; ++file) {
    auto job = std::make_shared<Job>(JobKind::kUpload);
    job->serial = ++d_->lastSerial;
    job->local = file->local;
    job->remoteName = file->remoteName;
    job->inSeries = true;
    // Each runs only if the one before it ended well.
    if (!jobs.empty()) job->after = jobs.back();
    jobs.push_back(std::move(job));
  }
  d_->bytesSent = 0;
  d_->bytesTotal = 0;
  d_->lastUploadUnconfirmed = false;
  if (!jobs.empty()) {
    jobs.back()->seriesLast = true;
    {
      std::lock_guard lock(d_->seriesMutex);
      d_->seriesFigures.reset();
    }
    for (const auto& job : jobs) d_->Post(job);
  }

  QPointer<FtpClient> alive(this);
  std::size_t next = 0;  // the first file not confirmed
  // However the series ends, none of its jobs is left to this client: those
  // not begun never begin, the one going out is cancelled.
  const auto release = qScopeGuard([this, &alive, &jobs, &next] {
    if (!alive) return;
    bool cancelled = false;
    {
      std::lock_guard lock(d_->queueMutex);
      for (std::size_t k = next; k < jobs.size(); ++k) {
        if (!jobs[k]->started) {
          jobs[k]->withdrawn = true;
        } else if (!jobs[k]->finished.load(std::memory_order_acquire)) {
          jobs[k]->stop.cancel = true;
          cancelled = true;
        }
      }
    }
    if (cancelled) d_->session.Wake();
    // In one pass: a series can hold tens of thousands of files. The last
    // job leaves when its Finish comes, if it has not come yet.
    if (jobs.empty()) return;
    const std::uint64_t first = jobs.front()->serial;
    const std::shared_ptr<Job>& last = jobs.back();
    std::erase_if(d_->pending, [first, &last](const std::shared_ptr<Job>& job) {
      return job->inSeries && job->serial >= first && job->serial <= last->serial &&
             (job != last || last->done);
    });
  });

  while (next < jobs.size()) {
    // The files confirmed since the last look, in order.
    while (next < jobs.size() && jobs[next]->finished.load(std::memory_order_acquire)) {
      const std::shared_ptr<Job>& job = jobs[next];
      if (job->last) d_->Show(*job->last);
      if (!job->ok) d_->UploadFailed(*job);
      ++next;
      confirmed(next - 1);
      if (!alive) throw FtpError(kClientClosed);
      // The next file has sent nothing that was shown; the last file's
      // figures stay, as after Upload.
      if (next < jobs.size()) {
        d_->bytesSent = 0;
        d_->bytesTotal = 0;
      }
    }
    if (next == jobs.size()) break;
    // The file going out.
    std::optional<Progress> figures;
    {
      std::lock_guard lock(d_->seriesMutex);
      figures = d_->seriesFigures;
    }
    if (figures && figures->upload == jobs[next]->serial) d_->Show(*figures);
    if (!d_->WaitAtMost(jobs.back(), kLookMs)) throw FtpError(kClientClosed);
  }
  if (refused != files.end()) {
    emit OnFailure();
    throw FtpError(kBadRemoteName);
  }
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
