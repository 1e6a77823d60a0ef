/* Status codes of the library's routines (errno values, runtime statuses and the library's own
 * range 120001..169999), their mapping to result codes and their texts. */
#ifndef KELDRO_STATUS_H
#define KELDRO_STATUS_H

#include "frame.h"

#include <stddef.h>

enum {
    KST_SERVICE_FIRST = 120001,
    KST_NO_SERVICE = 120004,
    KST_SERVICE_LAST = 120021,
    KST_LOCALE_INVALID = 120050,
    KST_LOCALE_NOT_FOUND = 120051,
    KST_LOCALE_INITIALIZED = 120052,
    KST_SEMAPHORE = 120070,
    KST_CONVERSION = 120080,
    KST_COMMAND_LINE = 120100,
    KST_COMMAND_LINE_2 = 120101,
    KST_CONFIG_FILE = 120102,
    KST_EXEC_UNIT = 120110,
    KST_EXEC_UNIT_2 = 120111,
    KST_QUEUE_FULL = 120120,
    KST_SIZE_SUFFIX = 120140,
    KST_LISTEN_ADDRESS = 120141,
    KST_TCP_ADDRESS = 120142,
    KST_SOCKET_PERMISSIONS = 120143,
    KST_NOT_ABSOLUTE = 120150,
    KST_NOT_EXISTING = 120151,
    KST_NOT_DIRECTORY = 120152,
    KST_NO_READ = 120153,
    KST_NO_WRITE = 120154,
    KST_NO_EXECUTE = 120155,
    KST_NOT_FILE = 120156,
    KST_NOT_SOCKET = 120157,
    KST_RANGE = 120160,
    KST_PORT_RANGE = 120161,
    KST_BOOLEAN = 120162,
    KST_WORDS = 120163,
    KST_OCTAL_RANGE = 120164,
    KST_READ_PERMISSION = 120170,
    KST_WRITE_PERMISSION = 120171,
    KST_EXECUTE_PERMISSION = 120172,
    KST_SYSLOG_FACILITY = 120173,
    KST_FILE_SIZE = 120174,
    KST_LIST_FORMAT = 120175,
    KST_LAST = 169999
};

/* The result code a status stands for (unknown ones: 18). */
KELDRO_HIDDEN unsigned int keldro_status_result(int status);
/* The status's text into buffer (always terminated, cut to capacity); returns buffer. */
KELDRO_HIDDEN const char *keldro_status_text(int status, char *buffer, size_t capacity);
/* The long validation message's printf format for a status, or NULL when it has none. The
 * "%ld"/"%lo" pairs take the range, "%s" the path; 120163 and 120175 take the joined words. */
KELDRO_HIDDEN const char *keldro_validation_long_format(int status);
/* "%s. System error %d: %s" with a context, "System error: %s" without, at the given level. */
KELDRO_HIDDEN void keldro_log_system_error(int level, const char *context, int status);
/* The status form of the hex helpers' results: 0, 3/96 -> 70022, 7 -> 12, 41 -> 120080,
 * 68 -> 70025, others -> 22. */
KELDRO_HIDDEN int keldro_hex_result_status(unsigned int result);

#endif
