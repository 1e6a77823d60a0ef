// l10n-generate <manifest folder> <output folder>: the accessors of the string tables.

#include "Localizations/Generator/Tables.hpp"

#include <cstdio>
#include <exception>

// Exits with 2 for wrong usage, 1 for a failure and 0 otherwise. The sources are generated in
// memory before writeSources() starts, so an invalid manifest leaves the output folder untouched.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: l10n-generate <manifest folder> <output folder>\n");
        return 2;
    }
    try {
        const auto tables = Localizations::Generator::loadTables(argv[1]);
        Localizations::Generator::writeSources(argv[2], Localizations::Generator::generateSources(tables));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "l10n-generate: %s\n", error.what());
        return 1;
    }
    return 0;
}
