#!/usr/bin/env python3
"""Memory soak: mixed requests (FaCeva, table reads, adds, updates and
deletes that keep the tables' size bounded, batches, a few Flush and SMS
calls) from 64 keep-alive clients, 200,000 to warm up and then 200,000 that
are judged. The lower of the server's RSS readings after the judged run's
last two steps of 50,000 may exceed the higher of those after the warm-up's
last two by less than 10%. Descriptors and threads return to where they
were.

Over the warm-up the allocator's per-thread arenas, the gateway call pool's
threads and TLS state (bounded by VELMARIN_GATEWAY_CONCURRENCY) and the
workers that come to serve (each one's first requests touch its stack and
scratch) fill. Measured on two cores without the SMS calls: RSS 13.3 MB at
20,000 requests, 16.5 MB at 200,000, 17.8 MB at 600,000, while malloc's
bytes in use stayed near 3.1 MB; so growth from an early point is that
warm-up, not growth with the load. On 15 cores a warm-up of 100,000 left 1
to 9% of it for the judged run, whatever the build, and the readings rise by
about 1% per 50,000 requests for a while after (24.5 MB to 26.3 MB from
50,000 to 400,000, the tree before this bound as well); 10% over 200,000
still fails a leak of a dozen bytes per request. The server runs with
MALLOC_ARENA_MAX=2, so that fewer arenas are filled sooner.

Usage: memory_soak.py VELMARIN_BINARY [--requests N] [--no-rss]
Bounded: about 40 s on 15 cores.
"""
import argparse
import asyncio
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmarin_harness as vh  # noqa: E402
import velmarin_load as vl  # noqa: E402

SOAK_MIX = {"faceva": 200, "list": 150, "get": 150, "add": 140, "update": 100, "delete": 100, "batch": 80,
            "timestamp": 60, "flush": 1, "advert": 4, "orange": 4}
WARM_UP = 200000
STEP = 50000
MAX_GROWTH_PERCENT = 10.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--requests", type=int, default=200000)
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--no-rss", action="store_true", help="sanitized builds: report RSS, do not judge it")
    args = parser.parse_args()
    failures = []
    mock_folder = tempfile.mkdtemp(prefix="velmarin-soak-ca.")
    gateways = vl.TMockGateways(mock_folder)
    try:
        env = dict(gateways.env(), MALLOC_ARENA_MAX="2")
        with vh.TServer(args.binary, env=env) as server:
            server.start()
            time.sleep(0.5)
            fds, threads = server.fd_count(), server.thread_count()
            started = time.monotonic()
            # One load in runs of STEP requests: the clients keep their rows
            # (at most 20 each), so the tables are as large after the warm-up
            # as at the end. A load counts its requests from its start.
            load = vl.TLoad(server.port, args.clients, mix=SOAK_MIX, seed=7)
            checkpoints = []
            for end in range(STEP, WARM_UP + args.requests + 1, STEP):
                asyncio.run(load.run(requests=end))
                checkpoints.append(server.rss_kb())
            elapsed = time.monotonic() - started
            # The allocator's top of heap grows and shrinks by up to a
            # megabyte from one moment to the next; growth with the load
            # lifts even the lowest of the late readings above the highest of
            # the early ones.
            warm_points = WARM_UP // STEP
            rss_warm = max(checkpoints[warm_points - 2:warm_points])
            rss_end = min(checkpoints[-2:])
            growth = (rss_end - rss_warm) * 100.0 / rss_warm
            print("%d requests in %.1f s (%.0f/s), p99 %.1f ms; RSS %.1f MB after warm-up, %.1f MB at the end "
                  "(%+.2f%%; every %d: %s MB); statuses %s" % (
                      load.done, elapsed, (load.done) / elapsed, load.p99_ms(), rss_warm / 1024, rss_end / 1024,
                      growth, STEP, " ".join("%.1f" % (kb / 1024) for kb in checkpoints),
                      sorted(load.statuses.items())))
            failures += load.unexpected[:20]
            failures += ["connection lost: " + lost for lost in load.lost[:20]]
            if growth >= MAX_GROWTH_PERCENT and not args.no_rss:
                failures.append("RSS grew by %.2f%% after the warm-up" % growth)
            # Idle connections end after 3 s; then the counts are those of the start.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and (server.fd_count() > fds or server.thread_count() > threads):
                time.sleep(0.2)
            if server.fd_count() > fds or server.thread_count() > threads:
                failures.append("descriptors %d -> %d, threads %d -> %d" %
                                (fds, server.fd_count(), threads, server.thread_count()))
            code = server.stop()
            if code != 0:
                failures.append("stop: exit status %d" % code)
    finally:
        gateways.close()
        shutil.rmtree(mock_folder, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
