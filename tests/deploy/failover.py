"""A deployment through its failures: three Velmarin processes on one schema
behind nginx take a mixed load (adds, reads, updates, deletes, batches,
statements) from eight clients while one instance is SIGKILLed and started
again and the database is stopped as a crash would stop it and started
again. Then:

- every request was answered 2xx, or 503 (the database or every instance
  out of reach), or 408 (the write gate); a request whose connection to an
  instance broke when that instance was killed has an unknown outcome (502,
  or what the instance nginx passed it to next answered), and so has a write
  whose connection to the database was lost with it (the documented 500);
- nginx never sent a POST again once an instance had received it;
- no acknowledged write was lost, checked row by row against the tables
  (read through nginx, and their IDs through psql): every row answered 201
  or in a 200 batch is there with its last acknowledged value, every
  acknowledged delete is gone, no write refused with 503 or 408 took
  effect, no ID was given to two rows alive at once, and no row appeared
  that no client added;
- the killed instance and every instance after the database's restart
  serve table requests again through nginx, with no operator.

Usage: failover.py path/to/velmarin
"""

import http.client
import json
import random
import sys
import threading
import time
from collections import Counter

from deploy_support import TDeployment, expanded_rows, finish, send

SCHEMA = "failover"
CLIENTS = 8
# Writes a client holds on to (beyond it, deletes outweigh adds).
OWNED_ROWS = 40
UNKNOWN = "unknown"
REFUSED = "refused"
ACKNOWLEDGED = "acknowledged"


class TRow:
    """A row a client added and was answered 2xx for: its last acknowledged
    state, and the write after it that was not acknowledged (refused, or of
    unknown outcome: the client leaves the row alone from then on)."""

    def __init__(self, ident, row_id):
        self.ident = ident
        self.id = row_id
        self.kind = 0          # None once deleted
        self.pending = None    # (request id, state it would leave)


class TClient(threading.Thread):
    def __init__(self, number, port, stop):
        super().__init__(daemon=True)
        self.number = number
        self.port = port
        self.stop = stop
        self.random = random.Random(1000 + number)
        self.sequence = 0
        self.added = 0
        self.conn = None
        # Every request: (request id, method, status, body).
        self.requests = []
        self.rows = []          # TRow, in the order of their adds
        self.unanswered_adds = []  # (request id, ident): an add not answered 201
        self.faults = []

    def call(self, operation, method, path, body=None):
        self.sequence += 1
        request_id = "c%d-%d-%s" % (self.number, self.sequence, operation)
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            status, headers, data = send(self.conn, method, path, body, {"X-Request-Id": request_id})
        except (OSError, http.client.HTTPException) as error:
            # nginx itself stays up and keeps its client connections: a
            # request it did not answer is a fault.
            self.faults.append("%s: no answer from nginx: %r" % (request_id, error))
            self.conn.close()
            self.conn = None
            return request_id, None, {}, b""
        if headers.get("connection", "").lower() == "close":
            self.conn.close()
            self.conn = None
        self.requests.append((request_id, method, status, data))
        return request_id, status, headers, data

    def live_rows(self):
        return [row for row in self.rows if row.kind is not None and row.pending is None]

    def new_ident(self):
        self.added += 1
        return "d%d-%d" % (self.number, self.added)

    def add(self):
        ident = self.new_ident()
        request_id, status, headers, _ = self.call("add", "POST", "/root/QXV", json.dumps({"Ident": ident}))
        if status == 201:
            self.rows.append(TRow(ident, int(headers["location"].split("/")[-1])))
        else:
            self.unanswered_adds.append((request_id, ident))

    def batch(self):
        idents = [self.new_ident(), self.new_ident()]
        items = []
        for ident in idents:
            items += ["POST@QXV", {"Ident": ident}]
        live = self.live_rows()
        target = self.random.choice(live) if live else None
        if target is not None:
            items += ["PUT@QXV", {"ID": target.id, "Kind": target.kind + 1}]
        request_id, status, _, data = self.call("batch", "POST", "/root/Batch", json.dumps(items))
        if status == 200:
            answers = json.loads(data)
            expected = len(idents) + (1 if target else 0)
            if not isinstance(answers, list) or len(answers) != expected:
                self.faults.append("%s: batch answered %r" % (request_id, data[:200]))
                return
            for ident, row_id in zip(idents, answers):
                self.rows.append(TRow(ident, row_id))
            if target is not None:
                if answers[-1] == 200:
                    target.kind += 1
                else:
                    self.faults.append("%s: the batch's update answered %r" % (request_id, answers[-1]))
        else:
            for ident in idents:
                self.unanswered_adds.append((request_id, ident))
            if target is not None:
                target.pending = (request_id, target.kind + 1)

    def read(self):
        live = self.live_rows()
        if not live:
            return
        row = self.random.choice(live)
        request_id, status, _, data = self.call("get", "GET", "/root/QXV/%d" % row.id)
        if status == 200:
            got = json.loads(data)
            if got.get("Ident") != row.ident or got.get("Kind") != row.kind or got.get("RowID") != row.id:
                self.faults.append("%s: read %r, the last acknowledged write left %s Kind %d" %
                                   (request_id, data[:200], row.ident, row.kind))
        elif status not in (503, 502, 408):
            # A row acknowledged and not deleted must be found.
            self.faults.append("%s: GET of acknowledged row %d answered %d" % (request_id, row.id, status))

    def update(self):
        live = self.live_rows()
        if not live:
            return
        row = self.random.choice(live)
        request_id, status, _, _ = self.call("put", "PUT", "/root/QXV/%d" % row.id, json.dumps({"Kind": row.kind + 1}))
        if status == 200:
            row.kind += 1
        else:
            row.pending = (request_id, row.kind + 1)

    def delete(self):
        live = self.live_rows()
        if not live:
            return
        row = self.random.choice(live)
        request_id, status, _, _ = self.call("delete", "DELETE", "/root/QXV/%d" % row.id)
        if status == 200:
            row.kind = None
        else:
            row.pending = (request_id, None)

    def statement(self):
        request_id, status, _, data = self.call("count", "GET", "/root?sql=SELECT%20COUNT(*)%20FROM%20QXV")
        if status == 200 and not data.startswith(b'[{"Count(*)":'):
            self.faults.append("%s: count answered %r" % (request_id, data[:200]))

    def run(self):
        while not self.stop.is_set():
            roll = self.random.random()
            crowded = len(self.live_rows()) >= OWNED_ROWS
            if roll < 0.25:
                self.delete() if crowded else self.add()
            elif roll < 0.35:
                self.batch()
            elif roll < 0.6:
                self.read()
            elif roll < 0.8:
                self.update()
            elif roll < 0.9:
                self.delete()
            else:
                self.statement()
        if self.conn is not None:
            self.conn.close()


def table_entries(log, since):
    """The access log entries from index `since` that answered a table
    request 2xx, as the address of the instance that answered."""
    return [addresses[-1] for request_id, status, _, addresses, *_ in log[since:]
            if 200 <= status < 300 and not request_id.startswith("probe") and addresses]


def wait_serving(deployment, instances, why, bound_s=30):
    """Waits until each of `instances` has answered a table request 2xx
    through nginx since now; returns the faults (none when all did)."""
    since = len(deployment.balancer.access_log())
    wanted = {"127.0.0.1:%d" % instance.port: instance.name for instance in instances}
    end = time.monotonic() + bound_s
    while time.monotonic() < end:
        served = set(table_entries(deployment.balancer.access_log(), since))
        if all(address in served for address in wanted):
            return []
        time.sleep(0.2)
    served = set(table_entries(deployment.balancer.access_log(), since))
    return ["%s: %s served no table request within %d s" % (why, name, bound_s)
            for address, name in wanted.items() if address not in served]


def classify(entry, body, status, killed_address):
    """What the answer tells of a request's effect, from its status and the
    upstream attempts nginx logged; None when the answer is not one the
    deployment documents."""
    _, _, method, addresses, statuses, sent = entry
    # An attempt that reached the killed instance and broke (502 after
    # bytes were sent) may have done its work there.
    broke = any(address == killed_address and code == "502" and bytes_sent != "0"
                for address, code, bytes_sent in zip(addresses, statuses, sent))
    if 200 <= status < 300:
        return ACKNOWLEDGED
    if broke:
        return UNKNOWN
    # A write whose connection to the database was lost with it: 500, its
    # outcome not known to the instance (a COMMIT whose answer was lost, a
    # batch broken by the loss: "did break").
    if status == 500 and (b"COMMIT outcome unknown" in body or b"PostgreSQL: connection lost" in body):
        return UNKNOWN
    if status in (503, 408):
        return REFUSED
    return None


def evaluate(deployment, clients, killed_address, initial_idents):
    faults = []
    log = {entry[0]: entry for entry in deployment.balancer.access_log()}
    statuses = Counter()
    outcome = {}
    for client in clients:
        faults += client.faults
        for request_id, method, status, body in client.requests:
            statuses[status] += 1
            entry = log.get(request_id)
            if entry is None:
                faults.append("%s: not in nginx's access log" % request_id)
                continue
            _, _, _, addresses, codes, sent = entry
            # nginx passes a POST on only when the instance it tried never
            # received it (nothing sent: the connection was refused).
            if method == "POST" and any(bytes_sent != "0" for bytes_sent in sent[:-1]):
                faults.append("%s: nginx sent a POST to a second instance: %s %s" % (request_id, addresses, codes))
            kind = classify(entry, body, status, killed_address)
            if kind is None:
                faults.append("%s: %s answered %d through %s (%s): %r" % (request_id, method, status, addresses,
                                                                          codes, body[:300]))
            outcome[request_id] = kind
    print("answers by status:", dict(sorted(statuses.items(), key=lambda item: str(item[0]))))
    entries = list(log.values())
    print("attempts nginx passed on from the killed instance: %d; answered by nginx with every instance out: %d" %
          (sum(1 for e in entries for address, code in zip(e[3][:-1], e[4]) if address == killed_address),
           sum(1 for e in entries if e[3] and e[3][-1] == "velmarin")))
    print("outcomes:", dict(Counter(outcome.values())))

    # The tables after the run, through nginx and, for the IDs, from the
    # database itself.
    for _ in range(50):
        status, _, body = deployment.request("GET", "/root/QXV?select=*", headers={"X-Request-Id": "probe-final"})
        if status == 200:
            break
        time.sleep(0.2)
    else:
        return faults + ["the final read of the table answered %d" % status]
    rows = expanded_rows(json.loads(body))
    by_id = {row["RowID"]: row for row in rows}
    db_ids = sorted(int(line) for line in deployment.cluster.psql("SELECT id FROM %s.qxv" % SCHEMA).split())
    if db_ids != sorted(by_id):
        faults.append("the table read through nginx and the database disagree on the IDs")
    if len(by_id) != len(rows):
        faults.append("an ID appears twice in the table")
    idents = Counter(row["Ident"] for row in rows)
    faults += ["%s appears %d times" % (ident, n) for ident, n in idents.items() if n > 1]

    known = set(initial_idents)
    holders = {}
    checked = 0
    for client in clients:
        for row in client.rows:
            known.add(row.ident)
            possible = {row.kind}
            if row.pending is not None:
                request_id, state = row.pending
                if outcome.get(request_id) == UNKNOWN:
                    possible.add(state)
                elif outcome.get(request_id) == ACKNOWLEDGED:
                    possible = {state}
            found = by_id.get(row.id)
            if found is not None and found["Ident"] == row.ident:
                state = found["Kind"]
            else:
                state = None
            if state not in possible:
                faults.append("row %d (%s): %s in the table, acknowledged %s" %
                              (row.id, row.ident, "absent" if state is None else "Kind %s" % state,
                               " or ".join("deleted" if s is None else "Kind %d" % s for s in possible)))
            checked += 1
            holders.setdefault(row.id, []).append((row, possible))
        for request_id, ident in client.unanswered_adds:
            known.add(ident)
            if outcome.get(request_id) == REFUSED and ident in idents:
                faults.append("%s: an add refused with %d took effect (%s)" %
                              (request_id, dict((r[0], r[2]) for r in client.requests)[request_id], ident))
    # An ID goes to a second add only once the row holding it was deleted
    # (the highest ID is given again after its row's delete).
    for row_id, rows_holding in holders.items():
        alive = [row for row, possible in rows_holding if None not in possible]
        if len(alive) > 1:
            faults.append("ID %d was given to %s, all alive" % (row_id, ", ".join(row.ident for row in alive)))
    strangers = [ident for ident in idents if ident not in known]
    if strangers:
        faults.append("rows no client added: %s" % strangers[:10])
    print("rows checked one by one: %d acknowledged adds, %d rows in the table" % (checked, len(rows)))
    return faults


def main():
    binary = sys.argv[1]
    faults = []
    with TDeployment(binary, instances=3, schema=SCHEMA) as deployment:
        a, b, c = deployment.instances
        status, _, body = deployment.request("GET", "/root/QXV?select=*", headers={"X-Request-Id": "probe-initial"})
        initial_idents = [row["Ident"] for row in expanded_rows(json.loads(body))] if status == 200 else []
        stop = threading.Event()
        clients = [TClient(n, deployment.balancer.port, stop) for n in range(CLIENTS)]
        for client in clients:
            client.start()
        try:
            faults += wait_serving(deployment, deployment.instances, "at the start")
            time.sleep(1.5)
            b.kill()
            print("instance b SIGKILLed")
            time.sleep(1.0)
            b.start()
            print("instance b started again")
            faults += wait_serving(deployment, [b], "after its restart")
            time.sleep(1.0)
            deployment.cluster.pause()
            print("database stopped")
            time.sleep(1.5)
            deployment.cluster.resume()
            print("database started again")
            faults += wait_serving(deployment, deployment.instances, "after the database's restart")
            time.sleep(1.0)
        finally:
            stop.set()
            for client in clients:
                client.join(60)
        print("%d requests from %d clients" % (sum(len(client.requests) for client in clients), CLIENTS))
        for instance in deployment.instances:
            status, _, body = instance.request("GET", "/health/ready")
            if status != 200:
                faults.append("%s not ready after the run: %d %r" % (instance.name, status, body))
        faults += evaluate(deployment, clients, "127.0.0.1:%d" % b.port, initial_idents)
    finish(faults)


if __name__ == "__main__":
    main()
