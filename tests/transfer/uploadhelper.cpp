// A program that sends one file with the FTP client and nothing else, for a
// test that kills it mid-file:
//   upload_helper HOST PORT USER LOCAL REMOTE   (the password on stdin)
// It prints "connected" once logged in, and exits 0 once the file is sent.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

#include "transfer/ftpclient.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 6) {
    std::fprintf(stderr, "usage: upload_helper HOST PORT USER LOCAL REMOTE\n");
    return 2;
  }
  transfer::FtpSettings settings;
  settings.host = argv[1];
  settings.port = std::stoi(argv[2]);
  settings.user = argv[3];
  std::getline(std::cin, settings.password);
  settings.loginTimeoutMs = 120000;
  int status = 1;
  QTimer::singleShot(0, &app, [&] {
    transfer::FtpClient client;
    client.SetSettings(settings);
    try {
      client.Connect();
      std::printf("connected\n");
      std::fflush(stdout);
      client.Upload(argv[4], argv[5]);
      status = 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    app.quit();
  });
  app.exec();
  return status;
}
