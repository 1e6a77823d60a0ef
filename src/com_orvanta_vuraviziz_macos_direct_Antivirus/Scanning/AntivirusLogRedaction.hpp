#pragma once
// Engine log lines go to the diagnostic log without user names: the name component of a home
// path ("/home/<name>" and "/Users/<name>") becomes "<redacted>".

#include <string>
#include <string_view>

namespace Antivirus::AntivirusLogRedaction {

std::string redact(std::string_view text);

} // namespace Antivirus::AntivirusLogRedaction
