// The file-manager extension's entry: the file manager starts it through its action file.
//   OrvantaFinderExtension [--] <path>...   hands the selected paths to the application
//   OrvantaFinderExtension --menu           prints the menu as JSON (for file-manager plug-ins)
//   OrvantaFinderExtension --is-enabled     prints "true" or "false" (the action file's ShowIfTrue)

#include "Orvanta_Finder_Extension/FinderSync.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "Platform/FinderSync/FinderSyncController.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    try {
        OVLog::kDIRECT = true;
        std::vector<std::string> arguments(argv + 1, argv + argc);
        std::string mode;
        if (!arguments.empty() && (arguments.front() == "--menu" || arguments.front() == "--is-enabled")) {
            mode = arguments.front();
            arguments.erase(arguments.begin());
        }
        if (!arguments.empty() && arguments.front() == "--") {
            arguments.erase(arguments.begin());
        }
        auto controller = std::make_shared<Platform::FileManagerActionController>(std::move(arguments));
        Orvanta_Finder_Extension::FinderSync extension(controller, Platform::Workspace::shared(),
                                                       OVModels::OVSettings::standard());
        if (mode == "--menu") {
            std::cout << extension.menuForMenuKind(Platform::MenuKind::contextualMenuForItems).toJSON().dump() << '\n';
            return 0;
        }
        if (mode == "--is-enabled") {
            const auto menu = extension.menuForMenuKind(Platform::MenuKind::contextualMenuForItems);
            std::cout << (!menu.items.empty() && menu.items.front().enabled ? "true" : "false") << '\n';
            return 0;
        }
        switch (Orvanta_Finder_Extension::runFileManagerAction(extension)) {
        case Orvanta_Finder_Extension::ActionOutcome::disabled:
            std::cerr << "A scan is already running; the selection was not handed over.\n";
            return 0;
        case Orvanta_Finder_Extension::ActionOutcome::noSelection:
        case Orvanta_Finder_Extension::ActionOutcome::opened:
            return 0;
        case Orvanta_Finder_Extension::ActionOutcome::openFailed:
            std::cerr << "The application could not be asked to scan the selection.\n";
            return 1;
        }
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "OrvantaFinderExtension: " << error.what() << '\n';
        return 1;
    }
}
