// Every setting the service reads from its environment, with its default
// and its meaning, in one table: --help prints it, the start names every
// VELMARIN_* variable missing from it in a warning (a misspelt name would
// otherwise be ignored without a word), and -INSTALL copies the settings
// in force into the unit's environment file. ReadAssemblySettings reads
// every group through LookupSetting, which answers only for names in the
// table, so a setting cannot be read without being listed.
//
// A new setting adds its row here. Thread-safe (the table is built once).
#ifndef VELMARIN_SERVER_SETTING_TABLE_H_
#define VELMARIN_SERVER_SETTING_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

namespace server {

struct TSetting {
  std::string fName;
  std::string fDefault;  // as --help shows it
  std::string fMeaning;
};

// In the order --help prints them.
const std::vector<TSetting>& SettingTable();
bool IsKnownSetting(std::string_view name);

// getenv for the names in the table; nullptr for any other name.
const char* LookupSetting(const char* name);

// The names of the VELMARIN_* entries of `environment` (a null-ended array
// of "NAME=value") that are not in the table, in their order.
std::vector<std::string> UnknownSettings(const char* const* environment);

}  // namespace server

#endif  // VELMARIN_SERVER_SETTING_TABLE_H_
