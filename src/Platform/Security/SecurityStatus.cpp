/*
 * Turns a numeric status into a fixed English text by binary search in a constant table, whose
 * order is checked while compiling. A code without a row gives an empty optional instead of a
 * general text, so the caller has to provide its own wording for that case. Nothing here changes
 * at run time, so threads may call it at once without a lock.
 */
#include "Platform/Security/SecurityStatus.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace Platform::SecurityStatus {

namespace {

// Sorted by code for the binary search below.
constexpr std::pair<std::int32_t, std::string_view> messages[] = {
    {-67843, "The trust policy was not trusted."},
    {-34020, "API is restricted."},
    {-34018, "A required entitlement isn't present."},
    {-26275, "Unable to decode the provided data."},
    {-25320, "In dark wake, no UI possible"},
    {-25319, "The specified preferences domain is not valid."},
    {-25318, "One or more certificates required to validate this certificate cannot be found."},
    {-25317, "The contents of this item cannot be modified."},
    {-25316, "The contents of this item cannot be retrieved."},
    {-25315, "User interaction is required, but is currently not allowed."},
    {-25314, "A required component (policy module) could not be loaded. You may need to restart your computer."},
    {-25313, "A required component (certificate module) could not be loaded. You may need to restart your computer."},
    {-25312, "A required component (data storage module) could not be loaded. You may need to restart your computer."},
    {-25311, "This item specifies a key size which is too large or too small."},
    {-25310, "This keychain was created by a different version of the system software and cannot be opened."},
    {-25309, "The specified attribute could not be modified."},
    {-25308, "User interaction is not allowed."},
    {-25307, "A default keychain could not be found."},
    {-25306, "The specified item does not appear to be a valid keychain item."},
    {-25305, "Unable to search the current keychain."},
    {-25304, "The specified item is no longer valid. It may have been deleted from the keychain."},
    {-25303, "The specified attribute does not exist."},
    {-25302, "This item contains information which is too large or in a format that cannot be displayed."},
    {-25301, "There is not enough memory available to use the specified item."},
    {-25300, "The specified item could not be found in the keychain."},
    {-25299, "The specified item already exists in the keychain."},
    {-25298, "The specified callback function is not valid."},
    {-25297, "The specified callback function is already installed."},
    {-25296, "A keychain with the same name already exists."},
    {-25295, "The specified keychain is not a valid keychain file."},
    {-25294, "The specified keychain could not be found."},
    {-25293, "The user name or passphrase you entered is not correct."},
    {-25292, "This keychain cannot be modified."},
    {-25291, "No keychain is available. You may need to restart your computer."},
    {-25264, "MAC verification failed during PKCS12 import (wrong password?)"},
    {-25263, "No Trust Settings were found."},
    {-25262, "The Trust Settings Record was corrupted."},
    {-25261, "The password reference was invalid."},
    {-25260, "Passphrase is required for import/export."},
    {-25259, "An attempt was made to import multiple private keys."},
    {-25258, "Key material must be wrapped for export."},
    {-25257, "Unknown format in import."},
    {-25256, "Import/Export format unsupported."},
    {-25245, "No trust results are available."},
    {-25244, "Invalid attempt to change the owner of this item."},
    {-25243, "The specified item has no access control."},
    {-25242, "The specified trust setting is invalid."},
    {-25241, "The specified policy cannot be found."},
    {-25240, "The specified access control list is not in standard (simple) form."},
    {-4960, "An underlying Core Foundation error occurred."},
    {-2070, "An internal component failed."},
    {-909, "Bad parameter or invalid state for operation."},
    {-128, "User canceled the operation."},
    {-108, "Failed to allocate memory."},
    {-61, "Write permissions error."},
    {-50, "One or more parameters passed to a function were not valid."},
    {-49, "File already open with write permission."},
    {-36, "I/O error."},
    {-34, "The disk is full."},
    {-4, "Function or operation not implemented."},
    {0, "No error."},
};

// The search needs ascending codes, and as nearly all are negative, the largest magnitude comes
// first and 0 last. A new row for -25290, say, belongs between -25291 and -25264; put elsewhere,
// it stops the build here instead of making look-ups miss. Equal neighbours pass this check, and
// the search would then find only the first of them, so keep each code to one row.
static_assert(std::is_sorted(std::begin(messages), std::end(messages),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

} // namespace

// Zero has a row too and gives "No error.", so a returned text does not by itself mean that
// something failed.
std::optional<std::string> errorMessage(std::int32_t status)
{
    // Finds the first row whose code is not below the status. For -25300 that is its own row; for
    // -25290, which has none, it is the row of -25264; for 1 it is the end of the table.
    const auto it = std::lower_bound(std::begin(messages), std::end(messages), status,
                                     [](const auto& entry, std::int32_t code) { return entry.first < code; });
    // The end test must come first, since there is no row to read there. The second test turns
    // away a mere neighbour, as -25264 is for -25290.
    if (it == std::end(messages) || it->first != status) {
        return std::nullopt;
    }
    // Copies the text, so the caller owns the string and may change it without touching the table.
    return std::string(it->second);
}

} // namespace Platform::SecurityStatus
