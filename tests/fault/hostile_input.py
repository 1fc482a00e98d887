#!/usr/bin/env python3
"""Hostile HTTP and JSON against the real executable: deep nesting, invalid
UTF-8 in every part of a request, huge numbers, 4 GiB length claims and
gzip bombs. Each must get an error status or a closed connection within
10 s (a few whose input is only odd, not wrong, may also succeed), never a
crash or a hang; afterwards the process holds as many descriptors and
threads as before, and what it stored still saves and loads completely.

Usage: hostile_input.py VELMARIN_BINARY
Bounded: about 30 s.
"""
import argparse
import os
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmarin_harness as vh  # noqa: E402

CASE_LIMIT_S = 10.0
# A bomb is inflated up to the body limit (256 MiB by default) before it is
# refused: seconds of a core on a busy machine.
BOMB_LIMIT_S = 60.0
ERROR, ANY = "error", "any"
# The RSS the hostile cases may leave behind (sanitized builds: not judged).
RSS_LEFT_MB = 64


def post(path, body, extra=b"", method=b"POST"):
    return (method + b" " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n" % len(body) + extra +
            b"\r\n" + body)


def gzip_of_zeros(size):
    """`size` zero bytes, gzip-compressed (about a thousandth of the size)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    parts = [packer.compress(block) for _ in range(size >> 20)]
    parts.append(packer.flush())
    return b"".join(parts)


def cases():
    deep_array = b"[" * 200000
    deep_object = b'{"a":' * 100000
    bomb = gzip_of_zeros(1 << 30)
    gz = b"Content-Encoding: gzip\r\n"
    yield "deep array to Batch", post(b"/root/Batch", deep_array), ERROR
    yield "deep array to FaCeva", post(b"/root/FaCeva", deep_array), ERROR
    yield "deep object to a table", post(b"/root/QXV", deep_object), ERROR
    yield "deep object in a field", post(b"/root/QXV", b'{"Ident":"deep","MetaData":' + deep_array + b"}"), ERROR
    yield "deep array to SendSMS_Advert", post(b"/root/SendSMS_Advert", deep_array), ANY
    yield "deep array to UploadFile", post(b"/root/UploadFile", deep_array), ANY
    yield "deep object in a PUT", post(b"/root/QXV/1", deep_object, method=b"PUT"), ERROR
    yield "deep nesting just under the bound", post(b"/root/QXV", b'{"Ident":"nest","MetaData":' + b"[" * 255 +
                                                     b"]" * 255 + b"}"), ANY
    yield "invalid UTF-8 in the path", b"GET /root/\xff\xfe HTTP/1.1\r\nHost: x\r\n\r\n", ERROR
    yield "invalid UTF-8 in the table name", b"GET /root/QX\xc3 HTTP/1.1\r\nHost: x\r\n\r\n", ERROR
    yield "invalid UTF-8 in the query", b"GET /root/QXV?select=\xff&where=Ident='\xc3' HTTP/1.1\r\nHost: x\r\n\r\n", ANY
    yield "percent-encoded invalid UTF-8", b"GET /root/QXV?where=Ident%3D%27%FF%C3%27 HTTP/1.1\r\nHost: x\r\n\r\n", ANY
    yield "invalid UTF-8 in SQL", b"GET /root?sql=SELECT%20*%20FROM%20QXV%20WHERE%20Ident='%FF' HTTP/1.1\r\nHost: x\r\n\r\n", ANY
    yield "invalid UTF-8 in a header name", b"GET /root/Timestamp HTTP/1.1\r\nHost: x\r\nX-\xff\xfe: v\r\n\r\n", ERROR
    yield "invalid UTF-8 in a header value", b"GET /root/Timestamp HTTP/1.1\r\nHost: \xff\xfe\r\nX-A: \xc3\r\n\r\n", ANY
    yield "invalid UTF-8 in the method", b"G\xffT /root/Timestamp HTTP/1.1\r\nHost: x\r\n\r\n", ERROR
    yield "invalid UTF-8 in the version", b"GET /root/Timestamp HTTP/1.\xff\r\nHost: x\r\n\r\n", ERROR
    yield "invalid UTF-8 in a stored text", post(b"/root/QXV", b'{"Ident":"bad\xff\xfe\xc3","Kind":1}'), ANY
    yield "invalid UTF-8 in a member name", post(b"/root/QXV", b'{"Ident":"okay","\xff\xfe":1}'), ANY
    yield "invalid UTF-8 in a unique field", post(b"/root/QXVKind", b'{"Name":"\xed\xa0\x80\xc0\xaf"}'), ANY
    yield "invalid UTF-8 in the metadata", post(b"/root/QXV", b'{"Ident":"meta","MetaData":{"\xc3":"\xe2\x82"}}'), ANY
    yield "invalid UTF-8 to FaCeva", post(b"/root/FaCeva", b'{"TipDocument":"\xff","Documente":[{"Items":[{"Cant":"\xc3"}]}]}'), ANY
    yield "invalid UTF-8 to SendSMS_Advert", post(b"/root/SendSMS_Advert", b'{"Telefon":"\xff","AuthKey":"\xfe","Mesaj":"\xc3"}'), ANY
    yield "invalid UTF-8 to SendSMS_Orange", post(b"/root/SendSMS_Orange", b'{"UserName":"\xff","Sender":"s","Telefon":"1","AuthKey":"\xfe","Mesaj":"\xc3\\\\"}'), ANY
    yield "invalid UTF-8 in a batch", post(b"/root/Batch", b'["POST@QXV\xff",{"Ident":"\xfe\xfe\xfe"},"PUT@\xc3",{}]'), ANY
    yield "invalid UTF-8 in a BLOB", post(b"/root/User/1/Data", b"\xff\xfe\x00\xc3", method=b"PUT"), ANY
    yield "escaped lone surrogates", post(b"/root/QXV", b'{"Ident":"sur\\ud800\\udc00\\udfff\\ud800x"}'), ANY
    yield "a huge float", post(b"/root/QXV", b'{"Ident":"huge","Kind":1e999999}'), ANY
    yield "a huge integer ID", post(b"/root/QXV", b'{"RowID":99999999999999999999999,"Ident":"bigid"}'), ANY
    yield "an integer below int64", post(b"/root/QXV", b'{"Ident":"small","Kind":-9223372036854775809}'), ANY
    yield "a negative ID", post(b"/root/QXV", b'{"RowID":-5,"Ident":"negid"}'), ANY
    yield "a huge ID in the path", b"GET /root/QXV/99999999999999999999 HTTP/1.1\r\nHost: x\r\n\r\n", ERROR
    yield "a huge paging", b"GET /root/QXV?startIndex=99999999999999999999&results=-1 HTTP/1.1\r\nHost: x\r\n\r\n", ANY
    yield "a huge ID in a batch", post(b"/root/Batch", b'["DELETE@QXV",1e400,"PUT@QXV",{"ID":1.5e308,"Ident":"q"}]'), ANY
    yield "a number of 100,000 digits", post(b"/root/QXV", b'{"Ident":"digits","Kind":' + b"9" * 100000 + b"}"), ANY
    yield "Content-Length 4 GiB", b"POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nContent-Length: 4294967296\r\n\r\n{}", ERROR
    yield "Content-Length 4 GiB - 1", b"POST /root/QXV HTTP/1.1\r\nHost: x\r\nContent-Length: 4294967295\r\n\r\n{}", ERROR
    yield "Content-Length 2^64 - 1", b"POST /root/Batch HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551615\r\n\r\n", ERROR
    yield "Content-Length 2^64", b"POST /root/Batch HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n", ERROR
    yield "Content-Length of 30 digits", b"POST /root/Batch HTTP/1.1\r\nHost: x\r\nContent-Length: " + b"9" * 30 + b"\r\n\r\n", ERROR
    yield "Content-Length negative", b"POST /root/Batch HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", ERROR
    yield "two Content-Lengths", b"POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 4294967296\r\n\r\n{}", ERROR
    yield "a 4 GiB chunk", b"POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nab", ERROR
    yield "a 2^72 chunk", b"POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab", ERROR
    # Bodies are inflated before any route sees them: one plain and one
    # chunked bomb stand for every endpoint.
    yield "a gzip bomb (1 GiB of zeros)", post(b"/root/FaCeva", bomb, gz), ERROR
    yield "a gzip bomb, chunked", (b"POST /root/Batch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + gz + b"\r\n" +
                                   b"%x\r\n" % len(bomb) + bomb + b"\r\n0\r\n\r\n"), ERROR
    yield "gzip inside gzip", post(b"/root/FaCeva", gzip_twice(), gz + b"Content-Encoding: gzip\r\n"), ERROR
    yield "a truncated gzip body", post(b"/root/FaCeva", bomb[:5000], gz), ERROR
    yield "gzip garbage", post(b"/root/FaCeva", b"\x1f\x8b\x08\x00" + b"\xff" * 2000, gz), ERROR
    yield "an unknown coding", post(b"/root/FaCeva", b"{}", b"Content-Encoding: br\r\n"), ERROR
    yield "a head of 1 MiB", b"GET /root/Timestamp HTTP/1.1\r\nX-A: " + b"a" * (1 << 20) + b"\r\n\r\n", ERROR
    yield "100,000 header lines", b"GET /root/Timestamp HTTP/1.1\r\n" + b"A: b\r\n" * 100000 + b"\r\n", ERROR
    yield "NUL bytes in the head", b"GET /root/Time\x00stamp HTTP/1.1\r\nHost: \x00\r\n\r\n", ERROR


def gzip_twice():
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    inner = gzip_of_zeros(64 << 20)
    return packer.compress(inner) + packer.flush()


def exchange(port, payload, limit_s):
    """Sends `payload` and reads until the connection closes or `limit_s`
    pass: (first line, seconds, closed)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=limit_s) as s:
        try:
            s.sendall(payload)
        except OSError:
            pass  # the server closed the connection while we sent
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        data = b""
        while time.monotonic() - started < limit_s:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                chunk = b""
            if not chunk:
                return data.split(b"\r\n", 1)[0], time.monotonic() - started, True
            data += chunk
        return data.split(b"\r\n", 1)[0], time.monotonic() - started, False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--no-rss", action="store_true", help="sanitized builds: report RSS, do not judge it")
    args = parser.parse_args()
    failures = []
    with vh.TServer(args.binary) as server:
        server.start()
        time.sleep(0.3)
        fds, threads, rss = server.fd_count(), server.thread_count(), server.rss_kb()
        slowest = 0.0
        count = 0
        for name, payload, want in cases():
            count += 1
            limit_s = BOMB_LIMIT_S if "gzip" in name else CASE_LIMIT_S
            first, seconds, closed = exchange(server.port, payload, limit_s)
            slowest = max(slowest, seconds)
            status = int(first.split(b" ")[1]) if first.startswith(b"HTTP/1.") else None
            if not server.running():
                failures.append("%s: the server ended with %s" % (name, server.process.returncode))
                break
            if status is None and not closed:
                failures.append("%s: no answer and no close within %.0f s" % (name, limit_s))
            elif want == ERROR and status is not None and status < 400:
                failures.append("%s: answered %r" % (name, first))
            print("%-40s %-32s %.2f s" % (name, first.decode("latin-1")[:32] or "(closed)", seconds))
        if server.running():
            # Connections end once idle; then the counts are those of the start.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and (server.fd_count() > fds or server.thread_count() > threads):
                time.sleep(0.2)
            if server.fd_count() > fds or server.thread_count() > threads:
                failures.append("descriptors %d -> %d, threads %d -> %d" %
                                (fds, server.fd_count(), threads, server.thread_count()))
            left_mb = (server.rss_kb() - rss) / 1024
            print("RSS %.1f MB before the hostile cases, %.1f MB after" % (rss / 1024, server.rss_kb() / 1024))
            if left_mb > RSS_LEFT_MB and not args.no_rss:
                failures.append("the hostile cases left %.0f MB more RSS behind" % left_mb)
            status, _, body = server.request("GET", "/root/Timestamp")
            if status != 200:
                failures.append("Timestamp answered %d afterwards" % status)
            # What was stored from hostile bodies still saves and loads completely.
            server.request("POST", "/root/QXV", b'{"Ident":"after"}')
            status, _, body = server.request("PUT", "/root/Flush")
            if status != 200:
                failures.append("Flush answered %d %r" % (status, body[:200]))
            before = vh.fetch_tables(server)
            code = server.stop()
            if code != 0:
                failures.append("stop: exit status %d" % code)
            server.start()
            if server.load_complaints():
                failures.append("the data file did not load completely: %s" % server.load_complaints())
            if vh.fetch_tables(server) != before:
                failures.append("the restart did not reload what was stored")
            server.stop()
        print("%d hostile cases, slowest %.2f s; descriptors %d and threads %d as before" % (count, slowest, fds, threads))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
