#pragma once
// The fixed lists of keys that the settings clean-up operations remove, one per group and one
// for the top-level settings. Keys are named, not taken from the groups: a list also names keys
// whose group is not built in this process.

#include <string>
#include <vector>

namespace OVModels::SettingsCleanUpLists {

const std::vector<std::string>& topLevel();                 // 12 keys
const std::vector<std::string>& api();                      // 29
const std::vector<std::string>& dataCollection();           // 7
const std::vector<std::string>& updates();                  // 5
const std::vector<std::string>& ui();                       // 125
const std::vector<std::string>& quit();                     // 2
const std::vector<std::string>& antivirusSystemExtension(); // 9
const std::vector<std::string>& vpn();                      // 45
const std::vector<std::string>& vpnStats();                 // 31
const std::vector<std::string>& onboarding();               // 4
// The ten lists above, concatenated in this order (269 keys).
const std::vector<std::string>& full();

} // namespace OVModels::SettingsCleanUpLists
