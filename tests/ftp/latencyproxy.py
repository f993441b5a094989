#!/usr/bin/python3
"""A slow line on loopback, for the tests of logins over a long round trip.

Listens on a free port of 127.0.0.1 and forwards every connection it takes
to 127.0.0.1:--to. Each chunk that arrives, in either direction, is passed
on --delay-ms later, in the order it came, so a round trip through the proxy
takes twice that long more. An end of data (FIN) is passed on the same way.

The first line on stdout is "PORT <n>". Each connection taken is appended to
the --log file as a line "accepted" before anything of it is forwarded. The
proxy exits when stdin reaches its end (the test process went away) and after
--lifetime seconds in any case. With --control DIR (a Windows test under
Wine, which gives a Linux program no standard streams) the port goes to
DIR/port instead, and the proxy exits once DIR/stop exists or DIR is gone.
"""

import argparse
import asyncio
import os
import signal
import sys
import threading
import time


def parse_args():
    parser = argparse.ArgumentParser(description="loopback proxy that delays what passes")
    parser.add_argument("--to", type=int, required=True, help="port of 127.0.0.1 to forward to")
    parser.add_argument("--delay-ms", type=int, default=300, help="delay of each chunk, each way")
    parser.add_argument("--log", default="", help="file that receives a line per connection")
    parser.add_argument("--lifetime", type=int, default=300, help="seconds before exiting")
    parser.add_argument("--control", default="", help="folder for the port and stop")
    return parser.parse_args()


def watch_stdin():
    # The test process holds our stdin open; its end means nobody is left to
    # stop us.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def watch_control(control):
    stop = os.path.join(control, "stop")
    while os.path.isdir(control) and not os.path.exists(stop):
        time.sleep(0.1)
    try:
        os.remove(os.path.join(control, "port"))
    except OSError:
        pass
    os._exit(0)


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk `delay` seconds after it came."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def receive():
        try:
            while True:
                chunk = await reader.read(65536)
                queue.put_nowait((loop.time() + delay, chunk))
                if not chunk:
                    return
        except OSError:
            queue.put_nowait((loop.time() + delay, None))

    async def send():
        while True:
            due, chunk = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if chunk is None:
                # The other side was reset: so is this one.
                writer.transport.abort()
                return
            if not chunk:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(chunk)
            await writer.drain()

    receiving = asyncio.ensure_future(receive())
    try:
        await send()
    except OSError:
        pass
    finally:
        receiving.cancel()


async def serve(args, log):
    delay = args.delay_ms / 1000.0

    async def handle(client_reader, client_writer):
        if log:
            log.write(b"accepted\n")
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.to)
        except OSError:
            client_writer.transport.abort()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))
        for writer in (client_writer, server_writer):
            writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    if args.control:
        port_file = os.path.join(args.control, "port")
        with open(port_file + ".new", "w") as f:
            f.write("%d\n" % port)
        os.rename(port_file + ".new", port_file)
    else:
        sys.stdout.write("PORT %d\n" % port)
        sys.stdout.flush()
    async with server:
        await server.serve_forever()


def main():
    args = parse_args()
    # A hard limit on our lifetime: SIGALRM's default action ends the process.
    signal.alarm(max(1, args.lifetime))
    if args.control:
        threading.Thread(target=watch_control, args=(args.control,), daemon=True).start()
    else:
        threading.Thread(target=watch_stdin, daemon=True).start()
    log = open(args.log, "ab", buffering=0) if args.log else None
    asyncio.run(serve(args, log))


if __name__ == "__main__":
    main()
