// The journal through the built executable, killed with SIGKILL: every kind
// of write replays to the same answers, a torn last record is cut off, a
// journal damaged in the middle is kept aside and replayed up to the
// damage, both durability modes answer with the same bytes, and a bad
// setting stops the start. Writes waiting for their sync hold no worker:
// many writers at once get their exact replies, a failed sync gives the
// same error reply as ever, reads go on while a write waits for a slow
// disk, and a stop answers every waiting write.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/status.h"
#include "model/model_errors.h"
#include "rest/error_reply.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace journal {
namespace {

using testing_support::TChildProcess;
using testing_support::TTempFolder;

struct TCall {
  std::string fMethod, fPath, fBody;
};

// One write of every kind the journal records, a batch that breaks after
// its first item included.
const std::vector<TCall> kEveryKind = {
    {"POST", "/root/QXVKind", "{\"Name\":\"Urgent\"}"},
    {"POST", "/root/QXV", "{\"Ident\":\"a\",\"Kind\":3}"},
    {"POST", "/root/QXV", "{\"Ident\":\"b\",\"Kind\":3,\"Parent\":1}"},
    {"POST", "/root/QXV", "{\"Ident\":\"c\",\"Kind\":1,\"MetaData\":{\"x\":[1,2]}}"},
    {"PUT", "/root/QXV/1", "{\"Ident\":\"a2\"}"},
    {"PUT", "/root/QXV?setname=Kind&set=2&wherename=Ident&where=c", ""},
    {"POST", "/root/User", "{\"Ident\":\"u\"}"},
    {"PUT", "/root/User/1/Data", std::string("\0\x01\xff blob", 8)},
    {"DELETE", "/root/QXVKind/3", ""},
    {"POST", "/root/QXV", "{\"Ident\":\"gone\"}"},
    {"DELETE", "/root/QXV?where=Ident%3D%27gone%27", ""},
    {"POST", "/root/Batch", "[\"POST@QXV\",{\"Ident\":\"d\"},\"PUT@QXV\",{\"ID\":1,\"Kind\":1},\"DELETE@QXV\",3]"},
    {"POST", "/root/Batch", "[\"POST@QXV\",{\"Ident\":\"e\"},\"FOO@QXV\",1,\"POST@QXV\",{\"Ident\":\"f\"}]"},
};

// What a client reads back: every table in full, and the BLOB.
const std::vector<std::string> kReads = {
    "/root/AuthGroup?select=*", "/root/User?select=*",      "/root/QXVKind?select=*",
    "/root/QXV?select=*",       "/root/QXVServer?select=*", "/root/User/1/Data",
};

class TJournalProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VELMARIN_BINARY, fExecutable);
    std::filesystem::create_directory(fOutput);
  }

  // Starts the copy (under strace with `strace_options` when given) and
  // waits until it accepts; fPort is its port.
  std::unique_ptr<TChildProcess> Start(std::vector<std::string> environment = {},
                                       std::vector<std::string> strace_options = {}) {
    fPort = testing_support::FreePort();
    environment.push_back("VELMARIN_PORT=" + std::to_string(fPort));
    environment.push_back("VELMARIN_LOG_LEVEL=warning");
    environment.push_back("-NOTIFY_SOCKET");
    environment.push_back("-JOURNAL_STREAM");
    std::string program = fExecutable;
    if (!strace_options.empty()) {
      program = "/usr/bin/strace";
      strace_options.insert(strace_options.begin(), {"-f", "-qq", "-o", "/dev/null"});
      strace_options.push_back(fExecutable);
    }
    auto child = std::make_unique<TChildProcess>(program, strace_options, environment, fOutput.string());
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (wire::TWireClient(static_cast<uint16_t>(fPort)).Connected()) return child;
      if (child->Wait(0)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the service did not start: " << child->Stderr();
    return child;
  }

  wire::TReply Call(const TCall& call) {
    std::string request = call.fMethod + " " + call.fPath +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(call.fBody.size()) + "\r\n\r\n" +
                          call.fBody;
    return wire::Exchange(static_cast<uint16_t>(fPort), request);
  }

  // Status, Location and body of each reply: the bytes a client relies on
  // (the date and the internal state counter aside).
  std::vector<std::string> Run(const std::vector<TCall>& calls) {
    std::vector<std::string> replies;
    for (const TCall& call : calls) {
      const wire::TReply reply = Call(call);
      replies.push_back(std::to_string(reply.fStatus) + " " + reply.Header("Location") + " " + reply.fBody);
    }
    return replies;
  }

  std::vector<std::string> ReadAll() {
    std::vector<TCall> reads;
    for (const std::string& path : kReads) reads.push_back({"GET", path, ""});
    return Run(reads);
  }

  // The reply to each of `calls` sent at once on one connection.
  std::vector<wire::TReply> Pipelined(wire::TWireClient& client, const std::vector<TCall>& calls) {
    std::string requests;
    for (const TCall& call : calls) {
      requests += call.fMethod + " " + call.fPath +
                  " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(call.fBody.size()) + "\r\n\r\n" +
                  call.fBody;
    }
    std::vector<wire::TReply> replies;
    if (!client.Send(requests)) return replies;
    for (size_t i = 0; i < calls.size(); ++i) {
      wire::TReply reply;
      if (!client.ReadReply(reply)) break;
      replies.push_back(std::move(reply));
    }
    return replies;
  }

  // A reply without what differs from one write to the next: the date, the
  // internal state counter and the new row's ID.
  static std::string Normalized(const wire::TReply& reply) {
    std::string kept;
    std::string_view head = reply.fHead;
    while (!head.empty()) {
      const size_t end = head.find("\r\n");
      std::string_view line = head.substr(0, end);
      if (line.starts_with("Location: ")) line = line.substr(0, line.find_last_of('/') + 1);
      if (!line.starts_with("Date: ") && !line.starts_with("Server-InternalState: ")) {
        kept.append(line).append("\n");
      }
      if (end == std::string_view::npos) break;
      head.remove_prefix(end + 2);
    }
    return kept + reply.fBody;
  }

  // The velmarin process itself (under strace, the tracer's child).
  pid_t ServicePid() const {
    const std::filesystem::path executable = std::filesystem::canonical(fExecutable);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path() / "exe", error) == executable) {
        return static_cast<pid_t>(std::stol(entry.path().filename().string()));
      }
    }
    return -1;
  }

  static void Kill(TChildProcess& child) {
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.Wait());
  }

  // Kills the service that `child` (strace) traces; strace then ends too.
  void KillTraced(TChildProcess& child) const {
    const pid_t service = ServicePid();
    ASSERT_GT(service, 0);
    ::kill(service, SIGKILL);
    EXPECT_TRUE(child.Wait());
  }

  // Starts the service again and finds every acknowledged row (ID -> Ident)
  // at its ID.
  void ExpectRowsAfterRestart(const std::map<std::string, std::string>& rows) {
    auto restarted = Start();
    wire::TWireClient client(static_cast<uint16_t>(fPort));
    for (const auto& [id, ident] : rows) {
      const std::vector<wire::TReply> got = Pipelined(client, {{"GET", "/root/QXV/" + id, ""}});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NE(got[0].fBody.find("\"Ident\":\"" + ident + "\""), std::string::npos) << id << ": " << got[0].fBody;
    }
    Kill(*restarted);
  }

  std::string Journal() const { return testing_support::ReadWholeFile(fFolder.File("data/journal")); }
  void WriteJournal(const std::string& bytes) const {
    std::ofstream(fFolder.File("data/journal"), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<std::filesystem::path> UnreadableCopies() const {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(fFolder.Path() / "data")) {
      if (entry.path().filename().string().starts_with("journal.unreadable-")) copies.push_back(entry.path());
    }
    return copies;
  }

  TTempFolder fFolder{"velmarin-journal"};
  std::string fExecutable = fFolder.File("velmarin");
  std::filesystem::path fOutput = fFolder.Path() / "output";
  int fPort = 0;
};

TEST_F(TJournalProcess, EveryKindOfWriteReplaysToTheSameAnswersAfterAKill) {
  auto first = Start();
  const std::vector<std::string> replies = Run(kEveryKind);
  EXPECT_EQ(replies[11].substr(0, 4), "200 ") << replies[11];
  EXPECT_EQ(replies[12].substr(0, 4), "500 ") << replies[12];  // the batch that breaks
  const std::vector<std::string> before = ReadAll();
  EXPECT_NE(before[3].find("\"Ident\":\"e\""), std::string::npos) << "items before a break stay applied";
  EXPECT_EQ(before[3].find("\"Ident\":\"f\""), std::string::npos);
  EXPECT_EQ(before[5].substr(0, 4), "200 ");
  Kill(*first);
  const std::string journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), '\0') << "zeros are written ahead of the records";

  auto second = Start();
  EXPECT_EQ(ReadAll(), before);
  EXPECT_NE(second->Stderr().find("replayed 13 records"), std::string::npos) << second->Stderr();
  EXPECT_EQ(second->Stderr().find("cut off"), std::string::npos) << "the zeros are no torn record";
  // The restart wrote the data file and restarted the journal: a second
  // kill, with nothing written since, replays nothing and loses nothing.
  EXPECT_TRUE(Journal().empty());
  Kill(*second);
  auto third = Start();
  EXPECT_EQ(ReadAll(), before);
  Kill(*third);
}

TEST_F(TJournalProcess, ATornLastRecordIsCutOff) {
  auto first = Start();
  Run({{"POST", "/root/QXV", "{\"Ident\":\"kept\"}"}, {"POST", "/root/QXV", "{\"Ident\":\"torn\"}"}});
  Kill(*first);
  // The last record's end: zeros written ahead of the records follow it.
  const std::string journal = Journal();
  const size_t records_end = journal.find_last_not_of('\0') + 1;
  ASSERT_GT(records_end, 10u);
  WriteJournal(journal.substr(0, records_end - 10) + journal.substr(records_end));

  auto second = Start();
  const std::string rows = ReadAll()[3];
  EXPECT_NE(rows.find("\"kept\""), std::string::npos) << rows;
  EXPECT_EQ(rows.find("\"torn\""), std::string::npos) << rows;
  EXPECT_NE(second->Stderr().find("cut off"), std::string::npos) << second->Stderr();
  EXPECT_TRUE(UnreadableCopies().empty());
  // Appends go on after the cut: a new row survives the next kill.
  EXPECT_EQ(Call({"POST", "/root/QXV", "{\"Ident\":\"after\"}"}).fStatus, 201);
  Kill(*second);
  auto third = Start();
  EXPECT_NE(ReadAll()[3].find("\"after\""), std::string::npos);
  Kill(*third);
}

TEST_F(TJournalProcess, AJournalDamagedInTheMiddleIsKeptAsideAndReplayedUpToTheDamage) {
  auto first = Start();
  Run({{"POST", "/root/QXV", "{\"Ident\":\"one\"}"},
       {"POST", "/root/QXV", "{\"Ident\":\"two\"}"},
       {"POST", "/root/QXV", "{\"Ident\":\"three\"}"}});
  Kill(*first);
  std::string journal = Journal();
  const size_t second_record = journal.find("VJR1", 1);
  ASSERT_NE(second_record, std::string::npos);
  journal[second_record + 30] ^= 0x55;
  WriteJournal(journal);

  auto second = Start();
  const std::string rows = ReadAll()[3];
  EXPECT_NE(rows.find("\"one\""), std::string::npos) << rows;
  EXPECT_EQ(rows.find("\"two\""), std::string::npos) << rows;
  EXPECT_EQ(rows.find("\"three\""), std::string::npos) << rows;
  EXPECT_NE(second->Stderr().find("is damaged"), std::string::npos) << second->Stderr();
  const std::vector<std::filesystem::path> copies = UnreadableCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(testing_support::ReadWholeFile(copies[0].string()), journal) << "the copy holds the damaged bytes";
  Kill(*second);
  // The next start finds a clean journal and leaves the copy alone.
  auto third = Start();
  EXPECT_NE(ReadAll()[3].find("\"one\""), std::string::npos);
  EXPECT_EQ(UnreadableCopies().size(), 1u);
  EXPECT_EQ(third->Stderr().find("damaged"), std::string::npos) << third->Stderr();
  Kill(*third);
}

TEST_F(TJournalProcess, BothModesAnswerTheSameBytesAndFlushModeKeepsChangesInMemory) {
  // Both runs start from one data file (its default rows carry the time
  // of the first start).
  auto first = Start();
  Kill(*first);
  const std::filesystem::path data = fFolder.Path() / "data";
  std::filesystem::copy_file(data / "data.json", fFolder.Path() / "initial.json");
  auto journaled = Start({"VELMARIN_DURABILITY=journal"});
  const std::vector<std::string> with_journal = Run(kEveryKind);
  const std::vector<std::string> read_journal = ReadAll();
  Kill(*journaled);
  std::filesystem::remove(data / "journal");
  std::filesystem::copy_file(fFolder.Path() / "initial.json", data / "data.json",
                             std::filesystem::copy_options::overwrite_existing);

  auto flushed = Start({"VELMARIN_DURABILITY=flush"});
  EXPECT_EQ(Run(kEveryKind), with_journal);
  EXPECT_EQ(ReadAll(), read_journal);
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "data" / "journal"));
  Kill(*flushed);
  // As documented for flush mode: what no Flush saved is gone.
  auto again = Start({"VELMARIN_DURABILITY=flush"});
  EXPECT_EQ(ReadAll()[3].find("\"a2\""), std::string::npos);
  Kill(*again);
}

TEST_F(TJournalProcess, AJournalLeftByAnEarlierRunIsReplayedInFlushModeThenRemoved) {
  auto journaled = Start();
  Run({{"POST", "/root/QXV", "{\"Ident\":\"from the journal\"}"}});
  Kill(*journaled);
  auto flushed = Start({"VELMARIN_DURABILITY=flush"});
  EXPECT_NE(ReadAll()[3].find("from the journal"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "data" / "journal"));
  Kill(*flushed);
}

TEST_F(TJournalProcess, ManyWritersAtOnceGetTheRepliesOfFlushModeAndEveryAcknowledgedRowSurvives) {
  constexpr int kWriters = 24;
  constexpr int kRounds = 15;
  std::map<std::string, std::set<std::string>> replies;  // mode -> the replies, normalized
  std::map<std::string, std::string> rows;               // journal mode: ID -> Ident
  for (const std::string mode : {"flush", "journal"}) {
    std::filesystem::remove_all(fFolder.Path() / "data");
    auto child = Start({"VELMARIN_DURABILITY=" + mode});
    std::mutex mutex;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        // Two requests at a time on one keep-alive connection: the replies
        // must come back in order, each to its own request.
        wire::TWireClient client(static_cast<uint16_t>(fPort));
        for (int round = 0; round < kRounds; ++round) {
          std::vector<TCall> calls;
          std::vector<std::string> idents;
          for (int i = 0; i < 2; ++i) {
            idents.push_back("w" + std::to_string(writer) + "-" + std::to_string(round) + "-" + std::to_string(i));
            calls.push_back({"POST", "/root/QXV", "{\"Ident\":\"" + idents.back() + "\"}"});
          }
          const std::vector<wire::TReply> got = Pipelined(client, calls);
          std::lock_guard lock(mutex);
          ASSERT_EQ(got.size(), calls.size()) << mode;
          for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fStatus, 201) << mode << ": " << got[i].fHead << got[i].fBody;
            replies[mode].insert(Normalized(got[i]));
            const std::string location = got[i].Header("Location");
            if (mode == "journal") rows[location.substr(location.find_last_of('/') + 1)] = idents[i];
          }
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    Kill(*child);
  }
  EXPECT_EQ(replies["journal"], replies["flush"]);
  EXPECT_EQ(replies["journal"].size(), 1u);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kWriters * kRounds * 2)) << "IDs given twice";

  // The kill left them in the journal alone: each is back at its ID.
  ExpectRowsAfterRestart(rows);
}

TEST_F(TJournalProcess, AFailedSyncAnswersTheWaitingWriteWithTheErrorReplyOfAFailedWrite) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  // Every fdatasync fails; the journal's first sync is the first one.
  auto child = Start({}, {"-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO"});
  const wire::TReply reply = Call({"POST", "/root/QXV", "{\"Ident\":\"not durable\"}"});
  // What the router makes of the exception the wait raises, byte for byte.
  const std::string journal = (std::filesystem::canonical(fFolder.Path()) / "data" / "journal").string();
  const model::EWriteError failure(base::TStatus::FromErrno("fdatasync", journal, EIO).Message());
  EXPECT_EQ(reply.fStatus, 500);
  EXPECT_EQ(reply.fBody, rest::ErrorReplyBody(500, rest::ExceptionErrorMessage(failure)));
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_FALSE(reply.HasHeader("Location"));
  EXPECT_TRUE(reply.HasHeader("Server-InternalState"));
  KillTraced(*child);
}

TEST_F(TJournalProcess, ReadsAreAnsweredWhileAWriteWaitsForASlowDisk) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  // Every fdatasync takes 0.6 s. The first syncs run on the worker that
  // served the write; once the journal has seen a run of slow syncs (one
  // alone does not count), a journal thread syncs. Either way the other
  // connections are served.
  auto child = Start({}, {"-e", "trace=fdatasync", "-e", "inject=fdatasync:delay_exit=600000"});
  // Until every worker has started: one still starting would poll in the
  // syncing one's place by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int round = 0; round < 8; ++round) {
    const std::string ident = "slow" + std::to_string(round);
    std::atomic<bool> written{false};
    std::thread writer([&] {
      EXPECT_EQ(Call({"POST", "/root/QXV", "{\"Ident\":\"" + ident + "\"}"}).fStatus, 201);
      written = true;
    });
    // Its record is in the file before the sync begins.
    for (int i = 0; i < 400 && Journal().find(ident) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Call({"GET", "/root/QXVKind?select=*", ""}).fStatus, 200);
    EXPECT_FALSE(written.load()) << "round " << round << ": the read waited for the write's sync";
    writer.join();
  }
  KillTraced(*child);
}

TEST_F(TJournalProcess, AStopAnswersEveryWriteWaitingForItsSyncAndKeepsIt) {
  constexpr int kWriters = 16;
  auto child = Start();
  std::mutex mutex;
  std::map<std::string, std::string> rows;  // ID -> Ident, acknowledged
  std::vector<std::string> others;          // any other reply
  std::atomic<int> replied{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      wire::TWireClient client(static_cast<uint16_t>(fPort));
      // Until the stop closes the connection (bounded: a reply takes
      // milliseconds, and the stop comes after half a second).
      for (int serial = 0; serial < 100000; ++serial) {
        const std::string ident = "s" + std::to_string(writer) + "-" + std::to_string(serial);
        const std::vector<wire::TReply> got =
            Pipelined(client, {{"POST", "/root/QXV", "{\"Ident\":\"" + ident + "\"}"}});
        if (got.empty()) return;
        ++replied;
        std::lock_guard lock(mutex);
        if (got[0].fStatus != 201) {
          others.push_back(std::to_string(got[0].fStatus) + " " + got[0].fBody);
          return;
        }
        const std::string location = got[0].Header("Location");
        rows[location.substr(location.find_last_of('/') + 1)] = ident;
      }
    });
  }
  for (int i = 0; i < 200 && replied.load() < 50 * kWriters; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  child->Signal(SIGTERM);
  EXPECT_TRUE(child->Wait());
  EXPECT_EQ(child->ExitStatus(), 0) << child->Stderr();
  for (std::thread& writer : writers) writer.join();
  EXPECT_TRUE(others.empty()) << others.front();
  // The stop waited for them, not its grace.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fFolder.Path())) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "log") {
      EXPECT_EQ(testing_support::ReadWholeFile(entry.path().string()).find("never completed"), std::string::npos);
    }
  }
  ASSERT_FALSE(rows.empty());

  ExpectRowsAfterRestart(rows);
}

TEST_F(TJournalProcess, ABadSettingStopsTheStart) {
  for (const char* setting :
       {"VELMARIN_DURABILITY=sometimes", "VELMARIN_JOURNAL_CHECKPOINT_MB=-1", "VELMARIN_JOURNAL_CHECKPOINT_MB=64MB"}) {
    std::string err;
    const int status = testing_support::RunToEnd(
        fExecutable, {},
        {setting, "-NOTIFY_SOCKET", "-JOURNAL_STREAM", "VELMARIN_PORT=" + std::to_string(testing_support::FreePort())},
        fOutput.string(), nullptr, &err);
    EXPECT_EQ(status, 1) << setting;
    const std::string name = std::string(setting).substr(0, std::string(setting).find('='));
    EXPECT_NE(err.find(name), std::string::npos) << setting << ": " << err;
  }
}

}  // namespace
}  // namespace journal
