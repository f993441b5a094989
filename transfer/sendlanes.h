#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ftpclient.h"
#include "transfer/transport.h"

// The run's way to the shop where the shop lets a customer send files side
// by side (FtpSettings::connections above 1). Every operation goes on
// `first`, the window's client, as it stands, except a series of two files
// or more: its first file goes on `first` at once, and up to three logins of
// this object's own join as they are logged in, each taking the next file in
// list order whenever it is free (one file per series of its client: each
// file's size is asked after it, on its own login). The shop confirms files
// in any order; the run hears of them in list order (fileSent), as of one
// file after another. The series fails at the first file in list order that
// failed, once the files before it have ended: files after it still going
// are stopped (AlsoBroken names them), none is begun after it. An extra
// login the server refuses is done without (the files go over the others);
// the extra logins are logged out at the series' end.
namespace transfer {

class SendLanes final : public Transport {
  Q_OBJECT

 public:
  static constexpr int kMostConnections = 4;

  explicit SendLanes(FtpClient& first, QObject* parent = nullptr);
  ~SendLanes() override;

  void BeginConnect(const FtpSettings& settings) override;
  void BeginSizes(const std::vector<std::string>& names) override;
  void BeginSeries(const std::vector<File>& files) override;
  void BeginDisconnect() override;
  void Abort() override;

  bool IsConnected() const override;
  // The first file in list order not yet confirmed.
  std::int64_t BytesSent() const override;
  std::int64_t BytesTotal() const override;
  SendWait CurrentWait() const override;
  std::int64_t BytesSentAhead() const override;
  std::vector<Broken> AlsoBroken() const override;

  // The files of the series under way that went out and are not yet told
  // to the run, with their figures (a file the shop confirmed: all of it).
  struct Going {
    std::size_t index = 0;
    std::int64_t sent = 0;
    std::int64_t total = 0;
  };
  std::vector<Going> FilesGoing() const;

  // The logins sending files of the series under way (0 outside one with
  // several connections).
  int LoginsSending() const;

 signals:
  // Files were confirmed (fileSent for each): once after the last of them,
  // before anything else of the series. The client's own where it sends alone.
  void filesConfirmed();
  // The figures of a file going out changed: with the first client's
  // OnPacketSent (before the handlers connected to it after this object was
  // made), or on an extra login (otherProgressed too).
  void packetSent();
  // The figures of a file on an extra login changed.
  void otherProgressed();

 private:
  struct Lane;
  void Watch(Lane& lane);
  const Lane* LaneOf(std::size_t file) const;
  void Dispatch(Lane& lane);
  void LaneLoggedIn(Lane& lane);
  void LaneFileSent(Lane& lane, std::int64_t bytes);
  void LaneSeriesDone(Lane& lane);
  void LaneFailed(Lane& lane, const FtpError& error);
  void LaneClosed(Lane& lane);
  void Confirm();
  void MaybeEnd();
  // The extra logins are logged out (after a series, or with BeginDisconnect).
  void CloseExtraLanes();
  void MaybeClosed();
  void TellNotEncrypted(bool loginToo, bool first);

  FtpClient& first_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // [0]: first_
  FtpSettings settings_;
  // A series over several logins under way.
  bool parallel_ = false;
  std::vector<File> files_;
  std::vector<std::optional<std::int64_t>> done_;  // each file's bytes once the shop confirmed it
  std::size_t next_ = 0;                           // the next file to begin
  std::size_t confirmed_ = 0;                      // files told to the run
  bool stopping_ = false;                          // no file is begun any more
  std::optional<FtpError> failure_;
  std::size_t failedAt_ = 0;
  std::vector<Broken> broken_;
  std::vector<Broken> alsoBroken_;
  // A BeginDisconnect waits for the closes.
  bool closing_ = false;
  bool firstClosing_ = false;
  bool toldClear_ = false;
};

}  // namespace transfer
