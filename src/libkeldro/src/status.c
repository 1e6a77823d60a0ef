/*
 * Maps numeric statuses to KELDRO_ result codes and back, and turns a status into text for
 * messages and the log. keldro_status_text sends the library's own range to library_text, which
 * asks kValidations first, and leaves other numbers to APR. keldro_log_system_error builds its
 * line on top of that. The same table supplies the long formats, so both wordings of a validation
 * error sit in one entry. No state is kept between calls; text is written to a buffer the caller
 * owns.
 */
#include "status.h"

#include <apr_errno.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

/* Many statuses share one result, so the exact cause is lost here. Code that needs it for a
   message must keep the status itself. */
unsigned int keldro_status_result(int status)
{
    switch (status) {
    case 0:
        return KELDRO_S_OK;
    case ENOMEM:
        return KELDRO_E_NO_MEMORY;
    case EINVAL:
        return KELDRO_E_INVALID_PARAMETER;
    case ENETUNREACH:
        return KELDRO_E_CONNECTION_FAILED;
    /* A path that is too long, missing or of the wrong type counts as a failure to open; missing
       read or write permission has results of its own below. */
    case ENAMETOOLONG:
    case KST_NOT_EXISTING:
    case KST_NOT_DIRECTORY:
    case KST_NO_EXECUTE:
    case KST_NOT_FILE:
    case KST_NOT_SOCKET:
        return KELDRO_E_FILE_OPEN;
    case APR_ESYMNOTFOUND:
        return KELDRO_E_NOT_SUPPORTED;
    case KST_CONVERSION:
        return KELDRO_E_CONVERSION_FAILED;
    case KST_NOT_ABSOLUTE:
        return KELDRO_E_NOT_ABSOLUTE_PATH;
    case KST_NO_READ:
        return KELDRO_E_FILE_READ;
    case KST_NO_WRITE:
        return KELDRO_E_FILE_WRITE;
    /* A status without a case, such as an errno value not listed above, becomes the internal
       error. */
    default:
        return KELDRO_E_INTERNAL;
    }
}

typedef struct {
    int status;
    /* Complete text without placeholders, usable without knowing the limits or the path concerned. */
    const char *short_form;
    /* printf format or NULL if there is only the short text. The arguments depend on the entry:
       two long values for %ld, two unsigned long values for %lo, or one string for %s. Changing a
       placeholder means changing the callers that fill it. */
    const char *long_form;
} Validation;

static const Validation kValidations[] = {
    {KST_NO_SERVICE, "There is no KELDRO service installed. Please use -N or --install option.", NULL},
    {KST_SIZE_SUFFIX, "The value must be an integer decimal number and can end with the K, M or G suffix.",
     "The value must be an integer decimal number between '%ld' and '%ld' and can end with the K, M or G suffix."},
    {KST_LISTEN_ADDRESS, "Expected listen address format is 'inet:port[@host]' or 'unix:socket_path'.", NULL},
    {KST_TCP_ADDRESS, "Expected tcp address format is '[host:]port'.", NULL},
    {KST_SOCKET_PERMISSIONS, "Expected socket permissions format is '[user:[group]/]mode'.", NULL},
    {KST_NOT_ABSOLUTE, "Path is not absolute.", "Path '%s' is not absolute."},
    {KST_NOT_EXISTING, "Path does not exist.", "Path '%s' does not exist."},
    {KST_NOT_DIRECTORY, "Path is not a directory.", "Path '%s' is not a directory."},
    {KST_NO_READ, "Path cannot be accessed (no read permission).", "Path '%s' cannot be accessed (no read permission)."},
    {KST_NO_WRITE, "Path cannot be accessed (no write permission).",
     "Path '%s' cannot be accessed (no write permission)."},
    {KST_NO_EXECUTE, "Path cannot be accessed (no execute permission).",
     "Path '%s' cannot be accessed (no execute permission)."},
    {KST_NOT_FILE, "Path is not a file.", "Path '%s' is not a file."},
    {KST_NOT_SOCKET, "Path is not a unix socket file.", "Path '%s' is not a unix socket file."},
    {KST_RANGE, "Value is not a decimal number in accepted range.", "Accepted values are decimal numbers between '%ld' and '%ld'."},
    {KST_PORT_RANGE, "Port value is not a number in accepted range.", "Accepted port values are numbers between '%ld' and '%ld'."},
    {KST_BOOLEAN, "Accepted values are '0' and '1'.", NULL},
    {KST_WORDS, "Value is not accepted.", "Accepted values are %s."},
    {KST_OCTAL_RANGE, "Value is not an octal number in accepted range.", "Accepted values are octal numbers between '%lo' and '%lo'."},
    {KST_READ_PERMISSION, "No read permission.", NULL},
    {KST_WRITE_PERMISSION, "No write permission.", NULL},
    {KST_EXECUTE_PERMISSION, "No execute permission.", NULL},
    {KST_SYSLOG_FACILITY, "Unknown syslog facility.", NULL},
    {KST_FILE_SIZE, "File size is not in the accepted range.", "Accepted file size values are decimal numbers between '%ld' and '%ld'."},
    {KST_LIST_FORMAT, "Value does not respect the list format.",
     "Accepted value is a list of unique elements separated by comma (','). Available elements are %s."},
};

/* Linear search that returns the first match, so a second entry for the same status would have no
   effect. */
static const Validation *validation(int status)
{
    for (size_t i = 0; i < sizeof kValidations / sizeof kValidations[0]; ++i) {
        if (kValidations[i].status == status) {
            return &kValidations[i];
        }
    }
    return NULL;
}

const char *keldro_validation_long_format(int status)
{
    /* NULL covers two cases, an unknown status and an entry without a long form; callers can fall
       back to the short text for both. */
    const Validation *v = validation(status);
    return v == NULL ? NULL : v->long_form;
}

static const char *library_text(int status)
{
    const Validation *v = validation(status);
    /* The table comes before the service range, so a status found in both keeps its specific
       wording. */
    if (v != NULL) {
        return v->short_form;
    }
    /* One general text stands for the service statuses that have no table entry. */
    if (status >= KST_SERVICE_FIRST && status <= KST_SERVICE_LAST) {
        return "Service has error.";
    }
    switch (status) {
    case KST_LOCALE_INVALID:
        return "Locale catalog is invalid.";
    case KST_LOCALE_NOT_FOUND:
        return "Locale catalog could not be found.";
    case KST_LOCALE_INITIALIZED:
        return "Locale is already initialized.";
    case KST_SEMAPHORE:
        return "Semaphore has error.";
    case KST_CONVERSION:
        return "Conversion failed.";
    case KST_COMMAND_LINE:
    case KST_COMMAND_LINE_2:
        return "Command line parsing failed.";
    case KST_CONFIG_FILE:
        return "Configuration file parsing failed.";
    case KST_EXEC_UNIT:
    case KST_EXEC_UNIT_2:
        return "Execution unit has error.";
    case KST_QUEUE_FULL:
        return "Thread pool queue is full.";
    default:
        return "Error code is unknown.";
    }
}

/* Returns the caller's buffer, so the text lives only as long as that buffer. */
const char *keldro_status_text(int status, char *buffer, size_t capacity)
{
    /* With no room to write, a constant empty string is returned, so the result is never NULL. */
    if (buffer == NULL || capacity == 0) {
        return "";
    }
    /* Statuses in this range belong to the library and would mean nothing to APR. snprintf cuts a
       long text to the capacity and still terminates it. */
    if (status >= KST_SERVICE_FIRST && status <= KST_LAST) {
        snprintf(buffer, capacity, "%s", library_text(status));
    } else {
        /* APR handles both its own codes and the system's errno values. */
        apr_strerror(status, buffer, capacity);
    }
    return buffer;
}

void keldro_log_system_error(int level, const char *context, int status)
{
    /* Tested first so that no text is built for a level that is not logged. */
    if (!keldro_log_wants(level)) {
        return;
    }
    /* Longer texts are cut to 255 characters and the terminator. */
    char text[256];
    keldro_status_text(status, text, sizeof text);
    if (context != NULL) {
        keldro_log(level, "%s. System error %d: %s", context, status, text);
    } else {
        keldro_log(level, "System error: %s", text);
    }
}

/* Not a full inverse of keldro_status_result. No memory and failed conversion survive the round
   trip, but KELDRO_E_FILE_OPEN becomes EINVAL, which maps back to KELDRO_E_INVALID_PARAMETER. */
int keldro_hex_result_status(unsigned int result)
{
    switch (result) {
    case KELDRO_S_OK:
        return 0;
    case KELDRO_E_NOT_INITIALIZED:
    case KELDRO_E_CLQ_NOT_INITIALIZED:
        return APR_EINIT;
    case KELDRO_E_NO_MEMORY:
        return ENOMEM;
    case KELDRO_E_CONVERSION_FAILED:
        return KST_CONVERSION;
    case KELDRO_E_BUSY:
        return APR_EBUSY;
    /* Results without a status of their own end up here, so EINVAL does not prove that a parameter
       was wrong. */
    default:
        return EINVAL;
    }
}
