"""The body of scripts/soak: the load mix for a number of minutes, with a
line of figures each minute. Usage: velmarin_soak.py BINARY MINUTES CLIENTS"""
import asyncio
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velmarin_harness as vh  # noqa: E402
import velmarin_load as vl  # noqa: E402


def main():
    binary, minutes, clients = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    vh.raise_open_file_limit()
    mock_folder = tempfile.mkdtemp(prefix="velmarin-soak-ca.")
    gateways = vl.TMockGateways(mock_folder)
    try:
        with vh.TServer(binary, env=gateways.env()) as server:
            server.start()
            load = vl.TLoad(server.port, clients)
            mark = {"done": 0, "latencies": 0, "time": time.monotonic(), "minute": 0}
            print("minute  requests/s  p99 ms  RSS MB  descriptors  threads  unexpected", flush=True)

            def tick(load):
                now = time.monotonic()
                mark["minute"] += 1
                window = load.latencies[mark["latencies"]:]
                rate = (load.done - mark["done"]) / (now - mark["time"])
                print("%6d  %10.0f  %6.1f  %6.1f  %11d  %7d  %10d" %
                      (mark["minute"], rate, load.p99_ms(window), server.rss_kb() / 1024, server.fd_count(),
                       server.thread_count(True), len(load.unexpected) + len(load.lost)), flush=True)
                mark.update(done=load.done, latencies=len(load.latencies), time=now)
                del load.latencies[:-1]  # keeps memory flat over hours
                mark["latencies"] = len(load.latencies)

            asyncio.run(load.run(seconds=minutes * 60, on_tick=tick, tick_s=60))
            print("%d requests; statuses %s" % (load.done, sorted(load.statuses.items())))
            for line in (load.unexpected + load.lost)[:20]:
                print("unexpected: " + line)
            code = server.stop()
            print("stop: exit status %d" % code)
            return 1 if load.unexpected or load.lost or code != 0 else 0
    finally:
        gateways.close()
        shutil.rmtree(mock_folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
