#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ftperror.h"
#include "transfer/ftpsettings.h"
#include "transfer/transport.h"

// The FTP client of the order window: login, upload under a remote name,
// abort, disconnect. One libcurl easy handle lives on a worker thread. The
// order run uses the Transport operations, which return at once and end with
// a signal; the blocking calls below wait for the same operations in a local
// event loop, so the caller's thread keeps handling its events (progress,
// the abort button) while the network is busy. The curl side is CurlSession
// (curlsession.h); this is the caller's side: jobs for the worker, the
// signals and the waits.
namespace transfer {

class FtpClient final : public Transport {
  Q_OBJECT

 public:
  explicit FtpClient(QObject* parent = nullptr);
  ~FtpClient() override;  // cancels what runs, closes the connection, joins the worker

  // Transport. BeginConnect takes `settings` as SetSettings does; the
  // described signals below come as with the blocking calls.
  void BeginConnect(const FtpSettings& settings) override;
  void BeginSizes(const std::vector<std::string>& names) override;
  void BeginSeries(const std::vector<File>& files) override;
  void BeginDisconnect() override;

  // Host, port, user and password used by the next Connect.
  void SetSettings(const FtpSettings& settings);
  const FtpSettings& Settings() const;

  // Opens the control connection, with TLS first when set (AUTH TLS), and logs
  // in (USER, PASS). Emits OnConnect on success; on failure emits
  // OnConnectionFailed and throws FtpError.
  void Connect();

  // Stores `local` under `remoteName` (code page 950 bytes) in binary type over
  // an active data connection (PORT, STOR), or a passive one with TLS. Emits
  // OnPacketSent when a block handed to the network changes the whole
  // percentage sent, and for the last block. Without a connection
  // emits OnConnectionRequired and throws "Not Connected"; on any other failure
  // emits OnFailure and throws. Returns only after the server's final 2xx
  // reply. A remote name holding CR, LF or NUL is refused before anything is sent.
  void Upload(const std::filesystem::path& local, const std::string& remoteName);

  using UploadFile = Transport::File;

  // Stores the files in turn, each as Upload does, and the worker goes from
  // one to the next without waiting for this thread. This thread looks at
  // the worker kLookMs after it last looked (or at once when the last file
  // ended), on one timer, and then, in order, for each file confirmed since:
  // sets its last figures (BytesSent, BytesTotal; OnPacketSent when they
  // changed) and calls `confirmed` with its index (BeginSeries: fileSent),
  // after which the figures are those of the next file (0 of 0 until it
  // reports); then shows the figures of the file going out.
  // The first failure ends the series as Upload's would (OnFailure, the
  // throw, LastUploadUnconfirmed for that file) after the files before it
  // were confirmed; nothing after it is sent. A remote name Upload would
  // refuse ends the series there the same way. An error thrown by
  // `confirmed` withdraws the files not yet begun and cancels the one going
  // out, and propagates.
  static constexpr int kLookMs = 20;
  void UploadSeries(const std::vector<UploadFile>& files,
                    const std::function<void(std::size_t index)>& confirmed);

  // After the server's final reply, the client asks it for the file's size
  // (SIZE); where it answers another size than the local file's, the upload
  // fails (CutAtTheShop's text) although the server confirmed it.

  // True when the last Upload failed after every byte had been sent, before
  // the server's final reply: the server may hold the file whole.
  bool LastUploadUnconfirmed() const;

  // The size the server holds of each name (SIZE), nothing where it answers
  // none (no such file, or SIZE not allowed). Without a connection emits
  // OnConnectionRequired and throws "Not Connected"; a failure of the
  // connection throws.
  std::vector<std::optional<std::int64_t>> SizesAtShop(const std::vector<std::string>& names);

  // Makes a running upload or size request fail at once: "Accepting
  // Canceled" while the server has not opened the data connection, "Socket
  // send aborted" while data moves, "Upload canceled before the server
  // confirmed it" while its final reply is awaited. Does nothing when none
  // runs.
  void Abort() override;

  // Sends QUIT and closes the connection; cancels a running operation first.
  // Does nothing when not connected.
  void Disconnect();

  // How long the data of the running upload has not moved, in ms; 0 when
  // none sends data.
  std::int64_t MsWithoutProgress() const;
  SendWait CurrentWait() const override;

  bool IsConnected() const override;
  // True while Connect, Upload, UploadSeries, SizesAtShop or Disconnect waits.
  bool IsBusy() const;

  // The counts of the current upload, read in OnPacketSent (64-bit).
  std::int64_t BytesSent() const override;
  std::int64_t BytesTotal() const override;

  // The progress as a whole percentage, sent * 100 / total truncated, 64-bit
  // throughout (files of 4 GiB and more); 0 when total is not positive
  // (transfer::Percent).
  static int Percent(std::int64_t sent, std::int64_t total);

  // The blocks a file of `size` bytes goes to curl in: 64 KiB first, then
  // twice the last up to 1 MiB, and towards the end at most half of what is
  // left (at least 64 KiB); see UploadSource::Blocks.
  static std::vector<std::int64_t> Blocks(std::int64_t size);

 signals:
  void OnConnect();
  void OnConnectionFailed();
  void OnPacketSent();
  void OnFailure();
  void OnConnectionRequired();
  // A look confirmed files (UploadSeries' `confirmed`, BeginSeries'
  // fileSent for each): once after the last of them, before the figures of
  // the file going out and before the series ends. What was written for
  // each file confirmed may be flushed here, once per look.
  void filesConfirmed();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace transfer
