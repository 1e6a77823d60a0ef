#pragma once
// Where the main application keeps the engine's files: what it hands over at set-up and what the
// engine manager reads back from the settings. All five values are required.

#include <string>

namespace Antivirus {

struct AntivirusSetupConfiguration {
    std::string productId; // decimal text, the engine's product identifier
    std::string updateFolderPath;
    std::string realmFilePath;
    std::string clqFileFolderPath;
    std::string mainAppPath;

    friend bool operator==(const AntivirusSetupConfiguration&, const AntivirusSetupConfiguration&) = default;
};

} // namespace Antivirus
