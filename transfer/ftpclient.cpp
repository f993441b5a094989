#include "transfer/ftpclient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "transfer/curlsession.h"
#include "transfer/errortext.h"
#include "transfer/progressthrottle.h"
#include "transfer/uploadsource.h"

// How it works: every operation becomes a job for the worker thread, which
// runs one job after the other on its CurlSession (curlsession.h) and hands
// each back to this thread, where the operation ends: with a signal (the
// Transport operations) or by ending the local event loop a blocking call
// waits in. The uploads of a series are queued at once, each to run only if
// the one before it ended well; this thread looks at them every kLookMs on
// one timer instead of being woken for each, so many small files cost it a
// few wake-ups per look rather than several per file. Abort and Disconnect
// mark the running jobs' stop requests and wake the session, so they act at
// once in every phase.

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
  // kUpload of a series: this thread looks for it; only the series' last
  // job is handed back.
  bool inSeries = false;
  bool seriesLast = false;
  // kUpload of a series of several: the shop's size of the file is asked
  // without waiting and told while the next file goes.
  bool sizeLater = false;
  bool told = false;                          // worker thread: its size was told (Checked)
  FtpSettings settings;                       // kConnect
  std::uint64_t generation = 0;               // kConnect: the Disconnects before it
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

  // This thread only: the job is handed back; a wait for it ends, and
  // `ended` (if any) runs once.
  bool done = false;
  QEventLoop* loop = nullptr;
  std::function<void(Job&)> ended;
};

// The uploads of one series, as this thread follows them.
struct Series {
  std::vector<std::shared_ptr<Job>> jobs;
  std::size_t next = 0;  // the first file not confirmed
  // A name Upload would refuse came after the jobs: the series fails there.
  bool refusedName = false;
  bool over = false;
  // Hears of each file confirmed, in order; may abort, disconnect or
  // destroy the client.
  std::function<void(std::size_t index, std::int64_t bytes)> sent;
  // Hears how the series ended: nothing for every file confirmed.
  std::function<void(const std::optional<FtpError>& failure)> ended;
};

}  // namespace

struct FtpClient::Impl {
  explicit Impl(FtpClient* owner)
      : q(owner), session([this](Progress figures) { ReportProgress(figures); }) {
    lookTimer.setInterval(kLookMs);
    QObject::connect(&lookTimer, &QTimer::timeout, q, [this] { Look(); });
    session.SetCheckSink(
        [this](CurlSession::CheckVerdict verdict) { Checked(std::move(verdict)); });
  }

  // --- this thread ---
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
  // The series going out, its look and whether a look runs now.
  std::shared_ptr<Series> series;
  QTimer lookTimer;
  bool looking = false;

  // --- shared ---
  ProgressMailbox mailbox;
  std::thread worker;
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;

  // The latest figures of a series' upload, kept for the look.
  std::mutex seriesMutex;
  std::optional<Progress> seriesFigures;

  // --- worker thread (but CurlSession::Wake) ---
  CurlSession session;
  std::uint64_t runningSerial = 0;
  bool runningInSeries = false;
  std::optional<Progress> lastFigures;  // the last figures reported

  // Hands a job to the worker.
  void Post(const std::shared_ptr<Job>& job);
  // Waits for a job in a local event loop. False when the client was
  // destroyed meanwhile (then nothing of it may be touched).
  bool Wait(const std::shared_ptr<Job>& job);
  // Runs `loop` until `over` holds (what sets it quits the loop). False when
  // the client was destroyed meanwhile.
  bool WaitUntil(const bool& over, QEventLoop& loop);
  void Finish(const std::shared_ptr<Job>& job);
  void CancelRunningJobs();
  // Shows these figures (OnPacketSent) when they are not the ones shown.
  void Show(const Progress& figures);
  void Showed();
  // An upload that failed: keeps whether it may be whole at the shop, emits
  // OnFailure and gives its error.
  FtpError UploadFailed(const Job& job);
  void QueueReport();
  void Deliver(const Progress& figures);
  // Ends an operation with an error after its Begin call has returned.
  void FailLater(const FtpError& error);

  std::shared_ptr<Job> StartConnect();
  // Connected (OnConnect) or not (OnConnectionFailed and the error).
  std::optional<FtpError> EndConnect(const Job& job);
  std::shared_ptr<Job> StartSizes(const std::vector<std::string>& names);
  // Nothing unless a Disconnect is needed.
  std::shared_ptr<Job> StartDisconnect();
  void StartSeries(const std::vector<UploadFile>& files, std::shared_ptr<Series> s);
  void Look();
  void EndSeries(const std::shared_ptr<Series>& s, const std::optional<FtpError>& failure);
  void ReleaseSeries(Series& s);

  // Worker thread.
  void Run();
  void Execute(Job& job);
  // The job is over: the GUI thread may take it.
  void Done(const std::shared_ptr<Job>& job);
  // The verdict on the oldest upload whose size was asked without waiting.
  void Checked(CurlSession::CheckVerdict verdict);
  // Whether the next job to run is an upload whose size may be told later.
  bool NextTakesItsSizeLater();
  // Uploads whose size the session still has to tell, oldest first.
  std::deque<std::shared_ptr<Job>> awaiting;
  void ReportProgress(Progress figures);
};

// ---------------------------------------------------------------- this thread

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

bool FtpClient::Impl::WaitUntil(const bool& over, QEventLoop& loop) {
  if (over) return true;
  QPointer<FtpClient> alive(q);
  ++busy;
  loop.exec();
  if (alive && !over) {
    // The application is quitting (see Wait).
    CancelRunningJobs();
    while (alive && !over)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (!alive) return false;
  --busy;
  return true;
}

void FtpClient::Impl::Finish(const std::shared_ptr<Job>& job) {
  std::erase(pending, job);
  if (job->done) return;
  job->done = true;
  if (job->loop) job->loop->quit();
  if (job->ended) std::exchange(job->ended, {})(*job);
}

void FtpClient::Impl::CancelRunningJobs() {
  for (const auto& job : pending) {
    if (job->kind != JobKind::kDisconnect) job->stop.cancel = true;
  }
  session.Wake();
}

void FtpClient::Impl::FailLater(const FtpError& error) {
  QMetaObject::invokeMethod(
      q, [owner = q, error] { emit owner->failed(error); }, Qt::QueuedConnection);
}

std::shared_ptr<Job> FtpClient::Impl::StartConnect() {
  auto job = std::make_shared<Job>(JobKind::kConnect);
  job->settings = settings;
  job->generation = generation;
  Post(job);
  return job;
}

std::optional<FtpError> FtpClient::Impl::EndConnect(const Job& job) {
  if (job.ok && job.generation == generation) {
    connected = true;
    emit q->OnConnect();
    return std::nullopt;
  }
  // A Disconnect during the wait wins over a login that succeeded meanwhile.
  const ErrorText message = job.ok ? ConnectCanceled() : job.error;
  connected = false;
  emit q->OnConnectionFailed();
  return message.ToError();
}

std::shared_ptr<Job> FtpClient::Impl::StartSizes(const std::vector<std::string>& names) {
  auto job = std::make_shared<Job>(JobKind::kSizes);
  job->names = names;
  Post(job);
  return job;
}

std::shared_ptr<Job> FtpClient::Impl::StartDisconnect() {
  const bool working = std::any_of(pending.begin(), pending.end(), [](const auto& job) {
    return job->kind != JobKind::kDisconnect;
  });
  if (!connected && !working) return nullptr;
  CancelRunningJobs();
  connected = false;
  ++generation;
  auto job = std::make_shared<Job>(JobKind::kDisconnect);
  Post(job);
  return job;
}

void FtpClient::Impl::StartSeries(const std::vector<UploadFile>& files, std::shared_ptr<Series> s) {
  // The files before the first name Upload would refuse go out.
  const auto refused = std::find_if(files.begin(), files.end(), [](const UploadFile& file) {
    return !IsValidRemoteName(file.remoteName);
  });
  s->refusedName = refused != files.end();
  for (auto file = files.begin(); file != refused; ++file) {
    auto job = std::make_shared<Job>(JobKind::kUpload);
    job->serial = ++lastSerial;
    job->local = file->local;
    job->remoteName = file->remoteName;
    job->inSeries = true;
    job->sizeLater = refused - files.begin() > 1;
    // Each runs only if the one before it ended well.
    if (!s->jobs.empty()) job->after = s->jobs.back();
    s->jobs.push_back(std::move(job));
  }
  bytesSent = 0;
  bytesTotal = 0;
  lastUploadUnconfirmed = false;
  series = s;
  if (!s->jobs.empty()) {
    s->jobs.back()->seriesLast = true;
    // The last file's end is looked at at once.
    s->jobs.back()->ended = [this, weak = std::weak_ptr<Series>(s)](Job&) {
      if (const auto alive = weak.lock(); alive && alive == series) Look();
    };
    {
      std::lock_guard lock(seriesMutex);
      seriesFigures.reset();
    }
    for (const auto& job : s->jobs) Post(job);
  }
  lookTimer.start();
  // A series of no file to send (or only a refused name) ends at the first look.
  if (s->jobs.empty())
    QMetaObject::invokeMethod(
        q, [this] { Look(); }, Qt::QueuedConnection);
}

void FtpClient::Impl::Look() {
  if (looking || !series) return;
  const std::shared_ptr<Series> s = series;
  QPointer<FtpClient> alive(q);
  looking = true;
  // The files confirmed since the last look, in order.
  std::size_t confirmed = 0;
  while (!s->over && s->next < s->jobs.size() &&
         s->jobs[s->next]->finished.load(std::memory_order_acquire)) {
    const std::shared_ptr<Job> job = s->jobs[s->next];
    if (job->last) Show(*job->last);
    if (!job->ok) {
      looking = false;
      if (confirmed > 0) {
        emit q->filesConfirmed();
        if (!alive) return;
      }
      EndSeries(s, UploadFailed(*job));
      return;
    }
    ++s->next;
    ++confirmed;
    s->sent(s->next - 1, job->last ? job->last->total : 0);
    if (!alive) return;
    // The next file has sent nothing that was shown; the last file's
    // figures stay, as after Upload.
    if (!s->over && s->next < s->jobs.size()) {
      bytesSent = 0;
      bytesTotal = 0;
    }
  }
  looking = false;
  if (confirmed > 0) {
    emit q->filesConfirmed();
    if (!alive) return;
  }
  if (s->over) return;
  if (s->next == s->jobs.size()) {
    if (s->refusedName) {
      emit q->OnFailure();
      EndSeries(s, BadRemoteName().ToError());
    } else {
      EndSeries(s, std::nullopt);
    }
    return;
  }
  // The file going out.
  std::optional<Progress> figures;
  {
    std::lock_guard lock(seriesMutex);
    figures = seriesFigures;
  }
  if (figures && figures->upload == s->jobs[s->next]->serial) Show(*figures);
}

void FtpClient::Impl::EndSeries(const std::shared_ptr<Series>& s,
                                const std::optional<FtpError>& failure) {
  if (s->over) return;
  s->over = true;
  ReleaseSeries(*s);
  if (series == s) {
    series.reset();
    lookTimer.stop();
  }
  if (s->ended) s->ended(failure);
}

// However the series ends, none of its jobs is left to this client: those
// not begun never begin, the one going out is cancelled.
void FtpClient::Impl::ReleaseSeries(Series& s) {
  bool cancelled = false;
  {
    std::lock_guard lock(queueMutex);
    for (std::size_t k = s.next; k < s.jobs.size(); ++k) {
      if (!s.jobs[k]->started) {
        s.jobs[k]->withdrawn = true;
      } else if (!s.jobs[k]->finished.load(std::memory_order_acquire)) {
        s.jobs[k]->stop.cancel = true;
        cancelled = true;
      }
    }
  }
  if (cancelled) session.Wake();
  // In one pass: a series can hold tens of thousands of files. The last
  // job leaves when its Finish comes, if it has not come yet.
  if (s.jobs.empty()) return;
  const std::uint64_t first = s.jobs.front()->serial;
  const std::shared_ptr<Job>& last = s.jobs.back();
  last->ended = {};
  std::erase_if(pending, [first, &last](const std::shared_ptr<Job>& job) {
    return job->inSeries && job->serial >= first && job->serial <= last->serial &&
           (job != last || last->done);
  });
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
    // An upload whose size may be told later is in line before it runs:
    // the session tells the sizes in the order of the uploads, and may tell
    // this one's before Upload returns.
    bool mayWait = false;
    if (!job->started || (job->after && !job->after->ok)) {
      // Withdrawn, or it follows an upload that failed: nothing is sent.
      job->ok = false;
      job->error = ConnectCanceled();
    } else {
      mayWait = job->kind == JobKind::kUpload && job->sizeLater;
      if (mayWait) awaiting.push_back(job);
      Execute(*job);
    }
    // Told before the job's end, in the order of the operations.
    if (const std::optional<bool> loginToo = session.TakeCleartext())
      QMetaObject::invokeMethod(
          q, [owner = q, clear = *loginToo] { emit owner->notEncrypted(clear); },
          Qt::QueuedConnection);
    job->after.reset();
    if (!mayWait) {
      Done(job);
    } else if (!job->told && !(job->ok && session.LastCheckDeferred())) {
      std::erase(awaiting, job);
      Done(job);
    }
    // Before anything but the next such upload (or a wait for work), every
    // size asked is told.
    if (!awaiting.empty() && !NextTakesItsSizeLater()) session.SettleChecks(awaiting.back()->stop);
  }
  session.Close(kQuickQuitReplySeconds);
}

void FtpClient::Impl::Done(const std::shared_ptr<Job>& job) {
  job->finished.store(true, std::memory_order_release);
  // A series' files are looked for by the GUI thread; its last ends the wait.
  if (job->inSeries && !job->seriesLast) return;
  QMetaObject::invokeMethod(
      q, [this, job] { Finish(job); }, Qt::QueuedConnection);
}

void FtpClient::Impl::Checked(CurlSession::CheckVerdict verdict) {
  if (awaiting.empty()) return;
  const std::shared_ptr<Job> job = awaiting.front();
  awaiting.pop_front();
  // The verdict may come before the upload's own call has returned (its
  // reply read at once): it alone says how the job ended.
  job->told = true;
  // Told while its own upload's call still ran (its login closed at the
  // end): its figures are the latest.
  if (job->serial == runningSerial) job->last = lastFigures;
  job->ok = !verdict.error;
  if (verdict.error) {
    job->error = std::move(*verdict.error);
    job->unconfirmed = verdict.unconfirmed;
  }
  Done(job);
}

bool FtpClient::Impl::NextTakesItsSizeLater() {
  std::lock_guard lock(queueMutex);
  return !queue.empty() && queue.front()->sizeLater && !queue.front()->withdrawn && !stopping;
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
      error = session.Upload(job.local, job.remoteName, job.stop, job.sizeLater);
      // Its size was told while the upload's call still ran: that verdict
      // ended the job, and the window may be reading it already.
      if (job.told) return;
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
    Showed();
  }
}

FtpError FtpClient::Impl::UploadFailed(const Job& job) {
  lastUploadUnconfirmed = job.unconfirmed;
  const FtpError error = job.error.ToError(job.unconfirmed);
  emit q->OnFailure();
  return error;
}

void FtpClient::Impl::Show(const Progress& figures) {
  if (bytesSent == figures.sent && bytesTotal == figures.total) return;
  bytesSent = figures.sent;
  bytesTotal = figures.total;
  Showed();
}

void FtpClient::Impl::Showed() {
  emit q->OnPacketSent();
  emit q->progressed();
}

// ---------------------------------------------------------------- FtpClient

FtpClient::FtpClient(QObject* parent) : Transport(parent), d_(std::make_unique<Impl>(this)) {
  d_->worker = std::thread([impl = d_.get()] { impl->Run(); });
}

FtpClient::~FtpClient() {
  d_->CancelRunningJobs();
  d_->lookTimer.stop();
  // Waits of this client still on the stack end and throw without touching
  // it again; no operation of it ends any more.
  for (const auto& job : d_->pending) {
    job->done = true;
    job->ended = {};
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
  const std::shared_ptr<Job> job = d_->StartConnect();
  if (!d_->Wait(job)) throw ClientClosed().ToError();
  if (std::optional<FtpError> error = d_->EndConnect(*job)) throw *error;
}

void FtpClient::BeginConnect(const FtpSettings& settings) {
  d_->settings = settings;
  d_->StartConnect()->ended = [this](Job& job) {
    if (std::optional<FtpError> error = d_->EndConnect(job))
      emit failed(*error);
    else
      emit loggedIn();
  };
}

void FtpClient::Upload(const std::filesystem::path& local, const std::string& remoteName) {
  if (!d_->connected) {
    emit OnConnectionRequired();
    throw NotConnected().ToError();
  }
  if (!IsValidRemoteName(remoteName)) {
    emit OnFailure();
    throw BadRemoteName().ToError();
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
  if (!d_->Wait(job)) throw ClientClosed().ToError();
  d_->current = nullptr;
  // The last report may still be queued when the wait ends: the figures the
  // worker kept with the job are the last.
  if (job->last) d_->Show(*job->last);
  if (!job->ok) throw d_->UploadFailed(*job);
}

void FtpClient::UploadSeries(const std::vector<UploadFile>& files,
                             const std::function<void(std::size_t index)>& confirmed) {
  if (files.empty()) return;
  if (!d_->connected) {
    emit OnConnectionRequired();
    throw NotConnected().ToError();
  }
  QEventLoop loop;
  bool over = false;
  std::optional<FtpError> failure;
  std::exception_ptr thrown;
  auto series = std::make_shared<Series>();
  series->sent = [this, &confirmed, &thrown, weak = std::weak_ptr<Series>(series)](
                     std::size_t index, std::int64_t) {
    try {
      confirmed(index);
    } catch (...) {
      // The files not yet begun are withdrawn, the one going out cancelled.
      thrown = std::current_exception();
      if (const auto s = weak.lock()) d_->EndSeries(s, std::nullopt);
    }
  };
  series->ended = [&](const std::optional<FtpError>& error) {
    failure = error;
    over = true;
    loop.quit();
  };
  d_->StartSeries(files, series);
  if (!d_->WaitUntil(over, loop)) throw ClientClosed().ToError();
  if (thrown) std::rethrow_exception(thrown);
  if (failure) throw *failure;
}

void FtpClient::BeginSeries(const std::vector<File>& files) {
  if (!d_->connected) {
    emit OnConnectionRequired();
    d_->FailLater(NotConnected().ToError());
    return;
  }
  auto series = std::make_shared<Series>();
  series->sent = [this](std::size_t index, std::int64_t bytes) { emit fileSent(index, bytes); };
  series->ended = [this](const std::optional<FtpError>& error) {
    if (error)
      emit failed(*error);
    else
      emit seriesDone();
  };
  d_->StartSeries(files, series);
}

bool FtpClient::LastUploadUnconfirmed() const {
  return d_->lastUploadUnconfirmed;
}

std::vector<std::optional<std::int64_t>> FtpClient::SizesAtShop(
    const std::vector<std::string>& names) {
  if (!d_->connected) {
    emit OnConnectionRequired();
    throw NotConnected().ToError();
  }
  for (const std::string& name : names) {
    if (!IsValidRemoteName(name)) throw BadRemoteName().ToError();
  }
  const std::shared_ptr<Job> job = d_->StartSizes(names);
  if (!d_->Wait(job)) throw ClientClosed().ToError();
  if (job->ok) return job->sizes;
  throw job->error.ToError();
}

void FtpClient::BeginSizes(const std::vector<std::string>& names) {
  if (!d_->connected) {
    emit OnConnectionRequired();
    d_->FailLater(NotConnected().ToError());
    return;
  }
  for (const std::string& name : names) {
    if (!IsValidRemoteName(name)) {
      d_->FailLater(BadRemoteName().ToError());
      return;
    }
  }
  d_->StartSizes(names)->ended = [this](Job& job) {
    if (job.ok)
      emit sizesKnown(job.sizes);
    else
      emit failed(job.error.ToError());
  };
}

void FtpClient::Abort() {
  for (const auto& job : d_->pending) {
    if (job->kind == JobKind::kUpload || job->kind == JobKind::kSizes) job->stop.abort = true;
  }
  d_->session.Wake();
}

void FtpClient::Disconnect() {
  if (const std::shared_ptr<Job> job = d_->StartDisconnect()) d_->Wait(job);
}

void FtpClient::BeginDisconnect() {
  if (const std::shared_ptr<Job> job = d_->StartDisconnect()) {
    job->ended = [this](Job&) { emit closed(); };
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { emit closed(); }, Qt::QueuedConnection);
}

std::int64_t FtpClient::MsWithoutProgress() const {
  return d_->session.MsWithoutProgress();
}

SendWait FtpClient::CurrentWait() const {
  return d_->session.CurrentWait();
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
