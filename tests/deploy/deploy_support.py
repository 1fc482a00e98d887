"""A deployment on one machine, for the deployment tests and benchmarks: a
throwaway PostgreSQL cluster of its own (scripts/pg-cluster, so that pausing
it disturbs no other test), Velmarin instances on their own ports and data
folders sharing one schema, and nginx balancing over them with the upstream
block the README shows. Standard library only. Typical use:

    with TDeployment(binary, instances=3) as deployment:
        status, headers, body = deployment.request("POST", "/root/QXV", b'{"Ident":"abc"}')
        deployment.instances[1].kill()
        deployment.instances[1].start()
        deployment.cluster.pause()
        deployment.cluster.resume()
"""

import http.client
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from velmarin_harness import expanded_rows, send  # noqa: E402

NGINX = "/usr/sbin/nginx"
# ctest's code for a test that could not run (SKIP_RETURN_CODE).
SKIPPED = 77


def skip_or_fail(reason):
    """Ends a test that cannot run: skipped, or failed under CI=true, where
    every part it needs is installed."""
    if os.environ.get("CI") == "true":
        print("FAIL: %s (CI=true)" % reason)
        sys.exit(1)
    print("SKIP: %s" % reason)
    sys.exit(SKIPPED)


def check(condition, text, faults):
    """Adds `text` to `faults` unless `condition` holds."""
    if not condition:
        faults.append(text)


def finish(faults, most=50):
    """Prints the faults found (the first `most`) and ends the test: status
    1 when there are any, else OK."""
    for fault in faults[:most]:
        print("FAIL:", fault)
    if faults:
        print("%d faults" % len(faults))
        sys.exit(1)
    print("OK")


def steady_port():
    """A free port on 127.0.0.1 below the range the kernel picks the local
    ports of outgoing connections from: an instance started again must get
    its port back, and a client's connection could hold a port of that
    range by then."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    chooser = random.SystemRandom()
    while True:
        port = chooser.randrange(10000, max(low, 10001))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue


def wait_port(port, wait_s):
    """True once something accepts on 127.0.0.1:`port`."""
    end = time.monotonic() + wait_s
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


class TCluster:
    """A PostgreSQL cluster in a temporary folder, its socket there too."""

    def __init__(self):
        self.script = os.path.join(REPO, "scripts", "pg-cluster")
        self.folder = tempfile.mkdtemp(prefix="velmarin-pg.")
        started = subprocess.run([self.script, "start", self.folder], capture_output=True, text=True)
        if started.returncode != 0:
            shutil.rmtree(self.folder, ignore_errors=True)
            skip_or_fail("no PostgreSQL cluster: " + started.stderr.strip())
        # The exports it prints: PGHOST, PGPORT, ... and VELMARIN_TEST_PG.
        self.env = {}
        for line in started.stdout.splitlines():
            for item in line.removeprefix("export ").split(" "):
                name, _, value = item.partition("=")
                self.env[name] = value.strip("'")
        self.env["VELMARIN_TEST_PG"] = "host=%s port=5432 user=postgres dbname=postgres" % self.folder
        self.connection = self.env["VELMARIN_TEST_PG"]

    def psql(self, sql, timeout_s=30):
        """Runs `sql`; its rows, one a line, fields split by |."""
        done = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sql],
                              env=dict(os.environ, **self.env), capture_output=True, text=True, timeout=timeout_s)
        if done.returncode != 0:
            raise RuntimeError("psql: " + done.stderr.strip())
        return done.stdout

    def psql_background(self, sql):
        """Starts `sql` in a psql of its own; the caller waits for it."""
        return subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sql],
                                env=dict(os.environ, **self.env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def pause(self):
        """Stops the server at once, as a crash would (its data stays)."""
        subprocess.run([self.script, "pause", self.folder], check=True, capture_output=True)

    def resume(self):
        subprocess.run([self.script, "resume", self.folder], check=True, capture_output=True)

    def close(self):
        subprocess.run([self.script, "stop", self.folder], check=False, capture_output=True)


class TInstance:
    """One Velmarin process on the PostgreSQL engine: its own folder (data/,
    log/, upload file) and a port that stays its own across restarts, so
    that the load balancer finds it again."""

    def __init__(self, binary, name, connection, schema, env=None):
        self.name = name
        self.folder = tempfile.mkdtemp(prefix="velmarin-deploy-%s." % name)
        self.exe = os.path.join(self.folder, "velmarin")
        try:
            os.link(binary, self.exe)
        except OSError:
            shutil.copy2(binary, self.exe)
        self.port = steady_port()
        self.env = dict(os.environ)
        self.env.update({
            "VELMARIN_STORE": "postgres",
            "VELMARIN_PG": connection,
            "VELMARIN_PG_SCHEMA": schema,
            "VELMARIN_PORT": str(self.port),
            "VELMARIN_LISTEN_ADDRESS": "127.0.0.1",
            "VELMARIN_UPLOAD_PATH": os.path.join(self.folder, "upload.pdf"),
            "VELMARIN_LOG_LEVEL": "info",
        })
        self.env.update(env or {})
        self.process = None
        self.stderr_lines = []
        self.starts = 0

    def start(self, wait_s=30.0):
        """Starts the process; returns once it serves. The port may still be
        held for a moment after a kill: the start is tried again then."""
        end = time.monotonic() + wait_s
        while True:
            self.stderr_lines = []
            self.process = subprocess.Popen([self.exe], env=self.env, cwd=self.folder, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            reader = threading.Thread(target=self._read_stderr, args=(self.process,), daemon=True)
            reader.start()
            while time.monotonic() < end and self.process.poll() is None:
                if any("serving" in line for line in list(self.stderr_lines)):
                    self.starts += 1
                    return self
                time.sleep(0.02)
            reader.join(2)
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(10)
            if time.monotonic() >= end:
                raise RuntimeError("%s did not start:\n%s" % (self.name, "\n".join(self.stderr_lines)))
            time.sleep(0.2)

    def _read_stderr(self, process):
        for raw in process.stderr:
            self.stderr_lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def running(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        """SIGKILL, as an OOM kill or a lost machine would end it."""
        if self.running():
            self.process.kill()
        self.process.wait(30)

    def stop(self):
        if self.running():
            self.process.terminate()
            self.process.wait(30)

    def close(self):
        self.kill() if self.running() else None
        shutil.rmtree(self.folder, ignore_errors=True)

    def request(self, method, path, body=None, headers=None, timeout_s=30.0):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout_s)
        try:
            return send(conn, method, path, body, headers)
        finally:
            conn.close()


def readme_balancer_block():
    """The nginx block the README recommends (its code block that holds
    "upstream velmarin"), so that the block documented is the one tested."""
    with open(os.path.join(REPO, "README.md")) as f:
        text = f.read()
    match = re.search(r"```nginx\n(upstream velmarin .*?)```", text, re.S)
    if match is None:
        raise RuntimeError("README.md holds no nginx block with an upstream velmarin")
    return match.group(1)


def balancer_block(ports, port):
    """The README's block for instances on 127.0.0.1:`ports`, listening on
    127.0.0.1:`port`: its server lines become one per instance with the
    same parameters."""
    lines = []
    for line in readme_balancer_block().splitlines():
        server = re.match(r"(\s*)server \S+:\d+ (.*)$", line)
        if server:
            if not any("server 127.0.0.1" in kept for kept in lines):
                lines += ["%sserver 127.0.0.1:%d %s" % (server.group(1), p, server.group(2)) for p in ports]
            continue
        lines.append(re.sub(r"^(\s*)listen \S+;", r"\g<1>listen 127.0.0.1:%d;" % port, line))
    return "\n".join(lines)


# What keeps nginx inside its folder, around the README's block; the access
# log names each request's upstream attempts.
NGINX_CONF = """
worker_processes {workers};
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
daemon off;
events {{ worker_connections 4096; }}
http {{
    log_format balancer '$http_x_request_id|$status|$request_method|$upstream_addr|$upstream_status|$upstream_bytes_sent';
    access_log {access_log};
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    client_body_buffer_size 1m;
{block}
}}
"""


def _split(text):
    return [part for part in re.split(r", | : ", text) if part not in ("", "-")]


def main():
    """`deploy_support.py nginx-conf FOLDER PORT WORKERS INSTANCE_PORT...`
    prints a configuration for the benchmarks (no access log)."""
    _, folder, port, workers, *ports = sys.argv[1:]
    print(NGINX_CONF.format(folder=folder, workers=workers, access_log="off",
                            block=balancer_block([int(p) for p in ports], int(port))))


class TBalancer:
    """nginx in a folder of its own, balancing over `instances`."""

    def __init__(self, instances):
        if not os.access(NGINX, os.X_OK):
            skip_or_fail("nginx is not installed (scripts/install-deps)")
        self.folder = tempfile.mkdtemp(prefix="velmarin-nginx.")
        # Started as root, nginx's workers run as nobody: they must reach it.
        os.chmod(self.folder, 0o755)
        self.port = steady_port()
        self.conf = os.path.join(self.folder, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(NGINX_CONF.format(folder=self.folder, workers=2, access_log=self.folder + "/access.log balancer",
                                      block=balancer_block([i.port for i in instances], self.port)))
        self.process = subprocess.Popen([NGINX, "-p", self.folder, "-c", self.conf, "-e", self.folder + "/error.log"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_port(self.port, 10):
            self.process.kill()
            reason = self.process.communicate()[1].decode()
            shutil.rmtree(self.folder, ignore_errors=True)
            raise RuntimeError("nginx did not start: " + reason)

    def access_log(self):
        """The access log as (request id, status, method, [upstream address
        tried], [its status], [bytes sent to it]) tuples; nginx separates the
        upstreams of one request with ", " and those of a redirect with " : "."""
        entries = []
        with open(os.path.join(self.folder, "access.log")) as f:
            for line in f:
                request_id, status, method, addresses, statuses, sent = line.rstrip("\n").split("|")
                entries.append((request_id, int(status), method, _split(addresses), _split(statuses), _split(sent)))
        return entries

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


class TDeployment:
    """The cluster, `instances` Velmarin processes on one schema, and nginx."""

    def __init__(self, binary, instances=3, schema="deploy", env=None, balancer=True):
        self.cluster = TCluster()
        self.instances = []
        self.balancer = None
        try:
            for n in range(instances):
                name = "abc"[n] if n < 3 else str(n)
                # The database's sessions name the instance they serve.
                self.instances.append(TInstance(os.path.abspath(binary), name, "%s application_name=velmarin-%s" %
                                                (self.cluster.connection, name), schema, env))
            for instance in self.instances:
                instance.start()
            if balancer:
                self.balancer = TBalancer(self.instances)
        except BaseException:
            self.close()
            raise

    def connection(self, timeout_s=30.0):
        return http.client.HTTPConnection("127.0.0.1", self.balancer.port, timeout=timeout_s)

    def request(self, method, path, body=None, headers=None, timeout_s=30.0):
        """One request through nginx on a fresh connection."""
        conn = self.connection(timeout_s)
        try:
            return send(conn, method, path, body, headers)
        finally:
            conn.close()

    def close(self):
        if self.balancer is not None:
            self.balancer.close()
        for instance in self.instances:
            instance.close()
        self.cluster.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


if __name__ == "__main__" and sys.argv[1:2] == ["nginx-conf"]:
    main()
