"""Runs the real velmarin executable for the fault and load tests.

A TServer owns a temporary folder holding a link to (or a copy of) the
executable, so that its data/, data/blob/ and log/ folders live there; it
starts the binary on a free loopback port with the settings given, waits
until it serves, and can kill it (any signal), stop it (SIGTERM), restart it
on the same folder, and read what it left in data/data.json. Standard
library only. Typical use:

    with TServer(binary, env={"VELMARIN_LOG_LEVEL": "off"}) as server:
        server.start()
        status, _, body = server.request("POST", "/root/QXV", b'{"Ident":"abc"}')
        server.kill()
        server.start()               # same folder, same data
        rows = server.read_data()["QXV"]
"""

import glob
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

TABLES = ("AuthGroup", "User", "QXVKind", "QXV", "QXVServer")


class EServerFailed(Exception):
    """The server did not start, or ended when it should not have."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TServer:
    def __init__(self, binary, env=None, folder=None):
        self.binary = os.path.abspath(binary)
        self.folder = folder or tempfile.mkdtemp(prefix="velmarin-fault.")
        self.owns_folder = folder is None
        self.exe = os.path.join(self.folder, "velmarin")
        if not os.path.exists(self.exe):
            try:
                os.link(self.binary, self.exe)
            except OSError:
                shutil.copy2(self.binary, self.exe)
        self.env = dict(os.environ)
        self.env.setdefault("VELMARIN_LOG_LEVEL", "off")
        self.env.update(env or {})
        self.process = None
        self.port = None
        self.stderr_lines = []
        self._reader = None

    # -- paths ---------------------------------------------------------
    @property
    def data_folder(self):
        return os.path.join(self.folder, "data")

    @property
    def data_file(self):
        return os.path.join(self.data_folder, "data.json")

    def temp_files(self):
        """The temporary files of data-file writes left in the data folder."""
        return sorted(glob.glob(self.data_file + ".tmp-*"))

    def unreadable_copies(self):
        return sorted(glob.glob(self.data_file + ".unreadable-*"))

    # -- life cycle ----------------------------------------------------
    def start(self, wait_s=20.0, wrapper=None, extra_env=None):
        """Starts the binary (under `wrapper`, a command prefix, if given) and
        returns once it serves. Raises EServerFailed when it exits first."""
        for attempt in range(3):
            self.port = free_port()
            env = dict(self.env, VELMARIN_PORT=str(self.port))
            env.update(extra_env or {})
            self.stderr_lines = []
            self.process = subprocess.Popen(list(wrapper or []) + [self.exe], env=env, cwd=self.folder,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
            self._reader = threading.Thread(target=self._read_stderr, args=(self.process,), daemon=True)
            self._reader.start()
            if self._wait_serving(wait_s):
                return self
            text = "\n".join(self.stderr_lines)
            self.wait(5)
            if "in use" not in text or attempt == 2:
                raise EServerFailed("server did not start (exit %s):\n%s" % (self.process.returncode, text))
        raise EServerFailed("no free port")

    def _read_stderr(self, process):
        for raw in process.stderr:
            self.stderr_lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _wait_serving(self, wait_s):
        end = time.monotonic() + wait_s
        while time.monotonic() < end:
            if any("serving" in line for line in list(self.stderr_lines)):
                return True
            if self.process.poll() is not None:
                self._reader.join(2)
                return any("serving" in line for line in self.stderr_lines)
            time.sleep(0.02)
        self.process.kill()
        return False

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout_s=30.0):
        """Waits for the process to end; returns its exit status (negative:
        the signal). Kills it when it outlives `timeout_s` and raises."""
        try:
            code = self.process.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
            raise EServerFailed("server did not end within %.0f s" % timeout_s)
        if self._reader is not None:
            self._reader.join(5)
        return code

    def kill(self, sig=signal.SIGKILL):
        """Sends `sig` and waits for the end; returns the exit status."""
        if self.running():
            self.process.send_signal(sig)
        return self.wait(30)

    def stop(self, timeout_s=30.0):
        """SIGTERM, then the exit status once the service has saved and ended."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
        return self.wait(timeout_s)

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if self.owns_folder:
            subprocess.run(["chmod", "-R", "u+w", self.folder], check=False)
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    # -- what the process holds -----------------------------------------
    def fd_count(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def thread_count(self, gateway_pool=False):
        """Threads of the process; without the gateway call pool's threads
        (named "gateway:<port>"), which linger a minute after their last call
        by design, unless `gateway_pool`."""
        count = 0
        for task in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (self.pid, task)) as f:
                    name = f.read()
            except OSError:
                continue  # ended meanwhile
            if gateway_pool or not name.startswith("gateway:"):
                count += 1
        return count

    def rss_kb(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    # -- requests -------------------------------------------------------
    def connection(self, timeout_s=10.0):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout_s)

    def request(self, method, path, body=None, headers=None, timeout_s=10.0):
        """One request on a fresh connection: (status, headers dict, body)."""
        conn = self.connection(timeout_s)
        try:
            return send(conn, method, path, body, headers)
        finally:
            conn.close()

    # -- the data file ---------------------------------------------------
    def read_data(self):
        """data/data.json as {table: [rows]}; raises ValueError when the file
        is not one complete JSON document of the expected shape."""
        with open(self.data_file, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
        tables = {}
        for entry in json.loads(text):
            if not isinstance(entry, dict) or len(entry) != 1:
                raise ValueError("table entry of another shape: %r" % (entry,))
            (name, rows), = entry.items()
            if not isinstance(rows, (list, dict)):
                raise ValueError("rows of %s are no array" % name)
            tables[name] = expanded_rows(rows)
        return tables

    def load_complaints(self):
        """Lines of standard error where the start reported something it could
        not read from the data file."""
        return [line for line in self.stderr_lines
                if "data.json" in line and ("skipped" in line or "stopped" in line or "not fully read" in line)]


def send(conn, method, path, body=None, headers=None):
    """A request on `conn` (kept alive): (status, headers dict, body)."""
    if isinstance(body, str):
        body = body.encode("utf-8")
    conn.request(method, path, body=body, headers=headers or {})
    reply = conn.getresponse()
    data = reply.read()
    return reply.status, {k.lower(): v for k, v in reply.getheaders()}, data


def check_invariants(tables):
    """Store invariants of a data file read by read_data: IDs unique and in
    ascending order, unique fields unique, references to existing rows (or
    0). Returns a list of the faults found."""
    faults = []
    ids = {}
    for name, rows in tables.items():
        last = 0
        ids[name] = set()
        for row in rows:
            row_id = row.get("RowID")
            if not isinstance(row_id, int) or row_id <= last:
                faults.append("%s: RowID %r after %r" % (name, row_id, last))
            else:
                last = row_id
            ids[name].add(row_id)
    for name, field in (("AuthGroup", "Ident"), ("User", "LogonName"), ("QXVKind", "Name")):
        seen = set()
        for row in tables.get(name, []):
            value = row.get(field)
            if value in seen:
                faults.append("%s.%s %r twice" % (name, field, value))
            seen.add(value)
    for name, field, target in (("User", "GroupRights", "AuthGroup"), ("QXV", "Kind", "QXVKind"),
                                ("QXV", "Parent", "QXV"), ("QXVServer", "QXV", "QXV")):
        for row in tables.get(name, []):
            value = row.get(field) or 0
            if value != 0 and value not in ids.get(target, set()):
                faults.append("%s %s.%s=%r names no row" % (name, row.get("RowID"), field, value))
    return faults


def fetch_tables(server):
    """Every table with every column as the service lists it: {table: [rows]}."""
    tables = {}
    for name in TABLES:
        status, _, body = server.request("GET", "/root/%s?select=*" % name, timeout_s=30)
        if status != 200:
            raise EServerFailed("GET %s answered %d" % (name, status))
        # Texts hold what clients sent, invalid UTF-8 included: such bytes
        # come back as lone surrogates.
        tables[name] = expanded_rows(json.loads(body.decode("utf-8", "surrogateescape")))
    return tables


def expanded_rows(value):
    """Rows as objects, from either list form: the expanded one (an array of
    objects) or the column one ({"fieldCount":N,"values":[names..., values...]})."""
    if isinstance(value, list):
        return value
    count = value["fieldCount"]
    names, values = value["values"][:count], value["values"][count:]
    return [dict(zip(names, values[i:i + count])) for i in range(0, len(values), count)]


def raise_open_file_limit():
    """Soft limit of open files up to the hard one (inherited by the server)."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard
