// The data file holds a cut of the tables: the rows as they were when the
// write began, byte for byte, whatever adds, updates and deletes run while
// it is written; a Flush that cannot get the write lock in time answers
// 408; two Flushes at once each end with a file that holds its cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/model_errors.h"
#include "rest/call_record.h"
#include "store/data_file.h"
#include "support/model_fixtures.h"

namespace {

using model_test::ReadWholeFile;
using model_test::TTempDir;

// Runs between the data file's writes: the write path holds no table lock
// then, as it holds none while the file is written.
std::function<void()> gBetweenWrites;

ssize_t WriteThenChange(int fd, const void* data, size_t size) {
  const ssize_t written = ::write(fd, data, size);
  if (gBetweenWrites) gBetweenWrites();
  return written;
}

// The file operations of a server whose writes run gBetweenWrites.
const base::TFileOps& ChangingFileOps() {
  static const base::TFileOps ops = [] {
    base::TFileOps changing = base::SystemFileOps();
    changing.fWrite = &WriteThenChange;
    return changing;
  }();
  return ops;
}

std::vector<store::TRestStorageInMemory*> Stores(const store::TRestServerFullMemory& server) {
  std::vector<store::TRestStorageInMemory*> stores;
  for (int i = 0; i < server.StorageCount(); ++i) stores.push_back(&server.Storage(i));
  return stores;
}

int Request(server::TMemoryRestServer& server, const std::string& verb, const std::string& url,
            const std::string& body = "") {
  rest::TRestURIParams call;
  call.Method = verb;
  call.Url = url;
  call.InBody = body;
  call.InHead = "RemoteIP: 127.0.0.1";
  server.URI(call);
  return call.OutStatus;
}

// The server's write lock, which the tests hold as a long write would.
class TServerWithWriteLock : public server::TMemoryRestServer {
 public:
  explicit TServerWithWriteLock(const std::string& path)
      : server::TMemoryRestServer("TORMServer", model::DataModel("root"), path) {}
  base::TTimedMutex& Writes() { return WriteLock(); }
};

TEST(DataFileCut, TheFileHoldsTheRowsAsTheyWereWhenTheWriteBegan) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  auto server = model_test::MakeServer(path, ChangingFileOps());
  store::TRestStorageInMemory& qxv = *server->StorageByName("QXV");
  store::TRestStorageInMemory& other = *server->StorageByName("QXVServer");
  constexpr int kRows = 30000;  // a few MB: many writes, many turns of the table lock
  for (int i = 1; i <= kRows; ++i) {
    qxv.EngineAdd("{\"Ident\":\"row " + std::to_string(i) +
                  " with some text\",\"Kind\":1,\"Parent\":" + std::to_string(i / 2) + "}");
  }
  for (int i = 1; i <= 50; ++i) other.EngineAdd("{\"FileName\":\"f" + std::to_string(i) + "\",\"QXV\":1}");
  const std::string cut = store::DataFileText(Stores(*server));

  // Between writes, every kind of change, to rows already written and to
  // rows still ahead: updates, field updates, deletes, the highest row
  // deleted and its ID given again, a forced ID below the highest, adds.
  std::mt19937 random(7);
  int writes = 0;
  gBetweenWrites = [&] {
    if (++writes == 1) {
      qxv.EngineDelete(kRows);
      EXPECT_EQ(qxv.EngineAdd(R"({"Ident":"the highest ID given again"})"), kRows);
    }
    for (int i = 0; i < 20; ++i) {
      const int64_t id = 1 + static_cast<int64_t>(random() % kRows);
      switch (random() % 5) {
        case 0:
          qxv.EngineUpdate(id, R"({"Ident":"changed during the write","MetaData":{"a":1}})");
          break;
        case 1:
          qxv.EngineUpdateField("Kind", "9", "RowID", std::to_string(id));
          break;
        case 2:
          if (qxv.EngineDelete(id)) qxv.EngineAdd("{\"ID\":" + std::to_string(id) + ",\"Ident\":\"again\"}");
          break;
        case 3:
          qxv.EngineDelete(id);
          break;
        default:
          qxv.EngineAdd(R"({"Ident":"added during the write"})");
          break;
      }
    }
    other.EngineUpdate(1, R"({"FileName":"renamed"})");
    other.EngineDelete(2 + writes);
  };
  EXPECT_TRUE(server->UpdateToFile());
  gBetweenWrites = nullptr;
  EXPECT_GT(writes, 4);
  EXPECT_EQ(ReadWholeFile(path), cut);
  // The next write holds the changes, and no row kept for the cut is left.
  EXPECT_TRUE(server->UpdateToFile());
  EXPECT_EQ(ReadWholeFile(path), store::DataFileText(Stores(*server)));
}

TEST(DataFileCut, AFlushThatCannotGetTheWriteLockInTimeAnswers408) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  TServerWithWriteLock server(path);
  server.StorageByName("QXV")->EngineAdd(R"({"Ident":"unsaved"})");
  server.Writes().Lock();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(server, "PUT", "root/Flush"), 408);
  EXPECT_GE(std::chrono::steady_clock::now() - started, rest::kWriteLockTimeout);
  server.Writes().Unlock();
  EXPECT_EQ(Request(server, "PUT", "root/Flush"), 200);
  EXPECT_NE(ReadWholeFile(path).find("unsaved"), std::string::npos);
}

TEST(DataFileCut, EachOfTwoFlushesAtOnceEndsWithAFileHoldingItsCut) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  auto server = model_test::MakeServer(path, ChangingFileOps());
  store::TRestStorageInMemory& qxv = *server->StorageByName("QXV");
  for (int i = 0; i < 20000; ++i) qxv.EngineAdd(R"({"Ident":"row with some text in it","Kind":1})");
  // The second Flush starts during the first one's write, after a change
  // the first one's cut does not hold; when it answers, the file must.
  std::atomic<bool> second_started{false};
  std::thread second;
  gBetweenWrites = [&] {
    if (second_started.exchange(true)) return;
    qxv.EngineAdd(R"({"Ident":"after the first cut"})");
    second = std::thread([&] {
      EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
      EXPECT_NE(ReadWholeFile(path).find("after the first cut"), std::string::npos);
    });
  };
  EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
  second.join();
  gBetweenWrites = nullptr;
  EXPECT_EQ(ReadWholeFile(path), store::DataFileText(Stores(*server)));
}

TEST(DataFileCut, WritesAndFlushesRunTogether) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  TServerWithWriteLock server(path);
  store::TRestStorageInMemory& qxv = *server.StorageByName("QXV");
  for (int i = 0; i < 5000; ++i) qxv.EngineAdd(R"({"Ident":"seed row","Kind":1})");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Writers take the write lock as the router's table writes do.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      while (!stop.load()) {
        const int64_t id = 1 + static_cast<int64_t>(random() % 6000);
        const unsigned what = random() % 3;
        server.Writes().Lock();
        if (what == 0) {
          EXPECT_GT(qxv.EngineAdd(R"({"Ident":"added","Kind":2})"), 0);
        } else if (what == 1) {
          qxv.EngineUpdate(id, R"({"Ident":"updated"})");
        } else {
          qxv.EngineDelete(id);
        }
        server.Writes().Unlock();
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(Request(server, "PUT", "root/Flush"), 200);
    });
  }
  threads[4].join();
  threads[5].join();
  stop.store(true);
  for (int t = 0; t < 4; ++t) threads[static_cast<size_t>(t)].join();
  EXPECT_EQ(Request(server, "PUT", "root/Flush"), 200);
  EXPECT_EQ(ReadWholeFile(path), store::DataFileText(Stores(server)));
}

}  // namespace
