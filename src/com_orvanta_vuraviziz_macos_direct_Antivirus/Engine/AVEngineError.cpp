/*
 * Translates the numeric result codes of the AV engine into AVEngineError values, symbolic names
 * and readable messages. All three public functions go through findRow, which searches one
 * constant table, so a code is either known to all of them or to none. They differ in how they
 * report an unknown code: an empty optional, a fixed sentence or an empty name. The table is built
 * at compile time and never changes, so the lookups need no lock and no set-up call.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineError.hpp"

#include <algorithm>
#include <array>

namespace Antivirus {

namespace {

// One row per engine code. The number of rows is also written in the array type below and has to
// follow each insertion or removal. Too many rows do not compile, but too few do: the array is
// then filled up with zeroed rows at its end, which breaks the ascending order that the search
// relies on. A new row therefore goes to its place by code, not simply to the end, and the count
// goes up by one.
struct EngineCodeRow {
    // The sort key. The order is that of the enumerator's raw value, not of its name:
    // KELDRO_S_INFECTED stands near the end, far from KELDRO_S_OK. Changing a raw value in the
    // enum can therefore mean moving its row here.
    AVEngineError error;
    // The spelling of the enumerator, repeated by hand because C++17 and C++20 offer no way to get
    // it from the value. Renaming an enumerator does not change this string, so both have to be
    // edited together.
    std::string_view name;
    // The message as errorDescription returns it, character for character. The number in it is
    // part of the literal and is not derived from the enumerator, so it has to be kept in step by
    // hand. Like the name it is a view of a string literal, which lives as long as the program, so
    // copies of the view stay valid after the lookup.
    std::string_view text;
};

// Ordered by code, so a lookup is a binary search.
constexpr std::array<EngineCodeRow, 101> kEngineCodes{{
    {AVEngineError::KELDRO_S_OK, "KELDRO_S_OK", "Success"},
    {AVEngineError::KELDRO_E_INVALID_PARAMETER, "KELDRO_E_INVALID_PARAMETER", "Error 1: One of supplied parameters is invalid"},
    {AVEngineError::KELDRO_E_ALREADY_INITIALIZED, "KELDRO_E_ALREADY_INITIALIZED", "Error 2: AV engine was already initialized"},
    {AVEngineError::KELDRO_E_NOT_INITIALIZED, "KELDRO_E_NOT_INITIALIZED", "Error 3: AV engine is not initialized"},
    {AVEngineError::KELDRO_E_BUFFER_TOO_SMALL, "KELDRO_E_BUFFER_TOO_SMALL", "Error 4: Supplied buffer for AV engine is too small"},
    {AVEngineError::KELDRO_E_CONNECTION_MODE_NOT_SET, "KELDRO_E_CONNECTION_MODE_NOT_SET", "Error 5: AV engine connection mode flag is not set"},
    {AVEngineError::KELDRO_E_HOSTNAME_NOT_SET, "KELDRO_E_HOSTNAME_NOT_SET", "Error 6: AV engine host name is not set"},
    {AVEngineError::KELDRO_E_NO_MEMORY, "KELDRO_E_NO_MEMORY", "Error 7: There is not enough memory available for AV engine allocation"},
    {AVEngineError::KELDRO_E_VDF_NOT_FOUND, "KELDRO_E_VDF_NOT_FOUND", "Error 8: Path to the VDF files (AV updates) is not correct, files are missing, or there are no access rights to open the files."},
    {AVEngineError::KELDRO_E_VDF_READ, "KELDRO_E_VDF_READ", "Error 9: VDF file(s) (AV updates) read failed"},
    {AVEngineError::KELDRO_E_VDF_CRC, "KELDRO_E_VDF_CRC", "Error 10: One ore more VDF files failed checksum check because they were damaged, manipulated or truncated."},
    {AVEngineError::KELDRO_E_VDF_VERSION, "KELDRO_E_VDF_VERSION", "Error 11: Inconsistent versions in VDF files (AV updates) set"},
    {AVEngineError::KELDRO_E_WRONG_ENGINE, "KELDRO_E_WRONG_ENGINE", "Error 12: AV Engine initialization failed"},
    {AVEngineError::KELDRO_E_ENGINE_NOT_FOUND, "KELDRO_E_ENGINE_NOT_FOUND", "Error 13: One or more engine files are not present in the engine's directory"},
    {AVEngineError::KELDRO_E_SELFCHK_PATCHED, "KELDRO_E_SELFCHK_PATCHED", "Error 14: Inconsistent versions in engine files set"},
    {AVEngineError::KELDRO_E_SELFCHK_FILE_ERR, "KELDRO_E_SELFCHK_FILE_ERR", "Error 15: One or more engine files are damaged or truncated."},
    {AVEngineError::KELDRO_E_SELFCHK_FILE_CRC, "KELDRO_E_SELFCHK_FILE_CRC", "Error 16: One or more engine files failed checksum check because they were manipulated, damaged or truncated."},
    {AVEngineError::KELDRO_E_INTERNAL, "KELDRO_E_INTERNAL", "Error 18: An unexpected internal event prevented the normal execution of the AV Engine library"},
    {AVEngineError::KELDRO_E_NOT_SUPPORTED, "KELDRO_E_NOT_SUPPORTED", "Error 19: Unsupported feature called."},
    {AVEngineError::KELDRO_E_RESULT_FILE_NOT_FOUND, "KELDRO_E_RESULT_FILE_NOT_FOUND", "Error 20: A file to extract during an archive scanning could not be found."},
    {AVEngineError::KELDRO_E_OPTION_NOT_SUPPORTED, "KELDRO_E_OPTION_NOT_SUPPORTED", "Error 21: Trying to set or retrieve a value for an option with an unknown or obsolete id"},
    {AVEngineError::KELDRO_E_HIT_MAX_REC, "KELDRO_E_HIT_MAX_REC", "Error 22: Archive maximum recursion limit reached."},
    {AVEngineError::KELDRO_E_HIT_MAX_SIZE, "KELDRO_E_HIT_MAX_SIZE", "Error 23: Archive maximum extraction size reached"},
    {AVEngineError::KELDRO_E_HIT_MAX_RATIO, "KELDRO_E_HIT_MAX_RATIO", "Error 24: Archive maximum extraction ratio reached"},
    {AVEngineError::KELDRO_E_ENCRYPTED, "KELDRO_E_ENCRYPTED", "Error 25: One or more files inside the archive are encrypted"},
    {AVEngineError::KELDRO_E_UNSUPPORTED, "KELDRO_E_UNSUPPORTED", "Error 26: Unsupported archive type/format"},
    {AVEngineError::KELDRO_E_PROC_ERROR, "KELDRO_E_PROC_ERROR", "Error 27: Archive generic processing error"},
    {AVEngineError::KELDRO_E_INCOMPLETE, "KELDRO_E_INCOMPLETE", "Error 28: File was not completely scanned. Scanning was aborted by user or as result of a terminal warning or error."},
    {AVEngineError::KELDRO_E_PARTIAL, "KELDRO_E_PARTIAL", "Error 29: Cannot extract multi-volume archive"},
    {AVEngineError::KELDRO_E_HIT_MAX_COUNT, "KELDRO_E_HIT_MAX_COUNT", "Error 30: Maximum number of files in archive reached"},
    {AVEngineError::KELDRO_E_ABORTED, "KELDRO_E_ABORTED", "Error 31: Scan was aborted"},
    {AVEngineError::KELDRO_E_TIMEOUT, "KELDRO_E_TIMEOUT", "Error 32: Scan timed out"},
    {AVEngineError::KELDRO_E_FILE_OPEN, "KELDRO_E_FILE_OPEN", "Error 33: Could not open file from updater. File is missing or there are no access rights to open it."},
    {AVEngineError::KELDRO_E_FILE_READ, "KELDRO_E_FILE_READ", "Error 34: Could not read file. There are no access rights to read file, or the file has been removed, or data from file end is missing, or file is truncated."},
    {AVEngineError::KELDRO_E_FILE_WRITE, "KELDRO_E_FILE_WRITE", "Error 35: Could not write file. There are no access rights to write file, or the file has been removed."},
    {AVEngineError::KELDRO_E_INVALID_VALUE, "KELDRO_E_INVALID_VALUE", "Error 36: Invalid value in configuration or command"},
    {AVEngineError::KELDRO_E_CHDIR_FAILED, "KELDRO_E_CHDIR_FAILED", "Error 37: Could not change directory"},
    {AVEngineError::KELDRO_E_NOT_ABSOLUTE_PATH, "KELDRO_E_NOT_ABSOLUTE_PATH", "Error 38: Path to a given or required directory is not absolute"},
    {AVEngineError::KELDRO_E_DIR_NOT_EXISTS, "KELDRO_E_DIR_NOT_EXISTS", "Error 39: AV engine directory path does not exist"},
    {AVEngineError::KELDRO_E_MATCHED, "KELDRO_E_MATCHED", "Error 40: File was filtered from scanning"},
    {AVEngineError::KELDRO_E_CONVERSION_FAILED, "KELDRO_E_CONVERSION_FAILED", "Error 41: A string could not be converted from one encoding to another"},
    {AVEngineError::KELDRO_E_CONNECTION_FAILED, "KELDRO_E_CONNECTION_FAILED", "Error 42: Connection with the AV engine service failed "},
    {AVEngineError::KELDRO_E_RECEIVE_FAILED, "KELDRO_E_RECEIVE_FAILED", "Error 43: Failed to receive data from the AV engine service. The AV engine service is not running anymore."},
    {AVEngineError::KELDRO_E_SEND_FAILED, "KELDRO_E_SEND_FAILED", "Error 44: Failed to send data to the AV engine Service"},
    {AVEngineError::KELDRO_E_OPTION_VALUE_INVALID, "KELDRO_E_OPTION_VALUE_INVALID", "Error 45: Invalid option value in AV engine configuration"},
    {AVEngineError::KELDRO_E_REPAIR_FAILED, "KELDRO_E_REPAIR_FAILED", "Error 46: Repair an infected file failed"},
    {AVEngineError::KELDRO_E_FILE_CREATE, "KELDRO_E_FILE_CREATE", "Error 47: Failed to create a temporary file in the temporary scanning directory because there are no access rights, or the file already exists."},
    {AVEngineError::KELDRO_E_FILE_DELETE, "KELDRO_E_FILE_DELETE", "Error 48: Failed to delete file in the temporary scanning directory because there are no access rights, or the file already exists."},
    {AVEngineError::KELDRO_E_FILE_CLOSE, "KELDRO_E_FILE_CLOSE", "Error 49: Failed to close file in the temporary scanning directory because there are no access rights, or the file already exists. "},
    {AVEngineError::KELDRO_E_UNKNOWN, "KELDRO_E_UNKNOWN", "Error 50: AV engine returns an unknown error code."},
    {AVEngineError::KELDRO_E_PREFIX_SET, "KELDRO_E_PREFIX_SET", "Error 51: AV engine failed to set a detect type option"},
    {AVEngineError::KELDRO_E_PREFIX_GET, "KELDRO_E_PREFIX_GET", "Errror 52: Failed to retrieve a detect type option"},
    {AVEngineError::KELDRO_E_INVALID_QUERY, "KELDRO_E_INVALID_QUERY", "Error 53: Invalid query for AV engine service"},
    {AVEngineError::KELDRO_E_LOADING_ENGINE_MODULES, "KELDRO_E_LOADING_ENGINE_MODULES", "Error 67: Error loading engine modules. AV engine could not load engine modules because they are not available or there are no access rights."},
    {AVEngineError::KELDRO_E_BUSY, "KELDRO_E_BUSY", "Error 68: AV engine is busy. A configuration request was given during scanning a file"},
    {AVEngineError::KELDRO_E_ENCRYPTED_MIME, "KELDRO_E_ENCRYPTED_MIME", "Error 69: Encrypted mail found while scanning an archive an encrypted mail was found."},
    {AVEngineError::KELDRO_E_NON_ADDRESSABLE, "KELDRO_E_NON_ADDRESSABLE", "Error 70: A scan request was issued for an address that is not in the available address space for the current platform."},
    {AVEngineError::KELDRO_E_MEMORY_LIMIT, "KELDRO_E_MEMORY_LIMIT", "Error 71: An engine-internal safety limit regarding memory usage of a subroutine has been reached"},
    {AVEngineError::KELDRO_E_PROC_INCOMPLETE_BLOCK_READ, "KELDRO_E_PROC_INCOMPLETE_BLOCK_READ", "Error 72: An archive block is damaged and could not be read."},
    {AVEngineError::KELDRO_E_PROC_BAD_HEADER, "KELDRO_E_PROC_BAD_HEADER", "Error 73: The archive header is invalid."},
    {AVEngineError::KELDRO_E_PROC_INVALID_COMPRESSED_DATA, "KELDRO_E_PROC_INVALID_COMPRESSED_DATA", "Error 74: The compressed data from the archive is invalid. Some files could not be extracted and scanned."},
    {AVEngineError::KELDRO_E_PROC_OBSOLETE, "KELDRO_E_PROC_OBSOLETE", "Error 75: Obsolete archive information"},
    {AVEngineError::KELDRO_E_PROC_BAD_FORMAT, "KELDRO_E_PROC_BAD_FORMAT", "Error 76: The archive header has been changed with a newer (unsupported) version of a packer application. The archive header is damaged."},
    {AVEngineError::KELDRO_E_PROC_HEADER_CRC, "KELDRO_E_PROC_HEADER_CRC", "Error 77: An archive header failed checksum check."},
    {AVEngineError::KELDRO_E_PROC_DATA_CRC, "KELDRO_E_PROC_DATA_CRC", "Error 78: Checksum of compressed data does not match."},
    {AVEngineError::KELDRO_E_PROC_FILE_CRC, "KELDRO_E_PROC_FILE_CRC", "Error 79: Checksum of a decompressed file does not match."},
    {AVEngineError::KELDRO_E_PROC_BAD_TABLE, "KELDRO_E_PROC_BAD_TABLE", "Error 80: Archive contains an invalid decompression table."},
    {AVEngineError::KELDRO_E_PROC_UNEXPECTED_EOF, "KELDRO_E_PROC_UNEXPECTED_EOF", "Error 81: Decompression aborted because of unexpected end of file in archive."},
    {AVEngineError::KELDRO_E_PROC_ARCHIVE_HANDLE, "KELDRO_E_PROC_ARCHIVE_HANDLE", "Error 82: An internal handle related to archive processing is invalid or not initialized."},
    {AVEngineError::KELDRO_E_PROC_NO_FILES_TO_EXTRACT, "KELDRO_E_PROC_NO_FILES_TO_EXTRACT", "Error 83: Archive is invalid, corrupt or damaged."},
    {AVEngineError::KELDRO_E_PROC_CALLBACK, "KELDRO_E_PROC_CALLBACK", "Error 84: Decompression aborted because an internal archive callback is invalid or caused an error."},
    {AVEngineError::KELDRO_E_PROC_TOTAL_LOSS, "KELDRO_E_PROC_TOTAL_LOSS", "Error 85: Not all archive contents could be extracted."},
    {AVEngineError::KELDRO_E_CLQ_ERROR, "KELDRO_E_CLQ_ERROR", "Error 86: Generic CLQ-related error."},
    {AVEngineError::KELDRO_E_CLQ_CONNECTION, "KELDRO_E_CLQ_CONNECTION", "Error 87: An error occurred while communicating with the cloud server."},
    {AVEngineError::KELDRO_E_CLQ_NOT_SUPPORTED, "KELDRO_E_CLQ_NOT_SUPPORTED", "Error 88: The CLQ protocol is no longer supported and must be updated."},
    {AVEngineError::KELDRO_E_CLQ_TIMEOUT, "KELDRO_E_CLQ_TIMEOUT", "Error 89: Either the CLQ connection timeout, CLQ scan timeout or global scan timeout was reached while an CLQ operation was taking place."},
    {AVEngineError::KELDRO_E_CLQ_TEMPORARILY_DISABLED, "KELDRO_E_CLQ_TEMPORARILY_DISABLED", "Error 90: CLQ is currently disabled due to too many failed CLQ scans."},
    {AVEngineError::KELDRO_E_CLQ_INCOMPLETE, "KELDRO_E_CLQ_INCOMPLETE", "Error 91: CLQ scanning was aborted by user or as result of an error."},
    {AVEngineError::KELDRO_E_CLQ_AUTHENTICATION, "KELDRO_E_CLQ_AUTHENTICATION", "Error 93: CLQ authentication failed."},
    {AVEngineError::KELDRO_E_CLQ_AUTH_RETRY_LATER, "KELDRO_E_CLQ_AUTH_RETRY_LATER", "Error 94: CLQ authentication failed, but it should be retried later"},
    {AVEngineError::KELDRO_E_CLQ_RANDOM_ID, "KELDRO_E_CLQ_RANDOM_ID", "Error 95: CLQ random ID failed to compute"},
    {AVEngineError::KELDRO_E_CLQ_NOT_INITIALIZED, "KELDRO_E_CLQ_NOT_INITIALIZED", "Error 96: CLQ has not been initialized."},
    {AVEngineError::KELDRO_E_CLQ_ALREADY_INITIALIZED, "KELDRO_E_CLQ_ALREADY_INITIALIZED", "Error 97: CLQ was already initialized"},
    {AVEngineError::KELDRO_E_CLQ_DISABLED, "KELDRO_E_CLQ_DISABLED", "Error 98: CLQ permanently disabled"},
    {AVEngineError::KELDRO_E_CLQ_TIMEOUT_RESTRICTION, "KELDRO_E_CLQ_TIMEOUT_RESTRICTION", "Error 99: CLQ timeout restrictions not met"},
    {AVEngineError::KELDRO_E_CLQ_UNKNOWN_CATEGORY, "KELDRO_E_CLQ_UNKNOWN_CATEGORY", "Error 100: A category could not be determined for the object which was scanned by CLQ"},
    {AVEngineError::KELDRO_E_CLQ_QUOTA, "KELDRO_E_CLQ_QUOTA", "Error 101: CLQ quota limit reached"},
    {AVEngineError::KELDRO_E_UNSUPPORTED_COMPRESSION, "KELDRO_E_UNSUPPORTED_COMPRESSION", "Error 1000: The compression method of the archive is not supported."},
    {AVEngineError::KELDRO_E_OA_NOT_INITIALIZED, "KELDRO_E_OA_NOT_INITIALIZED", "Error 2000: OnAccess has not been initialized"},
    {AVEngineError::KELDRO_E_OA_INITIALIZED, "KELDRO_E_OA_INITIALIZED", "Error 2001: OnAccess was already initialized"},
    {AVEngineError::KELDRO_E_OA_NO_INSTANCES_CREATED, "KELDRO_E_OA_NO_INSTANCES_CREATED", "Error 2002:  OnAccess instances have not been created yet"},
    {AVEngineError::KELDRO_E_OA_INSTANCES_CREATED, "KELDRO_E_OA_INSTANCES_CREATED", "Error 2003: OnAccess instances have already been created"},
    {AVEngineError::KELDRO_E_OA_NO_SCAN_IN_PROGRESS, "KELDRO_E_OA_NO_SCAN_IN_PROGRESS", "Error 2004: No OnAccess scanning in progress"},
    {AVEngineError::KELDRO_E_OA_SCAN_IN_PROGRESS, "KELDRO_E_OA_SCAN_IN_PROGRESS", "Error 2005: OnAccess scanning is already in progress"},
    {AVEngineError::KELDRO_E_OA_ERROR, "KELDRO_E_OA_ERROR", "Error 2007: Generic OnAccess-related error"},
    {AVEngineError::KELDRO_E_OA_NO_PRIVILEGES, "KELDRO_E_OA_NO_PRIVILEGES", "Error 2008: Not enough previleges when trying to initialize OnAccess module"},
    {AVEngineError::KELDRO_E_OA_DRIVERS, "KELDRO_E_OA_DRIVERS", "Error 2009: OnAccess drivers are not installed or not running"},
    {AVEngineError::KELDRO_E_FPC_TIMEOUT_RESTRICTION, "KELDRO_E_FPC_TIMEOUT_RESTRICTION", "Erorr 3000: FPC timeout restrictions not met"},
    {AVEngineError::KELDRO_S_INFECTED, "KELDRO_S_INFECTED", "Error 4000: Scan has detected at least one infected file."},
    {AVEngineError::KELDRO_S_SUSPICIOUS, "KELDRO_S_SUSPICIOUS", "Error 4001: Scan has detected at least one suspicious file, but no infected ones."},
    {AVEngineError::KELDRO_E_SCAN_ERROR, "KELDRO_E_SCAN_ERROR", "Error 4002: Scan has returned an error for at least one file, but no infected or suspicious ones"},
}};

// Returns the row for a code, or null if the table has none; the callers test for null before they
// read it. The pointer leads into the constant table, so it stays valid and nobody has to free it.
// The code is taken as 64 bits, so that a large value is compared as it stands: 4294967296 is not
// cut down to 0 and mistaken for success.
const EngineCodeRow* findRow(std::int64_t code) noexcept
{
    // Finds the first row whose code is not below the one wanted, in about seven comparisons for
    // 101 rows. This is right only while the rows ascend; a misplaced row could make its own code,
    // or others, impossible to find without any error being raised. The comparison takes a row on
    // the left and a bare number on the right, as lower_bound calls it, so no dummy row has to be
    // built for the search.
    const auto it = std::lower_bound(kEngineCodes.begin(), kEngineCodes.end(), code,
                                     [](const EngineCodeRow& row, std::int64_t value) { return rawValue(row.error) < value; });
    // lower_bound gives a position even when the code is absent, so the match has to be checked.
    // Going by the numbers in the messages, 17 has no row: the search stops at the row for 18, the
    // codes differ and the result is null. A code above 4002 leads to end(), which must be ruled
    // out first because it cannot be dereferenced. A negative code stops at the first row and
    // fails the comparison.
    return it != kEngineCodes.end() && rawValue(it->error) == code ? &*it : nullptr;
}

} // namespace

// The checked way from a bare number to the enum: a plain cast would also turn unlisted numbers
// into AVEngineError values. A filled result means that the code is known, not that something
// failed, since KELDRO_S_OK has a row as well. Callers that look for errors have to compare the
// value.
std::optional<AVEngineError> avEngineErrorFromRawValue(std::int64_t code) noexcept
{
    const auto* row = findRow(code);
    // The value comes from the row and not from the argument, so only enumerators listed in the
    // table can be returned.
    return row ? std::optional<AVEngineError>(row->error) : std::nullopt;
}

// Gives text for every value, so a caller can show or log the result without testing it first.
std::string_view errorDescription(AVEngineError error) noexcept
{
    const auto* row = findRow(rawValue(error));
    // The fallback covers a value without a row, for example an enumerator added to the enum but
    // not to the table. It does not contain the number, so a caller that needs it has to add it.
    return row ? row->text : std::string_view("Error: unknown engine code");
}

// Unlike errorDescription this has no substitute text: an unknown value gives an empty view, which
// the caller can tell from a real name with empty().
std::string_view caseName(AVEngineError error) noexcept
{
    const auto* row = findRow(rawValue(error));
    // A default string_view has a null data() pointer, so test empty() before passing data() to
    // anything that expects a C string.
    return row ? row->name : std::string_view();
}

} // namespace Antivirus
