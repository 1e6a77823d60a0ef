#pragma once
// Turns the encrypted entry addresses of restricted-mode locations into plain IP addresses with
// the pass phrase the settings keep. The pass phrase reaches no log line or printable form.

#include <string>
#include <vector>

namespace OVModels {

class OVSettingsAPI;

struct RestrictedIPDecryptor {
    // The values that decrypt to an IPv6 or else a dotted IPv4 address, decrypted, in the given
    // order; the rest are dropped silently. No stored pass phrase gives nothing (an empty one is
    // used). The pass phrase is read once.
    static std::vector<std::string> getDecryptedEntryIPValue(const std::vector<std::string>& values,
                                                             const OVSettingsAPI& settings);
    // The same with the standard settings.
    static std::vector<std::string> getDecryptedEntryIPValue(const std::vector<std::string>& values);
};

} // namespace OVModels
