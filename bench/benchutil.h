#pragma once

// What the loopback harnesses share: the monotonic clock, the process's CPU
// time and resident memory, and the one JSON line each harness prints for
// bench/bench.py.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

// CLOCK_MONOTONIC in seconds: the clock Python's time.monotonic_ns() reads,
// so a launch time passed by the driver can be compared with it.
inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CLOCK_REALTIME in seconds since 1970: the clock of packet captures
// (tcpdump -tt), to place an event of the harness among the packets.
inline double EpochNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The calling thread's own CPU time (user + system) in seconds.
inline double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A thread's time on a core and its time waiting for one while ready to run,
// in seconds (the first two fields of its schedstat); zeros when the kernel
// lacks it. Read from another thread, so the thread measured does no work for it.
struct SchedStat {
  double running = 0;
  double waiting = 0;
};

class SchedStatReader {
 public:
  explicit SchedStatReader(long tid)
      : fd_(open(("/proc/self/task/" + std::to_string(tid) + "/schedstat").c_str(), O_RDONLY)) {}
  ~SchedStatReader() {
    if (fd_ >= 0) close(fd_);
  }
  SchedStatReader(const SchedStatReader&) = delete;
  SchedStatReader& operator=(const SchedStatReader&) = delete;

  // One read of the open file: no open and close per sample.
  SchedStat Read() const {
    char text[128];
    const ssize_t size = fd_ >= 0 ? pread(fd_, text, sizeof text - 1, 0) : -1;
    if (size <= 0) return {};
    text[size] = '\0';
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return {};
    return {static_cast<double>(running) * 1e-9, static_cast<double>(waiting) * 1e-9};
  }

 private:
  int fd_;
};

// The calling thread's id, as /proc/self/task names it.
inline long ThreadId() {
  return static_cast<long>(syscall(SYS_gettid));
}

// User and system time of the whole process (every thread).
struct Cpu {
  double user = 0;
  double system = 0;
};

inline Cpu ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A "VmRSS:" / "VmHWM:" line of /proc/self/status in KiB; -1 when missing.
inline long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// Sets the peak resident memory (VmHWM) back to the current one, so a later
// VmHWM is the peak since this call. False when the kernel refuses.
inline bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// The password of the benchmark's FTP account comes from the environment,
// never from the command line (which every process can read).
inline std::string FtpPassword() {
  const char* password = std::getenv("BENCH_FTP_PASSWORD");
  return password ? password : "";
}

// One flat JSON object, printed as one line on stdout.
class JsonLine {
 public:
  JsonLine& Add(const std::string& key, double value) {
    return Raw(key, std::isfinite(value) ? Number(value) : std::string("null"));
  }
  JsonLine& Add(const std::string& key, long value) { return Raw(key, std::to_string(value)); }
  JsonLine& Add(const std::string& key, int value) { return Raw(key, std::to_string(value)); }
  JsonLine& Add(const std::string& key, bool value) { return Raw(key, value ? "true" : "false"); }
  JsonLine& Add(const std::string& key, const std::string& value) {
    return Raw(key, Quoted(value));
  }
  void Print() const {
    std::printf("{%s}\n", text_.c_str());
    std::fflush(stdout);
  }

 private:
  // Enough digits for a CLOCK_REALTIME reading to keep its microseconds.
  static std::string Number(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
  }
  static std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (const char ch : value) {
      const auto byte = static_cast<unsigned char>(ch);
      if (ch == '"' || ch == '\\') {
        out += '\\';
        out += ch;
      } else if (byte < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      } else {
        out += ch;
      }
    }
    return out + '"';
  }
  JsonLine& Raw(const std::string& key, const std::string& value) {
    if (!text_.empty()) text_ += ", ";
    text_ += Quoted(key) + ": " + value;
    return *this;
  }

  std::string text_;
};

}  // namespace bench
