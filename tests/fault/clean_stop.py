#!/usr/bin/env python3
"""Clean stops under load: 8 clients add rows (one table each, and one
batch writer) while the service gets SIGTERM; it must end with status 0,
and after the restart every row answered 201 (or given an ID by a batch
answered 200) is present with what was written. Several rounds on the same
data folder.

Usage: clean_stop.py VELMARIN_BINARY [--rounds N]
Bounded: about 20 s.
"""
import argparse
import json
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmarin_harness as vh  # noqa: E402

CLIENTS = 8
# What each client adds: the table and the body of its n-th row.
WRITES = [
    ("QXV", lambda tag: {"Ident": tag, "Kind": 1}),
    ("QXV", lambda tag: {"Ident": tag, "Kind": 2}),
    ("QXVKind", lambda tag: {"Name": tag}),
    ("AuthGroup", lambda tag: {"Ident": tag, "SessionTimeout": 60}),
    ("User", lambda tag: {"LogonName": tag[-20:], "DisplayName": tag}),
    ("QXVServer", lambda tag: {"FileName": tag, "QXV": 0}),
    ("QXV", lambda tag: {"Ident": tag, "MetaData": {"n": [1, 2, tag]}}),
]


class TClient(threading.Thread):
    def __init__(self, server, index, prefix):
        super().__init__(daemon=True)
        self.server, self.index, self.prefix = server, index, prefix
        self.created = []  # (table, id, body)
        self.failure = None

    def run(self):
        conn = self.server.connection(15)
        count = 0
        try:
            while True:
                count += 1
                tag = "%s-%d-%d" % (self.prefix, self.index, count)
                if self.index == CLIENTS - 1:
                    items = ["POST@QXV", {"Ident": tag + "a"}, "POST@QXV", {"Ident": tag + "b"}]
                    status, _, body = vh.send(conn, "POST", "/root/Batch", json.dumps(items))
                    if status == 200:
                        ids = json.loads(body)
                        self.created += [("QXV", ids[0], {"Ident": tag + "a"}), ("QXV", ids[1], {"Ident": tag + "b"})]
                    elif status not in (408, 503):
                        self.failure = "Batch answered %d %r" % (status, body[:200])
                        return
                    continue
                table, make = WRITES[self.index]
                row = make(tag)
                status, headers, body = vh.send(conn, "POST", "/root/" + table, json.dumps(row))
                if status == 201:
                    self.created.append((table, int(headers["location"].rsplit("/", 1)[1]), row))
                elif status not in (408, 503):
                    self.failure = "POST %s answered %d %r" % (table, status, body[:200])
                    return
        except (OSError, vh.http.client.HTTPException):
            pass  # the stop closed the connection
        finally:
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    rng = random.Random()
    failures = []
    created = []
    with vh.TServer(args.binary) as server:
        server.start()
        for round_ in range(args.rounds):
            clients = [TClient(server, i, "r%d" % round_) for i in range(CLIENTS)]
            for client in clients:
                client.start()
            time.sleep(rng.uniform(0.3, 1.0))
            stopped = time.monotonic()
            code = server.stop(timeout_s=30)
            stop_s = time.monotonic() - stopped
            for client in clients:
                client.join(20)
                if client.failure:
                    failures.append("round %d: %s" % (round_, client.failure))
                created += client.created
            if code != 0:
                failures.append("round %d: exit status %d; %s" % (round_, code, server.stderr_lines[-3:]))
            server.start()
            if server.load_complaints():
                failures.append("round %d: load incomplete: %s" % (round_, server.load_complaints()))
            tables = vh.fetch_tables(server)
            rows = {name: {row["RowID"]: row for row in table} for name, table in tables.items()}
            lost = [(table, row_id) for table, row_id, body in created
                    if row_id not in rows[table] or any(rows[table][row_id].get(k) != v for k, v in body.items())]
            if lost:
                failures.append("round %d: %d rows answered 201 missing or changed, e.g. %s" % (round_, len(lost), lost[:3]))
            failures += ["round %d: %s" % (round_, fault) for fault in vh.check_invariants(tables)]
            print("round %d: stopped in %.2f s with %d rows written so far, all present" % (round_, stop_s, len(created)))
            if failures:
                break
        server.stop()
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
