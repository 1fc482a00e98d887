// The one table of settings: everything the assembly reads is listed in
// it, and what the environment holds beyond it is found.
#include "server/setting_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "server/settings.h"

namespace server {
namespace {

// A lookup cannot capture: the names read go here.
std::set<std::string>* gRead = nullptr;

const char* Recording(const char* name) {
  gRead->insert(name);
  return nullptr;
}

TEST(SettingTableTest, EverySettingTheAssemblyReadsIsListed) {
  std::set<std::string> read;
  gRead = &read;
  TAssemblySettings settings;
  ASSERT_TRUE(ReadAssemblySettings(settings, &Recording).IsOk());
  gRead = nullptr;
  for (const std::string& name : read) EXPECT_TRUE(IsKnownSetting(name)) << name << " is read but not listed";
  // Listed but read elsewhere: the unit folder by -INSTALL, the rest by
  // their own groups.
  const std::set<std::string> elsewhere = {"VELMARIN_UNIT_DIR",
                                           "VELMARIN_POLLERS",
                                           "VELMARIN_STORE",
                                           "VELMARIN_PG",
                                           "VELMARIN_PG_SCHEMA",
                                           "VELMARIN_PG_POOL",
                                           "VELMARIN_PG_STATEMENT_TIMEOUT",
                                           "VELMARIN_PG_IDLE_TIMEOUT"};
  std::set<std::string> names;
  for (const TSetting& setting : SettingTable()) {
    EXPECT_TRUE(names.insert(setting.fName).second) << setting.fName << " listed twice";
    EXPECT_FALSE(setting.fDefault.empty() || setting.fMeaning.empty()) << setting.fName;
    EXPECT_TRUE(read.contains(setting.fName) || elsewhere.contains(setting.fName)) << setting.fName;
  }
}

TEST(SettingTableTest, OnlyListedNamesAreSeenAndTheOthersAreNamed) {
  ::setenv("VELMARIN_PROT", "9000", 1);
  EXPECT_EQ(LookupSetting("VELMARIN_PROT"), nullptr);
  ::unsetenv("VELMARIN_PROT");

  const char* environment[] = {"VELMARIN_PORT=1",    "VELMARIN_PROT=2", "HOME=/root", "VELMARIN_=3",
                               "VELMARIN_PG_POOL=4", "VELMARIN_LOG",    nullptr};
  EXPECT_EQ(UnknownSettings(environment), (std::vector<std::string>{"VELMARIN_PROT", "VELMARIN_", "VELMARIN_LOG"}));
  EXPECT_TRUE(UnknownSettings(nullptr).empty());
}

}  // namespace
}  // namespace server
