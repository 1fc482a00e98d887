#!/usr/bin/env python3
"""A full file system and a read-only one under the data folder and the
upload target (a small tmpfs mounted there; skipped when mounting is not
permitted). During Flush, upload and stop the service must answer a clear
error or exit with status 1 and its reason, keep the previous data file and
upload intact, leave no temporary file, and go on serving; once there is
room again, nothing acknowledged is lost.

Usage: full_disk.py VELMARIN_BINARY
Bounded: about 20 s.
"""
import argparse
import base64
import errno
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmarin_harness as vh  # noqa: E402

SIZE = "512k"


def mount(folder, options):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], capture_output=True, text=True)


def fill(folder):
    """Takes every free byte of the file system holding `folder`."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        block = b"\0" * 4096
        try:
            while True:
                f.write(block)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    # Small writes may still fit a last partial block.
    with open(os.path.join(folder, "filler2"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0")
        except OSError:
            pass


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_refusals(server, failures, label, upload_target, upload_before):
    """Flush and upload on the broken file system: error replies, files intact."""
    data_before = read(server.data_file)
    status, _, body = server.request("POST", "/root/QXV", b'{"Ident":"%s-row"}' % label.encode())
    # With the journal a write is answered only once it is on disk: a full
    # disk gives the error reply. In flush mode the tables live in memory.
    journaled = server.env.get("VELMARIN_DURABILITY", "journal") == "journal"
    expected = 500 if journaled else 201
    if status != expected:
        failures.append("%s: POST answered %d, not %d" % (label, status, expected))
    status, _, body = server.request("PUT", "/root/Flush")
    print("%s: Flush -> %d %s" % (label, status, body[:160].decode("latin-1")))
    if status < 400 or b"error" not in body.lower():
        failures.append("%s: Flush answered %d %r, not a clear error" % (label, status, body[:200]))
    payload = base64.b64encode(os.urandom(200000)).decode()
    status, _, body = server.request("POST", "/root/UploadFile", json.dumps({"file": payload}))
    print("%s: UploadFile -> %d %s" % (label, status, body[:160].decode("latin-1")))
    if status == 200 and b'"result":"ok"' in body:
        failures.append("%s: the upload was answered as done" % label)
    if read(server.data_file) != data_before:
        failures.append("%s: data.json changed" % label)
    if read(upload_target) != upload_before:
        failures.append("%s: the previous upload changed" % label)
    if server.temp_files():
        failures.append("%s: temporary files left: %s" % (label, server.temp_files()))
    status, _, _ = server.request("GET", "/root/QXV?select=*")
    if status != 200:
        failures.append("%s: no longer serving (GET answered %d)" % (label, status))
    code = server.stop()
    reason = [line for line in server.stderr_lines if "velmarin" in line.lower() or "error" in line.lower()]
    print("%s: stop -> exit status %d; %s" % (label, code, reason[-1:] if reason else "no reason printed"))
    if code != 1:
        failures.append("%s: a stop whose save failed exited with %d" % (label, code))
    if read(server.data_file) != data_before:
        failures.append("%s: data.json changed at the stop" % label)
    if server.temp_files():
        failures.append("%s: temporary files left at the stop: %s" % (label, server.temp_files()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    args = parser.parse_args()
    failures = []
    with vh.TServer(args.binary) as server:
        os.makedirs(server.data_folder)
        mounted = mount(server.data_folder, "size=" + SIZE)
        if mounted.returncode != 0:
            print("skipped: mounting a tmpfs is not permitted here (%s)" % mounted.stderr.strip())
            return 0
        try:
            upload_target = os.path.join(server.data_folder, "upload.bin")
            server.env["VELMARIN_UPLOAD_PATH"] = upload_target
            server.start()
            status, _, body = server.request("POST", "/root/UploadFile", json.dumps({"file": "SGVsbG8="}))
            if status != 200 or b'"result":"ok"' not in body:
                failures.append("first upload answered %d %r" % (status, body[:200]))
            server.request("POST", "/root/QXV", b'{"Ident":"kept"}')
            if server.request("PUT", "/root/Flush")[0] != 200:
                failures.append("first Flush failed")
            upload_before = read(upload_target)

            fill(server.data_folder)
            check_refusals(server, failures, "full", upload_target, upload_before)
            os.remove(os.path.join(server.data_folder, "filler"))
            os.remove(os.path.join(server.data_folder, "filler2"))

            # A journal keeps its file open for writing, and a file system with
            # a file open for writing cannot be made read-only under it: the
            # read-only part runs in flush mode (the journal's own write and
            # sync failures are the crash test's).
            server.env["VELMARIN_DURABILITY"] = "flush"
            server.start()
            if server.load_complaints():
                failures.append("after the full disk: load incomplete: %s" % server.load_complaints())
            subprocess.run(["mount", "-o", "remount,ro", server.data_folder], check=True)
            check_refusals(server, failures, "read-only", upload_target, upload_before)
            subprocess.run(["mount", "-o", "remount,rw", server.data_folder], check=True)

            server.start()
            idents = {row.get("Ident") for row in server.read_data()["QXV"]}
            if "kept" not in idents:
                failures.append("the row of the acknowledged Flush is gone")
            status, _, _ = server.request("POST", "/root/QXV", b'{"Ident":"later"}')
            if status != 201 or server.request("PUT", "/root/Flush")[0] != 200:
                failures.append("with room again, writes do not save")
            if server.stop() != 0:
                failures.append("with room again, the stop failed")
            if server.unreadable_copies():
                failures.append("unreadable copies were made: %s" % server.unreadable_copies())
        finally:
            if server.running():
                server.kill()
            subprocess.run(["umount", "-l", server.data_folder], check=False)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
