// The file-manager extension's entry: the file manager starts it through its action file.
//   OrvantaFinderExtension [--] <path>...   hands the selected paths to the application
//   OrvantaFinderExtension --menu           prints the menu as JSON (for file-manager plug-ins)
//   OrvantaFinderExtension --is-enabled     prints "true" or "false" (the action file's ShowIfTrue)
//
// Installed setgid to the group: it runs in secure mode (installed locations only, no command or
// path from the caller's environment) and gives the group up once the shared suite is done with.

#include "Orvanta_Finder_Extension/FinderSync.hpp"

#include "OVLog/LoggingHelpers.hpp"
#include "Platform/FinderSync/FinderSyncController.hpp"
#include "Platform/Process/SecureMode.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Before anything reads the environment.
    Platform::SecureMode::enter();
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
        if (!mode.empty()) {
            // The menu only reads the shared suite: the state is known, the group no longer needed.
            const auto menu = extension.menuForMenuKind(Platform::MenuKind::contextualMenuForItems);
            if (!Platform::SecureMode::dropGroup()) {
                std::cerr << "OrvantaFinderExtension: the group could not be given up.\n";
                return 1;
            }
            if (mode == "--menu") {
                std::cout << menu.toJSON().dump() << '\n';
            } else {
                std::cout << (!menu.items.empty() && menu.items.front().enabled ? "true" : "false") << '\n';
            }
            return 0;
        }
        const auto outcome = Orvanta_Finder_Extension::runFileManagerAction(extension);
        // Whatever the outcome, nothing further runs with the group.
        if (!Platform::SecureMode::dropGroup()) {
            std::cerr << "OrvantaFinderExtension: the group could not be given up.\n";
            return 1;
        }
        switch (outcome) {
        case Orvanta_Finder_Extension::ActionOutcome::disabled:
            std::cerr << "A scan is already running; the selection was not handed over.\n";
            return 1;
        case Orvanta_Finder_Extension::ActionOutcome::noSelection:
        case Orvanta_Finder_Extension::ActionOutcome::opened:
            return 0;
        case Orvanta_Finder_Extension::ActionOutcome::openFailed:
            std::cerr << "The application could not be asked to scan the selection.\n";
            return 1;
        case Orvanta_Finder_Extension::ActionOutcome::storeFailed:
            std::cerr << "The selection could not be stored; the application was not asked to scan it.\n";
            return 1;
        }
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "OrvantaFinderExtension: " << error.what() << '\n';
        return 1;
    }
}
