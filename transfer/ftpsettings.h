#pragma once

#include <string>

// What the FTP client connects with: the server, the account, the time
// limits and TLS. Apart from the client, so the shop's built-in settings can
// name them without including it.
namespace transfer {

// How the client protects the connection.
enum class FtpTls {
  // Plain FTP; data connections in active mode (PORT).
  kOff,
  // FTPS (AUTH TLS) when the server offers it, plain FTP when it does not.
  kTry,
  // FTPS or nothing: a server without TLS gets neither user name nor password.
  kRequire,
};

struct FtpSettings {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  // Time to open the control connection and receive the greeting.
  int connectTimeoutMs = 5000;
  // Time for the whole login after the greeting: AUTH TLS and the TLS
  // handshake, USER, PASS. Holds a 600 ms round trip with TLS.
  int loginTimeoutMs = 30000;
  // Time for each reply of the server.
  int replyTimeoutMs = 60000;
  // Time for the server to open the active data connection (plain FTP):
  // short, as a router that lets none through is found by it, and the run
  // goes on in passive mode.
  int acceptTimeoutMs = 10000;
  // A send that moves no byte for this long fails; so does a connection
  // whose data the line does not carry for this long (TCP user timeout).
  // Generous: while TCP holds the connection, an outage of the line is
  // waited out, as curl and lftp do.
  int stallTimeoutMs = 600000;
  // A send that moves no byte for this long is shown as stalled, with the
  // time left before it fails.
  int stallNoticeMs = 10000;
  // With TLS, control and data connections are encrypted, the data
  // connections are passive (EPSV, PASV) and the server's certificate and
  // host name are verified.
  FtpTls tls = FtpTls::kOff;
  // Plain FTP's data connections passive (EPSV, or PASV when the server
  // lacks it) instead of active (PORT): the client connects out, which
  // routers without an FTP helper let through. TLS is always passive.
  bool passive = false;
  // A PEM file of the CA that signed the server's certificate, trusted in
  // place of the system's store; empty: the system's store.
  std::string caFile;
  // The same as PEM text (the shop's CA, built into the program): trusted in
  // place of the system's store and of caFile.
  std::string caPem;
  // Logins that send a series' files side by side (1 to 4): the first file
  // on the login there is, the others on logins of their own, each taking
  // the next file in list order as it is free. 1: one file after another.
  int connections = 1;
};

}  // namespace transfer
