#pragma once

// The client's settings for a test server, shared by the client's and the
// window's tests.

#include "ftpserverfixture.h"
#include "transfer/ftpclient.h"

namespace ftptest {

// The server's address and account: the test server (FtpServerProcess) or
// a shop's server (ShopServer). The limits are the client's own, ample on a
// busy machine; a case that tests a limit sets it.
template <class Server>
transfer::FtpSettings SettingsFor(const Server& server) {
  transfer::FtpSettings settings;
  settings.host = server.Host().toStdString();
  settings.port = server.Port();
  settings.user = server.User().toStdString();
  settings.password = server.Password().toStdString();
  return settings;
}

}  // namespace ftptest
