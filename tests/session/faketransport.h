#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "session/orderrun.h"
#include "transfer/transport.h"

// A transport without a network: the shop is a map of names to sizes, and
// what it does with each operation is scripted. Every operation ends with
// its one signal, queued, as the real one's do. `log` lists the operations
// in order ("connect", "sizes a.jpg b.jpg", "send $a.jpg.txt", "send a.jpg
// b.jpg", "disconnect").
class FakeTransport final : public transfer::Transport {
 public:
  std::map<std::string, std::int64_t> shop;
  QStringList log;
  // The login fails with this.
  std::optional<transfer::FtpError> loginFails;
  // Every login goes on in the clear (notEncrypted with this) before it ends.
  std::optional<bool> loginInTheClear;
  // Sends: the `failAtSend`th file sent over the whole run (0-based, order
  // details files included) fails with `sendError`.
  int failAtSend = -1;
  transfer::FtpError sendError{transfer::FtpErrorKind::kRefused, "", "553 Could not create file.",
                               ""};
  // Runs at the start of every operation, with its log line (the customer
  // may press 中斷上傳 there).
  std::function<void(const QString&)> onBegin;
  // Operations that fail, by the start of their log line, in turn: each
  // entry fails the next operation it matches once (a lost line, a server
  // that refuses to connect while it is down, ...).
  struct Fault {
    QString operation;
    transfer::FtpError error;
    // A send that fails after the file's first `keepBytes` reached the shop
    // (the shop holds it cut under its name); -1: nothing of it.
    std::int64_t keepBytes = -1;
    // Or the shop holds it whole, only its final reply is lost.
    bool keepWhole = false;
    // The files of the series after it that broke off beside it (as where
    // files go side by side), and what the shop holds of each: a size, or
    // nothing (-1).
    std::vector<Broken> alsoBroken = {};
    std::vector<std::int64_t> alsoHeld = {};
  };
  std::vector<Fault> faults;
  // Sizes of files sent, by name (the shop holds `shop` with these).
  std::function<std::int64_t(const File&)> sizeOf = [](const File& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file.local, error);
    return error ? std::int64_t{1} : static_cast<std::int64_t>(size);
  };

  void BeginConnect(const transfer::FtpSettings& settings) override {
    Begin(QStringLiteral("connect") + (settings.passive ? QStringLiteral(" passive") : QString()));
    Later([this] {
      if (loginFails) {
        emit failed(*loginFails);
        return;
      }
      if (const std::optional<Fault> fault = TakeFault(QStringLiteral("connect"))) {
        emit failed(fault->error);
        return;
      }
      connected_ = true;
      if (loginInTheClear) emit notEncrypted(*loginInTheClear);
      emit loggedIn();
    });
  }
  void BeginSizes(const std::vector<std::string>& names) override {
    Begin(QStringLiteral("sizes ") + Joined(names));
    Later([this, names] {
      if (Stopped()) return;
      if (const std::optional<Fault> fault = TakeFault(QStringLiteral("sizes"))) {
        emit failed(fault->error);
        return;
      }
      Sizes sizes;
      for (const std::string& name : names) {
        const auto held = shop.find(name);
        sizes.push_back(held == shop.end() ? std::nullopt
                                           : std::optional<std::int64_t>(held->second));
      }
      emit sizesKnown(sizes);
    });
  }
  void BeginSeries(const std::vector<File>& files) override {
    std::vector<std::string> names;
    for (const File& file : files) names.push_back(file.remoteName);
    Begin(QStringLiteral("send ") + Joined(names));
    Later([this, files] {
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (Stopped()) return;
        if (sends_++ == failAtSend) {
          emit failed(sendError);
          return;
        }
        if (const std::optional<Fault> fault =
                TakeFault(QStringLiteral("send ") + QString::fromStdString(files[i].remoteName))) {
          if (fault->keepBytes >= 0) shop[files[i].remoteName] = fault->keepBytes;
          if (fault->keepWhole) shop[files[i].remoteName] = sizeOf(files[i]);
          if (fault->keepWhole || fault->keepBytes == sizeOf(files[i])) ++wholeButUnconfirmed;
          alsoBroken_ = fault->alsoBroken;
          for (std::size_t k = 0; k < fault->alsoBroken.size() && k < fault->alsoHeld.size(); ++k)
            if (fault->alsoHeld[k] >= 0)
              shop[files[fault->alsoBroken[k].index].remoteName] = fault->alsoHeld[k];
          emit failed(fault->error);
          return;
        }
        shop[files[i].remoteName] = sizeOf(files[i]);
        ++stored[files[i].remoteName];
        emit fileSent(i, sizeOf(files[i]));
      }
      emit seriesDone();
    });
  }
  void BeginDisconnect() override {
    Begin(QStringLiteral("disconnect"));
    connected_ = false;
    Later([this] { emit closed(); });
  }
  void Abort() override { abort_ = true; }

  // How often each name was stored whole by a confirmed send.
  std::map<std::string, int> stored;
  int wholeButUnconfirmed = 0;

  bool IsConnected() const override { return connected_; }
  std::int64_t BytesSent() const override { return 0; }
  std::int64_t BytesTotal() const override { return 0; }
  transfer::SendWait CurrentWait() const override { return {}; }
  std::vector<Broken> AlsoBroken() const override { return alsoBroken_; }

 private:
  static QString Joined(const std::vector<std::string>& names) {
    QStringList parts;
    for (const std::string& name : names) parts << QString::fromStdString(name);
    return parts.join(u' ');
  }
  void Begin(const QString& line) {
    abort_ = false;
    alsoBroken_.clear();
    log << line;
    if (onBegin) onBegin(line);
  }
  // An abort stops the operation under way.
  bool Stopped() {
    if (!abort_) return false;
    abort_ = false;
    emit failed(transfer::FtpError(transfer::FtpErrorKind::kStopped, "Socket send aborted"));
    return true;
  }
  std::optional<Fault> TakeFault(const QString& operation) {
    for (auto fault = faults.begin(); fault != faults.end(); ++fault) {
      if (!operation.startsWith(fault->operation)) continue;
      Fault taken = *fault;
      faults.erase(fault);
      return taken;
    }
    return std::nullopt;
  }
  template <class F>
  void Later(F f) {
    QMetaObject::invokeMethod(this, f, Qt::QueuedConnection);
  }

  bool connected_ = false;
  bool abort_ = false;
  std::vector<Broken> alsoBroken_;
  int sends_ = 0;
};

// Runs `order` through `run` to its end, handling events meanwhile (bounded
// by `limitMs`, far beyond what a run takes here); `during` is called every
// 50 ms. Fails the test where the run did not end.
inline session::OrderRun::Phase RunToItsEnd(session::OrderRun& run, session::RunOrder& order,
                                            const transfer::FtpSettings& settings = {},
                                            const std::function<void()>& during = {},
                                            int limitMs = 30000) {
  QEventLoop loop;
  QObject::connect(&run, &session::OrderRun::finished, &loop, &QEventLoop::quit);
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
  bound.start(limitMs);
  QTimer watch;
  if (during) QObject::connect(&watch, &QTimer::timeout, &loop, during);
  watch.start(50);
  run.Start(order, settings);
  if (run.Active()) loop.exec();
  EXPECT_FALSE(run.Active()) << "the run did not end";
  return run.GetPhase();
}
