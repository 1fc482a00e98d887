#!/usr/bin/env python3
"""Crash consistency: the service is SIGKILLed again and again while clients
add rows and ask PUT /root/Flush, at random moments and, through strace's
syscall injection, exactly at the write, the fsync and the rename of a data
file replacement and at the folder sync after it. After every restart the
data file must load completely, hold every row whose Flush was answered 200,
keep the store's invariants, and no temporary file may remain.

Usage: crash_consistency.py VELMARIN_BINARY [--kills N] [--seed S]
Bounded: about 40 s for 40 kills.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmarin_harness as vh  # noqa: E402

# Where a kill lands: a random moment, or the first call of a system call
# on a temporary file of the data file (or, for the folder sync after the
# rename, on the data folder) in the thread that makes it. strace's path
# filter makes the kill exact whatever else the process writes or syncs.
MODES = [
    ("random", None, None),
    ("write", "write", "temp"),
    ("fsync of the file", "fsync", "temp"),
    ("rename", "rename,renameat,renameat2", "temp"),
    ("fsync of the folder", "fsync", "folder"),
]
# Writers a process makes before the kill: their temporary files are named
# "<data.json>.tmp-<pid>-<n>", n counting from 0.
TEMP_NAMES = 64
CYCLE_LIMIT_S = 10.0


class TWriter(threading.Thread):
    """Adds rows and flushes on one keep-alive connection until the server
    goes away; keeps the Idents of the rows whose Flush was acknowledged."""

    def __init__(self, server, prefix, stop):
        super().__init__(daemon=True)
        self.server, self.prefix, self.stop = server, prefix, stop
        self.acknowledged = []
        self.answered = 0
        self.failure = None

    def run(self):
        conn = self.server.connection(5)
        pending = []
        count = 0
        try:
            while not self.stop.is_set():
                ident = "%s-%d" % (self.prefix, count)
                count += 1
                status, headers, _ = vh.send(conn, "POST", "/root/QXV", '{"Ident":"%s","Kind":1}' % ident)
                if status != 201:
                    self.failure = "POST answered %d" % status
                    return
                pending.append(ident)
                if count % 3 == 0:
                    status, _, body = vh.send(conn, "PUT", "/root/Flush")
                    if status != 200:
                        self.failure = "Flush answered %d %r" % (status, body[:200])
                        return
                    self.acknowledged.extend(pending)
                    pending = []
        except (OSError, vh.http.client.HTTPException):
            pass  # the kill
        finally:
            conn.close()


def attach_strace(server, syscalls, target):
    """strace attached to every thread of the server, sending SIGKILL at the
    first `syscalls` call on `target` ("temp" files or the data "folder");
    returns once it is attached."""
    if target == "temp":
        paths = ["%s.tmp-%d-%d" % (server.data_file, server.pid, n) for n in range(TEMP_NAMES)]
    else:
        paths = [server.data_folder]
    command = ["strace", "-f", "-o", "/dev/null", "-p", str(server.pid), "-e", "trace=" + syscalls,
               "-e", "inject=%s:signal=KILL:when=1" % syscalls]
    for path in paths:
        command += ["-P", path]
    tracer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # One line: "Process N attached with T threads" (or without, for one).
    attached = b"attached" in tracer.stderr.readline()
    if attached:
        time.sleep(0.05)
    threading.Thread(target=tracer.stderr.read, daemon=True).start()
    return tracer, attached


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--kills", type=int, default=40)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    have_strace = shutil.which("strace") is not None
    print("seed %d" % args.seed)
    if not have_strace:
        print("strace is not installed: every kill lands at a random moment")
    failures = []
    kills = {mode[0]: 0 for mode in MODES}
    caught_mid_write = 0
    acknowledged_total = 0
    expected = set()
    started = time.monotonic()
    with vh.TServer(args.binary) as server:
        server.start()
        for cycle in range(args.kills):
            name, inject, target = MODES[cycle % len(MODES)]
            if inject is not None and not have_strace:
                name, inject = "random", None
            tracer = None
            if inject is not None:
                tracer, attached = attach_strace(server, inject, target)
                if not attached:
                    # Installed, but tracing is not permitted here (no ptrace).
                    print("strace cannot attach here: every later kill lands at a random moment")
                    tracer.kill()
                    tracer.wait()
                    tracer, have_strace = None, False
                    name, inject = "random", None
            stop = threading.Event()
            writers = [TWriter(server, "c%d-w%d" % (cycle, w), stop) for w in range(2)]
            for writer in writers:
                writer.start()
            if inject is None:
                time.sleep(rng.uniform(0.02, 0.5))
                server.process.send_signal(signal.SIGKILL)
            code = None
            try:
                code = server.wait(CYCLE_LIMIT_S)
            except vh.EServerFailed:
                failures.append("cycle %d (%s): the injected kill did not come" % (cycle, name))
            stop.set()
            for writer in writers:
                writer.join(10)
                if writer.failure:
                    failures.append("cycle %d: %s" % (cycle, writer.failure))
                expected.update(writer.acknowledged)
                acknowledged_total += len(writer.acknowledged)
            if tracer is not None:
                try:
                    tracer.wait(10)
                except subprocess.TimeoutExpired:
                    tracer.kill()
                    tracer.wait()
            if code == -signal.SIGKILL:
                kills[name] += 1
            elif code is not None:
                failures.append("cycle %d (%s): exit status %s, not SIGKILL" % (cycle, name, code))
            left = server.temp_files()
            if left:
                caught_mid_write += 1
            if name in ("write", "fsync of the file", "rename") and not left:
                failures.append("cycle %d (%s): no temporary file: the kill missed the replacement" % (cycle, name))

            server.start()
            complaints = server.load_complaints()
            if complaints:
                failures.append("cycle %d (%s): load incomplete: %s" % (cycle, name, complaints))
            if server.temp_files():
                failures.append("cycle %d (%s): stale temporary files %s" % (cycle, name, server.temp_files()))
            try:
                tables = server.read_data()
            except ValueError as error:
                failures.append("cycle %d (%s): data.json unreadable: %s" % (cycle, name, error))
                break
            idents = {row.get("Ident") for row in tables.get("QXV", [])}
            lost = expected - idents
            if lost:
                failures.append("cycle %d (%s): %d acknowledged rows lost, e.g. %s" %
                                (cycle, name, len(lost), sorted(lost)[:3]))
            failures.extend("cycle %d: %s" % (cycle, fault) for fault in vh.check_invariants(tables))
            # The rows that survived stay acknowledged: a later start must keep them.
            expected |= idents & {i for i in idents if i}
            if failures:
                break
        if server.unreadable_copies():
            failures.append("unreadable copies were made: %s" % server.unreadable_copies())
        server.stop()
    print("kills survived: %d (%s); %d caught a replacement in progress; %d rows acknowledged, none lost; %.1f s" %
          (sum(kills.values()), ", ".join("%s %d" % item for item in kills.items()), caught_mid_write,
           acknowledged_total, time.monotonic() - started))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
