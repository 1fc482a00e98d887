"""The load mix of the fault suite and scripts/soak: many asyncio clients on
keep-alive connections calling FaCeva, table reads and writes, batches,
Flush and both SMS methods, each client keeping a model of the rows it
owns. Standard library only.

    gateways = TMockGateways(folder)            # one HTTPS mock for both SMS gateways
    server = TServer(binary, env=gateways.env())
    load = TLoad(server.port, clients=1000)
    asyncio.run(load.run(seconds=20))            # or requests=200000
    load.unexpected                               # statuses other than the op's own (and 408)
"""

import asyncio
import json
import os
import random
import subprocess
import sys
import time
import urllib.request

SUPPORT = os.path.dirname(os.path.abspath(__file__))

ADVERT_PATH = "/api/sms"
SOAP_PATH = "/wsi/service.php"
SOAP_ANSWER = ('<E:Envelope xmlns:E="http://schemas.xmlsoap.org/soap/envelope/"><E:Body><r>'
               '<return>true</return></r></E:Body></E:Envelope>')
OK_ENVELOPE = b'{"result":"ok","erori":[]}'
FACEVA_BODY = b'{"TipDocument":"F","Documente":[{"Items":[{"Cant":2}]}]}'
FACEVA_REPLY = b'[{"Mama":"Ondrela","Tata":"Tibrus"},{"Mama":"Mirelvana","Tata":"DravinIU"}]'

# Operation weights of the mix.
DEFAULT_MIX = {"faceva": 16, "list": 14, "get": 14, "add": 14, "update": 10, "delete": 10, "batch": 8,
               "flush": 2, "timestamp": 6, "advert": 3, "orange": 3}


class TMockGateways:
    """tests/support/mock_gateway.py answering both SMS gateways with success."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.process = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "mock_gateway.py"), "--dir", folder],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        info = json.loads(self.process.stdout.readline())
        self.port, self.control_port, self.ca_file = info["port"], info["control_port"], info["ca_file"]
        script = {"paths": {ADVERT_PATH: {"body": '{"successMessage":"ok"}'},
                            SOAP_PATH: {"headers": [["Content-Type", "text/xml"]], "body": SOAP_ANSWER}}}
        request = urllib.request.Request("http://127.0.0.1:%d/script" % self.control_port,
                                         data=json.dumps(script).encode(), method="PUT")
        urllib.request.urlopen(request, timeout=10).read()

    def env(self):
        return {"VELMARIN_ADVERT_HOST": "127.0.0.1:%d" % self.port,
                "VELMARIN_SOAP_URL": "https://127.0.0.1:%d%s" % (self.port, SOAP_PATH),
                "VELMARIN_CA_FILE": self.ca_file}

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


class EConnectionLost(Exception):
    pass


class THttpConnection:
    """One keep-alive HTTP/1.1 connection with asyncio streams. The server
    ends a connection idle for 3 s; like any HTTP client, this one opens a
    new connection rather than reuse one idle for longer than IDLE_S, and
    sends a request again, once, when a reused connection turns out to have
    been closed before the request reached the server (nothing came back)."""

    IDLE_S = 2.0

    def __init__(self, port):
        self.port = port
        self.reader = self.writer = None
        self.last_used = 0.0
        self.stale = 0  # requests sent again on a new connection

    async def request(self, method, path, body=b"", timeout_s=30.0):
        if self.writer is not None and time.monotonic() - self.last_used > self.IDLE_S:
            self.close()
        reused = self.writer is not None
        try:
            return await self._exchange(method, path, body, timeout_s)
        except asyncio.IncompleteReadError as error:
            if not reused or error.partial:
                self.close()
                raise EConnectionLost("%s %s: %r" % (method, path, error))
            self.close()
            self.stale += 1
        try:
            return await self._exchange(method, path, body, timeout_s)
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as error:
            self.close()
            raise EConnectionLost("%s %s: %r" % (method, path, error))

    async def _exchange(self, method, path, body, timeout_s):
        try:
            if self.writer is None:
                self.reader, self.writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", self.port), timeout_s)
            head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % (method, path, len(body))
            self.writer.write(head.encode() + body)
            reply = await asyncio.wait_for(self._reply(), timeout_s)
            self.last_used = time.monotonic()
            return reply
        except asyncio.IncompleteReadError:
            raise
        except (OSError, asyncio.TimeoutError) as error:
            self.close()
            raise EConnectionLost("%s %s: %r" % (method, path, error))

    async def _reply(self):
        head = await self.reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        body = await self.reader.readexactly(int(headers.get("content-length", "0")))
        if headers.get("connection", "").lower() == "close":
            self.close()
        return status, headers, body

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None


class TLoad:
    """Runs `clients` clients against 127.0.0.1:`port`. Collects per-status
    counts, latencies, and every answer an operation should not get."""

    def __init__(self, port, clients, mix=None, seed=1, max_rows_per_client=20, gateways=True):
        self.port = port
        self.clients = clients
        self.mix = dict(mix or DEFAULT_MIX)
        if not gateways:
            self.mix.pop("advert", None)
            self.mix.pop("orange", None)
        self.ops, self.weights = zip(*self.mix.items())
        self.seed = seed
        self.max_rows = max_rows_per_client
        self.done = 0
        self.statuses = {}
        self.latencies = []
        self.unexpected = []
        self.lost = []
        self.stale = 0  # requests sent again after the server ended an idle connection
        self.owned = {}       # client -> {id: Ident}, what each client's rows hold
        self.uncertain = set()  # IDs whose last write was answered 408
        self._stop_at = None
        self._requests = None

    async def run(self, seconds=None, requests=None, on_tick=None, tick_s=60.0):
        """Until `seconds` pass or `requests` are answered. `on_tick(load)` is
        called every `tick_s` seconds."""
        self._stop_at = time.monotonic() + seconds if seconds else None
        self._requests = requests
        tasks = [asyncio.ensure_future(self._client(i)) for i in range(self.clients)]
        ticker = None
        if on_tick:
            async def tick():
                while True:
                    await asyncio.sleep(tick_s)
                    on_tick(self)
            ticker = asyncio.ensure_future(tick())
        await asyncio.gather(*tasks)
        if ticker:
            ticker.cancel()

    def _more(self):
        if self._stop_at is not None and time.monotonic() >= self._stop_at:
            return False
        if self._requests is not None and self.done >= self._requests:
            return False
        return True

    def _expect(self, op, status, allowed, detail=b""):
        self.statuses[status] = self.statuses.get(status, 0) + 1
        if status not in allowed and status != 408:
            self.unexpected.append("%s answered %d %r" % (op, status, detail[:200]))

    async def _client(self, index):
        rng = random.Random(self.seed * 100003 + index)
        conn = THttpConnection(self.port)
        owned = self.owned.setdefault(index, {})
        serial = 0
        await asyncio.sleep(rng.uniform(0, 0.5))  # the connections arrive over half a second
        while self._more():
            op = rng.choices(self.ops, self.weights)[0]
            if op == "add" and len(owned) >= self.max_rows:
                op = "delete"
            if op in ("update", "delete") and not owned:
                op = "add"
            serial += 1
            ident = "c%d-%d" % (index, serial)
            started = time.monotonic()
            try:
                await self._do(conn, op, rng, owned, ident)
            except EConnectionLost as error:
                self.lost.append(str(error))
                if len(self.lost) > 100:
                    return
            self.latencies.append(time.monotonic() - started)
            self.done += 1
        self.stale += conn.stale
        conn.close()

    async def _do(self, conn, op, rng, owned, ident):
        if op == "faceva":
            status, _, body = await conn.request("POST", "/root/FaCeva", FACEVA_BODY)
            self._expect(op, status, (200,), body)
            if status == 200 and body != FACEVA_REPLY:
                self.unexpected.append("FaCeva answered %r" % body[:200])
        elif op == "list":
            path = rng.choice(["/root/QXV?select=*&startIndex=0&results=20", "/root/QXVKind?select=*",
                               "/root/QXV?where=Kind=2&select=RowID,Ident&results=5", "/root/QXV"])
            status, _, body = await conn.request("GET", path)
            self._expect(op, status, (200,), body)
        elif op == "get":
            status, _, body = await conn.request("GET", "/root/QXVKind/%d" % rng.choice((1, 2)))
            self._expect(op, status, (200,), body)
        elif op == "timestamp":
            status, _, body = await conn.request("GET", "/root/Timestamp")
            self._expect(op, status, (200,), body)
        elif op == "add":
            parent = rng.choice(list(owned)) if owned and rng.random() < 0.3 else 0
            body = json.dumps({"Ident": ident, "Kind": rng.choice((1, 2)), "Parent": parent}).encode()
            status, headers, reply = await conn.request("POST", "/root/QXV", body)
            self._expect(op, status, (201,), reply)
            if status == 201:
                owned[int(headers["location"].rsplit("/", 1)[1])] = ident
        elif op == "update":
            row = rng.choice(list(owned))
            status, _, reply = await conn.request("PUT", "/root/QXV/%d" % row, json.dumps({"Ident": ident}).encode())
            self._expect(op, status, (200,), reply)
            if status == 200:
                owned[row] = ident
            elif status == 408:
                self.uncertain.add(row)
        elif op == "delete":
            row = rng.choice(list(owned))
            status, _, reply = await conn.request("DELETE", "/root/QXV/%d" % row)
            self._expect(op, status, (200,), reply)
            if status == 200:
                del owned[row]
            elif status == 408:
                self.uncertain.add(row)
        elif op == "batch":
            items = ["POST@QXV", {"Ident": ident + "a", "Kind": 1}, "POST@QXV", {"Ident": ident + "b", "Kind": 2}]
            if owned and rng.random() < 0.5:
                row = rng.choice(list(owned))
                items += ["DELETE@QXV", row]
            status, _, reply = await conn.request("POST", "/root/Batch", json.dumps(items).encode())
            self._expect(op, status, (200,), reply)
            if status == 200:
                results = json.loads(reply)
                if results == ["OK"] or len(results) != len(items) // 2 or not all(results):
                    self.unexpected.append("Batch answered %r" % reply[:200])
                else:
                    owned[results[0]] = ident + "a"
                    owned[results[1]] = ident + "b"
                    if len(items) == 6:
                        del owned[items[5]]
        elif op == "flush":
            status, _, reply = await conn.request("PUT", "/root/Flush")
            self._expect(op, status, (200,), reply)
        elif op == "advert":
            body = json.dumps({"Telefon": "0722000111", "AuthKey": "k", "Mesaj": ident}).encode()
            status, _, reply = await conn.request("POST", "/root/SendSMS_Advert", body)
            self._expect(op, status, (200,), reply)
            if status == 200 and reply != OK_ENVELOPE:
                self.unexpected.append("SendSMS_Advert answered %r" % reply[:200])
        elif op == "orange":
            body = json.dumps({"UserName": "u", "Sender": "s", "Telefon": "0722000111", "AuthKey": "k",
                               "Mesaj": ident}).encode()
            status, _, reply = await conn.request("POST", "/root/SendSMS_Orange", body)
            self._expect(op, status, (200,), reply)
            if status == 200 and reply != OK_ENVELOPE:
                self.unexpected.append("SendSMS_Orange answered %r" % reply[:200])

    def p99_ms(self, latencies=None):
        values = sorted(latencies if latencies is not None else self.latencies)
        if not values:
            return 0.0
        return values[min(len(values) - 1, int(len(values) * 0.99))] * 1000

    def model_faults(self, tables):
        """Rows the clients own that the tables do not hold as they last wrote them."""
        rows = {row["RowID"]: row for row in tables.get("QXV", [])}
        faults = []
        for owned in self.owned.values():
            for row_id, ident in owned.items():
                if row_id in self.uncertain:
                    continue
                if row_id not in rows:
                    faults.append("QXV %d (%s) missing" % (row_id, ident))
                elif rows[row_id].get("Ident") != ident:
                    faults.append("QXV %d holds %r, not %r" % (row_id, rows[row_id].get("Ident"), ident))
        return faults
