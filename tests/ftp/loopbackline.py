#!/usr/bin/python3
"""Keeps a LoopbackLine's nftables table from outliving the test that made it.

    loopbackline.py TABLE LIFETIME_SECONDS [NFT]

Started by tests/ftp/loopbackline.cpp with a pipe from the test process on
stdin. The test's commands arrive there, a line each:

  heal-in MS    empty the chain "timedcut" of TABLE MS milliseconds from now
                (replacing any such time set before)

When stdin ends (the test process ended, however it ended) or LIFETIME_SECONDS
have passed, the table is deleted and the keeper exits. It leaves the test's
process tree at once (a session of its own, its parent gone), so a test runner
that kills the test with all its descendants does not kill the keeper with it.
File descriptor 3, when open, is kept until the table is gone: the lock that
reserves the line's addresses for this test.
"""

import os
import select
import subprocess
import sys
import time


NFT = "nft"


def nft(*words):
    subprocess.run([NFT, *words], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=60)


def main():
    global NFT
    table, lifetime = sys.argv[1], float(sys.argv[2])
    if len(sys.argv) > 3:
        NFT = sys.argv[3]
    # Away from the test's process group and session, reparented to init.
    if os.fork() != 0:
        os._exit(0)
    os.setsid()
    if os.fork() != 0:
        os._exit(0)
    end = time.monotonic() + lifetime
    heal_at = None
    pending = b""
    try:
        while True:
            now = time.monotonic()
            if now >= end:
                break
            if heal_at is not None and now >= heal_at:
                nft("flush", "chain", "ip", table, "timedcut")
                heal_at = None
                continue
            wait = end - now if heal_at is None else min(end, heal_at) - now
            ready, _, _ = select.select([0], [], [], max(0.0, wait))
            if not ready:
                continue
            chunk = os.read(0, 4096)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.split()
                if len(words) == 2 and words[0] == b"heal-in":
                    heal_at = time.monotonic() + int(words[1]) / 1000.0
    finally:
        nft("delete", "table", "ip", table)


if __name__ == "__main__":
    main()
