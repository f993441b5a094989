#pragma once

// The FTP settings the upload harnesses connect with: the build's own, as
// the window has them (the shop's settings header: FTP_TLS, FTP_DATA and the
// CA of FTP_CA_FILE), with the server and the account given by the driver.
// The driver may override the build's choices for a run through the
// environment:
//   BENCH_FTP_TLS=off|try|require   FTPS
//   BENCH_FTP_DATA=active|passive   plain FTP's data connections
//   BENCH_FTP_CA_FILE=FILE          the CA (PEM) in place of the built-in one
//   BENCH_FTP_CONNECTIONS=N         connections at once, where the settings
//                                   have that field (else only 1 is taken)

#include <cstdlib>
#include <string>

#include "benchutil.h"
#include "transfer/ftpsettings.h"
#include "ui/shopsettings.h"

namespace bench {

inline const char* TlsName(transfer::FtpTls tls) {
  switch (tls) {
    case transfer::FtpTls::kOff:
      return "off";
    case transfer::FtpTls::kTry:
      return "try";
    case transfer::FtpTls::kRequire:
      return "require";
  }
  return "?";
}

// Whether these settings have a number of connections at once; sets it
// when they do. A template, so that a build without the field compiles.
template <typename Settings>
bool SetConnections(Settings& settings, int connections) {
  if constexpr (requires { settings.connections = connections; }) {
    settings.connections = connections;
    return true;
  } else {
    return false;
  }
}

template <typename Settings>
long Connections(const Settings& settings) {
  if constexpr (requires { settings.connections; }) {
    return static_cast<long>(settings.connections);
  } else {
    return 1;
  }
}

template <typename Settings>
constexpr bool HasConnections() {
  return requires(Settings s) {
    s.connections;
  };
}

// The settings for HOST PORT USER (the password from BENCH_FTP_PASSWORD).
// False, with `error` set, when an override holds no known value.
inline bool HarnessFtpSettings(const std::string& host, int port, const std::string& user,
                               transfer::FtpSettings* settings, std::string* error) {
  transfer::FtpSettings s;
  s.host = host;
  s.port = port;
  s.user = user;
  s.password = FtpPassword();
  s.tls = shop::kFtpTls;
  s.passive = shop::kFtpPassive;
  s.caPem = shop::kFtpCaPem;
  if (const char* tls = std::getenv("BENCH_FTP_TLS")) {
    const std::string value = tls;
    if (value == "off") {
      s.tls = transfer::FtpTls::kOff;
    } else if (value == "try") {
      s.tls = transfer::FtpTls::kTry;
    } else if (value == "require") {
      s.tls = transfer::FtpTls::kRequire;
    } else {
      *error = "BENCH_FTP_TLS is \"" + value + "\": off, try or require";
      return false;
    }
  }
  if (const char* data = std::getenv("BENCH_FTP_DATA")) {
    const std::string value = data;
    if (value != "active" && value != "passive") {
      *error = "BENCH_FTP_DATA is \"" + value + "\": active or passive";
      return false;
    }
    s.passive = value == "passive";
  }
  if (const char* ca = std::getenv("BENCH_FTP_CA_FILE")) {
    // The built-in CA would be trusted in its place.
    s.caPem.clear();
    s.caFile = ca;
  }
  if (const char* connections = std::getenv("BENCH_FTP_CONNECTIONS")) {
    const int count = std::atoi(connections);
    if (count < 1) {
      *error = std::string("BENCH_FTP_CONNECTIONS is \"") + connections + "\": a number from 1";
      return false;
    }
    // One connection is what a build without the setting does anyway.
    if (!SetConnections(s, count) && count != 1) {
      *error = "not built: these FTP settings have no number of connections";
      return false;
    }
  }
  *settings = s;
  return true;
}

// What the harness connected with, for its JSON line: the driver checks it
// (FTP_DATA as set; with TLS the client goes passive whatever it says), and
// whether the build has a number of connections at once.
inline void AddFtpMode(JsonLine& line, const transfer::FtpSettings& settings) {
  line.Add("ftp_tls", std::string(TlsName(settings.tls)))
      .Add("ftp_data", std::string(settings.passive ? "passive" : "active"))
      .Add("ftp_connections_setting", HasConnections<transfer::FtpSettings>())
      .Add("ftp_connections", Connections(settings));
}

}  // namespace bench
