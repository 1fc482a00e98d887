"""Three Velmarin processes on one schema share one write gate and one set
of row marks: a row locked through one instance is refused through the
others, and while another session of the database holds the schema's
advisory lock for 6 s, a write through each instance waits out the write
lock's 5000 ms and is answered 408, reads go on meanwhile, and the writes
after it pass again. Last, through nginx: an add waiting at the gate when
its instance is SIGKILLed is answered 502 and never passed to another
instance (it would be added there once the gate is free).

Usage: shared_gate.py path/to/velmarin
"""

import json
import sys
import threading
import time

from deploy_support import TDeployment, check, finish

SCHEMA = "gate"
# How long the other session holds the lock, and the write lock's bound.
HOLD_S = 6
WRITE_LOCK_MS = 5000


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def advisory_key(schema):
    """The schema's advisory lock key: a tag of Velmarin's own in the high
    half, the CRC-32C of the schema's name in the low one."""
    return (0x564C4D52 << 32) | crc32c(schema.encode())


def row_marks(deployment, faults):
    a, b, c = deployment.instances
    status, headers, _ = a.request("POST", "/root/QXV", b'{"Ident":"marked"}')
    check(status == 201, "POST through a: %d" % status, faults)
    row = "/root/QXV/" + headers.get("location", "QXV/0").split("/")[-1]
    steps = [(a, "LOCK", 200), (b, "LOCK", 400), (c, "LOCK", 400), (a, "LOCK", 400),
             (c, "UNLOCK", 200), (b, "UNLOCK", 400), (b, "LOCK", 200), (a, "LOCK", 400), (a, "UNLOCK", 200)]
    for instance, verb, expected in steps:
        status, _, body = instance.request(verb, row)
        check(status == expected, "%s %s through %s: %d, expected %d (%r)" % (verb, row, instance.name, status,
                                                                              expected, body[:200]), faults)
        if verb == "LOCK" and status == 200:
            check(json.loads(body).get("Ident") == "marked", "LOCK answered another row: %r" % body, faults)
    print("row marks: a LOCK through one instance is refused through the others; UNLOCK anywhere frees it")


def held_gate(deployment, faults):
    key = advisory_key(SCHEMA)
    holder = deployment.cluster.psql_background(
        "BEGIN; SELECT pg_advisory_xact_lock(%d); SELECT pg_sleep(%d); COMMIT;" % (key, HOLD_S))
    # The writes start once the other session holds the lock.
    held_query = ("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                  "((classid::bigint << 32) | objid::bigint) = %d" % key)
    end = time.monotonic() + 10
    while deployment.cluster.psql(held_query).strip() != "1":
        check(time.monotonic() < end and holder.poll() is None, "the other session never held the lock", faults)
        if faults:
            holder.kill()
            return
        time.sleep(0.02)
    held_at = time.monotonic()

    results = {}

    def write(instance):
        started = time.monotonic()
        status, headers, body = instance.request("POST", "/root/QXV", b'{"Ident":"blocked"}', timeout_s=30)
        results[instance.name] = (status, (time.monotonic() - started) * 1000, body)

    writers = [threading.Thread(target=write, args=(instance,)) for instance in deployment.instances]
    for writer in writers:
        writer.start()
    # Reads take no part in the gate: they are served while it is held.
    for instance in deployment.instances:
        status, _, _ = instance.request("GET", "/root/QXV/1", timeout_s=2)
        check(status == 200, "GET through %s while the gate was held: %d" % (instance.name, status), faults)
    for writer in writers:
        writer.join()
    holder.communicate(timeout=30)
    check(holder.returncode == 0, "the session holding the lock failed", faults)
    for name, (status, waited_ms, body) in sorted(results.items()):
        print("POST through %s while the lock was held: %d after %.0f ms" % (name, status, waited_ms))
        check(status == 408, "POST through %s: %d, expected 408 (%r)" % (name, status, body[:200]), faults)
        # However slow the machine, the answer cannot come before the bound.
        check(waited_ms >= WRITE_LOCK_MS - 50, "408 through %s after only %.0f ms" % (name, waited_ms), faults)
    check(time.monotonic() - held_at < HOLD_S + 5, "the lock outlived its session", faults)
    # The gate is free again for every instance.
    for instance in deployment.instances:
        status, _, _ = instance.request("POST", "/root/QXV", b'{"Ident":"after"}')
        check(status == 201, "POST through %s after the lock was let go: %d" % (instance.name, status), faults)
    rows = deployment.cluster.psql("SELECT encode(ident, 'escape') FROM %s.qxv ORDER BY id" % SCHEMA).split()
    check(not any("blocked" in row for row in rows), "a write answered 408 is in the table", faults)


def post_not_sent_twice(deployment, faults):
    key = advisory_key(SCHEMA)
    holder = deployment.cluster.psql_background(
        "BEGIN; SELECT pg_advisory_xact_lock(%d); SELECT pg_sleep(4); COMMIT;" % key)
    waiting_query = ("SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a USING (pid) "
                     "WHERE l.locktype = 'advisory' AND NOT l.granted AND "
                     "((l.classid::bigint << 32) | l.objid::bigint) = %d" % key)
    answer = {}

    def add():
        answer["reply"] = deployment.request("POST", "/root/QXV", b'{"Ident":"in flight"}',
                                             headers={"X-Request-Id": "in-flight"})

    adder = threading.Thread(target=add)
    # The add waits at the gate once the lock is held by the other session.
    end = time.monotonic() + 10
    while deployment.cluster.psql(waiting_query.replace("NOT l.granted", "l.granted")).strip() == "":
        if time.monotonic() > end or holder.poll() is not None:
            faults.append("the other session never held the lock")
            return
        time.sleep(0.02)
    adder.start()
    end = time.monotonic() + 4
    name = ""
    while not name and time.monotonic() < end:
        name = deployment.cluster.psql(waiting_query).strip()
        time.sleep(0.01)
    victim = [i for i in deployment.instances if "velmarin-" + i.name == name]
    check(len(victim) == 1, "no instance was seen waiting at the gate (%r)" % name, faults)
    if victim:
        victim[0].kill()
    adder.join(30)
    holder.communicate(timeout=30)
    status = answer.get("reply", (None,))[0]
    check(status == 502, "the add whose instance was killed answered %s, expected 502" % status, faults)
    entries = [e for e in deployment.balancer.access_log() if e[0] == "in-flight"]
    check(len(entries) == 1 and len(entries[0][3]) == 1,
          "nginx passed the add on: %r" % (entries[0][3:] if entries else "not logged",), faults)
    # The other instances write again once the gate is free: the add is
    # nowhere.
    for instance in deployment.instances:
        if instance.running():
            status, _, _ = instance.request("POST", "/root/QXV", b'{"Ident":"later"}')
            check(status == 201, "POST through %s after the kill: %d" % (instance.name, status), faults)
    found = deployment.cluster.psql("SELECT count(*) FROM %s.qxv WHERE encode(ident, 'escape') = 'in flight'" % SCHEMA)
    check(found.strip() == "0", "the add whose instance was killed is in the table", faults)
    print("an add waiting at the gate when its instance was killed: 502 from nginx, passed to no other instance")


def main():
    binary = sys.argv[1]
    faults = []
    with TDeployment(binary, instances=3, schema=SCHEMA) as deployment:
        row_marks(deployment, faults)
        held_gate(deployment, faults)
        post_not_sent_twice(deployment, faults)
    finish(faults)


if __name__ == "__main__":
    main()
