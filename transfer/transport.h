#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ftperror.h"
#include "transfer/ftpsettings.h"
#include "transfer/sendwait.h"

// What an order run needs of its way to the shop: log in, ask the sizes the
// shop holds, send a series of files, abort, log out. Each Begin call starts
// one operation and returns at once; the operation ends with exactly one of
// its closing signals, never before the call has returned. FtpClient is the
// real one; the session's tests drive a fake.
namespace transfer {

class Transport : public QObject {
  Q_OBJECT

 public:
  // A file and the name it is stored under (code page 950 bytes).
  struct File {
    std::filesystem::path local;
    std::string remoteName;
  };
  // One answer per name asked: the size the shop holds, nothing where it
  // holds no such file (or does not tell).
  using Sizes = std::vector<std::optional<std::int64_t>>;

  using QObject::QObject;

  // Opens the connection and logs in: loggedIn() or failed().
  virtual void BeginConnect(const FtpSettings& settings) = 0;
  // Asks the shop for the size of each name: sizesKnown() or failed().
  virtual void BeginSizes(const std::vector<std::string>& names) = 0;
  // Stores the files in turn: fileSent() for each the shop confirmed, in
  // order, then seriesDone(), or failed() for the first that failed (nothing
  // after it is sent).
  virtual void BeginSeries(const std::vector<File>& files) = 0;
  // Logs out (QUIT) and closes the connection: closed(). An operation under
  // way fails first (a stop).
  virtual void BeginDisconnect() = 0;
  // Makes the operation under way fail at once (FtpErrorKind::kStopped);
  // nothing otherwise.
  virtual void Abort() = 0;

  virtual bool IsConnected() const = 0;
  // The file going out: what of it has been sent, and its size.
  virtual std::int64_t BytesSent() const = 0;
  virtual std::int64_t BytesTotal() const = 0;
  // What the file going out waits for, and its limit.
  virtual SendWait CurrentWait() const = 0;
  // Where files of a series go out side by side: what has been sent of the
  // files after the one going out (BytesSent), not yet confirmed.
  virtual std::int64_t BytesSentAhead() const { return 0; }
  // After failed() of a series: the files after the failed one that went
  // out beside it (not told with fileSent), in order; `unconfirmed`: after
  // their last byte (the shop may hold them whole; a file the shop
  // confirmed is one of them).
  struct Broken {
    std::size_t index = 0;
    bool unconfirmed = false;
  };
  virtual std::vector<Broken> AlsoBroken() const { return {}; }

 signals:
  void loggedIn();
  void sizesKnown(const transfer::Transport::Sizes& sizes);
  // The figures of the file going out changed.
  void progressed();
  // The shop confirmed file `index` of the series, of `bytes` bytes.
  void fileSent(std::size_t index, std::int64_t bytes);
  void seriesDone();
  void closed();
  void failed(const transfer::FtpError& error);
  // A login went on without encryption (FtpTls::kTry: the server refused
  // AUTH TLS or PROT P, as anyone on the line can make it seem). Once per
  // operation that logged in so, before its closing signal. `loginToo`: the
  // user name, the password and the commands went in the clear as well as
  // the files; else only the files.
  void notEncrypted(bool loginToo);
};

}  // namespace transfer
