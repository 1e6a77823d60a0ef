#pragma once
// Localized texts: the lookup and, generated from the manifests in src/Localizations/Keys, one
// namespace per string table (nested ones for dotted keys) with one accessor per key. Each table
// namespace holds `_table`, the table name for keys built at run time.

#include "Localizations/L10nLookup.hpp"
#include "Localizations/Tables/AllTables.hpp"
