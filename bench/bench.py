#!/usr/bin/env python3
"""Runs the loopback benchmarks and prints one markdown table.

Started by bench/run, which has built the harnesses, mounted the tmpfs and
started vsftpd on 127.0.0.1 (and, for the line phase, brought up the line
and started the shop's vsftpd behind it). Every figure is the median of N runs with the
smallest and the largest; a program and its peer are run in alternation
(program, peer, program, peer, ...) so that both see the same machine, and
their ratio is the ratio of the two medians of this one invocation.
"""

import argparse
import ctypes
import datetime
import json
import os
import pathlib
import select
import shutil
import signal
import struct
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


# The phases of a run, in this order; --only picks some. The line phase
# takes long (half an hour with 3 runs): it runs only when asked for.
PHASES = ("startup", "adding", "1gib", "small", "4gib", "line")
DEFAULT_PHASES = ("startup", "adding", "1gib", "small", "4gib")
# One run over the line: 200 files at 50 Mbit/s take about two minutes.
LINE_RUN_TIMEOUT_S = 900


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


class FirstWrites:
    """When the server first wrote data into each file of its upload folder.

    An inotify watch on the folder (IN_MODIFY), and at each event of a file
    not seen yet its size: the first event that finds bytes in it is the
    server's first write, i.e. the file's first bytes arrived. (vsftpd
    truncates the file when it takes the STOR, a round trip before any data
    comes: that event finds it empty.) The time is CLOCK_REALTIME when the
    event is read, the clock of the harness's click_epoch_s. Runs on a
    thread of its own from start() to stop().
    """

    IN_MODIFY = 0x00000002

    def __init__(self, folder):
        self.folder = str(folder)
        self.first = {}
        self.libc = ctypes.CDLL(None, use_errno=True)

    def start(self):
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise Failed(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
        if self.libc.inotify_add_watch(self.fd, self.folder.encode(), self.IN_MODIFY) < 0:
            os.close(self.fd)
            raise Failed(f"inotify_add_watch: {os.strerror(ctypes.get_errno())}")
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        # Ends when stop() writes into the pipe.
        while True:
            ready, _, _ = select.select([self.fd, self.stop_r], [], [])
            if self.fd in ready:
                buf = os.read(self.fd, 65536)
                now = time.time()
                offset = 0
                while offset + 16 <= len(buf):
                    _, _, _, length = struct.unpack_from("iIII", buf, offset)
                    name = os.fsdecode(buf[offset + 16:offset + 16 + length].rstrip(b"\0"))
                    offset += 16 + length
                    if name in self.first:
                        continue
                    try:
                        if os.stat(os.path.join(self.folder, name)).st_size > 0:
                            self.first[name] = now
                    except FileNotFoundError:
                        pass
            if self.stop_r in ready:
                return

    def stop(self):
        os.write(self.stop_w, b"x")
        self.thread.join()
        for fd in (self.fd, self.stop_r, self.stop_w):
            os.close(fd)
        return self.first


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
        # Contenders whose build lacks what they need: their rows say so.
        self.not_built = set()
        self.only = args.only.split(",")
        if "line" in self.only:
            self.line_netrc = self.work / "line-netrc"
            fd = os.open(self.line_netrc, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(f"machine {args.line_host} login {args.user} "
                        f"password {os.environ['BENCH_FTP_PASSWORD']}\n")
            # lftp reads the password from its environment, not its command line.
            self.env["LFTP_PASSWORD"] = os.environ["BENCH_FTP_PASSWORD"]
            # A small run to try the phase out: BENCH_LINE_SMOKE=1.
            smoke = os.environ.get("BENCH_LINE_SMOKE", "") not in ("", "0")
            self.line_small = 20 if smoke else 200
            self.line_big = (3, 10 if smoke else 100)
            self.line_tls = 10 if smoke else 50

    def of(self, case, who):
        return self.series.setdefault((case, who), Series())

    # ------------------------------------------------------------------ files

    def make_files(self):
        """The files the phases asked for send or add."""
        log("making the files to send ...")
        block = os.urandom(MIB)
        if "1gib" in self.only:
            self.big = self.src / "big1g.tif"
            with open(self.big, "wb") as f:
                for i in range(GIB // MIB):
                    # Every MiB differs from the others.
                    f.write(i.to_bytes(8, "little") + block[8:])
        if "small" in self.only or "line" in self.only:
            small_dir = self.src / "small"
            small_dir.mkdir(exist_ok=True)
            self.small = []
            for i in range(200):
                path = small_dir / f"s{i:03d}.jpg"
                path.write_bytes(os.urandom(MIB))
                self.small.append(path)
        if "line" in self.only:
            count, mib = self.line_big
            self.line_large = []
            for n in range(count):
                path = self.src / f"large{n}.tif"
                with open(path, "wb") as f:
                    for i in range(mib):
                        f.write(n.to_bytes(4, "little") + i.to_bytes(4, "little") + block[8:])
                self.line_large.append(path)
        if "4gib" in self.only:
            self.sparse = self.src / "sparse4g.tif"
            with open(self.sparse, "wb") as f:
                f.truncate(4 * GIB)
        if "adding" in self.only:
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

    def harness(self, name, *argv, extra_env=None, prefix=(), timeout=RUN_TIMEOUT_S):
        """Runs a harness with its own empty config folder; returns its JSON line.

        prefix: what runs it (the line's `line.sh cust`); extra_env: the
        driver's overrides of the build's FTP settings.
        """
        env = dict(self.env)
        env.update(extra_env or {})
        config = tempfile.mkdtemp(prefix="config-", dir=self.work)
        env["XDG_CONFIG_HOME"] = config
        env["XDG_DATA_HOME"] = config
        try:
            out, code, _, _, _, err = run_child([*prefix, str(self.build / name), *argv], env,
                                                timeout)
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
        return self.run_curl(argv, files)

    def run_curl(self, argv, files, *timeout):
        """Runs curl's upload of `files` and checks that each arrived whole;
        its time is curl's own %{time_total} of each transfer, summed."""
        out, code, wall, user, system, err = run_child(argv, self.env, *timeout)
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
        if (case, who) in self.not_built:
            return
        try:
            self.of(case, who).results.append(fn(*args))
        except Failed as error:
            log(f"  FAILED {case} / {who}: {error}")
            self.of(case, who).failures.append(str(error))
            self.clear_inbox()

    # ------------------------------------------------------------ the line

    def in_cust(self):
        """Runs a command in the customer's namespace, as `line.sh cust` does."""
        return [self.args.line_sh, "cust"]

    def line_server(self, tls):
        port = self.args.line_tls_port if tls else self.args.line_port
        return [self.args.line_host, str(port), self.args.user]

    def line_env(self, tls, connections):
        env = {"BENCH_FTP_DATA": "passive", "BENCH_FTP_TLS": "require" if tls else "off",
               "BENCH_RUN_TIMEOUT_S": str(LINE_RUN_TIMEOUT_S - 20)}
        if tls:
            env["BENCH_FTP_CA_FILE"] = self.args.line_ca
        env["BENCH_FTP_CONNECTIONS"] = str(connections)
        return env

    @staticmethod
    def check_line_mode(result, tls):
        mode = (result.get("ftp_tls"), result.get("ftp_data"))
        wanted = ("require" if tls else "off", "passive")
        if mode != wanted:
            raise Failed(f"the harness connected with FTP_TLS={mode[0]} FTP_DATA={mode[1]}; "
                         f"wanted FTP_TLS={wanted[0]} FTP_DATA={wanted[1]}")

    def line_harness(self, case, who, name, files, tls, connections=1):
        """A harness over the line, with that many connections at once.

        A build whose settings have no number of connections sends over one;
        asked for more, its row is "not built".
        """
        try:
            r = self.harness(name, *(["upload"] if name == "window_upload_bench" else []),
                             *self.line_server(tls), *map(str, files),
                             extra_env=self.line_env(tls, connections), prefix=self.in_cust(),
                             timeout=LINE_RUN_TIMEOUT_S)
        except Failed as error:
            if "not built" in str(error):
                self.not_built.add((case, who))
            raise
        self.check_line_mode(r, tls)
        if r.get("ftp_connections") != connections:
            raise Failed(f"the harness sent with {r.get('ftp_connections')} connections, "
                         f"not {connections}")
        return r

    def line_window(self, case, who, files, tls=False, connections=1, first_image=False):
        watch = FirstWrites(self.inbox) if first_image else None
        if watch:
            watch.start()
        try:
            r = self.line_harness(case, who, "window_upload_bench", files, tls, connections)
        finally:
            first = watch.stop() if watch else {}
        if watch:
            names = {f.name for f in files}
            images = [t for name, t in first.items() if name in names]
            others = [t for name, t in first.items() if name not in names]
            if not images:
                self.clear_inbox()
                raise Failed("no write of an image seen on the server")
            r["first_image_s"] = min(images) - r["click_epoch_s"]
            r["first_file_s"] = min(images + others) - r["click_epoch_s"]
        self.check_inbox(files, order_details=True)
        return r

    def line_client(self, case, who, files, tls=False):
        r = self.line_harness(case, who, "ftp_client_bench", files, tls)
        self.check_inbox(files, order_details=False)
        return r

    def line_curl(self, files, tls=False):
        """curl -T in passive mode (its default) in the customer's namespace."""
        upload = (str(files[0]) if len(files) == 1 else
                  f"{files[0].parent}/{{{','.join(f.name for f in files)}}}")
        port = self.args.line_tls_port if tls else self.args.line_port
        argv = [*self.in_cust(), "curl", "-sS", "--netrc-file", str(self.line_netrc), "-T", upload,
                "-w", "%{time_total}\\n"]
        if tls:
            argv += ["--ssl-reqd", "--cacert", self.args.line_ca]
        argv.append(f"ftp://{self.args.line_host}:{port}/")
        return self.run_curl(argv, files, LINE_RUN_TIMEOUT_S)

    def line_lftp(self, files, tls=False, parallel=None):
        """lftp's mput in the customer's namespace, passive.

        Its time: the process's wall time, less lftp's own start-up (a
        `lftp -c quit`, which connects nowhere, through the same
        `line.sh cust`) measured in the same round (lftp_startup).
        """
        settings = ["set cmd:fail-exit yes", "set net:max-retries 1", "set ftp:passive-mode on"]
        if tls:
            settings += ["set ftp:ssl-force yes", "set ftp:ssl-protect-data yes",
                         f"set ssl:ca-file {self.args.line_ca}", "set ssl:verify-certificate yes"]
        else:
            settings.append("set ftp:ssl-allow no")
        mput = "mput" + (f" -P {parallel}" if parallel else "") + " -O / "
        mput += " ".join(str(f) for f in files)
        port = self.args.line_tls_port if tls else self.args.line_port
        argv = [*self.in_cust(), "lftp", "-u", self.args.user, "--env-password",
                "-e", "; ".join(settings + [mput, "quit"]), f"{self.args.line_host}:{port}"]
        out, code, wall, user, system, err = run_child(argv, self.env, LINE_RUN_TIMEOUT_S)
        if code != 0:
            self.clear_inbox()
            raise Failed(f"lftp exited {code}: {(err or out).strip()[-300:]}")
        self.check_inbox(files, order_details=False)
        startup = self.of("lftp start-up", "lftp").values(lambda r: r["wall_s"])
        return {"process_wall_s": wall, "startup_s": statistics.median(startup) if startup else 0.0,
                "wall_s": wall - (statistics.median(startup) if startup else 0.0),
                "user_s": user, "sys_s": system,
                "bytes": float(sum(f.stat().st_size for f in files))}

    def lftp_startup(self):
        _, code, wall, user, system, err = run_child([*self.in_cust(), "lftp", "-c", "quit"],
                                                     self.env, 60)
        if code != 0:
            raise Failed(f"lftp -c quit exited {code}: {err.strip()[-300:]}")
        return {"wall_s": wall, "cpu_s": user + system}

    def line(self):
        small = self.small[:self.line_small]
        tls_files = self.small[:self.line_tls]
        large = self.line_large
        cases = self.line_cases()
        out = run_child([*self.in_cust(), "cat", "/proc/sys/net/ipv4/tcp_congestion_control"],
                        self.env, 60)[0]
        self.congestion = out.strip() or "?"
        log(f"over the line ({self.args.line_describe}; congestion control {self.congestion}), "
            f"{self.runs} runs each, in turn ...")
        for i in range(self.runs):
            # lftp's start-up first: the lftp runs of this round take it off.
            self.attempt("lftp start-up", "lftp", self.lftp_startup)
            c = cases["small"]
            self.attempt(c, "window", self.line_window, c, "window", small, False, 1, True)
            self.attempt(c, "curl", self.line_curl, small)
            self.attempt(c, "client", self.line_client, c, "client", small)
            self.attempt(c, "lftp", self.line_lftp, small)
            self.attempt(c, "lftp -P 4", self.line_lftp, small, False, 4)
            # The window's own connections at once, where the build has them.
            window = self.of(c, "window").results
            if window and not window[0].get("ftp_connections_setting"):
                self.not_built.add((c, "window 4"))
            self.attempt(c, "window 4", self.line_window, c, "window 4", small, False, 4)
            log(f"  {c}: run {i + 1} of {self.runs} done")
            c = cases["large"]
            self.attempt(c, "window", self.line_window, c, "window", large)
            self.attempt(c, "curl", self.line_curl, large)
            self.attempt(c, "lftp", self.line_lftp, large)
            log(f"  {c}: run {i + 1} of {self.runs} done")
            c = cases["tls"]
            self.attempt(c, "window", self.line_window, c, "window", tls_files, True)
            self.attempt(c, "curl", self.line_curl, tls_files, True)
            self.attempt(c, "client", self.line_client, c, "client", tls_files, True)
            self.attempt(c, "lftp", self.line_lftp, tls_files, True)
            log(f"  {c}: run {i + 1} of {self.runs} done")

    def line_cases(self):
        count, mib = self.line_big
        return {"small": f"{self.line_small} × 1 MiB passive",
                "large": f"{count} × {mib} MiB passive",
                "tls": f"FTPS {self.line_tls} × 1 MiB"}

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
        """(values, failures, not built) of one contender in one case."""
        s = self.of(case, who)
        values = s.values(fn)
        return values, len(s.failures), (case, who) in self.not_built

    def table(self, started, command):
        rows = []
        verdicts = []

        def cell(series, digits, name=""):
            values, failures = series[:2]
            if len(series) > 2 and series[2]:
                return f"{name}not built"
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
            values, failures = program[:2]
            ratio = None
            if peer is not None and values and peer[0]:
                ratio = statistics.median(values) / statistics.median(peer[0])
            holds = ""
            if check is not None and len(program) > 2 and program[2]:
                holds = "not built"
            elif check is not None and not values and not failures:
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
            # A file of 1 GiB leaves the CPU to the copy into the kernel: the
            # window and the client alone at most three quarters of curl's.
            most = 0.75 if case == "1 GiB" else 1.0
            row(f"{case}: throughput through the window, MiB/s", self.stats(case, "window", mibs),
                0, curl_mibs, target="≥ 1.00 × curl", check=lambda v, r: r >= 1.0)
            row(f"{case}: throughput of the FTP client alone, MiB/s",
                self.stats(case, "client", mibs), 0, curl_mibs)
            row(f"{case}: CPU (user + system) through the window, s per GiB",
                self.stats(case, "window", cpu_per_gib), 3, curl_cpu,
                target=f"≤ {most:.2f} × curl", check=lambda v, r, most=most: r <= most)
            row(f"{case}: CPU of the FTP client alone, s per GiB",
                self.stats(case, "client", cpu_per_gib), 3, curl_cpu,
                **({"target": f"≤ {most:.2f} × curl", "check": lambda v, r: r <= 0.75}
                   if case == "1 GiB" else {}))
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

        loopback_rows = rows[:]
        rows.clear()
        loopback_verdicts = verdicts[:]
        verdicts.clear()
        self.line_rows(row)
        line_rows = rows[:]
        line_verdicts = verdicts[:]

        out = []
        all_verdicts = []
        if any(phase in self.only for phase in DEFAULT_PHASES):
            out += self.loopback_header(started, command) + loopback_rows
            out += ["", f"Targets held: {sum(loopback_verdicts)} of {len(loopback_verdicts)}."]
            all_verdicts += loopback_verdicts
        if "line" in self.only:
            if out:
                out.append("")
            out += self.line_header(started, command) + line_rows
            out += ["", f"Targets held: {sum(line_verdicts)} of {len(line_verdicts)}."]
            all_verdicts += line_verdicts
        if self.runs < 7:
            out.append(f"Quick mode: {self.runs} runs each; the figures are indicative only.")
        return "\n".join(out), all(all_verdicts)

    def line_rows(self, row):
        """The rows of the line phase: seconds per run, the program against curl and lftp."""
        if "line" not in self.only:
            return
        cases = self.line_cases()

        def secs(r):
            return r["wall_s"]

        def at_most_one(v, r):
            return r <= 1.0

        c = cases["small"]
        curl = self.stats(c, "curl", secs)
        row(f"{c}: through the window, s", self.stats(c, "window", secs), 1, curl,
            target="≤ 1.00 × curl", check=at_most_one)
        row(f"{c}: the FTP client alone, s", self.stats(c, "client", secs), 1, curl)
        row(f"{c}: `lftp mput`, s", self.stats(c, "lftp", secs), 1, curl)
        row(f"{c}: through the window with 4 connections at once, s",
            self.stats(c, "window 4", secs), 1, self.stats(c, "lftp -P 4", secs),
            "lftp -P 4 ", "≤ 1.00 × `lftp mput -P 4`", at_most_one)
        row(f"{c}: `lftp mput -P 4`, s", self.stats(c, "lftp -P 4", secs), 1, curl)
        row(f"{c}: first image on the wire: the click until the server's first write "
            "into the first image, s",
            self.stats(c, "window", lambda r: r["first_image_s"]), 2, target="≤ 1.0 s",
            check=lambda v, r: v <= 1.0)
        row(f"{c}: the click until the server's first write into the order details file, s",
            self.stats(c, "window", lambda r: r["first_file_s"]), 2)
        c = cases["large"]
        curl = self.stats(c, "curl", secs)
        row(f"{c}: through the window, s", self.stats(c, "window", secs), 1, curl)
        row(f"{c}: `lftp mput`, s", self.stats(c, "lftp", secs), 1, curl)
        c = cases["tls"]
        curl = self.stats(c, "curl", secs)
        row(f"{c}: through the window, s", self.stats(c, "window", secs), 1, curl,
            "curl --ssl-reqd ", "≤ 1.00 × curl", at_most_one)
        row(f"{c}: the FTP client alone, s", self.stats(c, "client", secs), 1, curl,
            "curl --ssl-reqd ")
        row(f"{c}: `lftp mput` with ftp:ssl-force, s", self.stats(c, "lftp", secs), 1, curl,
            "curl --ssl-reqd ")
        row("lftp's own start-up (`lftp -c quit` through `line.sh cust`), ms, "
            "taken off lftp's times above",
            self.stats("lftp start-up", "lftp", lambda r: r["wall_s"] * 1000), 1)

    def line_header(self, started, command):
        return [
            f"Line benchmark, {started:%Y-%m-%d %H:%M}, `{command}`: {self.args.line_describe}, "
            f"TCP congestion control {getattr(self, 'congestion', '?')}; vsftpd in the shop's "
            f"namespace set up as the README tells a shop. {self.runs} runs each, "
            "median (min – max), in seconds; the contenders alternated. "
            f"Load average (1 min) {self.load[0]:.2f} at the start, {self.load[1]:.2f} at the end, "
            f"on {os.cpu_count()} cores.",
            "",
            "| Figure | Program | Peer | Ratio | Target | Holds (on the medians) |",
            "|---|---|---|---|---|---|",
        ]

    def loopback_header(self, started, command):
        return [
            f"Loopback benchmark, {started:%Y-%m-%d %H:%M}, `{command}`: "
            f"{self.runs} runs each, median (min – max); program and peer alternated. "
            f"Load average (1 min) {self.load[0]:.2f} at the start, {self.load[1]:.2f} at the end, "
            f"on {os.cpu_count()} cores.",
            "",
            "| Figure | Program | Peer | Ratio | Target | Holds (on the medians) |",
            "|---|---|---|---|---|---|",
        ]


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
    parser.add_argument("--only", default=",".join(DEFAULT_PHASES),
                        help="the phases to run, comma-separated: " + ", ".join(PHASES)
                        + " (line only when named)")
    parser.add_argument("--line-sh", help="line.sh, which runs commands in the line's namespaces")
    parser.add_argument("--line-host", default="10.201.0.130")
    parser.add_argument("--line-port", type=int, default=2121, help="the shop's plain FTP server")
    parser.add_argument("--line-tls-port", type=int, default=2122, help="the shop's FTPS server")
    parser.add_argument("--line-ca", help="the FTPS server's certificate (PEM), its own CA")
    parser.add_argument("--line-describe", default="the line", help="the line, for the table")
    args = parser.parse_args()

    started = datetime.datetime.now()
    only = args.only.split(",")
    unknown = [phase for phase in only if phase not in PHASES]
    if unknown:
        parser.error(f"unknown phase(s): {', '.join(unknown)}")
    if "line" in only and not (args.line_sh and args.line_ca):
        parser.error("the line phase needs --line-sh and --line-ca")
    bench = Bench(args)
    bench.make_files()
    load_before = os.getloadavg()[0]
    for phase, run in (("startup", bench.startup), ("adding", bench.adding),
                       ("1gib", lambda: bench.uploads("1 GiB", [bench.big])),
                       ("small", lambda: bench.uploads("200 × 1 MiB", bench.small)),
                       ("4gib", bench.memory), ("line", bench.line)):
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
