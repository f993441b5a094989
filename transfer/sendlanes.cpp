/*
 * Sends a series of files over several FTP logins at once while looking to its caller like a
 * single transport. BeginSeries hands each lane one file at a time; a lane that finishes takes the
 * next, and Confirm reports finished files in list order. MaybeEnd closes the series once no lane
 * holds a file, with one failed or seriesDone signal. While parallel_ is false, the first client's
 * signals and figures pass straight through. The lanes share next_, confirmed_, done_ and
 * stopping_, so the order of updates in the handlers matters.
 */
#include "transfer/sendlanes.h"

#include <algorithm>
#include <utility>

namespace transfer {

// One login and the file it is sending. kOut also covers a login on its way out, which closing
// marks; file is set exactly while a series of one file runs on the client.
struct SendLanes::Lane {
  enum class State { kOut, kLoggingIn, kReady };
  FtpClient* client = nullptr;
  std::unique_ptr<FtpClient> owned;  // the extra logins'
  State state = State::kOut;
  bool closing = false;
  std::optional<std::size_t> file;  // of the series, going out on this login
};

SendLanes::SendLanes(FtpClient& first, QObject* parent) : Transport(parent), first_(first) {
  auto lane = std::make_unique<Lane>();
  lane->client = &first_;
  lanes_.push_back(std::move(lane));
  // Capturing this reference is sound because lanes_ holds pointers: the Lane stays put when the
  // vector grows.
  Lane& own = *lanes_.front();
  // Alone, the first client's signals are this object's; in a series over
  // several logins they are those of one of its logins.
  connect(&first_, &Transport::loggedIn, this, [this] {
    if (!parallel_) emit loggedIn();
  });
  connect(&first_, &Transport::sizesKnown, this, [this](const Sizes& sizes) {
    if (!parallel_) emit sizesKnown(sizes);
  });
  connect(&first_, &Transport::fileSent, this, [this, &own](std::size_t index, std::int64_t bytes) {
    if (parallel_)
      LaneFileSent(own, bytes);
    else
      emit fileSent(index, bytes);
  });
  connect(&first_, &Transport::seriesDone, this, [this, &own] {
    if (parallel_)
      LaneSeriesDone(own);
    else
      emit seriesDone();
  });
  connect(&first_, &Transport::failed, this, [this, &own](const FtpError& error) {
    if (parallel_)
      LaneFailed(own, error);
    else
      emit failed(error);
  });
  connect(&first_, &Transport::closed, this, [this] {
    // A close that BeginDisconnect did not ask for is not passed on.
    if (!firstClosing_) return;
    firstClosing_ = false;
    MaybeClosed();
  });
  connect(&first_, &Transport::progressed, this, [this] { emit progressed(); });
  connect(&first_, &FtpClient::OnPacketSent, this, [this] { emit packetSent(); });
  connect(&first_, &Transport::notEncrypted, this,
          [this](bool loginToo) { TellNotEncrypted(loginToo, true); });
  connect(&first_, &FtpClient::filesConfirmed, this, [this] {
    if (!parallel_) emit filesConfirmed();
  });
}

// Defined here, where Lane is a complete type, because lanes_ owns its lanes through unique_ptr.
SendLanes::~SendLanes() = default;

// Connects an extra login to the lane handlers. It is called once per lane, at creation, since a
// second call would run each handler twice.
void SendLanes::Watch(Lane& lane) {
  FtpClient* client = lane.client;
  connect(client, &Transport::loggedIn, this, [this, &lane] { LaneLoggedIn(lane); });
  connect(client, &Transport::fileSent, this,
          [this, &lane](std::size_t, std::int64_t bytes) { LaneFileSent(lane, bytes); });
  connect(client, &Transport::seriesDone, this, [this, &lane] { LaneSeriesDone(lane); });
  connect(client, &Transport::failed, this,
          [this, &lane](const FtpError& error) { LaneFailed(lane, error); });
  connect(client, &Transport::closed, this, [this, &lane] { LaneClosed(lane); });
  connect(client, &Transport::progressed, this, [this] {
    emit packetSent();
    emit progressed();
    emit otherProgressed();
  });
  connect(client, &Transport::notEncrypted, this,
          [this](bool loginToo) { TellNotEncrypted(loginToo, false); });
}

void SendLanes::BeginConnect(const FtpSettings& settings) {
  // Kept for the extra logins, which connect later with the same settings.
  settings_ = settings;
  toldClear_ = false;
  first_.BeginConnect(settings);
}

void SendLanes::BeginSizes(const std::vector<std::string>& names) {
  first_.BeginSizes(names);
}

void SendLanes::BeginSeries(const std::vector<File>& files) {
  alsoBroken_.clear();
  const int connections = std::clamp(settings_.connections, 1, kMostConnections);
  // One file, one connection, or no login (the client fails the series as
  // it would alone): the first client as it stands.
  if (connections == 1 || files.size() < 2 || !first_.IsConnected()) {
    first_.BeginSeries(files);
    return;
  }
  parallel_ = true;
  files_ = files;
  done_.assign(files.size(), std::nullopt);
  next_ = 0;
  confirmed_ = 0;
  stopping_ = false;
  failure_.reset();
  broken_.clear();
  lanes_.front()->state = Lane::State::kReady;
  // The first login is already there, so it takes file 0 before the others start to connect.
  Dispatch(*lanes_.front());
  // Lanes stay in the list after a series, so a later one creates just those still lacking.
  while (lanes_.size() < static_cast<std::size_t>(connections)) {
    auto lane = std::make_unique<Lane>();
    lane->owned = std::make_unique<FtpClient>();
    lane->client = lane->owned.get();
    lanes_.push_back(std::move(lane));
    Watch(*lanes_.back());
  }
  for (std::size_t k = 1; k < static_cast<std::size_t>(connections); ++k) {
    Lane& lane = *lanes_[k];
    if (lane.state == Lane::State::kReady) {
      Dispatch(lane);
    } else if (lane.state == Lane::State::kOut && !lane.closing) {
      lane.state = Lane::State::kLoggingIn;
      lane.client->BeginConnect(settings_);
    }
  }
}

void SendLanes::Dispatch(Lane& lane) {
  if (!parallel_ || stopping_ || next_ >= files_.size() || lane.file) return;
  lane.file = next_++;
  // A series of one file makes the client's seriesDone mean that this file is finished.
  lane.client->BeginSeries({files_[*lane.file]});
}

void SendLanes::LaneLoggedIn(Lane& lane) {
  if (lane.state != Lane::State::kLoggingIn) return;
  lane.state = Lane::State::kReady;
  if (parallel_ && !stopping_ && next_ < files_.size()) {
    Dispatch(lane);
    return;
  }
  // Nothing left for it: out again.
  lane.state = Lane::State::kOut;
  lane.closing = true;
  lane.client->BeginDisconnect();
}

void SendLanes::LaneFileSent(Lane& lane, std::int64_t bytes) {
  if (!lane.file) return;
  // The client counts within its own series of one, so lane.file supplies the index in the whole
  // series. The caller hears of the file later, through Confirm.
  done_[*lane.file] = bytes;
}

void SendLanes::LaneSeriesDone(Lane& lane) {
  if (!lane.file) return;
  // The lane must be free before Dispatch, which passes over a lane holding a file, and MaybeEnd
  // comes last so that it sees the file just taken.
  lane.file.reset();
  Confirm();
  Dispatch(lane);
  MaybeEnd();
}

void SendLanes::LaneFailed(Lane& lane, const FtpError& error) {
  if (!lane.file) {
    // An extra login that did not come about (refused, or logged out while
    // logging in): the files go over the others.
    if (lane.state == Lane::State::kLoggingIn) lane.state = Lane::State::kOut;
    MaybeEnd();
    return;
  }
  const std::size_t index = *lane.file;
  lane.file.reset();
  if (lane.owned && !lane.client->IsConnected()) lane.state = Lane::State::kOut;
  broken_.push_back({index, error.Unconfirmed()});
  // The earliest failed file becomes the failure of the series. If file 5 fails and then file 3,
  // file 3 is reported and file 5 ends up in alsoBroken_.
  if (!failure_ || index < failedAt_) {
    failure_ = error;
    failedAt_ = index;
  }
  // Files are handed out in list order, so those before the failed one are already finished or
  // under way, and refusing new ones leaves no gap.
  stopping_ = true;
  // The files after it stop; those before it go on to their end.
  for (const auto& other : lanes_)
    if (other->file && *other->file > failedAt_) other->client->Abort();
  MaybeEnd();
}

void SendLanes::LaneClosed(Lane& lane) {
  lane.closing = false;
  // Logged out after the last series while this one has files to go: in
  // again.
  if (parallel_ && !stopping_ && !closing_ && next_ < files_.size() &&
      lane.state == Lane::State::kOut) {
    lane.state = Lane::State::kLoggingIn;
    lane.client->BeginConnect(settings_);
    return;
  }
  MaybeClosed();
}

// Reports the unbroken run of finished files from confirmed_ on. With files 1 and 2 done and file
// 0 still going, nothing is emitted; once file 0 is done, 0, 1 and 2 follow in turn.
void SendLanes::Confirm() {
  bool any = false;
  while (parallel_ && confirmed_ < done_.size() && done_[confirmed_]) {
    const std::size_t index = confirmed_++;
    any = true;
    emit fileSent(index, *done_[index]);
  }
  if (any) emit filesConfirmed();
}

void SendLanes::MaybeEnd() {
  if (!parallel_) return;
  // A stopped lane keeps its file until its client reports back, so the series does not end while
  // a login is still winding up.
  for (const auto& lane : lanes_)
    if (lane->file) return;
  if (!stopping_ && next_ < files_.size()) {
    // No login took the next file: the first takes it.
    Dispatch(*lanes_.front());
    if (lanes_.front()->file) return;
  }
  Confirm();
  // Cleared before the final signal, so a slot that starts another series or asks for figures
  // finds this one over.
  parallel_ = false;
  CloseExtraLanes();
  if (failure_) {
    // Files after the failed one the shop confirmed whole are not told to
    // the run: it hears of them as of files whose last reply it missed.
    for (std::size_t k = failedAt_ + 1; k < done_.size(); ++k)
      if (done_[k]) broken_.push_back({k, true});
    std::sort(broken_.begin(), broken_.end(),
              [](const Broken& a, const Broken& b) { return a.index < b.index; });
    for (const Broken& broken : broken_)
      if (broken.index > failedAt_) alsoBroken_.push_back(broken);
    const FtpError error = *failure_;
    failure_.reset();
    emit failed(error);
  } else {
    emit seriesDone();
  }
  MaybeClosed();
}

void SendLanes::CloseExtraLanes() {
  for (std::size_t k = 1; k < lanes_.size(); ++k) {
    Lane& lane = *lanes_[k];
    // A lane in the middle of logging in is closed too; one that is out and unconnected has
    // nothing to close.
    if (lane.state == Lane::State::kOut && !lane.client->IsConnected()) continue;
    lane.state = Lane::State::kOut;
    lane.closing = true;
    lane.client->BeginDisconnect();
  }
}

void SendLanes::BeginDisconnect() {
  // Both flags are set before any client is told to stop, so a close that arrives during these
  // calls is counted.
  closing_ = true;
  firstClosing_ = true;
  if (parallel_) {
    // The series under way fails first (its logins stop), then the closes.
    stopping_ = true;
    for (const auto& lane : lanes_)
      if (lane->file) lane->client->Abort();
  }
  CloseExtraLanes();
  first_.BeginDisconnect();
}

// Emits closed once the series has ended and the first login and the extra ones are out. Clearing
// closing_ first keeps it to one signal per request.
void SendLanes::MaybeClosed() {
  if (!closing_ || firstClosing_ || parallel_) return;
  for (const auto& lane : lanes_)
    if (lane->closing) return;
  closing_ = false;
  emit closed();
}

void SendLanes::Abort() {
  if (!parallel_) {
    first_.Abort();
    return;
  }
  // Set before the aborts, so that no lane takes another file when its own ends.
  stopping_ = true;
  for (const auto& lane : lanes_)
    if (lane->file) lane->client->Abort();
}

void SendLanes::TellNotEncrypted(bool loginToo, bool first) {
  // The first login tells of itself as it does alone; the extra logins of
  // the same connection settings only where nothing was told since the
  // login.
  if (!first && toldClear_) return;
  toldClear_ = true;
  emit notEncrypted(loginToo);
}

bool SendLanes::IsConnected() const {
  return first_.IsConnected();
}

const SendLanes::Lane* SendLanes::LaneOf(std::size_t file) const {
  for (const auto& lane : lanes_)
    if (lane->file == file) return lane.get();
  return nullptr;
}

std::int64_t SendLanes::BytesSent() const {
  if (!parallel_) return first_.BytesSent();
  // While parallel, the file in flight is the first unconfirmed one, which keeps the figures in
  // step with the fileSent signals.
  const Lane* lane = LaneOf(confirmed_);
  return lane ? lane->client->BytesSent() : 0;
}

std::int64_t SendLanes::BytesTotal() const {
  if (!parallel_) return first_.BytesTotal();
  const Lane* lane = LaneOf(confirmed_);
  return lane ? lane->client->BytesTotal() : 0;
}

SendWait SendLanes::CurrentWait() const {
  if (!parallel_) return first_.CurrentWait();
  const Lane* lane = LaneOf(confirmed_);
  return lane ? lane->client->CurrentWait() : SendWait{};
}

std::int64_t SendLanes::BytesSentAhead() const {
  if (!parallel_) return 0;
  std::int64_t ahead = 0;
  // Starts past confirmed_, whose bytes BytesSent reports. With confirmed_ at 1, file 2 done with
  // 500 bytes and file 3 at 200, the result is 700.
  for (std::size_t k = confirmed_ + 1; k < done_.size(); ++k)
    if (done_[k]) ahead += *done_[k];
  for (const auto& lane : lanes_)
    if (lane->file && *lane->file > confirmed_)
      ahead += std::max<std::int64_t>(0, lane->client->BytesSent());
  return ahead;
}

std::vector<Transport::Broken> SendLanes::AlsoBroken() const {
  return alsoBroken_;
}

std::vector<SendLanes::Going> SendLanes::FilesGoing() const {
  std::vector<Going> going;
  if (!parallel_) return going;
  // A file that is neither done nor held by a lane, such as one not yet handed out, is left out.
  for (std::size_t k = confirmed_; k < done_.size(); ++k) {
    if (done_[k]) {
      going.push_back({k, *done_[k], *done_[k]});
    } else if (const Lane* lane = LaneOf(k)) {
      going.push_back({k, lane->client->BytesSent(), lane->client->BytesTotal()});
    }
  }
  return going;
}

int SendLanes::LoginsSending() const {
  if (!parallel_) return 0;
  int sending = 0;
  for (const auto& lane : lanes_)
    if (lane->state == Lane::State::kReady && (lane->file || !lane->owned)) ++sending;
  return sending;
}

}  // namespace transfer
