#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A line between the client and one test server that the test controls, on
// loopback, made of nftables rules (Linux, root, Debian's nftables and
// iproute2). The server listens on a loopback address of its own, so the
// rules catch every packet of its connections by address: control, passive
// and active data alike.
//
//   if (const QString why = LoopbackLine::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why;
//   LoopbackLine line;
//   ASSERT_TRUE(line.Start(&error)) << error;
//   ShopServer::Options options;
//   options.address = line.ServerAddress();   // or FtpServerProcess::Options::address
//   ... the client connects to line.ServerAddress() ...
//   line.Cut();               // a dead line: every packet lost, TCP retransmits
//   line.Heal();              // connections that held on go on
//   line.CutFor(1500);        // a cut that heals by itself
//   line.Reset();             // the server's live connections end with a reset
//   line.Nat(true);           // the server sees the client at RouterAddress()
//   line.DropServerConnections(true);  // the server's own connections never arrive
//
// The rules live in the table "ip online_output_line_<pid>_<n>". The
// destructor deletes it; so does a keeper process (tests/ftp/loopbackline.py)
// when this process ends in any other way, and after Options::lifetimeSeconds
// in any case. The addresses are taken from a pool, 127.0.2.N for the server
// and 127.0.3.N for the router, each held by a lock while the line exists, so
// tests in parallel processes get lines of their own.
class LoopbackLine final {
 public:
  struct Options {
    // A last resort for a test that hangs: the rules go after this long.
    int lifetimeSeconds = 1800;
  };

  LoopbackLine();
  explicit LoopbackLine(Options options);
  ~LoopbackLine();
  LoopbackLine(const LoopbackLine&) = delete;
  LoopbackLine& operator=(const LoopbackLine&) = delete;

  // Empty when lines can be made here; else why not (not root, no nft, no
  // ss), for GTEST_SKIP or QSKIP.
  static QString Unavailable();

  // Takes an address from the pool, makes the table and starts its keeper.
  bool Start(QString* error);

  // Where the server listens (127.0.2.N).
  QString ServerAddress() const { return server_; }
  // Where the server sees the client's connections come from while Nat is on
  // (127.0.3.N).
  QString RouterAddress() const { return router_; }
  QString Table() const { return table_; }

  // Every packet to and from the server is dropped (as it arrives, so the
  // sender's TCP sees it lost and retransmits) until Heal().
  bool Cut();
  // Ends Cut() and CutFor().
  bool Heal();
  // Cuts now; the keeper heals it `ms` later, also when this process is gone
  // by then. A second call sets a new time.
  bool CutFor(int ms);
  // True while a cut of either kind drops packets.
  bool Cutting() const;
  // Every live connection of the server ends at once: the server's side is
  // aborted and sends the client a reset (the client's next read or write
  // fails with ECONNRESET). The server keeps listening; new connections work.
  bool Reset();
  // A home router without an FTP helper: connections to the server come from
  // RouterAddress(), while the client's PORT and EPRT name its own address.
  // Only connections made while it is on; those keep it.
  bool Nat(bool on);
  // A router that lets nothing in: every connection the server opens (its
  // active data connections) is lost at its first packet, while PORT and
  // EPRT are accepted.
  bool DropServerConnections(bool on);
  // Packets dropped so far by Cut and CutFor (nft counters).
  qint64 DroppedPackets() const;

  // Why the last operation failed.
  QString Error() const { return error_; }

 private:
  bool Nft(const QByteArray& script, QByteArray* output = nullptr) const;
  bool TellKeeper(const QByteArray& line);
  QByteArray Ss(const QStringList& filter) const;

  Options options_;
  QString server_;
  QString router_;
  QString table_;
  int lockFd_ = -1;
  int keeperFd_ = -1;
  bool natOn_ = false;
  bool inboundDropped_ = false;
  mutable QString error_;
};
