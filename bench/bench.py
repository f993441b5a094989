#!/usr/bin/env python3
"""Runs the loopback benchmarks and prints one markdown table.

Started by bench/run, which has built the harnesses, mounted the tmpfs and
started vsftpd on 127.0.0.1. Every figure is the median of N runs with the
smallest and the largest; a program and its peer are run in alternation
(program, peer, program, peer, ...) so that both see the same machine, and
their ratio is the ratio of the two medians of this one invocation.
"""

import argparse
import datetime
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
# The numbers of files added in one "加入檔案".
ADD_COUNTS = (1000, 10000, 50000)
GIB = 1 << 30
# One run of a harness or of curl; a stuck run is killed and counted as failed.
RUN_TIMEOUT_S = 300


# The phases of a run, in this order; --only picks some.
PHASES = ("startup", "adding", "1gib", "small", "4gib")


class Failed(Exception):
    pass


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_child(argv, env, timeout=RUN_TIMEOUT_S):
    """Runs argv to its end. Returns (stdout, exit code, wall s, user s, system s, stderr).

    The CPU times are the child's own, from wait4. A child still running
    after `timeout` seconds is killed.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        reaped = threading.Event()

        def kill():
            if not reaped.is_set():
                os.kill(proc.pid, signal.SIGKILL)

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            reaped.set()
            timer.cancel()
        wall = time.monotonic() - started
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (out.read().decode(errors="replace"), proc.returncode, wall, usage.ru_utime,
                usage.ru_stime, err.read().decode(errors="replace"))


class Series:
    """The runs of one contender in one case: results, and failures with their reasons."""

    def __init__(self):
        self.results = []
        self.failures = []

    def values(self, fn):
        return [fn(r) for r in self.results]


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = pathlib.Path(args.build) / "bench"
        self.work = pathlib.Path(args.work)
        self.src = pathlib.Path(args.source)
        self.inbox = pathlib.Path(args.inbox)
        self.runs = args.runs
        self.env = dict(os.environ)
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)
        # curl reads the account from a private netrc file, not from its command line.
        self.netrc = self.work / "netrc"
        fd = os.open(self.netrc, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(f"machine {args.host} login {args.user} "
                    f"password {os.environ['BENCH_FTP_PASSWORD']}\n")
        self.series = {}

    def of(self, case, who):
        return self.series.setdefault((case, who), Series())

    # ------------------------------------------------------------------ files

    def make_files(self):
        log("making the files to send ...")
        block = os.urandom(MIB)
        self.big = self.src / "big1g.tif"
        with open(self.big, "wb") as f:
            for i in range(GIB // MIB):
                # Every MiB differs from the others.
                f.write(i.to_bytes(8, "little") + block[8:])
        small_dir = self.src / "small"
        small_dir.mkdir(exist_ok=True)
        self.small = []
        for i in range(200):
            path = small_dir / f"s{i:03d}.jpg"
            path.write_bytes(os.urandom(MIB))
            self.small.append(path)
        self.sparse = self.src / "sparse4g.tif"
        with open(self.sparse, "wb") as f:
            f.truncate(4 * GIB)
        # Real, empty files for adding files (on disk, not on the tmpfs).
        self.many = self.work / "many"
        self.many.mkdir(exist_ok=True)
        for i in range(max(ADD_COUNTS)):
            (self.many / f"img{i:05d}.jpg").touch()
        # The disk writes of those files are done before anything is timed.
        os.sync()

    # ------------------------------------------------------------------ runs

    def clear_inbox(self):
        for entry in self.inbox.iterdir():
            entry.unlink()

    def check_inbox(self, files, order_details):
        """Every file arrived whole (and the order details file, from the window)."""
        arrived = {p.name: p.stat().st_size for p in self.inbox.iterdir()}
        try:
            for f in files:
                size = arrived.pop(f.name, None)
                if size != f.stat().st_size:
                    raise Failed(f"{f.name}: {size} bytes on the server, {f.stat().st_size} sent")
            if order_details and (len(arrived) != 1 or min(arrived.values()) == 0):
                raise Failed(f"order details file not received: {sorted(arrived)}")
            if not order_details and arrived:
                raise Failed(f"unexpected files on the server: {sorted(arrived)}")
        finally:
            self.clear_inbox()

    def harness(self, name, *argv):
        """Runs a harness with its own empty config folder; returns its JSON line."""
        env = dict(self.env)
        config = tempfile.mkdtemp(prefix="config-", dir=self.work)
        env["XDG_CONFIG_HOME"] = config
        env["XDG_DATA_HOME"] = config
        try:
            out, code, _, _, _, err = run_child([str(self.build / name), *argv], env)
        finally:
            shutil.rmtree(config, ignore_errors=True)
        lines = [line for line in out.splitlines() if line.startswith("{")]
        if not lines:
            raise Failed(f"{name} exited {code}: {err.strip()[-300:]}")
        result = json.loads(lines[-1])
        if code != 0 or not result.get("ok"):
            raise Failed(f"{name} exited {code}: {result.get('error', result)}")
        return result

    def ftp_args(self):
        return [self.args.host, str(self.args.port), self.args.user]

    @staticmethod
    def check_mode(result):
        """The loopback server takes plain FTP in active mode only: so must the build."""
        mode = (result.get("ftp_tls"), result.get("ftp_data"))
        if mode != ("off", "active"):
            raise Failed(f"the harness connected with FTP_TLS={mode[0]} FTP_DATA={mode[1]}; "
                         "this server takes FTP_TLS=off FTP_DATA=active")

    def window_upload(self, files):
        r = self.harness("window_upload_bench", "upload", *self.ftp_args(), *map(str, files))
        self.check_mode(r)
        self.check_inbox(files, order_details=True)
        return r

    def client_upload(self, files):
        r = self.harness("ftp_client_bench", *self.ftp_args(), *map(str, files))
        self.check_mode(r)
        self.check_inbox(files, order_details=False)
        return r

    def curl_upload(self, files):
        """curl -T in active mode; several files go in one process over one connection.

        Wall time: curl's own time of each transfer (from its start to the
        server's final reply), summed: like the harnesses, it leaves out the
        process's start-up. CPU: the whole process's (wait4), less curl's
        start-up measured alone (curl_startup).
        """
        if len(files) == 1:
            upload = str(files[0])
        else:
            upload = f"{files[0].parent}/{{{','.join(f.name for f in files)}}}"
        argv = ["curl", "-sS", "--netrc-file", str(self.netrc), "-T", upload, "--ftp-port", "-",
                "--disable-eprt", "-w", "%{time_total}\\n",
                f"ftp://{self.args.host}:{self.args.port}/"]
        out, code, wall, user, system, err = run_child(argv, self.env)
        if code != 0:
            self.clear_inbox()
            raise Failed(f"curl exited {code}: {err.strip()[-300:]}")
        times = [float(t) for t in out.split()]
        if len(times) != len(files):
            self.clear_inbox()
            raise Failed(f"curl reported {len(times)} transfers of {len(files)}")
        self.check_inbox(files, order_details=False)
        return {"wall_s": sum(times), "process_wall_s": wall, "user_s": user, "sys_s": system,
                "bytes": float(sum(f.stat().st_size for f in files))}

    def curl_startup(self):
        """What a curl process costs before any transfer: `curl --version`."""
        _, code, wall, user, system, err = run_child(["curl", "--version"], self.env)
        if code != 0:
            raise Failed(f"curl --version exited {code}: {err.strip()[-300:]}")
        return {"wall_s": wall, "cpu_s": user + system}

    def attempt(self, case, who, fn, *args):
        try:
            self.of(case, who).results.append(fn(*args))
        except Failed as error:
            log(f"  FAILED {case} / {who}: {error}")
            self.of(case, who).failures.append(str(error))
            self.clear_inbox()

    # ---------------------------------------------------------------- phases

    def uploads(self, case, files):
        log(f"{case}: window, curl, FTP client alone, in turn, {self.runs} runs each ...")
        for i in range(self.runs):
            self.attempt(case, "window", self.window_upload, files)
            self.attempt(case, "curl", self.curl_upload, files)
            self.attempt(case, "client", self.client_upload, files)
            self.attempt("curl start-up", "curl", self.curl_startup)
            log(f"  run {i + 1} of {self.runs} done")

    def memory(self):
        log(f"4 GiB sparse file through the window, {self.runs} runs ...")
        for _ in range(self.runs):
            self.attempt("4 GiB", "window", self.window_upload, [self.sparse])

    def adding(self):
        log(f"adding 1,000, 10,000 and 50,000 files, in turn, {self.runs} runs each ...")
        for _ in range(self.runs):
            for count in ADD_COUNTS:
                self.attempt("add", count, self.harness, "window_upload_bench", "add",
                             str(self.many), str(count))

    def startup(self):
        log(f"start-up: empty QWidget, peer window and the window, in turn, {self.runs} runs each ...")
        def launch(name):
            env = dict(self.env)
            config = tempfile.mkdtemp(prefix="config-", dir=self.work)
            env["XDG_CONFIG_HOME"] = config
            env["XDG_DATA_HOME"] = config
            try:
                env["BENCH_LAUNCH_NS"] = str(time.monotonic_ns())
                out, code, _, _, _, err = run_child([str(self.build / name)], env, timeout=60)
            finally:
                shutil.rmtree(config, ignore_errors=True)
            lines = [line for line in out.splitlines() if line.startswith("{")]
            if code != 0 or not lines or not json.loads(lines[-1]).get("ok"):
                raise Failed(f"{name} exited {code}: {err.strip()[-300:]}")
            return json.loads(lines[-1])

        # One launch each first, not counted: the libraries and fonts come
        # into the page cache.
        for name in ("startup_minimal", "startup_peer", "startup_window"):
            try:
                launch(name)
            except Failed as error:
                log(f"  warm-up: {error}")
        for _ in range(self.runs):
            self.attempt("start-up", "minimal", launch, "startup_minimal")
            self.attempt("start-up", "peer", launch, "startup_peer")
            self.attempt("start-up", "window", launch, "startup_window")

    # ----------------------------------------------------------------- table

    def stats(self, case, who, fn):
        s = self.of(case, who)
        values = s.values(fn)
        return values, len(s.failures)

    def table(self, started, command):
        rows = []
        verdicts = []

        def cell(series, digits, name=""):
            values, failures = series
            if not values and not failures:
                return f"{name}not run"
            if not values:
                return f"{name}failed ({failures} of {failures} runs)"
            text = (f"{name}{statistics.median(values):.{digits}f} "
                    f"({min(values):.{digits}f} – {max(values):.{digits}f})")
            if failures:
                text += f", {failures} run(s) failed"
            return text

        def row(figure, program, digits, peer=None, peer_name="curl ", target="", check=None,
                ratio_digits=2):
            """program, peer: (values, failures); check(value, ratio) -> bool."""
            values, failures = program
            ratio = None
            if peer is not None and values and peer[0]:
                ratio = statistics.median(values) / statistics.median(peer[0])
            holds = ""
            if check is not None and not values and not failures:
                holds = "not run"
            elif check is not None:
                # Judged on the medians; a run that failed fails the target.
                clean = bool(values) and failures == 0 and (peer is None or peer[1] == 0)
                ok = clean and check(statistics.median(values), ratio)
                holds = "yes" if ok else "**no**"
                # How many single runs (or rounds of program and peer) meet it.
                if clean and (peer is None or len(peer[0]) == len(values)):
                    met = sum(1 for i, v in enumerate(values)
                              if check(v, None if peer is None else v / peer[0][i]))
                    holds += f" ({met} of {len(values)} runs)"
                verdicts.append(ok)
            rows.append("| " + " | ".join([
                figure, cell(program, digits),
                cell(peer, digits, peer_name) if peer is not None else "",
                f"{ratio:.{ratio_digits}f}" if ratio is not None else "", target, holds]) + " |")

        startup_cpu = statistics.median(
            self.of("curl start-up", "curl").values(lambda r: r["cpu_s"]) or [0.0])

        def mibs(r):
            return r["bytes"] / MIB / r["wall_s"]

        def cpu_per_gib(r):
            # The window's harness takes its sampler thread's CPU time off (cpu_s).
            return r.get("cpu_s", r["user_s"] + r["sys_s"]) / (r["bytes"] / GIB)

        def curl_cpu_per_gib(r):
            return max(0.0, r["user_s"] + r["sys_s"] - startup_cpu) / (r["bytes"] / GIB)

        for case in ("1 GiB", "200 × 1 MiB"):
            curl_mibs = self.stats(case, "curl", mibs)
            curl_cpu = self.stats(case, "curl", curl_cpu_per_gib)
            row(f"{case}: throughput through the window, MiB/s", self.stats(case, "window", mibs),
                0, curl_mibs, target="≥ 1.00 × curl", check=lambda v, r: r >= 1.0)
            row(f"{case}: throughput of the FTP client alone, MiB/s",
                self.stats(case, "client", mibs), 0, curl_mibs)
            row(f"{case}: CPU (user + system) through the window, s per GiB",
                self.stats(case, "window", cpu_per_gib), 3, curl_cpu, target="≤ 1.00 × curl",
                check=lambda v, r: r <= 1.0)
            row(f"{case}: CPU of the FTP client alone, s per GiB",
                self.stats(case, "client", cpu_per_gib), 3, curl_cpu)
            row(f"{case} through the window: the GUI thread's CPU, ms",
                self.stats(case, "window", lambda r: r["gui_thread_cpu_s"] * 1000), 1)
            row(f"{case} through the window: the harness's sampler thread, CPU ms, "
                "taken off the window's CPU above",
                self.stats(case, "window", lambda r: r["harness_cpu_s"] * 1000), 1)
        row("curl's own start-up (`curl --version`): CPU ms, taken off curl's CPU above",
            self.stats("curl start-up", "curl", lambda r: r["cpu_s"] * 1000), 1)

        for case in ("1 GiB", "200 × 1 MiB", "4 GiB"):
            row(f"{case} through the window: longest time the GUI thread handled no event, ms",
                self.stats(case, "window", lambda r: r["gui_gap_ms"]), 1, target="≤ 50 ms",
                check=lambda v, r: v <= 50)
        for case in ("1 GiB", "4 GiB"):
            # What the longest gap was made of: the GUI thread working, or
            # ready to run while the machine gave it no core.
            row(f"{case}: in that gap, the GUI thread working (its CPU time), ms",
                self.stats(case, "window", lambda r: r["gui_gap_cpu_ms"]), 1)
            row(f"{case}: in that gap, the GUI thread ready but waiting for a core, ms",
                self.stats(case, "window", lambda r: r["gui_gap_queued_ms"]), 1)
            row(f"{case}: longest gap once the waits for a core are taken off, ms",
                self.stats(case, "window", lambda r: r["gui_gap_less_queued_ms"]), 1)
        row("1 GiB through the window: longest interval between percentages shown, ms",
            self.stats("1 GiB", "window", lambda r: r["percent_gap_ms"]), 1, target="≤ 250 ms",
            check=lambda v, r: v <= 250)
        row("4 GiB through the window: longest interval between percentages shown "
            "(a percent is 41 MiB), ms",
            self.stats("4 GiB", "window", lambda r: r["percent_gap_ms"]), 1)
        for case in ("1 GiB", "4 GiB"):
            row(f"{case} through the window: longest time the status line stood still "
                "while the data moved, ms",
                self.stats(case, "window", lambda r: r["status_still_moving_ms"]), 1,
                target="≤ 250 ms", check=lambda v, r: v <= 250)

        row("window idle, files listed (VmRSS just before the click), MiB",
            self.stats("4 GiB", "window", lambda r: r["idle_rss_kib"] / 1024), 1)
        row("4 GiB sparse file through the window: peak resident memory (VmHWM), MiB",
            self.stats("4 GiB", "window", lambda r: r["peak_hwm_kib"] / 1024), 1)
        row("4 GiB sparse file through the window: peak above idle, MiB",
            self.stats("4 GiB", "window",
                       lambda r: (r["peak_hwm_kib"] - r["idle_rss_kib"]) / 1024),
            1, target="≤ 16 MiB", check=lambda v, r: v <= 16)
        row("4 GiB sparse file through the window: throughput, MiB/s",
            self.stats("4 GiB", "window", mibs), 0)

        add_small = self.stats("add", 1000, lambda r: r["add_gui_cpu_ms"])
        row("adding 1,000 files (click until drawn): GUI-thread CPU, ms", add_small, 1)
        row("adding 10,000 files: GUI-thread CPU, ms; ratio to 1,000 files",
            self.stats("add", 10000, lambda r: r["add_gui_cpu_ms"]), 1, add_small,
            "1,000 files: ", ratio_digits=1)
        row("adding 50,000 files: GUI-thread CPU, ms; ratio to 1,000 files",
            self.stats("add", 50000, lambda r: r["add_gui_cpu_ms"]), 1, add_small,
            "1,000 files: ", "< 1000 ms; ratio ≤ 55 (linear: 50)",
            lambda v, r: v < 1000 and r <= 55, ratio_digits=1)
        for count in ADD_COUNTS:
            row(f"adding {count:,} files (click until drawn): wall time, ms",
                self.stats("add", count, lambda r: r["add_ms"]), 1)
        row("after adding 50,000 files: the End key in the waiting list until drawn "
            "(the grid and the fields at the last line), ms",
            self.stats("add", 50000, lambda r: r["last_entry_ms"]), 1, target="≤ 100 ms",
            check=lambda v, r: v <= 100)

        def startup_step(key, who):
            return self.stats("start-up", who, lambda r: r[key])

        row("start-up: launch to the window shown, ms", startup_step("shown_ms", "window"), 1,
            startup_step("shown_ms", "peer"), "peer window: ",
            "≤ 1.00 × the peer window", lambda v, r: r <= 1.0)
        for key, what in (("main_ms", "libraries loaded (main entered)"),
                          ("constructed_ms", "window constructed"),
                          ("show_called_ms", "show() returned")):
            row(f"start-up, on the way: {what}, ms after launch", startup_step(key, "window"), 1,
                startup_step(key, "peer"), "peer window: ")
        row("start-up of an empty QWidget (no text, no libcurl), for comparison, ms",
            startup_step("shown_ms", "minimal"), 1)

        header = [
            f"Loopback benchmark, {started:%Y-%m-%d %H:%M}, `{command}`: "
            f"{self.runs} runs each, median (min – max); program and peer alternated. "
            f"Load average (1 min) {self.load[0]:.2f} at the start, {self.load[1]:.2f} at the end, "
            f"on {os.cpu_count()} cores.",
            "",
            "| Figure | Program | Peer | Ratio | Target | Holds (on the medians) |",
            "|---|---|---|---|---|---|",
        ]
        footer = ["", f"Targets held: {sum(verdicts)} of {len(verdicts)}."]
        if self.runs < 7:
            footer.append(f"Quick mode: {self.runs} runs each; the figures are indicative only.")
        return "\n".join(header + rows + footer), all(verdicts)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--source", required=True, help="folder for the files sent (tmpfs)")
    parser.add_argument("--inbox", required=True, help="the server's upload folder (tmpfs)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--command", default="bench/run")
    parser.add_argument("--raw", help="write every run's figures here (JSON)")
    parser.add_argument("--only", default=",".join(PHASES),
                        help="the phases to run, comma-separated: " + ", ".join(PHASES))
    args = parser.parse_args()

    started = datetime.datetime.now()
    only = args.only.split(",")
    unknown = [phase for phase in only if phase not in PHASES]
    if unknown:
        parser.error(f"unknown phase(s): {', '.join(unknown)}")
    bench = Bench(args)
    bench.make_files()
    load_before = os.getloadavg()[0]
    for phase, run in (("startup", bench.startup), ("adding", bench.adding),
                       ("1gib", lambda: bench.uploads("1 GiB", [bench.big])),
                       ("small", lambda: bench.uploads("200 × 1 MiB", bench.small)),
                       ("4gib", bench.memory)):
        if phase in only:
            run()
    bench.load = (load_before, os.getloadavg()[0])
    text, _ = bench.table(started, args.command)
    log(f"done in {(datetime.datetime.now() - started).total_seconds():.0f} s")
    if args.raw:
        with open(args.raw, "w") as f:
            json.dump({f"{case} / {who}": {"results": s.results, "failures": s.failures}
                       for (case, who), s in bench.series.items()}, f, indent=1)
        log(f"every run's figures: {args.raw}")
    print(text)


if __name__ == "__main__":
    main()
