#!/usr/bin/env python3
"""Crash test of the write-ahead journal against the real binary (bounded: about 3 min).

Runs the velmarin binary given as argv[1] (a copy in a fresh folder) with 8 clients
writing to the QXV table: single adds, updates and deletes of their own rows, and
batches of two adds, while an operator sends PUT /root/Flush every 150 ms. Each
round ends with a SIGKILL: at a random moment, or, through strace's fault
injection, exactly at an append to the journal (write), at its fdatasync, or at a
step of a data file write, a Flush's or a checkpoint's, taken while the writers
run (the data file's fsync, its rename, the folder's fsync, then the journal's
restart: the copy of the records after the cut synced and renamed over it, or its
truncation). The checkpoint size is 1 MiB, so checkpoints run during the rounds,
and every restart after a kill writes one too.

After each kill data.json must be whole (it parses as JSON). After each restart
the test reads the whole table and checks that:
  - every write answered 2xx is there (adds with their ID and fields, updates
    with their value, deletes gone);
  - a write answered with an error, or never answered, is either wholly there or
    wholly absent (a batch: both rows or neither);
  - row IDs are unique and no add was applied twice;
  - the restart (data.json plus the journal) took a bounded time.
It prints the acknowledged writes checked and the writes lost, and fails when
fewer than 10,000 were checked or any was lost.

Usage: journal_crash.py BINARY [--rounds N] [--no-strace]
"""
import http.client, json, os, random, shutil, signal, socket, subprocess, sys, tempfile, threading, time

CLIENTS = 8
RANDOM_KILLS = 30
START_LIMIT_S = 20.0      # a liveness bound for a restart, not a speed figure
ROUND_MIN_S, ROUND_MAX_S = 0.3, 1.6
INJECTED_ROUND_LIMIT_S = 4.0
MIN_CHECKED = 10000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """The binary in `work`, optionally under strace with one injected SIGKILL."""

    def __init__(self, work, port, strace_args=None):
        env = dict(os.environ, VELMARIN_PORT=str(port), VELMARIN_LOG_LEVEL="warning",
                   VELMARIN_JOURNAL_CHECKPOINT_MB="1", VELMARIN_DURABILITY="journal")
        env.pop("NOTIFY_SOCKET", None)
        command = [os.path.join(work, "velmarin")]
        if strace_args:
            command = ["strace", "-f", "-qq", "-o", "/dev/null"] + strace_args + command
        self.stderr = open(os.path.join(work, "stderr.txt"), "ab")
        self.process = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.port = port
        self.traced = bool(strace_args)

    def velmarin_pid(self):
        if not self.traced:
            return self.process.pid
        try:
            for task in os.listdir("/proc/%d/task" % self.process.pid):
                with open("/proc/%d/task/%s/children" % (self.process.pid, task)) as f:
                    children = f.read().split()
                    if children:
                        return int(children[0])
        except OSError:
            pass
        return None

    def wait_accepting(self):
        start = time.monotonic()
        while time.monotonic() - start < START_LIMIT_S:
            if self.process.poll() is not None:
                return None
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return time.monotonic() - start
            except OSError:
                time.sleep(0.02)
        raise AssertionError("the server did not accept within %.0f s" % START_LIMIT_S)

    def kill(self):
        """SIGKILL unless already dead; True when this call killed it."""
        killed = False
        if self.process.poll() is None:
            pid = self.velmarin_pid()
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                    killed = True
                except ProcessLookupError:
                    pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.stderr.close()
        return killed


def request(conn, method, path, body=None):
    conn.request(method, path, body=body, headers={"Content-Type": "application/json"})
    reply = conn.getresponse()
    data = reply.read()
    return reply.status, reply.getheader("Location"), data


class Client:
    """One writer and what it knows: its rows as acknowledged, and the write in
    flight when the server died (uncertain: wholly applied or not at all)."""

    def __init__(self, number):
        self.number = number
        self.serial = 0
        self.rows = {}        # ident -> (id, kind) acknowledged present
        self.deleted = set()  # idents whose delete was acknowledged
        self.uncertain = []   # ("add", [idents], {ident: kind}) / ("update", ident, kind) / ("delete", ident)
        self.failed = []      # writes answered with an error: same check as uncertain
        self.acknowledged = 0

    def next_ident(self):
        self.serial += 1
        return "c%d-%d" % (self.number, self.serial)

    def run(self, port, stop):
        rng = random.Random()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
            while not stop.is_set():
                choice = rng.random()
                mine = list(self.rows)
                if choice < 0.12 and mine:
                    ident = rng.choice(mine)
                    kind = rng.randint(1, 1000000)
                    pending = ("update", ident, kind)
                    self.uncertain.append(pending)
                    status, _, _ = request(conn, "PUT", "/root/QXV/%d" % self.rows[ident][0], json.dumps({"Kind": kind}))
                    self.uncertain.pop()
                    if status == 200:
                        self.rows[ident] = (self.rows[ident][0], kind)
                        self.acknowledged += 1
                    else:
                        self.failed.append(pending)
                elif choice < 0.22 and mine:
                    ident = rng.choice(mine)
                    pending = ("delete", ident)
                    self.uncertain.append(pending)
                    status, _, _ = request(conn, "DELETE", "/root/QXV/%d" % self.rows[ident][0])
                    self.uncertain.pop()
                    if status == 200:
                        del self.rows[ident]
                        self.deleted.add(ident)
                        self.acknowledged += 1
                    else:
                        self.failed.append(pending)
                elif choice < 0.32:
                    a, b = self.next_ident(), self.next_ident()
                    kinds = {a: rng.randint(1, 9), b: rng.randint(1, 9)}
                    pending = ("add", [a, b], kinds)
                    self.uncertain.append(pending)
                    body = json.dumps(["POST@QXV", {"Ident": a, "Kind": kinds[a]}, "POST@QXV", {"Ident": b, "Kind": kinds[b]}])
                    status, _, data = request(conn, "POST", "/root/Batch", body)
                    self.uncertain.pop()
                    ids = json.loads(data) if status == 200 else None
                    if isinstance(ids, list) and len(ids) == 2 and all(isinstance(i, int) and i > 0 for i in ids):
                        self.rows[a] = (ids[0], kinds[a])
                        self.rows[b] = (ids[1], kinds[b])
                        self.acknowledged += 1
                    else:
                        self.failed.append(pending)
                else:
                    ident = self.next_ident()
                    kind = rng.randint(1, 9)
                    pending = ("add", [ident], {ident: kind})
                    self.uncertain.append(pending)
                    status, location, _ = request(conn, "POST", "/root/QXV", json.dumps({"Ident": ident, "Kind": kind}))
                    self.uncertain.pop()
                    if status == 201 and location and location.startswith("QXV/"):
                        self.rows[ident] = (int(location[4:]), kind)
                        self.acknowledged += 1
                    else:
                        self.failed.append(pending)
        except (OSError, http.client.HTTPException):
            pass  # the server died: the write in flight stays uncertain


def flush_now_and_then(port, stop):
    """The operator's Flushes, beside the size checkpoints; their answers are not
    checked here (a kill cuts them off)."""
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
        while not stop.wait(0.15):
            request(conn, "PUT", "/root/Flush")
    except (OSError, http.client.HTTPException):
        pass


def check_data_file_whole(work):
    path = os.path.join(work, "data", "data.json")
    if not os.path.exists(path):
        return
    with open(path, "rb") as f:
        text = f.read()
    try:
        json.loads(text)
    except ValueError as error:
        raise AssertionError("data.json is not whole after a kill (%d bytes): %s" % (len(text), error))


def read_table(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    status, _, data = request(conn, "GET", "/root/QXV?select=RowID,Ident,Kind")
    assert status == 200, "GET of the table answered %d" % status
    rows = json.loads(data) if data.strip() else []
    # An empty table answers in the column form, with no row.
    return rows if isinstance(rows, list) else []


def check(rows, clients):
    """Compares the table with what the clients know; returns (checked, lost);
    raises on a half-applied write or a repeated ID. Settles every uncertain
    write to what the table shows."""
    ids = [r["RowID"] for r in rows]
    assert len(ids) == len(set(ids)), "repeated row IDs"
    by_ident = {}
    for r in rows:
        assert r["Ident"] not in by_ident, "add applied twice: %s" % r["Ident"]
        by_ident[r["Ident"]] = r
    checked = lost = 0
    problems = []
    for c in clients:
        in_doubt = {}
        for pending in c.uncertain + c.failed:
            if pending[0] == "add":
                present = [i for i in pending[1] if i in by_ident]
                if present and len(present) != len(pending[1]):
                    problems.append("half-applied batch %s: present %s" % (pending[1], present))
                for ident in present:
                    if by_ident[ident]["Kind"] != pending[2][ident]:
                        problems.append("row %s half-applied" % ident)
                    c.rows[ident] = (by_ident[ident]["RowID"], pending[2][ident])
            elif pending[0] == "update":
                in_doubt[pending[1]] = pending
            else:
                in_doubt[pending[1]] = pending
        for ident, (row_id, kind) in list(c.rows.items()):
            checked += 1
            row = by_ident.get(ident)
            doubt = in_doubt.get(ident)
            if row is None:
                if doubt and doubt[0] == "delete":
                    del c.rows[ident]
                    c.deleted.add(ident)
                    continue
                lost += 1
                problems.append("acknowledged row %s (ID %d) lost" % (ident, row_id))
                continue
            if row["RowID"] != row_id:
                problems.append("row %s has ID %d, acknowledged as %d" % (ident, row["RowID"], row_id))
            if row["Kind"] != kind:
                if doubt and doubt[0] == "update" and row["Kind"] == doubt[2]:
                    c.rows[ident] = (row_id, doubt[2])
                else:
                    lost += 1
                    problems.append("row %s has Kind %s, acknowledged %s" % (ident, row["Kind"], kind))
        for ident in c.deleted:
            checked += 1
            if ident in by_ident:
                lost += 1
                problems.append("row %s came back after its delete was acknowledged" % ident)
        c.uncertain.clear()
        c.failed.clear()
    if problems:
        raise AssertionError("; ".join(problems[:10]))
    return checked, lost


def sync_failure_phase(work, clients):
    """fdatasync fails with EIO (the first one of each thread): the waiting writes
    are answered 500, the service goes on serving, and a later write succeeds once
    the data file is written in the journal's place. Then a kill and the usual check."""
    port = free_port()
    server = Server(work, port, ["-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO:when=1"])
    assert server.wait_accepting() is not None, "no start under strace"
    client = clients[0]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    statuses = []
    for _ in range(60):
        ident = client.next_ident()
        pending = ("add", [ident], {ident: 5})
        status, location, _ = request(conn, "POST", "/root/QXV", json.dumps({"Ident": ident, "Kind": 5}))
        statuses.append(status)
        if status == 201:
            client.rows[ident] = (int(location[4:]), 5)
            client.acknowledged += 1
        else:
            client.failed.append(pending)
    failed = statuses.count(500)
    assert failed >= 1, "no write failed under injected fdatasync errors: %s" % statuses
    first = statuses.index(500)
    assert 201 in statuses[first:], "the service did not recover after a failed sync: %s" % statuses
    assert all(s in (201, 500) for s in statuses), statuses
    server.kill()
    print("sync failures: %d of 60 writes answered 500, the others 201; service recovered" % failed)


def injected_rounds(work):
    journal = os.path.join(work, "data", "journal")
    rounds = []
    for when in (3, 7, 15, 30):
        rounds.append(("append (pwrite)", ["-e", "trace=pwrite64", "-P", journal,
                                           "-e", "inject=pwrite64:signal=KILL:when=%d" % when]))
    for when in (1, 2, 5, 12):
        rounds.append(("fdatasync", ["-e", "trace=fdatasync", "-e", "inject=fdatasync:signal=KILL:when=%d" % when]))
    # A checkpoint's steps, as a restart after a kill runs them in one thread:
    # the journal opened for appends and its folder synced (fsync 1), the new
    # data file written and synced (fsync 2), renamed (rename 1), its folder
    # synced (fsync 3), the journal truncated and synced (fsync 4): nothing
    # came after the cut. From then on the writers run, and each Flush or
    # checkpoint takes its cut among their writes: the data file synced,
    # renamed, its folder synced, then the records after the cut copied to a
    # new journal, synced, renamed over the old one and the folder synced
    # (or, with none after the cut, the journal truncated): fsyncs 5 on and
    # renames 2 on fall on every one of those steps in turn.
    for when in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12):
        rounds.append(("checkpoint fsync #%d" % when, ["-e", "trace=fsync", "-e", "inject=fsync:signal=KILL:when=%d" % when]))
    for when in (1, 2, 3, 4, 5):
        rounds.append(("checkpoint rename #%d" % when, ["-e", "trace=rename,renameat,renameat2",
                                                        "-e", "inject=rename,renameat,renameat2:signal=KILL:when=%d" % when]))
    for when in (1, 2):
        rounds.append(("journal truncation #%d" % when, ["-e", "trace=ftruncate",
                                                          "-e", "inject=ftruncate:signal=KILL:when=%d" % when]))
    return rounds


def main():
    binary = sys.argv[1]
    use_strace = "--no-strace" not in sys.argv and shutil.which("strace") is not None
    random_kills = RANDOM_KILLS
    if "--rounds" in sys.argv:
        random_kills = int(sys.argv[sys.argv.index("--rounds") + 1])
    work = tempfile.mkdtemp(prefix="velmarin-crash.")
    shutil.copy(binary, os.path.join(work, "velmarin"))
    clients = [Client(n) for n in range(CLIENTS)]
    plan = [("random", None)] * random_kills
    if use_strace:
        plan += injected_rounds(work)
    else:
        print("strace not found: only random kills")
    random.shuffle(plan)
    kills = {"random": 0, "injected": 0}
    total_checked = total_lost = 0
    slowest_start = 0.0
    started = time.monotonic()
    try:
        for number, (name, strace_args) in enumerate(plan):
            port = free_port()
            server = Server(work, port, strace_args)
            start = server.wait_accepting()
            if start is not None:
                slowest_start = max(slowest_start, start)
                checked, lost = check(read_table(port), clients)
                total_checked, total_lost = total_checked + checked, total_lost + lost
                stop = threading.Event()
                threads = [threading.Thread(target=c.run, args=(port, stop)) for c in clients]
                threads.append(threading.Thread(target=flush_now_and_then, args=(port, stop)))
                for t in threads:
                    t.start()
                if strace_args:
                    deadline = time.monotonic() + INJECTED_ROUND_LIMIT_S
                    while time.monotonic() < deadline and server.process.poll() is None:
                        time.sleep(0.02)
                else:
                    time.sleep(random.uniform(ROUND_MIN_S, ROUND_MAX_S))
            killed_by_us = server.kill()
            check_data_file_whole(work)
            if start is not None:
                stop.set()
                for t in threads:
                    t.join(timeout=30)
            how = "random" if killed_by_us or not strace_args else "injected"
            kills[how] += 1
            print("round %2d: %-24s killed %s%s" % (number + 1, name, how,
                  "" if start is not None else " (during start-up)"), flush=True)
        if use_strace:
            sync_failure_phase(work, clients)
        # A last clean start: everything checked once more.
        port = free_port()
        server = Server(work, port)
        start = server.wait_accepting()
        assert start is not None, "the last start failed"
        slowest_start = max(slowest_start, start)
        checked, lost = check(read_table(port), clients)
        total_checked, total_lost = total_checked + checked, total_lost + lost
        server.kill()
    except AssertionError as error:
        print("FAIL: %s" % error)
        print("work folder kept: %s" % work)
        return 1
    acknowledged = sum(c.acknowledged for c in clients)
    print("kills: %d at random moments, %d injected by strace; %.0f s" %
          (kills["random"], kills["injected"], time.monotonic() - started))
    print("acknowledged writes: %d; row checks after restarts: %d; lost: %d; slowest restart: %.2f s" %
          (acknowledged, total_checked, total_lost, slowest_start))
    if kills["random"] + kills["injected"] < 30:
        print("FAIL: fewer than 30 kills")
        return 1
    if acknowledged < MIN_CHECKED:
        print("FAIL: fewer than %d acknowledged writes checked" % MIN_CHECKED)
        return 1
    if total_lost:
        print("FAIL: %d acknowledged writes lost" % total_lost)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
