// The FTP client alone, without the window: log in, store each file under its
// own name, log out. Prints the wall time and the process's CPU time of that
// sequence as one JSON line. TLS and the data connections as the build sets
// them (FTP_TLS, FTP_DATA; overrides in benchftp.h).
//   ftp_client_bench HOST PORT USER FILE...   (password in BENCH_FTP_PASSWORD)
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "benchftp.h"
#include "benchutil.h"
#include "transfer/ftpclient.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST PORT USER FILE...\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  transfer::FtpSettings settings;
  std::string settingsError;
  if (!bench::HarnessFtpSettings(argv[1], std::atoi(argv[2]), argv[3], &settings, &settingsError)) {
    bench::JsonLine().Add("ok", false).Add("error", settingsError).Print();
    return 1;
  }
  std::vector<std::filesystem::path> files(argv + 4, argv + argc);
  long long bytes = 0;
  for (const auto& file : files) bytes += static_cast<long long>(std::filesystem::file_size(file));

  transfer::FtpClient client;
  client.SetSettings(settings);
  bench::JsonLine result;
  bench::AddFtpMode(result, settings);
  const double startEpoch = bench::EpochNow();
  const bench::Cpu cpuBefore = bench::ProcessCpu();
  const double start = bench::Now();
  try {
    client.Connect();
    // As the window sends its waiting files: one series.
    std::vector<transfer::FtpClient::UploadFile> series;
    for (const auto& file : files) series.push_back({file, file.filename().string()});
    client.UploadSeries(series, [](std::size_t) {});
    client.Disconnect();
  } catch (const std::exception& error) {
    result.Add("ok", false).Add("error", std::string(error.what())).Print();
    return 1;
  }
  const double seconds = bench::Now() - start;
  const bench::Cpu cpuAfter = bench::ProcessCpu();
  result.Add("ok", true)
      .Add("files", static_cast<long>(files.size()))
      .Add("bytes", static_cast<double>(bytes))
      .Add("wall_s", seconds)
      .Add("start_epoch_s", startEpoch)
      .Add("user_s", cpuAfter.user - cpuBefore.user)
      .Add("sys_s", cpuAfter.system - cpuBefore.system)
      .Print();
  return 0;
}
