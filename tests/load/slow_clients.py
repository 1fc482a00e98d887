#!/usr/bin/env python3
"""Load test of the transport against slow and greedy clients (bounded: about 45 s).

Runs the velmarin binary given as argv[1] on a free loopback port with a small
memory budget, then holds 20,000 connections that each send one byte of a
request head every 3 s (slowloris) and 200 clients that trickle 8 MiB bodies,
while a separate process asks GET /root/Timestamp on a fresh connection every
second. Fails when a probe is not answered (a refusal, an error, or more than
5 s: a server starved by the crowd) or when the server's RSS passes the budget
plus 100 MB (--no-rss for sanitized builds, whose
shadow memory is not the server's own).
"""
import os, resource, shutil, socket, subprocess, sys, tempfile, time

SLOW = 20000
TRICKLERS = 200
BODY = 8 << 20
BUDGET = 64 << 20
RUN_SECONDS = 35
# A liveness bound, not a speed figure: on a quiet machine probes take well
# under 100 ms (printed below); a shared CI machine may stall the client side.
PROBE_LIMIT_MS = 5000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PROBE = r'''
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + seconds
while time.monotonic() < end:
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"GET /root/Timestamp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk: break
                data += chunk
        ms = (time.monotonic() - start) * 1000
        status = data[9:12].decode() if data.startswith(b"HTTP/1.") else "none"
    except OSError as error:
        ms, status = (time.monotonic() - start) * 1000, "error " + str(error)
    print("%s %.1f" % (status, ms), flush=True)
    time.sleep(max(0.0, 1.0 - (time.monotonic() - start)))
'''


SLOWLORIS = r'''
import errno, resource, socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
head = b"GET /root/Timestamp HTTP/1.1\r\nHost: slow\r\nX-Pad: " + b"a" * 100
def connect():
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return [s, 0]
conns = [connect() for _ in range(count)]
reopened = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    started = time.monotonic()
    # One byte of a head on each connection every 3 s; the server ends
    # them (head time-out, room for newcomers), and they come back.
    for entry in conns:
        if time.monotonic() >= end:
            break
        try:
            entry[0].send(head[entry[1] % len(head):][:1])
            entry[1] += 1
        except (BlockingIOError, InterruptedError):
            pass
        except OSError as error:
            if error.errno == errno.ENOTCONN:
                continue  # still connecting
            entry[0].close()
            entry[:] = connect()
            reopened += 1
    time.sleep(max(0.0, 3.0 - (time.monotonic() - started)))
print(reopened)
'''


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def main():
    binary = os.path.abspath(sys.argv[1])
    check_rss = "--no-rss" not in sys.argv
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = SLOW // 2 + TRICKLERS + 1000
    if hard < want:
        print("skipped: the open-file limit (%d) is below %d" % (hard, want))
        return 0
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    work = tempfile.mkdtemp(prefix="velmarin-load.")
    shutil.copy(binary, os.path.join(work, "velmarin"))
    port = free_port()
    env = dict(os.environ, VELMARIN_PORT=str(port), VELMARIN_MEMORY_BUDGET=str(BUDGET))
    server = subprocess.Popen([os.path.join(work, "velmarin")], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    failures = []
    try:
        # Service notes (create, ...) may come first; the listener's line
        # says the port accepts.
        line = server.stderr.readline().decode()
        while line.startswith("Quorvex:"):
            line = server.stderr.readline().decode()
        if "serving" not in line:
            print("server did not start: " + line)
            return 1
        # The slow connections live in child processes, 10,000 each, so that
        # no process needs more descriptors than a usual hard limit allows.
        slow = [subprocess.Popen([sys.executable, "-c", SLOWLORIS, str(port), str(SLOW // 2), str(RUN_SECONDS)],
                                 stdout=subprocess.PIPE, text=True) for _ in range(2)]
        tricklers = []  # [socket or None, sent, next try]
        for _ in range(TRICKLERS):
            tricklers.append([None, 0, 0.0])
        probe = subprocess.Popen([sys.executable, "-c", PROBE, str(port), str(RUN_SECONDS)],
                                 stdout=subprocess.PIPE, text=True)
        start = time.monotonic()
        max_rss = 0.0
        refused = 0
        chunk = b"x" * 16384
        while time.monotonic() - start < RUN_SECONDS + 1:
            now = time.monotonic()
            for t in tricklers:
                if t[0] is None:
                    if now < t[2]:
                        continue
                    s = socket.socket()
                    s.settimeout(0.5)
                    try:
                        s.connect(("127.0.0.1", port))
                        s.sendall(b"POST /root/UploadFile HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % BODY)
                    except OSError:
                        s.close()
                        t[2] = now + 1
                        continue
                    s.setblocking(False)
                    t[0], t[1] = s, 0
                # About 64 KiB/s each: well above the minimum body rate.
                try:
                    reply = t[0].recv(4096)
                    if reply or reply == b"":
                        if reply.startswith(b"HTTP/1.0 503") or reply.startswith(b"HTTP/1.1 503"):
                            refused += 1
                        t[0].close()
                        t[0], t[2] = None, now + 1
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    t[0].close()
                    t[0], t[2] = None, now + 1
                    continue
                try:
                    t[1] += t[0].send(chunk)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    t[0].close()
                    t[0], t[2] = None, now + 1
            max_rss = max(max_rss, rss_mb(server.pid))
            time.sleep(0.25)
        reopened = sum(int(child.communicate(timeout=60)[0].strip() or 0) for child in slow)
        probes = probe.communicate(timeout=30)[0].split("\n")
        probes = [p for p in probes if p]
        for p in probes:
            status, ms = p.rsplit(" ", 1)
            if status != "200" or float(ms) > PROBE_LIMIT_MS:
                failures.append("probe: " + p)
        if len(probes) < RUN_SECONDS - 2:
            failures.append("only %d probes ran" % len(probes))
        print("probes: %d, slowest %.1f ms; slow connections reopened %d times; bodies refused with 503: %d; "
              "max RSS %.1f MB (budget %d MB)" % (len(probes), max(float(p.rsplit(" ", 1)[1]) for p in probes),
                                                  reopened, refused, max_rss, BUDGET >> 20))
        if check_rss and max_rss > (BUDGET >> 20) + 100:
            failures.append("RSS %.1f MB above the budget + 100 MB" % max_rss)
        if server.poll() is not None:
            failures.append("server exited with %s" % server.returncode)
    finally:
        server.terminate()
        try:
            server.wait(timeout=15)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
