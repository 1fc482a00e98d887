"""The database rights the README gives: Velmarin logs in as a role that
owns its schema and holds no other right (no CREATE on the database), and
reporting tools get a role that reads. Checked on a real cluster: the
instance creates its tables at the first start and starts again; every kind
of table request works; --export and --import work; the role cannot create
another schema; the reporting role reads and cannot write. Then the backup:
pg_dump of the schema, restored into another database, serves the same rows
to an instance started on it.

Usage: database_role.py path/to/velmarin
"""

import os
import subprocess
import sys
import tempfile

from deploy_support import TCluster, TInstance, check, finish

SCHEMA = "velmarin"
# What an administrator runs once, as the README shows it.
GRANTS = """
CREATE ROLE velmarin LOGIN;
CREATE SCHEMA velmarin AUTHORIZATION velmarin;
CREATE ROLE velmarin_report LOGIN;
GRANT USAGE ON SCHEMA velmarin TO velmarin_report;
ALTER DEFAULT PRIVILEGES FOR ROLE velmarin IN SCHEMA velmarin GRANT SELECT ON TABLES TO velmarin_report;
"""


def connection(cluster, user, database="postgres"):
    return "host=%s port=5432 user=%s dbname=%s" % (cluster.folder, user, database)


def psql_as(cluster, user, sql, database="postgres"):
    """(exit status, output) of `sql` run as `user`."""
    done = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                           connection(cluster, user, database), "-c", sql],
                          env=dict(os.environ, **cluster.env), capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout + done.stderr


def requests(instance, faults):
    """One of each kind of table request; the rows the instance ends with."""
    steps = [("POST", "/root/QXVKind", b'{"Name":"Urgent"}', 201),
             ("POST", "/root/QXVKind", b'{"Name":"urgent"}', 400),
             ("POST", "/root/QXV", b'{"Ident":"first","Kind":3}', 201),
             ("PUT", "/root/QXV/1", b'{"Ident":"changed"}', 200),
             ("LOCK", "/root/QXV/1", None, 200),
             ("UNLOCK", "/root/QXV/1", None, 200),
             ("POST", "/root/Batch", b'["POST@QXV",{"Ident":"second"},"DELETE@QXV",1]', 200),
             ("POST", "/root/User", b'{"LogonName":"reader"}', 201),
             ("PUT", "/root/User/1/Data", b"bytes", 200),
             ("GET", "/root?sql=SELECT%20COUNT(*)%20FROM%20QXV", None, 200),
             ("BEGIN", "/root", None, 200),
             ("END", "/root", None, 200)]
    for method, path, body, expected in steps:
        status, _, reply = instance.request(method, path, body)
        check(status == expected, "%s %s as the schema's owner: %d, expected %d (%r)" %
              (method, path, status, expected, reply[:300]), faults)
    tables = {}
    for table in ("AuthGroup", "User", "QXVKind", "QXV", "QXVServer"):
        status, _, reply = instance.request("GET", "/root/%s?select=*" % table)
        check(status == 200, "list of %s: %d" % (table, status), faults)
        tables[table] = reply
    return tables


def main():
    binary = os.path.abspath(sys.argv[1])
    faults = []
    cluster = TCluster()
    instances = []
    try:
        cluster.psql(GRANTS)
        owner = TInstance(binary, "owner", connection(cluster, "velmarin"), SCHEMA)
        instances.append(owner)
        owner.start()
        tables = requests(owner, faults)
        owner.stop()
        owner.start()  # the tables are there: nothing to create
        status, _, _ = owner.request("GET", "/root/QXV/2")
        check(status == 200, "GET after the second start: %d" % status, faults)

        # Moving the tables out and in again with the same rights.
        data_file = os.path.join(owner.folder, "moved.json")
        for switch in ("--export", "--import"):
            done = subprocess.run([owner.exe, switch, data_file], env=owner.env, capture_output=True, text=True,
                                  timeout=60)
            check(done.returncode == 0, "%s as the schema's owner: %s" % (switch, done.stderr.strip()), faults)

        # No right beyond its schema; the reporting role only reads.
        status, output = psql_as(cluster, "velmarin", "CREATE SCHEMA elsewhere")
        check(status != 0 and "permission denied" in output, "the role created another schema: %s" % output, faults)
        status, output = psql_as(cluster, "velmarin_report", "SELECT count(*) FROM velmarin.qxv")
        check(status == 0 and output.strip() == "1", "the reporting role read: %s" % output, faults)
        status, output = psql_as(cluster, "velmarin_report", "INSERT INTO velmarin.qxv (id) VALUES (99)")
        check(status != 0 and "permission denied" in output, "the reporting role wrote: %s" % output, faults)
        print("the schema's owner serves every table request, starts again, exports and imports; "
              "it creates nothing outside its schema; the reporting role reads only")

        # The backup: pg_dump of the schema (the row marks left out: a crash
        # of the database empties them too), restored into a database of its own.
        dump = os.path.join(tempfile.mkdtemp(prefix="velmarin-dump."), "velmarin.dump")
        env = dict(os.environ, **cluster.env)
        done = subprocess.run(["pg_dump", "-d", connection(cluster, "velmarin"), "-n", SCHEMA, "-Fc",
                               "--no-unlogged-table-data", "-f", dump], env=env, capture_output=True, text=True)
        check(done.returncode == 0, "pg_dump: %s" % done.stderr, faults)
        cluster.psql("CREATE DATABASE restored")
        done = subprocess.run(["pg_restore", "-d", connection(cluster, "postgres", "restored"), dump], env=env,
                              capture_output=True, text=True)
        check(done.returncode == 0, "pg_restore: %s" % done.stderr, faults)
        os.unlink(dump)
        os.rmdir(os.path.dirname(dump))
        restored = TInstance(binary, "restored", connection(cluster, "velmarin", "restored"), SCHEMA)
        instances.append(restored)
        restored.start()
        for table, reply in tables.items():
            status, _, body = restored.request("GET", "/root/%s?select=*" % table)
            check(status == 200 and body == reply, "%s after the restore: %d %r, before %r" % (table, status, body,
                                                                                               reply), faults)
        print("pg_dump of the schema, restored into another database, serves the same rows")
    finally:
        for instance in instances:
            instance.close()
        cluster.close()
    finish(faults)


if __name__ == "__main__":
    main()
