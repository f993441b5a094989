#pragma once

#include <QMetaObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
  // Sends: the `failAtSend`th file sent over the whole run (0-based, order
  // details files included) fails with `sendError`.
  int failAtSend = -1;
  transfer::FtpError sendError{transfer::FtpErrorKind::kConnectionLost, "Connection lost"};
  // Runs at the start of every operation, with its log line (the customer
  // may press 中斷上傳 there).
  std::function<void(const QString&)> onBegin;

  void BeginConnect(const transfer::FtpSettings&) override {
    Begin(QStringLiteral("connect"));
    Later([this] {
      if (loginFails) {
        emit failed(*loginFails);
        return;
      }
      connected_ = true;
      emit loggedIn();
    });
  }
  void BeginSizes(const std::vector<std::string>& names) override {
    Begin(QStringLiteral("sizes ") + Joined(names));
    Later([this, names] {
      if (Stopped()) return;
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
        shop[files[i].remoteName] = static_cast<std::int64_t>(i + 1);
        emit fileSent(i, 100 + static_cast<std::int64_t>(i));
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

  bool IsConnected() const override { return connected_; }
  std::int64_t BytesSent() const override { return 0; }
  std::int64_t BytesTotal() const override { return 0; }
  std::int64_t MsWithoutProgress() const override { return 0; }

 private:
  static QString Joined(const std::vector<std::string>& names) {
    QStringList parts;
    for (const std::string& name : names) parts << QString::fromStdString(name);
    return parts.join(u' ');
  }
  void Begin(const QString& line) {
    abort_ = false;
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
  template <class F>
  void Later(F f) {
    QMetaObject::invokeMethod(this, f, Qt::QueuedConnection);
  }

  bool connected_ = false;
  bool abort_ = false;
  int sends_ = 0;
};
