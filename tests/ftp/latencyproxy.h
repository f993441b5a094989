#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A slow line between the client and a server on 127.0.0.1:
// tests/ftp/latencyproxy.py run by /usr/bin/python3 on a free port of
// 127.0.0.1, forwarding every connection to the target port and passing each
// chunk on, either way, `delayMs` after it came, in order.
//
//   LatencyProxy proxy({server.Port()});    // 300 ms each way
//   if (!proxy.Start(&error)) ...
//   settings.port = proxy.Port();
//   ... proxy.Connections() ...
//
// The destructor kills the proxy. It also exits by itself when this process
// goes away (its stdin ends) and after Options::lifetimeSeconds.
class LatencyProxy final {
 public:
  struct Options {
    quint16 targetPort = 0;
    int delayMs = 300;
    // A last resort for a test process that hangs, far beyond any test.
    int lifetimeSeconds = 1800;
  };

  explicit LatencyProxy(Options options);
  ~LatencyProxy();
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  // Starts the proxy and waits (at most startTimeoutMs) for its port; false
  // and the reason otherwise.
  bool Start(QString* error, int startTimeoutMs = 20000);
  void Stop();

  quint16 Port() const { return port_; }
  // The connections it has taken so far; each is counted before anything of
  // it is forwarded.
  int Connections() const;

 private:
  Options options_;
  QTemporaryDir dir_;
  QProcess process_;
  bool startedThroughFiles_ = false;
  quint16 port_ = 0;
};
