#!/usr/bin/env python3
"""Slow readers of large replies: 20 clients each ask for the whole QXV
list (over 10 MB) and then read it at 4 KiB every 2 s, with
VELMARIN_MEMORY_BUDGET at 256 MiB. While they hang on, the server's RSS
may grow by at most the budget and 100 MB; within 10 s after they close it
must be back within 50 MB of where it stood before they came. Meanwhile
other clients are still served.

Usage: slow_readers.py VELMARIN_BINARY [--no-rss]
Bounded: about 40 s.
"""
import argparse
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmarin_harness as vh  # noqa: E402

READERS = 20
ROWS = 50000
BUDGET = 256 * 1024 * 1024
HOLD_S = 14.0
SLACK_KB = 100 * 1024
BACK_KB = 50 * 1024
BACK_WITHIN_S = 10.0
LIST_PATH = "/root/QXV?select=*"


def fill(server):
    ident = "r" * 150
    for start in range(0, ROWS, 10000):
        items = []
        for i in range(start, min(ROWS, start + 10000)):
            items += ["POST@QXV", {"Ident": "%s%06d" % (ident, i)}]
        status, _, body = server.request("POST", "/root/Batch", json.dumps(items).encode(), timeout_s=120)
        if status != 200:
            raise SystemExit("batch failed: %d %r" % (status, body[:200]))


def slow_reader(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window: the reply stays in the server, not in the kernel.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % LIST_PATH).encode())
    sock.setblocking(False)
    return sock


def read_some(sock):
    try:
        return len(sock.recv(4096))
    except BlockingIOError:
        return 0
    except OSError:
        return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--no-rss", action="store_true", help="sanitized builds: report RSS, do not judge it")
    args = parser.parse_args()
    failures = []
    env = {"VELMARIN_MEMORY_BUDGET": str(BUDGET)}
    env.update(json.loads(os.environ.get("SLOW_READERS_ENV", "{}")))
    with vh.TServer(args.binary, env=env) as server:
        server.start()
        fill(server)
        status, _, body = server.request("GET", LIST_PATH, timeout_s=60)
        if status != 200 or len(body) < 10 * 1000 * 1000:
            raise SystemExit("the list is %d bytes (status %d), not over 10 MB" % (len(body), status))
        list_size = len(body)
        del body
        time.sleep(1.0)
        before = server.rss_kb()
        readers = [slow_reader(server.port) for _ in range(READERS)]
        peak = before
        got = [0] * READERS
        started = time.monotonic()
        next_read = started
        while time.monotonic() - started < HOLD_S:
            if time.monotonic() >= next_read:
                for i, sock in enumerate(readers):
                    count = read_some(sock)
                    if count > 0:
                        got[i] += count
                next_read += 2.0
            peak = max(peak, server.rss_kb())
            time.sleep(0.1)
        status, _, _ = server.request("GET", "/root/Timestamp")
        if status != 200:
            failures.append("another client got %d while the readers hung on" % status)
        for sock in readers:
            sock.close()
        closed = time.monotonic()
        after = server.rss_kb()
        while time.monotonic() - closed < BACK_WITHIN_S and after > before + BACK_KB:
            time.sleep(0.25)
            after = server.rss_kb()
        print("list %d bytes; RSS %d kB before, peak %d kB (+%d MB) with %d slow readers (%d..%d bytes read), "
              "%d kB %.1f s after they closed" % (list_size, before, peak, (peak - before) // 1024, READERS,
                                                 min(got), max(got), after, time.monotonic() - closed))
        if not args.no_rss:
            if peak - before > BUDGET // 1024 + SLACK_KB:
                failures.append("RSS grew by %d MB, more than the budget (%d MB) and 100 MB"
                                % ((peak - before) // 1024, BUDGET >> 20))
            if after > before + BACK_KB:
                failures.append("RSS stayed %d MB above its level before the readers, %.0f s after they closed"
                                % ((after - before) // 1024, BACK_WITHIN_S))
        if not server.running():
            failures.append("the server ended with %s" % server.process.returncode)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
