// Reader and writer throughput over a ~1 MiB document shaped like the data
// file: an array of rows with texts, integers, a float and nested metadata.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

constexpr size_t kDocumentBytes = 1 << 20;
constexpr int kHeapThreshold = 32 << 20;  // the largest mapping threshold glibc accepts

std::string Row(int id) {
  std::string row = "{\"RowID\":" + std::to_string(id) + ",\"Name\":\"Row number " + std::to_string(id) +
                    " \\u0103\\u0163 \\\"quoted\\\"\",\"Note\":\"Lorem ipsum dolor sit amet, consectetur adipiscing "
                    "elit, sed do eiusmod tempor\",\"Kind\":" +
                    std::to_string(id % 7) + ",\"Created\":" + std::to_string(135769000000LL + id * 61) +
                    ",\"Ratio\":" + std::to_string(id % 100) + ".25,\"Code\":\"007" + std::to_string(id) +
                    "\",\"MetaData\":{\"tags\":[\"a\",\"b\",\"c\"],\"active\":" + (id % 2 ? "true" : "false") +
                    ",\"owner\":null,\"size\":{\"w\":" + std::to_string(id % 640) + ",\"h\":480}}}";
  return row;
}

const std::string& Document() {
  static const std::string document = [] {
    std::string text = "[";
    for (int id = 1; text.size() < kDocumentBytes; ++id) {
      if (id > 1) text += ',';
      text += Row(id);
    }
    text += ']';
    return text;
  }();
  return document;
}

void BM_ParseValue(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    std::optional<json::TValue> value = json::ParseValue(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_SkipValue(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    std::optional<size_t> end = json::SkipValue(text);
    if (!end) std::abort();
    benchmark::DoNotOptimize(end);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipValue)->Unit(benchmark::kMillisecond);

// An upload body: one member holding ~1 MiB of base64 text.
void BM_ParseLongString(benchmark::State& state) {
  std::string text = "{\"file\":\"";
  while (text.size() < kDocumentBytes)
    text += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0123456789+/abcdefghijklmnopqrstuvwxyz==";
  text += "\"}";
  for (auto _ : state) {
    std::optional<json::TValue> value = json::ParseValue(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLongString)->Unit(benchmark::kMillisecond);

// A request body as a service method reads it: a small nested document,
// where the cost is the tree's nodes rather than the bytes.
void BM_ParseRequestBody(benchmark::State& state) {
  const std::string text = R"({"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]})";
  for (auto _ : state) {
    std::optional<json::TValue> value = json::ParseValue(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRequestBody);

// The same body read in place, as FaCeva checks it: the members it looks
// for found by scanning, nothing built.
void BM_ViewRequestBody(benchmark::State& state) {
  const std::string text = R"({"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]})";
  for (auto _ : state) {
    const std::optional<json::TValueView> view = json::TValueView::Of(text);
    if (!view) std::abort();
    const std::optional<json::TValueView> items = view->Find("Documente")->First()->Find("Items");
    benchmark::DoNotOptimize(view->Find("TipDocument"));
    benchmark::DoNotOptimize(items->First());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ViewRequestBody);

void BM_ToJson(benchmark::State& state) {
  const json::TValue value = *json::ParseValue(Document());
  const size_t bytes = json::ToJson(value).size();
  for (auto _ : state) {
    std::string text = json::ToJson(value);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

void BM_AppendEscapedPlain(benchmark::State& state) {
  const std::string text(4096, 'x');
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::AppendEscaped(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AppendEscapedPlain);

}  // namespace

// Each iteration builds and frees several MiB. With its default settings
// glibc may give the freed top of the heap back to the kernel after every
// iteration, or serve a large block by a fresh mapping each time, and the
// next iteration then pays a page fault per 4 KiB; whether that happens
// depends on allocation order and sizes, not on the code under test. Fixed
// thresholds keep the figures about the reader and the writer.
int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, kHeapThreshold);
  mallopt(M_MMAP_THRESHOLD, kHeapThreshold);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
