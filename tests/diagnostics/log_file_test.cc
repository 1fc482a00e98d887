// The log file on disk: its name, its replacement of an earlier run's file,
// the hyphen variants, mode 0640, a folder that cannot hold it, rotation.
#include "diagnostics/log_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace diagnostics {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TTempFolder;

// tm counts years from 1900 and months from 0, so year 2026 and month 12 become tm_year 126 and
// tm_mon 11. The weekday, day of the year and daylight flag stay zero.
tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return parts;
}

// The time is dropped when hour, minute and second are zero together: 00:00:01 still gives 000001,
// and noon gives 120000 although its minute and second are zero.
TEST(LogFileTest, NameHoldsTheLocalDateAndTimeOrTheDateAloneAtMidnight) {
  struct {
    tm fLocal;
    std::string fName;
  } cases[] = {
      {LocalTime(2026, 12, 14, 9, 27, 5), "/var/log/velmarin 20261214 092705.log"},
      {LocalTime(2026, 1, 2, 0, 0, 0), "/var/log/velmarin 20260102.log"},
      {LocalTime(2026, 1, 2, 0, 0, 1), "/var/log/velmarin 20260102 000001.log"},
      {LocalTime(2026, 1, 2, 12, 0, 0), "/var/log/velmarin 20260102 120000.log"},
  };
  for (const auto& test : cases) EXPECT_EQ(LogFileName("/var/log/", "velmarin", test.fLocal), test.fName);
}

TEST(LogFileTest, ReplacesAnEarlierFileAndFallsBackToHyphens) {
  TTempFolder folder("velmarin-logfile");
  const std::string name = folder.File("run.log");
  {
    std::FILE* earlier = std::fopen(name.c_str(), "w");
    std::fputs("earlier run\n", earlier);
    std::fclose(earlier);
  }
  TLogFileOptions options;
  options.fAttemptDelay = std::chrono::milliseconds(1);
  TLogFile file(options);
  ASSERT_TRUE(file.Open(name));
  EXPECT_EQ(file.Name(), name);
  file.Append("line\n", 1);
  file.Close();
  // The earlier text is 12 bytes and the new one 5, so a file opened without truncation would
  // still show the old tail here.
  EXPECT_EQ(ReadWholeFile(name), "line\n");
  struct stat info{};
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A name taken by something that cannot be replaced (here a folder):
  // one hyphen, then two.
  std::filesystem::remove(name);
  std::filesystem::create_directory(name);
  std::filesystem::create_directory(folder.File("run-.log"));
  TLogFile second(options);
  ASSERT_TRUE(second.Open(name));
  EXPECT_EQ(second.Name(), folder.File("run--.log"));
}

TEST(LogFileTest, AFolderThatDoesNotExistGivesNoFile) {
  TTempFolder folder("velmarin-logfile");
  TLogFileOptions options;
  options.fAttemptDelay = std::chrono::milliseconds(1);
  TLogFile file(options);
  // The parent folder is missing, so adding hyphens to the name cannot help either.
  EXPECT_FALSE(file.Open(folder.File("missing/run.log")));
  EXPECT_FALSE(file.IsOpen());
  // Appending without an open file is allowed: the line is lost but counted.
  file.Append("lost\n", 1);
  EXPECT_EQ(file.DroppedLines(), 1u);
}

TEST(LogFileTest, RotatesIntoNumberedSiblingsKeepingTheNewest) {
  TTempFolder folder("velmarin-logfile");
  TLogFileOptions options;
  // The first three texts are 10 bytes long, exactly the limit, and must trigger a rotation;
  // "fourth\n" is 7 and stays in run.log. The third rotation moves second to .2 and third to .1,
  // and first drops out because fKeep is 2.
  options.fRotateBytes = 10;
  options.fKeep = 2;
  TLogFile file(options);
  const std::string name = folder.File("run.log");
  ASSERT_TRUE(file.Open(name));
  for (const char* text : {"first 678\n", "second 89\n", "third 789\n", "fourth\n"}) {
    file.Append(text, 1);
    if (file.NeedsRotation()) {
      ASSERT_TRUE(file.Rotate());
    }
  }
  file.Close();
  EXPECT_EQ(ReadWholeFile(name), "fourth\n");
  EXPECT_EQ(ReadWholeFile(name + ".1"), "third 789\n");
  EXPECT_EQ(ReadWholeFile(name + ".2"), "second 89\n");
  EXPECT_FALSE(std::filesystem::exists(name + ".3"));
}

}  // namespace
}  // namespace diagnostics
