#pragma once
// The text side of our nftables table: the scripts that replace or remove it in one
// transaction, the check that a rules body stays inside it, and the searches in nft's listings
// (done here, exactly, never by a pattern tool).

#include <optional>
#include <string>
#include <string_view>

namespace Platform::NftText {

// Why `body` cannot be the body of our table, or none. A body must keep its braces balanced
// (outside "strings" and # comments) so it can never close our table and go on at the top
// level, and must not `include` other files. NUL bytes are refused.
std::optional<std::string> tableBodyProblem(std::string_view body);

// "table <family> <name>" then its deletion then the table with `body`: one `nft -f` input that
// replaces the table whether or not it exists, all or nothing.
std::string tableReplacement(std::string_view family, std::string_view name, std::string_view body);
// One `nft -f` input that removes the table whether or not it exists.
std::string tableRemoval(std::string_view family, std::string_view name);

// Whether `nft list tables` output names the table (a whole line "table <family> <name>").
bool tablesListingNames(std::string_view listing, std::string_view family, std::string_view name);

// Whether one line of `listing` holds the words of `text` in order and next to each other.
// Words are split at white space and at { } , ; " so "10.0.0.1" is found in
// "elements = { 10.0.0.1, 10.0.0.2 }" but not in "10.0.0.12"; no character is special. A text
// without words is never found.
bool ruleListingContains(std::string_view listing, std::string_view text);

// Family and name nft takes as a plain identifier ("inet"/"ip"/"ip6"/"arp"/"bridge"/"netdev";
// a letter then letters, digits or underscores, at most 64).
bool isValidTableReference(std::string_view family, std::string_view name);

} // namespace Platform::NftText
