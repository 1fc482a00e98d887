// Base helpers whose exact output other layers rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/mutex.h"
#include "base/name_index.h"
#include "base/text.h"
#include "base/time_log.h"
#include "base/unique_fd.h"
#include "diagnostics/log_interface.h"

namespace base {
namespace {

// The inputs run from zero to four bytes, so each padding length occurs. The last one holds a NUL
// and bytes above 127; its explicit length of 3 keeps the NUL from ending the string.
TEST(Base64Test, RoundTripsAndRejects) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("foob"),
                            std::string("\0\xFF\x80", 3)}) {
    std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  // In order: a length that is no multiple of four, a character outside the alphabet, too much
  // padding, padding at the start, and padding followed by data.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "=m9v", "Zm=v"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

// Decodes four characters at a time and accepts whatever they are. In the line break case the
// second group is "\nYg=": the break counts as 0, Y is 24 and g is 32, which gives the bits 000000
// 011000 100000, hence the bytes 01 and 88; the last "=" is an unfinished group and is dropped.
TEST(Base64Test, GroupDecodingNeverFails) {
  EXPECT_EQ(Base64DecodeGroups("Zm9vYg=="), "foob");
  EXPECT_EQ(Base64DecodeGroups("Zm9vYg="), "foo");  // the unfinished group is dropped
  EXPECT_EQ(Base64DecodeGroups("Zm9"), "");
  // A line break keeps its place: the next group shifts, and its "=" drops a byte.
  EXPECT_EQ(Base64DecodeGroups("Zm9v\nYg=="), std::string("foo\x01\x88"));
  // Four characters outside the alphabet still make one full group of three bytes; which bytes
  // they are is left open.
  EXPECT_EQ(Base64DecodeGroups("!!!!").size(), 3u);
}

// Seconds and minutes take 6 bits each, hours and days 5, the month 4, and the year all bits from
// 26 up. Day and month are stored less one, so 14 is packed as 13 and 12 as 11. The year is
// widened first because 2026 shifted by 26 does not fit in 32 bits.
TEST(TimeLogTest, PacksFieldsFromTheLowestBits) {
  TDateTimeParts parts{2026, 12, 14, 5, 7, 11};
  TTimeLog packed = PackTimeLog(parts);
  EXPECT_EQ(packed, 11 | (7 << 6) | (5 << 12) | (13 << 17) | (11 << 22) | (int64_t{2026} << 26));
  TDateTimeParts back = UnpackTimeLog(packed);
  EXPECT_EQ(back.fYear, 2026);
  EXPECT_EQ(back.fMonth, 12);
  EXPECT_EQ(back.fDay, 14);
  EXPECT_EQ(back.fSecond, 11);
}

TEST(TextTest, FormatsAndCompares) {
  // Each % takes the next argument in order, with no type letter after it.
  EXPECT_EQ(FormatPercent("%.AddOne(%.ForceID=%) already existing", {"A", "B", "3"}),
            "A.AddOne(B.ForceID=3) already existing");
  // Once the arguments run out, a further % stays in the text as it is.
  EXPECT_EQ(FormatPercent("100% %", {"x"}), "100x %");
  EXPECT_TRUE(EqualsIgnoreCase("QxV", "qXv"));
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  // Names that compare equal must hash equal, or a hash table would miss a name written in another
  // case.
  EXPECT_EQ(TCaseInsensitiveHash()("QXV"), TCaseInsensitiveHash()("qxv"));
}

TEST(TextTest, CaseInsensitiveCompareFoldsLettersOnly) {
  // Every byte value against every other at each place of a word and of
  // the tail: equal exactly when they are equal after ASCII upper-casing.
  for (size_t length : {size_t{3}, size_t{8}, size_t{13}, size_t{16}, size_t{17}}) {
    for (size_t place = 0; place < length; ++place) {
      for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
          // The filler differs in case, so every comparison must also fold the places not under
          // test. Pairs such as "[" and "{" matter most: they differ by the same single bit as "A"
          // and "a", yet must stay different.
          std::string a(length, 'k');
          std::string b(length, 'K');
          a[place] = static_cast<char>(x);
          b[place] = static_cast<char>(y);
          const bool same = ToUpperAscii(static_cast<char>(x)) == ToUpperAscii(static_cast<char>(y));
          ASSERT_EQ(EqualsIgnoreCase(a, b), same) << length << " " << place << " " << x << " " << y;
          // Hashes are compared for equal texts only, since different texts may collide.
          if (same) {
            ASSERT_EQ(TCaseInsensitiveHash()(a), TCaseInsensitiveHash()(b));
          }
        }
      }
    }
  }
  EXPECT_FALSE(EqualsIgnoreCase("Content-Type", "Content-Typ"));
  EXPECT_TRUE(EqualsIgnoreCase("CONTENT-ENCODING", "content-encoding"));
}

TEST(TextTest, NameIndexFindsNamesIgnoringCaseAndKeepsTheFirst) {
  TNameIndex index;
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(index.Find("QXV"), -1);
  // Both lengths lie past 63, so the length bit cannot tell these two names apart and the lookup
  // must compare further.
  const std::string long_a(70, 'a');
  const std::string long_b(64, 'b');
  EXPECT_TRUE(index.Add("QXV", 0));
  EXPECT_TRUE(index.Add("QxvKind", 1));
  EXPECT_TRUE(index.Add(long_a, 2));
  EXPECT_FALSE(index.Add("qxv", 9));  // the first keeps its number
  EXPECT_TRUE(index.Add(long_b, 3));  // past 63 bytes lengths share a mask bit
  // The misses are near ones: a changed last letter, names one letter short, a run of 63 letters
  // that starts a stored name, and the empty name.
  const std::pair<std::string, int> cases[] = {{"qxv", 0},  {"QXV", 0},     {"QXW", -1},
                                               {"QX", -1},  {"QXVKIND", 1}, {"QxvKin", -1},
                                               {long_a, 2}, {long_b, 3},    {std::string(63, 'a'), -1},
                                               {"", -1}};
  for (const auto& [name, value] : cases) EXPECT_EQ(index.Find(name), value) << name;
}

// Four parsers read the same texts and differ in signs, trailing characters and overflow. For
// "-12" the wrapped form is 2^64 - 12, while the saturated one stops at the sign and gives 0.
// 18446744073709551617 is 2^64 + 1, so it wraps to 1. Callers depend on these differences, so one
// parser cannot stand in for another.
TEST(TextTest, DecimalParsersKeepTheirOverflowRules) {
  struct TCase {
    const char* fText;
    bool fInt64Ok;       // ParseInt64: the whole text, in range
    int64_t fLeading;    // LeadingInt64OrZero: leading digits, beyond INT64_MAX is 0
    uint64_t fWrapped;   // LeadingDecimalWrapped: leading digits modulo 2^64
    int64_t fSaturated;  // LeadingDigitsSaturated: no sign, beyond INT64_MAX is INT64_MAX
  };
  const TCase cases[] = {
      {"12", true, 12, 12, 12},
      {"-12", true, -12, 0 - uint64_t{12}, 0},
      {"+12", false, 12, 0, 0},
      {"12abc", false, 12, 12, 12},
      {"abc", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"9223372036854775806", true, INT64_MAX - 1, uint64_t{INT64_MAX} - 1, INT64_MAX - 1},
      {"9223372036854775807", true, INT64_MAX, uint64_t{INT64_MAX}, INT64_MAX},
      {"9223372036854775808", false, 0, uint64_t{1} << 63, INT64_MAX},
      {"18446744073709551617", false, 0, 1, INT64_MAX},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fText);
    int64_t parsed = 0;
    EXPECT_EQ(ParseInt64(c.fText, parsed), c.fInt64Ok);
    EXPECT_EQ(LeadingInt64OrZero(c.fText), c.fLeading);
    EXPECT_EQ(LeadingDecimalWrapped(c.fText), c.fWrapped);
    EXPECT_EQ(LeadingDigitsSaturated(c.fText), c.fSaturated);
  }
  uint64_t value = 0;
  // Nineteen digits always fit in 64 unsigned bits. The 20-digit number below would fit too, but
  // is refused for its length.
  EXPECT_TRUE(ParseDecimal("9999999999999999999", value));
  EXPECT_FALSE(ParseDecimal("10000000000000000000", value)) << "20 digits";
  EXPECT_FALSE(ParseDecimal("-1", value));
  EXPECT_FALSE(ParseDecimal("1 ", value));
}

// Whole values in KB, MB and ms drop their decimals, while 2500000 keeps both as "2.50s". 12345us
// is 12.345ms and is expected as 12.34, not 12.35.
TEST(LogFormatTest, SizesAndElapsedTimes) {
  EXPECT_EQ(diagnostics::FormatSize(0), "0 B");
  EXPECT_EQ(diagnostics::FormatSize(921), "921 B");
  EXPECT_EQ(diagnostics::FormatSize(1024), "1 KB");
  EXPECT_EQ(diagnostics::FormatSize(1536), "1.5 KB");
  EXPECT_EQ(diagnostics::FormatSize(5u << 20), "5 MB");
  EXPECT_EQ(diagnostics::FormatElapsed(999), "999us");
  EXPECT_EQ(diagnostics::FormatElapsed(1000), "1ms");
  EXPECT_EQ(diagnostics::FormatElapsed(12345), "12.34ms");
  EXPECT_EQ(diagnostics::FormatElapsed(2500000), "2.50s");
}

// Gives each test an empty folder, named after the process id so that test processes running at
// once do not share it. The target file does not exist until a test writes it.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fFolder = std::filesystem::temp_directory_path() / ("velmarin-atomic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(fFolder);
    fTarget = (fFolder / "file").string();
  }
  void TearDown() override { std::filesystem::remove_all(fFolder); }
  // A missing file reads as empty text, the same as an empty file.
  std::string Content() {
    std::ifstream in(fTarget, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts what the folder holds; 1 after a write means that only the target is there and no
  // temporary file was left behind.
  size_t Entries() { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(fFolder), {})); }

  std::filesystem::path fFolder;
  std::string fTarget;
};

// This and the next two functions replace single system calls in TFileOps; they fail as the real
// ones do, with -1 and errno set.
ssize_t FailWrite(int, const void*, size_t) {
  errno = EIO;
  return -1;
}
int FailFsync(int) {
  errno = EIO;
  return -1;
}
// EXDEV is what rename reports when source and target lie on different file systems.
int FailRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST_F(AtomicFileTest, AnyFailedStepKeepsTheOldContent) {
  ASSERT_TRUE(ReplaceFileAtomically(fTarget, "old").IsOk());
  // Each set starts from the real operations and breaks just one, so the steps before the broken
  // one really run and leave something to clean up.
  TFileOps write = SystemFileOps(), fsync = SystemFileOps(), rename = SystemFileOps();
  write.fWrite = FailWrite;
  fsync.fFsync = FailFsync;
  rename.fRename = FailRename;
  for (const TFileOps* ops : {&write, &fsync, &rename}) {
    TStatus status = ReplaceFileAtomically(fTarget, "new content", *ops);
    EXPECT_FALSE(status.IsOk());
    EXPECT_NE(status.Message().find(fTarget), std::string::npos) << status.Message();
    EXPECT_EQ(Content(), "old");
    EXPECT_EQ(Entries(), 1u);
  }
}

// The folder is synced after the rename, so this failure comes too late to keep the old content. A
// caller must not take an error to mean that the file is unchanged.
TEST_F(AtomicFileTest, AFailedFolderSyncIsReported) {
  TFileOps ops = SystemFileOps();
  ops.fFsyncFolder = FailFsync;
  TStatus status = ReplaceFileAtomically(fTarget, "new", ops);
  EXPECT_FALSE(status.IsOk());
  EXPECT_EQ(status.Message(), "fsync folder of " + fTarget + ": Input/output error");
  EXPECT_EQ(Content(), "new") << "the rename was done: only its durability is in doubt";
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, AKeptCopyNeverReplacesAnother) {
  ASSERT_TRUE(ReplaceFileAtomically(fTarget, "first").IsOk());
  const std::string copy = fTarget + ".kept";
  std::string kept_as;
  ASSERT_TRUE(KeepFileCopy(fTarget, copy, kept_as).IsOk());
  EXPECT_EQ(kept_as, copy);
  // The target changes between the two copies, so their contents show which copy is which.
  ASSERT_TRUE(ReplaceFileAtomically(fTarget, "second").IsOk());
  ASSERT_TRUE(KeepFileCopy(fTarget, copy, kept_as).IsOk());
  EXPECT_EQ(kept_as, copy + "-2");
  std::ifstream first(copy), second(copy + "-2");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "first");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "second");
  // A missing source counts as success, and kept_as is cleared rather than left with the name from
  // the previous call.
  ASSERT_TRUE(KeepFileCopy(fTarget + ".missing", copy, kept_as).IsOk());
  EXPECT_EQ(kept_as, "") << "nothing to keep";
}

// Seven chunks of 100000 bytes and one of 600000 make 1300000, so both repeated appends and a
// single large one must arrive in full.
TEST_F(AtomicFileTest, LargeWritesGoThroughTheBuffer) {
  TAtomicFileWriter writer(fTarget);
  ASSERT_TRUE(writer.Open().IsOk());
  std::string chunk(100000, 'x');
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(writer.Append(chunk).IsOk());
  ASSERT_TRUE(writer.Append(std::string(600000, 'y')).IsOk());
  ASSERT_TRUE(writer.Commit().IsOk());
  EXPECT_EQ(Content().size(), 1300000u);
  EXPECT_EQ(Entries(), 1u);
}

// The parent folder is not created on demand. SystemText holds the system's error text alone,
// without the path that Message carries.
TEST_F(AtomicFileTest, MissingFolderIsReported) {
  TStatus status = ReplaceFileAtomically((fFolder / "no" / "file").string(), "x");
  EXPECT_FALSE(status.IsOk());
  EXPECT_EQ(status.SystemText(), "No such file or directory");
}

// One owner closes each descriptor exactly once: going away, taking another,
// or moving leaves no descriptor open and none closed twice (a second close
// could hit a descriptor another thread has just opened).
TEST(UniqueFdTest, EveryDescriptorIsClosedOnceByItsOneOwner) {
  // F_GETFD changes nothing and fails on a number that is not open, which makes it a plain test
  // for openness.
  const auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int first = -1, second = -1;
  {
    TUniqueFd owner(::dup(0));
    first = owner.Fd();
    ASSERT_TRUE(is_open(first));
    TUniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_EQ(moved.Fd(), first);
    // The new descriptor is made before Reset closes the old one, so the two numbers differ;
    // otherwise the check on first below could see the new descriptor under the old number.
    moved.Reset(::dup(0));
    second = moved.Fd();
    EXPECT_FALSE(is_open(first));
    TUniqueFd other(::dup(0));
    const int third = other.Fd();
    // Move assignment must close what the target held (third) and take over second without closing
    // it.
    other = std::move(moved);
    EXPECT_FALSE(is_open(third));
    EXPECT_EQ(other.Fd(), second);
  }
  EXPECT_FALSE(is_open(second));
  // A close that fails says what and why; the owner holds nothing after it.
  TUniqueFd stale(::dup(0));
  // Closing the number behind the owner's back makes the owner's own close fail.
  ASSERT_EQ(::close(stale.Fd()), 0);
  const TStatus closed = stale.Close("the test file");
  EXPECT_FALSE(closed.IsOk());
  EXPECT_NE(closed.Message().find("close the test file"), std::string::npos) << closed.Message();
  EXPECT_FALSE(stale.IsOpen());
  // With nothing held there is nothing to close, so a repeated Close succeeds.
  EXPECT_TRUE(stale.Close("the test file").IsOk());
}

// The write lock's own type: a bounded wait that ends with the lock or,
// only once its time is up, without; and no lost hand-over when many
// threads take it at once (ThreadSanitizer checks what it protects).
struct TTimedCounter {
  TTimedMutex fMutex;
  // GUARDED_BY lets Clang's thread safety analysis reject access to the count without the mutex.
  int fCount GUARDED_BY(fMutex) = 0;
};

TEST(TimedMutexTest, WaitsItsTimeAndTakesTheLockOnceLetGo) {
  TTimedCounter counter;
  counter.fMutex.Lock();
  const auto started = std::chrono::steady_clock::now();
  // Starts as true so that the false expected below proves that the thread ran and did not get the
  // lock.
  bool taken = true;
  std::thread([&] {
    taken = false;
    if (counter.fMutex.TryLockFor(std::chrono::milliseconds(30))) {
      taken = true;
      counter.fMutex.Unlock();
    }
  }).join();
  EXPECT_FALSE(taken);
  // Only the lower bound is checked: a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  std::thread waiter([&] {
    if (counter.fMutex.TryLockFor(std::chrono::milliseconds(5000))) {
      taken = true;
      counter.fMutex.Unlock();
    }
  });
  // Gives the waiter time to block first. Should it start late, it finds the lock free and the
  // test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  counter.fMutex.Unlock();
  waiter.join();
  EXPECT_TRUE(taken);
  bool free_again = false;
  // A wait of zero must still take a lock that is free, which also shows that the waiter gave it
  // back.
  if (counter.fMutex.TryLockFor(std::chrono::milliseconds(0))) {
    free_again = true;
    counter.fMutex.Unlock();
  }
  EXPECT_TRUE(free_again);
}

TEST(TimedMutexTest, ManyThreadsTakeItInTurn) {
  TTimedCounter counter;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding the thread's number puts neighbouring threads in opposite phases, so Lock and
        // TryLockFor compete with each other.
        if ((i + t) % 2 == 0) {
          counter.fMutex.Lock();
        } else if (!counter.fMutex.TryLockFor(std::chrono::milliseconds(5000))) {
          // A timed-out round is not counted, so the total falls short of 16000 and the test
          // fails.
          continue;
        }
        ++counter.fCount;
        counter.fMutex.Unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All threads have been joined, but reading the guarded count still calls for the lock.
  counter.fMutex.Lock();
  EXPECT_EQ(counter.fCount, kThreads * kRounds);
  counter.fMutex.Unlock();
}

}  // namespace
}  // namespace base
