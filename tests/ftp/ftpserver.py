#!/usr/bin/python3
"""Test FTP server on 127.0.0.1 for the upload tests.

Serves one folder (the inbox) to one user with write permission, on a free
port of 127.0.0.1. The first line on stdout is "PORT <n>". Every command line
the server receives is appended to the log file as its raw bytes, one line
each, PASS's argument masked as "PASS ****" (a CR or LF inside a line is
written as the two characters \\r or \\n).

The password is read from the first line of stdin; the server exits when
stdin reaches its end (the test process went away) and after --lifetime
seconds in any case.

Faults (one run, one set of switches):
  --refuse-login        PASS is answered "530 Login incorrect."
  --refuse-store        STOR is answered "552 Disk full"
  --refuse-store-big5   STOR is answered "552 磁碟空間不足" in code page 950
  --close-at-store      the control connection is closed when STOR arrives
  --no-data-connection  PORT is answered 200 but the server never connects
  --silent-greeting     connections are accepted but never greeted
  --throttle N          uploads are received at most N bytes per second
"""

import argparse
import logging
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

import asynchat  # noqa: E402  (already loaded by pyftpdlib)


def parse_args():
    parser = argparse.ArgumentParser(description="test FTP server on 127.0.0.1")
    parser.add_argument("--root", required=True, help="folder served as the inbox")
    parser.add_argument("--log", required=True, help="file that receives the command lines")
    parser.add_argument("--user", required=True)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1, 0 = a free one")
    parser.add_argument("--lifetime", type=int, default=300, help="seconds before exiting")
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--refuse-store", action="store_true")
    parser.add_argument("--refuse-store-big5", action="store_true")
    parser.add_argument("--close-at-store", action="store_true")
    parser.add_argument("--no-data-connection", action="store_true")
    parser.add_argument("--silent-greeting", action="store_true")
    parser.add_argument("--throttle", type=int, default=0, help="bytes per second, 0 = no limit")
    return parser.parse_args()


def watch_stdin():
    # The test process holds our stdin open; its end means nobody is left to
    # stop us.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def make_handler(args, log_file):
    class Handler(FTPHandler):
        # Command bytes that are not UTF-8 (code page 950 names) survive the
        # decoding and reach the file system unchanged.
        unicode_errors = "surrogateescape"
        auth_failed_timeout = 0
        banner = "test server ready."

        def push(self, s):
            asynchat.async_chat.push(self, s.encode("utf8", "surrogateescape"))

        def found_terminator(self):
            line = b"".join(self._in_buffer)
            if line[:5].upper() == b"PASS ":
                line = b"PASS ****"
            line = line.replace(b"\r", b"\\r").replace(b"\n", b"\\n")
            log_file.write(line + b"\n")
            super().found_terminator()

        def handle(self):
            if args.silent_greeting:
                return
            super().handle()

        def ftp_PASS(self, line):
            if args.refuse_login:
                self.respond("530 Login incorrect.")
                return
            super().ftp_PASS(line)

        def _make_eport(self, ip, port):
            if args.no_data_connection:
                self.respond("200 Active data connection established.")
                return
            super()._make_eport(ip, port)

        def ftp_STOR(self, file, mode="w"):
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
        class Throttled(ThrottledDTPHandler):
            read_limit = args.throttle
        Handler.dtp_handler = Throttled
    else:
        Handler.dtp_handler = DTPHandler
    return Handler


def main():
    args = parse_args()
    # A hard limit on our lifetime: SIGALRM's default action ends the process.
    signal.alarm(max(1, args.lifetime))
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    password = sys.stdin.buffer.readline().rstrip(b"\r\n").decode("utf8")
    threading.Thread(target=watch_stdin, daemon=True).start()

    log_file = open(args.log, "ab", buffering=0)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")
    handler = make_handler(args, log_file)
    handler.authorizer = authorizer

    server = FTPServer(("127.0.0.1", args.port), handler)
    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
