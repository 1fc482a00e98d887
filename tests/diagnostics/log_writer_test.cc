// TDiagLog through real files: the line layout with scopes, the header, the
// buffer, exceptions written where they are thrown, thread numbers, and a
// full file system that never stops the writers.
#include "diagnostics/log_writer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/exception_history.h"
#include "diagnostics/exception_hook.h"
#include "diagnostics/line_format.h"
#include "diagnostics/log_file.h"
#include "diagnostics/thread_state.h"
#include "rest/exceptions.h"
#include "support/temp_folder.h"

namespace diagnostics {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TTempFolder;

// 2026-12-14 09:27:05.500 UTC.
constexpr timespec kNow{1797240425, 500000000};

// The clock stands still at kNow, which makes the stamp of each line and the name of the file
// known in advance.
TDiagLogOptions Options(const std::filesystem::path& folder) {
  TDiagLogOptions options;
  options.fFolder = folder.string() + "/";
  options.fExecutableName = "velmarin";
  options.fClock = [] { return kNow; };
  options.fFile.fAttemptDelay = std::chrono::milliseconds(1);
  return options;
}

// A final newline adds no empty line at the end, while empty lines in the middle are kept, so
// indexes match the lines of the file.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The lines after the header's empty line.
std::vector<std::string> BodyLines(const std::string& file) {
  const size_t end = file.find("\n\n");
  // Without the header's empty line the result is empty and the callers' size checks fail. Adding
  // 2 to npos would wrap around to 1 and return nearly the whole file as body.
  return end == std::string::npos ? std::vector<std::string>{} : SplitLines(file.substr(end + 2));
}

// The 27 characters before a line's tabs and text: 17 of stamp, 3 of thread and 7 of tag. Half a
// second is 31 steps of 16 ms, hence the final 31. The thread characters are those of the caller,
// so this fits only lines written by the thread that calls it.
std::string Prefix(TLogLevel level) {
  std::string prefix = "20261214 09270531";
  AppendThreadChars(prefix, CurrentThread().Number());
  prefix += LevelTag(level);
  return prefix;
}

// Installs a log as the process sink and exception target for one test.
class TInstalled {
 public:
  // Only the address is stored, so the log must outlive this object. The tests declare it after
  // the log, and it is therefore destroyed first.
  explicit TInstalled(TDiagLog& log) {
    SetLog(&log);
    SetExceptionLog(&log);
  }
  ~TInstalled() {
    // Both pointers are cleared before the log goes away; a line or an exception after that would
    // otherwise reach a destroyed object.
    SetExceptionLog(nullptr);
    SetLog(nullptr);
  }
};

TEST(DiagLogTest, LinesCarryStampThreadTagAndOneTabPerOpenScope) {
  TTempFolder folder("velmarin-log");
  {
    // The inner block ends the log before the file is read: its destructor writes out what is
    // still in the buffer.
    TDiagLog log(Options(folder.Path()));
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));  // no line, no file
    log.Write(TLogLevel::sllInfo, "first\nline\twith\x01 controls");
    log.WriteFormat(TLogLevel::sllEnter, "URI % % in=%", {"GET", "root/FaCeva", "0 B"});
    // An enter line stands at the depth before it and only then opens its scope, so this one has
    // one tab and the next line two. The third argument has no placeholder and is dropped.
    log.WriteFormat(TLogLevel::sllEnter, "in%\n%", {"n", "er", "left over"});
    log.WriteFormat(TLogLevel::sllServer, "depth % 100%", {"two"});
    // A leave line replaces its text by the elapsed time and closes the scope first, so it has as
    // many tabs as its enter line.
    log.Write(TLogLevel::sllLeave, "ignored");
    log.Write(TLogLevel::sllDebug, "depth one");
    log.Write(TLogLevel::sllLeave, "");
    log.Write(TLogLevel::sllNone, "never written");
  }
  tm local{};
  // The file name is made from the local time of the log's clock, here again kNow.
  localtime_r(&kNow.tv_sec, &local);
  const std::string name = LogFileName(folder.Path().string() + "/", "velmarin", local);
  std::vector<std::string> lines = BodyLines(ReadWholeFile(name));
  // Eight calls were made, and the one with sllNone leaves no line.
  ASSERT_EQ(lines.size(), 7u) << ReadWholeFile(name);
  // Elapsed times vary: check their form, then fix them for the comparison.
  for (size_t leave : {4u, 6u}) {
    // Checked first because the subtraction below would wrap around on a shorter line.
    ASSERT_GE(lines[leave].size(), 10u);
    const std::string elapsed = lines[leave].substr(lines[leave].size() - 10);
    EXPECT_EQ(elapsed.substr(0, 3), "00.");
    // Index 6 is the second dot of "00.mmm.uuu".
    EXPECT_EQ(elapsed[6], '.');
    lines[leave].replace(lines[leave].size() - 10, 10, "SS.mmm.uuu");
  }
  const std::vector<std::string> expected = {
      Prefix(TLogLevel::sllInfo) + "first line with  controls",
      Prefix(TLogLevel::sllEnter) + "URI GET root/FaCeva in=0 B",
      Prefix(TLogLevel::sllEnter) + "\tinn er",
      Prefix(TLogLevel::sllServer) + "\t\tdepth two 100%",
      Prefix(TLogLevel::sllLeave) + "\tSS.mmm.uuu",
      Prefix(TLogLevel::sllDebug) + "\tdepth one",
      Prefix(TLogLevel::sllLeave) + "SS.mmm.uuu",
  };
  EXPECT_EQ(lines, expected);
}

TEST(DiagLogTest, HeaderHasItsFourLinesWithSecretsMasked) {
  TTempFolder folder("velmarin-log");
  // Set before the first line is written, since the header with the environment goes into the file
  // ahead of it.
  setenv("VELMARIN_TEST_API_KEY", "hunter2", 1);
  TDiagLog log(Options(folder.Path()));
  log.Write(TLogLevel::sllInfo, "x");
  log.Close();
  unsetenv("VELMARIN_TEST_API_KEY");
  // The folder is new and holds one file, so the first entry is the log.
  const std::vector<std::string> lines =
      SplitLines(ReadWholeFile(std::filesystem::directory_iterator(folder.Path())->path().string()));
  ASSERT_GE(lines.size(), 6u);
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  // With start position 0, rfind can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(lines[0].rfind(executable + " 1.0.0.0 (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].back(), ')');
  for (std::string_view part : {"Host=", " User=", " CPU=", " OS=", " Wow64=0 Freq=1000000000"}) {
    EXPECT_NE(lines[1].find(part), std::string::npos) << part << " in " << lines[1];
  }
  EXPECT_EQ(lines[1].rfind("Host=", 0), 0u);
  // Looks for the colon from " CPU=" on, so one in an earlier field does not count. The flags run
  // from there to the next blank: with the colon at 40 and the blank at 75, 75 - 40 - 1 gives the
  // 34 hex digits of 17 bytes.
  const size_t flags = lines[1].find(':', lines[1].find(" CPU="));
  ASSERT_NE(flags, std::string::npos);
  EXPECT_EQ(lines[1].find(' ', flags) - flags - 1, 34u) << "17 bytes of feature flags";
  EXPECT_EQ(lines[2].rfind("Environment variables=", 0), 0u);
  EXPECT_NE(lines[2].find("VELMARIN_TEST_API_KEY=***"), std::string::npos);
  EXPECT_EQ(lines[2].find("hunter2"), std::string::npos);
  EXPECT_EQ(lines[3], "TDiagLog 1.0.0 2026-12-14T09:27:05");
  EXPECT_EQ(lines[4], "");
  // Skips the stamp and the three thread characters, which leaves the tag and the text.
  EXPECT_EQ(lines[5].substr(kStampLength + 3), " info  x");
}

TEST(DiagLogTest, LinesWaitInTheBufferUntilItFillsButExceptionsGoAtOnce) {
  TTempFolder folder("velmarin-log");
  TDiagLog log(Options(folder.Path()));
  TInstalled installed(log);
  SetThreadName("test worker");
  const std::string name = log.FileName();
  ASSERT_FALSE(name.empty());
  // The size with the header alone is the mark: a line that only went into the buffer must leave
  // it unchanged.
  const size_t header_end = ReadWholeFile(name).size();
  log.Write(TLogLevel::sllDebug, "buffered");
  EXPECT_EQ(ReadWholeFile(name).size(), header_end);

  // The history belongs to the whole process, so exceptions thrown by earlier tests would upset
  // the count of two below.
  TEST_ClearExceptionHistory();
  try {
    throw std::runtime_error("bad \"input\"\n");
  } catch (const std::exception&) {
    // Handled: still logged where it was thrown.
  }
  std::string file = ReadWholeFile(name);
  // The exception line does not overtake the buffer: the debug line before it is written out with
  // it, and the order is kept.
  EXPECT_NE(file.find(" debug buffered\n"), std::string::npos);
  // The message is escaped as in JSON, so its newline cannot split the log line.
  const size_t exc = file.find(" EXC   std::runtime_error (\"bad \\\"input\\\"\\n\") [test worker] at ");
  ASSERT_NE(exc, std::string::npos) << file;
  EXPECT_NE(file.find(" stack trace API ", exc), std::string::npos);
  EXPECT_EQ(file.back(), '\n');

  try {
    throw rest::ERestException("EParsingError", "no object");
  } catch (const rest::ERestException&) {
  }
  file = ReadWholeFile(name);
  // This class is logged as a JSON object with the source place of the throw, instead of the
  // quoted message in brackets.
  EXPECT_NE(file.find(" EXC   EParsingError {\"ClassName\":\"EParsingError\",\"Address\":\"log_writer_test.cc:"),
            std::string::npos)
      << file;

  const std::vector<TExceptionEntry> recent = RecentExceptions();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].fClassName, "std::runtime_error");
  // The history keeps the message as thrown; only fText has the escaped form of the log.
  EXPECT_EQ(recent[0].fMessage, "bad \"input\"\n");
  EXPECT_EQ(recent[0].fThreadName, "test worker");
  EXPECT_NE(recent[0].fText.find(" std::runtime_error (\"bad \\\"input\\\"\\n\") [test worker] at "),
            std::string::npos);
  EXPECT_EQ(recent[1].fClassName, "EParsingError");

  // Only the last ten stay.
  for (int i = 0; i < 12; ++i) {
    try {
      throw std::out_of_range(std::to_string(i));
    } catch (const std::out_of_range&) {
    }
  }
  ASSERT_EQ(RecentExceptions().size(), kExceptionHistorySize);
  // Entries run from oldest to newest. Of the messages 0 to 11 the last ten remain, so the front
  // is "2".
  EXPECT_EQ(RecentExceptions().front().fMessage, "2");

  // A full buffer is handed over.
  for (int i = 0; i < 100; ++i) log.Write(TLogLevel::sllTrace, std::string(60, 'x'));
  // Each line takes 17 + 3 + 7 + 60 + 1 = 88 bytes, 8800 in all, and nothing calls Flush. The last
  // lines may still be in the buffer, so growth by half a buffer is all that can be asked.
  EXPECT_GT(ReadWholeFile(name).size(), file.size() + kLogBufferSize / 2);
  // The name stays with the thread, and later tests run on the same one.
  SetThreadName("");
}

// Many threads filling buffers at once (one of them writes the file while
// the others go on adding lines): every line reaches the file whole and
// once, each thread's lines in the order it wrote them, an exception line
// as soon as it is written.
TEST(DiagLogTest, ConcurrentWritersLoseNoLineAndKeepTheirOrder) {
  TTempFolder folder("velmarin-log");
  TDiagLog log(Options(folder.Path()));
  constexpr int kThreads = 8;
  constexpr int kLines = 4000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        // Thread number, running number and a fixed tail let the reader below tell a lost,
        // doubled, reordered or torn line.
        log.Write(TLogLevel::sllDebug, "w" + std::to_string(t) + " " + std::to_string(i) + " " + std::string(40, 'y'));
        if (i == kLines / 2 && t == 0) log.WriteException(TLogLevel::sllException, "midway");
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Read before Close, which would write out the buffer in any case.
  EXPECT_NE(ReadWholeFile(log.FileName()).find(" midway\n"), std::string::npos);
  const std::string name = log.FileName();
  log.Close();
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (const std::string& line : BodyLines(ReadWholeFile(name))) {
    const size_t at = line.find(" debug w");
    // Passes over the exception line, which has no running number.
    if (at == std::string::npos) continue;
    // " debug w" has eight characters, so the stream begins at the thread number.
    std::istringstream fields(line.substr(at + 8));
    int t = -1;
    int i = -1;
    std::string tail;
    fields >> t >> i >> tail;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << line;
    EXPECT_EQ(tail, std::string(40, 'y')) << line;
    // Continues from the number found instead of counting up, so one gap is reported once and not
    // again for every line after it.
    next[t] = i + 1;
    ++seen;
  }
  // The running numbers alone would not show lines missing at the end of a thread; the total of 8
  // * 4000 does.
  EXPECT_EQ(seen, kThreads * kLines);
}

TEST(DiagLogTest, HeldLinesFollowLinesWrittenMeanwhileAndStayTogether) {
  TTempFolder folder("velmarin-log");
  TDiagLog log(Options(folder.Path()));
  TInstalled installed(log);
  uint32_t other_thread = 0;
  {
    // Lines of this thread are held until the group ends. They then reach the log together, behind
    // what others wrote in the meantime.
    const TLogLineGroup outer;
    LogText(TLogLevel::sllServer, "first held");
    {
      const TLogLineGroup inner;  // nested: the outer group decides
      LogText(TLogLevel::sllServiceReturn, "second held");
    }
    // Joined while the outer group is still open, so this line is certain to be written while the
    // two others are held.
    std::thread([&] {
      other_thread = CurrentThread().Number();
      LogText(TLogLevel::sllDebug, "meanwhile");
    }).join();
  }
  {
    const TLogLineGroup group;
    LogText(TLogLevel::sllServer, "before the exception");
    try {
      throw std::logic_error("at once");
    } catch (const std::logic_error&) {
    }
    // Everything held so far is in the file with the exception line.
    const std::string file = ReadWholeFile(log.FileName());
    // The file is read inside the group, so the held line can be there only because the exception
    // took it along.
    const size_t before = file.find(" srvr  before the exception\n");
    ASSERT_NE(before, std::string::npos) << file;
    EXPECT_NE(file.find(" EXC   std::logic_error (\"at once\")", before), std::string::npos) << file;
  }
  log.Flush();
  const std::vector<std::string> lines = BodyLines(ReadWholeFile(log.FileName()));
  ASSERT_GE(lines.size(), 4u);
  // Put together by hand because Prefix would use the number of this thread.
  std::string other = "20261214 09270531";
  AppendThreadChars(other, other_thread);
  other += LevelTag(TLogLevel::sllDebug);
  EXPECT_EQ(lines[0], other + "meanwhile");
  EXPECT_EQ(lines[1], Prefix(TLogLevel::sllServer) + "first held");
  EXPECT_EQ(lines[2], Prefix(TLogLevel::sllServiceReturn) + "second held");
  EXPECT_EQ(lines[3], Prefix(TLogLevel::sllServer) + "before the exception");
}

// A request's enter line waits for the request's next line: its closing
// group takes it along, a line of its own written before them takes it at
// once, and the end of the scope releases it; lines of other threads taken
// meanwhile come before it.
TEST(DiagLogTest, AKeptEnterLineGoesWithTheThreadsNextLinesOrAtTheScopesEnd) {
  TTempFolder folder("velmarin-log");
  TDiagLog log(Options(folder.Path()));
  TInstalled installed(log);
  // Each call runs on a new thread and waits for its end, so the place of its line among the
  // others is fixed.
  const auto other_thread_writes = [](const std::string& text) {
    uint32_t number = 0;
    std::thread([&] {
      number = CurrentThread().Number();
      LogText(TLogLevel::sllDebug, text);
    }).join();
    return number;
  };
  uint32_t other = 0;
  {
    const TLogNextLineKept kept;
    LogText(TLogLevel::sllEnter, "URI closing");
    // The number of the first helper thread serves for all three. The later ones start after it
    // has ended and are given the same number again.
    other = other_thread_writes("meanwhile 1");
    // Declared after kept and so destroyed before it: the group releases its lines, with the enter
    // line in front, while the enter line is still kept back.
    const TLogLineGroup closing;
    LogText(TLogLevel::sllServer, "served");
    LogText(TLogLevel::sllLeave, "");
  }
  {
    const TLogNextLineKept kept;
    LogText(TLogLevel::sllEnter, "URI own line");
    // Written outside a group, this line goes to the log at once and the enter line just before
    // it, so both come ahead of "meanwhile 2".
    LogText(TLogLevel::sllDebug, "own line");
    other_thread_writes("meanwhile 2");
    LogText(TLogLevel::sllLeave, "");
  }
  {
    const TLogNextLineKept kept;
    // No further line follows in this scope, so the end of kept releases the enter line, ahead of
    // "meanwhile 3".
    LogText(TLogLevel::sllEnter, "URI deferred");
  }
  other_thread_writes("meanwhile 3");
  LogText(TLogLevel::sllLeave, "");
  log.Flush();
  std::vector<std::string> lines = BodyLines(ReadWholeFile(log.FileName()));
  ASSERT_EQ(lines.size(), 11u) << ReadWholeFile(log.FileName());
  for (std::string& line : lines) {
    // Cuts off the ten characters of elapsed time, which differ from run to run.
    if (line.find(LevelTag(TLogLevel::sllLeave)) != std::string::npos) line.resize(line.size() - 10);
  }
  // The expected lines of the helper threads have no tab although a scope is open here: depth is
  // counted for each thread apart.
  std::string others = "20261214 09270531";
  AppendThreadChars(others, other);
  others += LevelTag(TLogLevel::sllDebug);
  const std::vector<std::string> expected = {
      others + "meanwhile 1",
      Prefix(TLogLevel::sllEnter) + "URI closing",
      Prefix(TLogLevel::sllServer) + "\tserved",
      Prefix(TLogLevel::sllLeave),
      Prefix(TLogLevel::sllEnter) + "URI own line",
      Prefix(TLogLevel::sllDebug) + "\town line",
      others + "meanwhile 2",
      Prefix(TLogLevel::sllLeave),
      Prefix(TLogLevel::sllEnter) + "URI deferred",
      others + "meanwhile 3",
      Prefix(TLogLevel::sllLeave),
  };
  EXPECT_EQ(lines, expected);
}

// Each line reads the clock before it takes the lock: a line that comes
// second with an earlier reading takes the stamp of the line before it.
TEST(DiagLogTest, StampsNeverGoBackInTheFile) {
  TTempFolder folder("velmarin-log");
  TDiagLogOptions options = Options(folder.Path());
  // 900 ms is step 56. The second reading alone would give step 06 and the third lies five seconds
  // back, so both take over the stamp with 56. The fourth is later, 16 ms into the next second,
  // and gives 01.
  auto readings = std::make_shared<std::vector<timespec>>(std::vector<timespec>{
      {kNow.tv_sec, 900000000}, {kNow.tv_sec, 100000000}, {kNow.tv_sec - 5, 0}, {kNow.tv_sec + 1, 16000000}});
  auto next = std::make_shared<size_t>(0);
  // The reading depends on the counter, not on how often the clock is called, so the log may read
  // it several times for a line. The shared pointers let the stored clock see the test's counter.
  options.fClock = [readings, next] { return (*readings)[std::min(*next, readings->size() - 1)]; };
  TDiagLog log(options);
  for (const char* text : {"one", "two", "three", "four"}) {
    log.Write(TLogLevel::sllInfo, text);
    ++*next;
  }
  log.Flush();
  const std::vector<std::string> lines = BodyLines(ReadWholeFile(log.FileName()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, kStampLength), "20261214 09270556");
  EXPECT_EQ(lines[1].substr(0, kStampLength), "20261214 09270556");
  EXPECT_EQ(lines[2].substr(0, kStampLength), "20261214 09270556");
  EXPECT_EQ(lines[3].substr(0, kStampLength), "20261214 09270601");
}

TEST(DiagLogTest, LastErrorLinesCarryTheSystemErrorAndKeepIt) {
  TTempFolder folder("velmarin-log");
  TDiagLog log(Options(folder.Path()));
  errno = ENOENT;
  log.Write(TLogLevel::sllLastError, "open data.json");
  // Checked before Flush, whose system calls may change errno. A caller can thus log a failure and
  // still act on the error code afterwards.
  EXPECT_EQ(errno, ENOENT);
  log.Flush();
  const std::vector<std::string> lines = BodyLines(ReadWholeFile(log.FileName()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind(
          Prefix(TLogLevel::sllLastError) + "open data.json \"No such file or directory\" (2)  stack trace API ", 0),
      0u)
      << lines[0];
}

TEST(DiagLogTest, NumbersOfEndedThreadsAreGivenAgainFirst) {
  uint32_t first = 0, second = 0;
  // Joined before the next thread starts, so the number is free again by then.
  std::thread([&first] { first = CurrentThread().Number(); }).join();
  std::thread([&second] { second = CurrentThread().Number(); }).join();
  EXPECT_EQ(first, second);
}

TEST(DiagLogTest, AFolderThatCannotHoldTheFileDiscardsTheRunSilently) {
  TTempFolder folder("velmarin-log");
  // The folder is not created, neither here nor by the log, as the last check shows.
  TDiagLog log(Options(folder.Path() / "missing"));
  log.Write(TLogLevel::sllInfo, "lost");
  // The first failed write turns the levels off, and later calls return without a line or an
  // exception.
  EXPECT_FALSE(log.IsEnabled(TLogLevel::sllInfo));
  EXPECT_EQ(log.FileName(), "");
  log.Write(TLogLevel::sllInfo, "lost too");
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST(DiagLogTest, AFullFileSystemDropsAndCountsLinesWithoutStoppingWriters) {
  TTempFolder folder("velmarin-log");
  const std::filesystem::path small = folder.Path() / "small";
  std::filesystem::create_directory(small);
  // Mounting needs privileges that a test run may lack, hence the skip. The 64 KiB limit gives a
  // file system that really fills up.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    TDiagLog log(Options(small));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&log] {
        // A line has 17 + 3 + 7 + 33 + 1 = 61 bytes, so the 8000 lines need about 488000 bytes
        // where 65536 fit.
        for (int i = 0; i < 2000; ++i) log.Write(TLogLevel::sllServer, "a request line of the verbose log");
      });
    }
    for (std::thread& writer : writers) writer.join();
    log.Close();
    EXPECT_GT(log.DroppedLines(), 0u);
    EXPECT_LE(std::filesystem::file_size(std::filesystem::directory_iterator(small)->path()), 64u * 1024);
  }
  // MNT_DETACH takes the mount out of the tree even if something still uses it, before the
  // temporary folder's object ends.
  umount2(small.c_str(), MNT_DETACH);
}

TEST(DiagLogTest, AFatalSignalWritesTheBufferAndAnExcosLineThenTheProcessDies) {
  TTempFolder folder("velmarin-log");
  // The crash happens in a child process, so the test itself survives to read the file and the
  // exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TDiagLog log(Options(folder.Path()));
    SetExceptionLog(&log);
    InstallFatalSignalHandlers();
    CurrentThread().fName = "crasher";
    // Stays in the buffer. The signal ends the child without running destructors, so only the
    // signal handler can bring this line into the file.
    log.Write(TLogLevel::sllInfo, "before the crash");
    // A request's enter line still kept back dies with its thread unless
    // the fatal line takes it along.
    SetLog(&log);
    const TLogNextLineKept kept;
    LogText(TLogLevel::sllEnter, "URI POST root/FaCeva in=56 B");
    raise(SIGSEGV);
    // Reached only if the signal did not end the child. The exit is then a normal one, which the
    // WIFSIGNALED check reports, and _exit keeps the child from running the test program's own
    // cleanup.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // After logging, the process must still die by the same signal, so that whoever started it sees
  // the real cause.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string file = ReadWholeFile(std::filesystem::directory_iterator(folder.Path())->path().string());
  const size_t before = file.find(" info  before the crash\n");
  // The number is in hexadecimal: SIGSEGV is 11, or 0b. The position found is that of the tag, so
  // the line's stamp begins 17 + 3 = 20 characters earlier.
  const size_t crash = file.find(" EXCOS SIGSEGV (0b) [crasher] at ");
  ASSERT_NE(before, std::string::npos) << file;
  ASSERT_NE(crash, std::string::npos) << file;
  EXPECT_LT(before, crash);
  const size_t enter = file.find("  +    URI POST root/FaCeva in=56 B\n");
  ASSERT_NE(enter, std::string::npos) << file;
  EXPECT_LT(before, enter);
  EXPECT_LT(enter, crash);
  // It carries the fatal line's stamp.
  EXPECT_EQ(file.substr(file.rfind('\n', enter) + 1, kStampLength), file.substr(crash - 20, kStampLength));
  EXPECT_NE(file.find(" stack trace API ", crash), std::string::npos);
  EXPECT_EQ(file.back(), '\n');
}

}  // namespace
}  // namespace diagnostics
