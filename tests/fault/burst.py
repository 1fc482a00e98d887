#!/usr/bin/env python3
"""A burst of 1,000 concurrent keep-alive clients for 20 s mixing FaCeva,
table reads and writes, batches, Flush and both SMS methods (against a
local HTTPS mock of both gateways). Every request must succeed, bar the
408 the write lock may give; afterwards the store's invariants hold, every
row a client owns holds what it last wrote, and a restart reloads exactly
the final state.

Usage: burst.py VELMARIN_BINARY [--clients N] [--seconds S]
Bounded: about 40 s.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    if vh.raise_open_file_limit() < args.clients + 200:
        print("skipped: the open-file limit is below %d" % (args.clients + 200))
        return 0
    failures = []
    mock_folder = tempfile.mkdtemp(prefix="velmarin-burst-ca.")
    gateways = vl.TMockGateways(mock_folder)
    try:
        # The bound on gateway calls in flight is as high as the clients are
        # many, so it can never answer 503: on a machine fast enough to send
        # more SMS than the Python mock gateway keeps up with, calls queue
        # there instead, and every request still has to succeed.
        env = dict(gateways.env(), VELMARIN_GATEWAY_CONCURRENCY=str(args.clients))
        with vh.TServer(args.binary, env=env) as server:
            server.start()
            load = vl.TLoad(server.port, args.clients)
            started = time.monotonic()
            asyncio.run(load.run(seconds=args.seconds))
            elapsed = time.monotonic() - started
            print("%d clients, %.0f s: %d requests (%.0f/s), p99 %.1f ms, statuses %s; %d sent again after an "
                  "idle close" % (args.clients, elapsed, load.done, load.done / elapsed, load.p99_ms(),
                                  sorted(load.statuses.items()), load.stale))
            failures += load.unexpected[:20]
            failures += ["connection lost: " + lost for lost in load.lost[:20]]
            if not server.running():
                failures.append("the server ended with %s" % server.process.returncode)
                return 1
            before = vh.fetch_tables(server)
            failures += vh.check_invariants(before)
            failures += load.model_faults(before)[:20]
            code = server.stop()
            if code != 0:
                failures.append("stop: exit status %d" % code)
            server.start()
            if server.load_complaints():
                failures.append("load incomplete: %s" % server.load_complaints())
            after = vh.fetch_tables(server)
            if after != before:
                failures.append("the restart did not reload the final state")
            if server.read_data() != before:
                failures.append("data.json differs from the final state")
            print("final state: %s rows, reloaded exactly" % {name: len(rows) for name, rows in before.items()})
    finally:
        gateways.close()
        shutil.rmtree(mock_folder, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
