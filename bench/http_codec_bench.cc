// The transport's hot paths on buffers: parsing a browser-like request head,
// framing a reply head into a reused buffer, and the checksum that makes
// the ETag of a reply body (1 KiB and 1 MiB).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/crc32c.h"
#include "http/reply_head.h"
#include "http/request_head.h"

namespace {

// Only a head: it stops at the blank line, and the 64 body bytes it announces are not in the
// buffer.
const std::string kHead =
    "POST /root/FaCeva HTTP/1.1\r\nHost: 127.0.0.1:8085\r\nConnection: keep-alive\r\n"
    "Content-Length: 64\r\nAccept: */*\r\nOrigin: http://127.0.0.1:9000\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120\r\n"
    "Content-Type: application/json\r\nAccept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: ro-RO,ro;q=0.9,en;q=0.8\r\n\r\n";
const std::vector<std::string> kCodings = {"gzip"};

void BM_ParseRequestHead(benchmark::State& state) {
  for (auto _ : state) {
    // Head, status and scan position start fresh in each iteration, so every parse begins at the
    // first byte. Building and freeing the head object is therefore part of the measured time.
    http::THttpRequestHead head;
    int status = 0;
    size_t scan = 0;
    benchmark::DoNotOptimize(http::ParseRequestHead(kHead, scan, kCodings, 1 << 20, head, status));
    benchmark::DoNotOptimize(head.fSize);
  }
  // Total bytes over all iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHead.size()));
}
BENCHMARK(BM_ParseRequestHead);

void BM_AppendReplyHead(benchmark::State& state) {
  const http::TServerIdentity identity{"Velmarin 1.0 https://velmarin.invalid", "Velmarin",
                                       "Accept-Encoding: gzip"};
  http::TReplyHead reply;
  reply.fStatus = 200;
  reply.fReason = "OK";
  reply.fCustomHeaders =
      "Server-InternalState: 2\r\nAccess-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS\r\n"
      "Access-Control-Max-Age: 1728000\r\nAccess-Control-Allow-Origin: *";
  reply.fContentType = "application/json; charset=UTF-8";
  reply.fContentLength = 75;
  reply.fKeepAlive = true;
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so once the buffer has grown, later iterations measure
    // the framing rather than allocation of the output. Without it the replies would pile up in
    // one growing string.
    out.clear();
    http::AppendReplyHead(reply, identity, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendReplyHead);

void BM_ETagChecksum(benchmark::State& state) {
  std::string body;
  while (body.size() < static_cast<size_t>(state.range(0))) body += "{\"RowID\":12345,\"Ident\":\"row\",\"Kind\":1},";
  // The loop above adds whole 39-byte rows and overshoots, so the text is cut to the exact size.
  // For 1024 bytes it builds 27 rows, 1053 bytes, and drops the last 29.
  body.resize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(base::Crc32c(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ETagChecksum)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
