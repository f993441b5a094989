#!/usr/bin/python3
"""Test FTP server on 127.0.0.1 for the upload tests.

Serves one folder (the inbox) to one user with write permission, on a free
port of 127.0.0.1 (or --address, which its passive and active data
connections then use too). The first line on stdout is "PORT <n>". Every command line
the server receives is appended to the log file as its raw bytes, one line
each, PASS's argument masked as "PASS ****" (a CR or LF inside a line is
written as the two characters \\r or \\n).

The password is read from the first line of stdin; the server exits when
stdin reaches its end (the test process went away) and after --lifetime
seconds in any case.

A test process that cannot give the server a pipe (a Windows test under Wine,
which starts Linux programs without their standard streams) passes
--control DIR instead: the password is read from DIR/password (and the file
removed), the port is written to DIR/port, stderr goes to DIR/stderr, and the
server exits once DIR/stop exists or DIR is gone, removing DIR/port as it
goes. With --escape-names the inbox keeps every name byte at or above 0x80,
below 0x20, each of %\\:*?"<>|, and dots and spaces at its end, as %XX: Wine shows a Linux file name that
is not UTF-8 with U+FFFD in place of its bytes, and a Windows name cannot
hold those characters, so such a test finds each file by its escaped name.

Faults (one run, one set of switches):
  --refuse-login        PASS is answered "530 Login incorrect."
  --refuse-store        STOR is answered "552 Disk full"
  --refuse-store-big5   STOR is answered "552 磁碟空間不足" in code page 950
  --close-at-store      the control connection is closed when STOR arrives
  --no-data-connection  PORT is answered 200 but the server never connects
  --active-from ADDRESS the server opens its active data connections from
                        this loopback address (127.0.0.2) instead of its
                        own: a stranger to the client's control connection
  --silent-greeting     connections are accepted but never greeted
  --throttle N          uploads are received at most N bytes per second
  --fault WHEN=REPLY    (repeatable) answer with REPLY instead of going on.
                        WHEN is greeting, AUTH or PROT (with --tls-cert),
                        USER, PASS, PORT, SIZE, STOR, QUIT or after-data (the final reply of
                        a STOR once the data has arrived), optionally
                        followed by "#N" (only the N-th such event of the
                        server's life, from 1) and by
                        " NAME" (only a STOR or SIZE whose argument ends
                        with NAME).
                        REPLY is written with Python escapes (\\n ends a line,
                        \\r, \\x00, \\xA4...), sent as bytes, followed by CR LF.
                        A reply starting with 421 closes the control connection.
                        REPLY <none> answers nothing at all; <close> closes
                        the control connection without a word; <hold> (PASS
                        and STOR) goes on as usual once the test releases it.
  --mid-data-after B    where the event mid-data of --fault happens: once
                        an upload has brought B bytes (default 65536). A
                        rule for it closes the data connection there, with
                        the bytes after B unread, and then answers REPLY;
                        the REPLY <pause> instead stops reading the upload
                        there until the test releases it (see --release).
  --discard             uploads are counted, not stored: the inbox gets
                        "<name>.count" holding the number of bytes received
  --idle-timeout S      an idle control connection gets "421 Control
                        connection timed out." after S seconds and is closed
  --after-data-delay S  the final reply of a STOR is sent S seconds after the
                        data has arrived (a large S: never)
  --hold-final-reply    the final reply of every STOR (its normal reply or
                        an after-data fault) waits until the test releases it
  --tls-cert FILE       speak FTPS (AUTH TLS) with this PEM certificate and key
  --tls-required        with --tls-cert: refuse plain control and data

What the server did is appended to the --events file, a line each, so that a
test can wait for a state instead of a time:
  paused NAME BYTES #K  an upload stopped at a <pause> rule (the K-th hold)
  held NAME #K          the final reply of a STOR waits (the K-th hold);
                        "held PASS #K", "held STOR #K" for a command
                        held by <hold>
  received NAME BYTES   the data connection of a STOR ended after BYTES
  stored NAME           ... and the file was complete (pyftpdlib's view)
  accepted              a control connection was accepted
  idle-closed           an idle control connection was timed out and closed
  command N LINE        control connection N (from 1, in the order they were
                        accepted) received the command LINE (as in the log)
  queued-behind LINE    the command LINE came with the next one already behind
                        it (the client did not wait for its reply)
The K-th hold goes on once the --release file holds a number of at least K.
"""

import argparse
import codecs
import logging
import os
import signal
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

import asynchat  # noqa: E402  (already loaded by pyftpdlib)
import pyftpdlib.ioloop  # noqa: E402


def _del_channel(self, map=None):
    # pyftpdlib keeps a channel's fd number after taking it out of the loop.
    # An active data connector hands its socket to the data handler, and
    # closing the connector at the next PORT took out that number again:
    # by then the system had given it to another client's control
    # connection, which the server then no longer heard (a client with two
    # logins saw its second one fall silent). Only the channel's own entry
    # goes.
    if self._fileno is not None and self.ioloop.socket_map.get(self._fileno) is self:
        self.ioloop.unregister(self._fileno)


pyftpdlib.ioloop.AsyncChat.del_channel = _del_channel


def parse_args():
    # "@FILE" reads more arguments from FILE, one a line: a Windows command
    # line holds at most 32767 characters, less than some faults need.
    parser = argparse.ArgumentParser(description="test FTP server on 127.0.0.1",
                                     fromfile_prefix_chars="@")
    parser.add_argument("--root", required=True, help="folder served as the inbox")
    parser.add_argument("--log", required=True, help="file that receives the command lines")
    parser.add_argument("--user", required=True)
    parser.add_argument("--address", default="127.0.0.1",
                        help="loopback address to listen on (data connections too)")
    parser.add_argument("--port", type=int, default=0, help="port of --address, 0 = a free one")
    parser.add_argument("--lifetime", type=int, default=300, help="seconds before exiting")
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--refuse-store", action="store_true")
    parser.add_argument("--refuse-store-big5", action="store_true")
    parser.add_argument("--close-at-store", action="store_true")
    parser.add_argument("--no-data-connection", action="store_true")
    parser.add_argument("--active-from", default="",
                        help="loopback address the active data connections come from")
    parser.add_argument("--silent-greeting", action="store_true")
    parser.add_argument("--throttle", type=int, default=0, help="bytes per second, 0 = no limit")
    parser.add_argument("--receive-buffer", type=int, default=0,
                        help="with --throttle: the data sockets' receive buffer in bytes")
    parser.add_argument("--fault", action="append", default=[], help="WHEN[#N][ NAME]=REPLY")
    parser.add_argument("--idle-timeout", type=float, default=0)
    parser.add_argument("--after-data-delay", type=float, default=0)
    parser.add_argument("--mid-data-after", type=int, default=65536)
    parser.add_argument("--discard", action="store_true")
    parser.add_argument("--delete-incomplete", action="store_true",
                        help="remove what an upload that failed brought, as shops set up their servers")
    parser.add_argument("--hold-final-reply", action="store_true")
    parser.add_argument("--events", default="", help="file that receives what the server did")
    parser.add_argument("--release", default="", help="file whose number releases holds")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-required", action="store_true")
    parser.add_argument("--control", default="", help="folder for the password, port and stop")
    parser.add_argument("--escape-names", action="store_true")
    return parser.parse_args()


class Faults:
    """The --fault rules and how often each kind of event happened."""

    def __init__(self, specs):
        self.rules = []
        self.counts = {}
        for spec in specs:
            when, _, reply = spec.partition("=")
            when, _, name = when.partition(" ")
            when, _, nth = when.partition("#")
            raw = codecs.escape_decode(reply.encode("utf8"))[0]
            self.rules.append((when, int(nth) if nth else 0, name, raw))

    def count(self, when):
        self.counts[when] = self.counts.get(when, 0) + 1

    def reply(self, when, arg=""):
        """The bytes to answer with for this event, or None."""
        n = self.counts.get(when, 0)
        for rule_when, nth, name, raw in self.rules:
            if rule_when != when or (nth and nth != n):
                continue
            if name and not arg.endswith(name):
                continue
            return raw
        return None


class Events:
    """The events log and the holds the test releases."""

    def __init__(self, log_path, release_path):
        self.log = open(log_path, "ab", buffering=0) if log_path else None
        self.release_path = release_path
        self.holds = 0

    def write(self, line):
        if self.log:
            self.log.write(line + b"\n")

    def released(self, k):
        try:
            with open(self.release_path, "rb") as f:
                return int(f.read().strip() or b"0") >= k
        except (OSError, ValueError):
            return False

    def hold(self, ioloop, line, then, errback):
        """Logs `line` with the hold's number and calls `then` once released."""
        self.holds += 1
        k = self.holds
        self.write(line + b" #%d" % k)
        checker = []

        def check():
            if self.released(k):
                checker[0].cancel()
                then()
        checker.append(ioloop.call_every(0.02, check, _errback=errback))
        return checker[0]


ESCAPE_NAMES = False


# Bytes a Windows file name cannot hold, or that Wine would not keep.
UNSAFE_NAME_BYTES = frozenset(b'%\\:*?"<>|')


def escape_name(raw):
    # Windows also drops dots and spaces at the end of a name.
    kept = len(raw.rstrip(b". "))
    return b"".join(b"%%%02X" % b if b >= 0x80 or b < 0x20 or b in UNSAFE_NAME_BYTES or i >= kept
                    else bytes([b]) for i, b in enumerate(raw))


def unescape_name(escaped):
    out, i = bytearray(), 0
    while i < len(escaped):
        if escaped[i] == 0x25 and i + 3 <= len(escaped):
            out.append(int(escaped[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(escaped[i])
            i += 1
    return bytes(out)


def name_bytes(name):
    raw = os.path.basename(name or "").encode("utf8", "surrogateescape")
    return unescape_name(raw) if ESCAPE_NAMES else raw


def watch_control(control):
    # The test process asks us to go by writing DIR/stop, or by removing DIR.
    stop = os.path.join(control, "stop")
    while os.path.isdir(control) and not os.path.exists(stop):
        time.sleep(0.1)
    try:
        os.remove(os.path.join(control, "port"))
    except OSError:
        pass
    os._exit(0)


def watch_stdin():
    # The test process holds our stdin open; its end means nobody is left to
    # stop us.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def make_handler(args, log_file, events):
    faults = Faults(args.fault)
    base = FTPHandler
    dtp_base = DTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class TlsDTP(TLS_DTPHandler):
            # curl starts the TLS handshake of a passive data connection
            # before it sends STOR; pyftpdlib would take the handshake's
            # first bytes on a channel not yet receiving for a dead
            # connection and close it.
            def readable(self):
                return self._ssl_accepting or super().readable()

        base = TLS_FTPHandler
        dtp_base = TlsDTP

    class Handler(base):
        # Command bytes that are not UTF-8 (code page 950 names) survive the
        # decoding and reach the file system unchanged.
        unicode_errors = "surrogateescape"
        auth_failed_timeout = 0
        banner = "test server ready."
        connections = 0
        connection_number = 0

        def push(self, s):
            asynchat.async_chat.push(self, s.encode("utf8", "surrogateescape"))

        def found_terminator(self):
            line = b"".join(self._in_buffer)
            if line[:5].upper() == b"PASS ":
                line = b"PASS ****"
            line = line.replace(b"\r", b"\\r").replace(b"\n", b"\\n")
            log_file.write(line + b"\n")
            events.write(b"command %d " % self.connection_number + line)
            # The client wrote the next command before this one's reply:
            # it arrived with this one.
            if b"\n" in self.ac_in_buffer:
                events.write(b"queued-behind " + line)
            super().found_terminator()

        def handle_timeout(self):
            self.timed_out = True
            super().handle_timeout()

        def close(self):
            super().close()
            # Logged once the socket is closed: a client that reads the event
            # meets a connection that is gone.
            if getattr(self, "timed_out", False) and not getattr(self, "logged_close", False):
                self.logged_close = True
                events.write(b"idle-closed")

        def on_file_received(self, file):
            events.write(b"stored " + name_bytes(file))
            super().on_file_received(file)

        def on_incomplete_file_received(self, file):
            if args.delete_incomplete:
                try:
                    os.remove(file)
                except OSError:
                    pass
                events.write(b"deleted " + name_bytes(file))
            super().on_incomplete_file_received(file)

        def send_fault(self, raw):
            """Sends a fault reply; a 421 closes the connection after it."""
            if raw == b"<none>":
                return
            if raw == b"<close>":
                self.close()
                return
            text = raw.replace(b"\n", b"\r\n") + b"\r\n"
            asynchat.async_chat.push(self, text)
            if raw.startswith(b"421"):
                self.close_when_done()

        def fault(self, when, arg="", go_on=None):
            faults.count(when)
            raw = faults.reply(when, arg)
            if raw is None:
                return False
            if raw == b"<hold>" and go_on:
                events.hold(self.ioloop, b"held " + when.encode(), go_on, self.handle_error)
                return True
            self.send_fault(raw)
            return True

        def handle(self):
            Handler.connections += 1
            self.connection_number = Handler.connections
            events.write(b"accepted")
            if args.silent_greeting:
                return
            if self.fault("greeting"):
                return
            super().handle()

        def ftp_AUTH(self, line):
            # Reached with --tls-cert only; a plain server does not know AUTH.
            if self.fault("AUTH"):
                return
            super().ftp_AUTH(line)

        def ftp_PROT(self, line):
            # Reached with --tls-cert only, after AUTH and the login.
            if self.fault("PROT"):
                return
            super().ftp_PROT(line)

        def ftp_USER(self, line):
            if self.fault("USER"):
                return
            super().ftp_USER(line)

        def ftp_QUIT(self, line):
            if self.fault("QUIT"):
                return
            super().ftp_QUIT(line)

        def ftp_PASS(self, line):
            if args.refuse_login:
                self.respond("530 Login incorrect.")
                return
            if self.fault("PASS", go_on=lambda: super(Handler, self).ftp_PASS(line)):
                return
            super().ftp_PASS(line)

        def ftp_SIZE(self, path):
            if self.fault("SIZE", path):
                return
            super().ftp_SIZE(path)

        def ftp_PORT(self, line):
            if self.fault("PORT"):
                return
            super().ftp_PORT(line)

        def _make_eport(self, ip, port):
            if args.no_data_connection:
                self.respond("200 Active data connection established.")
                return
            super()._make_eport(ip, port)

        def ftp_STOR(self, file, mode="w"):
            self.stor_name = file
            if self.fault("STOR", file, go_on=lambda: self.store(file, mode)):
                return None
            return self.store(file, mode)

        def store(self, file, mode):
            if args.close_at_store:
                self.close()
                return None
            if args.refuse_store:
                self.respond("552 Disk full")
                return None
            if args.refuse_store_big5:
                # push() sends the surrogate-escaped bytes as they are.
                raw = "552 磁碟空間不足".encode("cp950")
                self.respond(raw.decode("utf8", "surrogateescape"))
                return None
            return super().ftp_STOR(file, mode)

    if args.throttle > 0:
        # Keeps TLS when there is: ThrottledDTPHandler is a plain DTPHandler.
        throttled_bases = (dtp_base, ThrottledDTPHandler) if args.tls_cert else (ThrottledDTPHandler,)

        class Throttled(*throttled_bases):
            read_limit = args.throttle

            def __init__(self, sock, cmd_channel):
                if args.receive_buffer > 0:
                    # What the server has not read stays with the sender, as
                    # on a slow line, instead of in a large receive buffer.
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.receive_buffer)
                super().__init__(sock, cmd_channel)
        dtp_base = Throttled

    class FaultDTP(dtp_base):
        def close(self):
            # The final reply of a STOR: replaced by an after-data fault,
            # delayed by --after-data-delay.
            if self._closed or not self.receive or self._resp is None:
                return super().close()
            cmd = self.cmd_channel
            resp = self._resp
            self._resp = None
            super().close()
            faults.count("after-data")
            raw = faults.reply("after-data", getattr(cmd, "stor_name", ""))

            def answer():
                if not cmd.connected:
                    return
                if raw is None:
                    cmd.respond(resp[0])
                else:
                    cmd.send_fault(raw)
            if args.hold_final_reply:
                events.hold(cmd.ioloop, b"held " + name_bytes(getattr(cmd, "stor_name", "")),
                            answer, cmd.handle_error)
            elif args.after_data_delay > 0:
                cmd.ioloop.call_later(args.after_data_delay, answer, _errback=cmd.handle_error)
            else:
                answer()

    if args.active_from:
        class StrangerActiveDTP(Handler.active_dtp):
            # The server's connection back comes from another address than
            # the one the client's control connection reaches.
            def connect_af_unspecified(self, addr, source_address=None):
                return super().connect_af_unspecified(addr, (args.active_from, 0))
        Handler.active_dtp = StrangerActiveDTP

    uses_after_data = any(rule[0] == "after-data" for rule in faults.rules)
    holds = args.after_data_delay > 0 or args.hold_final_reply
    Handler.dtp_handler = FaultDTP if uses_after_data or holds else dtp_base

    if any(rule[0] == "mid-data" for rule in faults.rules):
        class MidDataDTP(Handler.dtp_handler):
            # An upload is read up to --mid-data-after bytes exactly; there
            # the mid-data event happens, once per upload.
            mid_data_seen = False

            def recv(self, buffer_size):
                if not self.mid_data_seen:
                    left = args.mid_data_after - self.tot_bytes_received
                    buffer_size = max(1, min(buffer_size, left))
                return super().recv(buffer_size)

            def handle_read(self):
                super().handle_read()
                if (self.mid_data_seen or self._closed
                        or self.tot_bytes_received < args.mid_data_after):
                    return
                self.mid_data_seen = True
                cmd = self.cmd_channel
                faults.count("mid-data")
                name = getattr(cmd, "stor_name", "")
                raw = faults.reply("mid-data", name)
                if raw is None:
                    return
                if raw == b"<pause>":
                    # Not watched while paused; the client's bytes wait in
                    # the socket buffers until the test releases the hold.
                    self.del_channel()

                    def resume():
                        if not self._closed:
                            self.add_channel(events=self.ioloop.READ)
                    events.hold(self.ioloop, b"paused %s %d" % (name_bytes(name),
                                                               self.tot_bytes_received),
                                resume, self.handle_error)
                    return
                # Closed with the client's bytes unread: its next send meets a
                # reset. No 226 or 426 of pyftpdlib's own: the rule answers.
                self._resp = None
                self.close()
                cmd.send_fault(raw)

            handle_read_event = handle_read  # as DTPHandler has it
        Handler.dtp_handler = MidDataDTP

    class ReportingDTP(Handler.dtp_handler):
        # Logs how many bytes a STOR's data connection brought when it ends.
        def close(self):
            if self.receive and not getattr(self, "reported", False):
                self.reported = True
                name = getattr(self.cmd_channel, "stor_name", "")
                events.write(b"received %s %d" % (name_bytes(name), self.tot_bytes_received))
            super().close()
    Handler.dtp_handler = ReportingDTP

    if args.discard:
        class CountingSink:
            """An upload's file that keeps only the number of its bytes."""

            def __init__(self, name):
                self.name = name
                self.closed = False
                self.count = 0

            def write(self, data):
                self.count += len(data)
                return len(data)

            def close(self):
                if not self.closed:
                    self.closed = True
                    with open(self.name + ".count", "w") as out:
                        out.write("%d\n" % self.count)

        class DiscardFS(Handler.abstracted_fs):
            def open(self, filename, mode):
                if "w" in mode:
                    return CountingSink(filename)
                return super().open(filename, mode)
        Handler.abstracted_fs = DiscardFS

        class BigReads(Handler.dtp_handler):
            # Large reads keep the server ahead of a fast client.
            ac_in_buffer_size = 1 << 20
        Handler.dtp_handler = BigReads

    if args.idle_timeout > 0:
        Handler.timeout = args.idle_timeout
    if args.escape_names:
        class EscapedFS(Handler.abstracted_fs):
            def ftp2fs(self, ftppath):
                path = super().ftp2fs(ftppath)
                rel = os.path.relpath(path, self.root)
                if rel == ".":
                    return path
                raw = rel.encode("utf8", "surrogateescape")
                return os.path.join(self.root, escape_name(raw).decode("ascii"))

            def fs2ftp(self, fspath):
                rel = os.path.relpath(fspath, self.root)
                if rel == "." or rel.startswith(".."):
                    return super().fs2ftp(fspath)
                raw = unescape_name(rel.encode("utf8", "surrogateescape"))
                return "/" + raw.decode("utf8", "surrogateescape")
        Handler.abstracted_fs = EscapedFS

    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.tls_control_required = args.tls_required
        Handler.tls_data_required = args.tls_required
    return Handler


def main():
    args = parse_args()
    # A hard limit on our lifetime: SIGALRM's default action ends the process.
    signal.alarm(max(1, args.lifetime))
    if args.control:
        sys.stderr = open(os.path.join(args.control, "stderr"), "a", buffering=1)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    global ESCAPE_NAMES
    ESCAPE_NAMES = args.escape_names
    if args.control:
        password_file = os.path.join(args.control, "password")
        with open(password_file, "rb") as f:
            password = f.readline().rstrip(b"\r\n").decode("utf8")
        os.remove(password_file)
        threading.Thread(target=watch_control, args=(args.control,), daemon=True).start()
    else:
        password = sys.stdin.buffer.readline().rstrip(b"\r\n").decode("utf8")
        threading.Thread(target=watch_stdin, daemon=True).start()

    log_file = open(args.log, "ab", buffering=0)
    events = Events(args.events, args.release)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")
    handler = make_handler(args, log_file, events)
    handler.authorizer = authorizer

    server = FTPServer((args.address, args.port), handler)
    port = server.socket.getsockname()[1]
    if args.control:
        # Written whole, then renamed: the test never reads half a number.
        port_file = os.path.join(args.control, "port")
        with open(port_file + ".new", "w") as f:
            f.write("%d\n" % port)
        os.rename(port_file + ".new", port_file)
    else:
        sys.stdout.write("PORT %d\n" % port)
        sys.stdout.flush()
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
