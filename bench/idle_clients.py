#!/usr/bin/env python3
"""Holds N keep-alive connections to a server for a given time.

Each connection sends one small request right away and then one every
REFRESH seconds (the server closes a connection idle for 3 s), and is
otherwise idle. At the end prints how many connections were still open and
answering. Usage: idle_clients.py PORT COUNT SECONDS
"""
import selectors
import socket
import sys
import time

REFRESH = 2.0
REQUEST = b"GET /root/NoSuchName HTTP/1.1\r\nHost: x\r\n\r\n"


def main():
    port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    selector = selectors.DefaultSelector()
    conns = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        conns.append(s)
        selector.register(s, selectors.EVENT_READ)
    print(f"IDLE connected={len(conns)}", flush=True)
    end = time.monotonic() + seconds
    alive = set(conns)
    answered = 0
    while time.monotonic() < end:
        round_start = time.monotonic()
        for s in list(alive):
            try:
                s.send(REQUEST)
            except OSError:
                alive.discard(s)
        waiting = set(alive)
        while waiting and time.monotonic() < round_start + REFRESH:
            for key, _ in selector.select(timeout=0.1):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    alive.discard(s)
                    waiting.discard(s)
                    selector.unregister(s)
                    continue
                if s in waiting:
                    waiting.discard(s)
                    answered += 1
        time.sleep(max(0.0, round_start + REFRESH - time.monotonic()))
    print(f"IDLE open_at_end={len(alive)} of {count} replies={answered}", flush=True)


if __name__ == "__main__":
    main()
