/*
 * Holds the library's initialised flag, the begin and end logging of exported calls, and the text
 * conversion and release functions that callers of the library use. The exported converters check
 * their pointers and then go through one of two internal converters, which copy pure ASCII
 * directly and leave other text to the C library and the current locale. Converted text is
 * allocated with malloc or calloc, so it is released with free or the exported free functions.
 * Several exports do no work and only return the not-supported code.
 */
#include "frame.h"

#include "kstring.h"

#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The interface promises 4-byte wide characters. */
_Static_assert(sizeof(STCHAR) == 4, "STCHAR must be 4 bytes");

/* Static storage starts it as false; atomic access lets threads read and set it without a lock. */
static atomic_bool g_initialized;

bool keldro_is_initialized(void)
{
    return atomic_load(&g_initialized);
}

void keldro_set_initialized(bool initialized)
{
    atomic_store(&g_initialized, initialized);
}

void keldro_call_begin(const char *export_name)
{
    keldro_log(KELDRO_LOG_DEBUG, "%s was called", export_name);
}

/* Hands the code back unchanged, so an export can log and return in one statement. */
unsigned int keldro_call_end(const char *export_name, unsigned int code)
{
    if (code == KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_DEBUG, "%s was successful", export_name);
    } else {
        keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", export_name, (int)code,
                   keldro_error_text(code));
    }
    return code;
}

/* ASCII is itself in every locale's character set, so such a text needs no conversion state: the
 * common case (paths, names, log lines) skips the locale's converter. */
static bool is_ascii(const char *text, size_t *length)
{
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        /* The cast matters where char is signed: byte 0xC3 would otherwise be negative and pass as
           ASCII. */
        if ((unsigned char)text[i] >= 0x80) {
            return false;
        }
    }
    *length = i;
    return true;
}

/* NULL text is a success with *out left NULL; on success with a text, the caller owns the buffer. */
unsigned int keldro_mbs_to_wcs(const char *text, STCHAR **out)
{
    *out = NULL;
    if (text == NULL) {
        return KELDRO_S_OK;
    }
    size_t ascii = 0;
    if (is_ascii(text, &ascii)) {
        STCHAR *buffer = malloc((ascii + 1) * sizeof(STCHAR));
        if (buffer == NULL) {
            return KELDRO_E_NO_MEMORY;
        }
        /* Runs to i == ascii so the terminator is copied too: "ab" fills three elements, 12 bytes. */
        for (size_t i = 0; i <= ascii; ++i) {
            buffer[i] = (STCHAR)(unsigned char)text[i];
        }
        *out = buffer;
        return KELDRO_S_OK;
    }
    mbstate_t state;
    memset(&state, 0, sizeof state);
    const char *cursor = text;
    /* With no destination this only counts wide characters, without the terminator, and leaves
       cursor alone; a sequence invalid in the locale gives -1. */
    size_t length = mbsrtowcs(NULL, &cursor, 0, &state);
    if (length == (size_t)-1) {
        return KELDRO_E_CONVERSION_FAILED;
    }
    /* From this length on, (length + 1) * 4 bytes would no longer fit in size_t. */
    if (length >= SIZE_MAX / sizeof(STCHAR)) {
        return KELDRO_E_NO_MEMORY;
    }
    STCHAR *buffer = calloc(length + 1, sizeof(STCHAR));
    if (buffer == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* The second pass must start from the initial conversion state and the start of the text, as
       the counting pass did. */
    memset(&state, 0, sizeof state);
    cursor = text;
    if (mbsrtowcs(buffer, &cursor, length + 1, &state) == (size_t)-1) {
        free(buffer);
        return KELDRO_E_CONVERSION_FAILED;
    }
    *out = buffer;
    return KELDRO_S_OK;
}

unsigned int keldro_wcs_to_mbs(const STCHAR *text, char **out)
{
    *out = NULL;
    if (text == NULL) {
        return KELDRO_S_OK;
    }
    size_t ascii = 0;
    /* The unsigned cast keeps a negative wide character from passing as ASCII. */
    while (text[ascii] != 0 && (uint32_t)text[ascii] < 0x80) {
        ++ascii;
    }
    /* Stopping at the terminator means that every character was ASCII, one byte each. */
    if (text[ascii] == 0) {
        char *buffer = malloc(ascii + 1);
        if (buffer == NULL) {
            return KELDRO_E_NO_MEMORY;
        }
        for (size_t i = 0; i <= ascii; ++i) {
            buffer[i] = (char)text[i];
        }
        *out = buffer;
        return KELDRO_S_OK;
    }
    mbstate_t state;
    memset(&state, 0, sizeof state);
    const STCHAR *cursor = text;
    /* Counts bytes, not characters: in a UTF-8 locale, U+00E9 alone gives 2, so 3 bytes are
       allocated below. */
    size_t length = wcsrtombs(NULL, &cursor, 0, &state);
    if (length == (size_t)-1) {
        return KELDRO_E_CONVERSION_FAILED;
    }
    if (length == SIZE_MAX) {
        return KELDRO_E_NO_MEMORY;
    }
    char *buffer = calloc(length + 1, 1);
    if (buffer == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    memset(&state, 0, sizeof state);
    cursor = text;
    if (wcsrtombs(buffer, &cursor, length + 1, &state) == (size_t)-1) {
        free(buffer);
        return KELDRO_E_CONVERSION_FAILED;
    }
    *out = buffer;
    return KELDRO_S_OK;
}

unsigned int KELDRO_get_version(KELDRO_VERSION *version)
{
    if (version == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    version->major = 4;
    version->minor = 15;
    version->build = 28;
    version->revision = 547;
    return KELDRO_S_OK;
}

unsigned int KELDRO_get_version_unix(KELDRO_VERSION *version)
{
    return KELDRO_get_version(version);
}

unsigned int KELDRO_get_dynamic_detect(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_get_dynamic_detect_unix(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_OA_initialize(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_OA_uninitialize(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_OA_create_instances(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_OA_start_scan(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_OA_stop_scan(void)
{
    return KELDRO_E_NOT_SUPPORTED;
}

/* Takes the pointer's address so it can be reset to NULL, which makes a repeated call on the same
   variable harmless. */
void KELDRO_free(void **buffer)
{
    if (buffer != NULL && *buffer != NULL) {
        free(*buffer);
        *buffer = NULL;
    }
}

void KELDRO_free_unix(void **buffer)
{
    KELDRO_free(buffer);
}

void KELDRO_TCHAR_free(TCHAR **text)
{
    KELDRO_free((void **)text);
}

void KELDRO_char_free(char **text)
{
    KELDRO_free((void **)text);
}

/* Unlike the internal converter, NULL text is an error here; *out is already NULL by then, so it
   never keeps a stale pointer. */
unsigned int CharToSTCHAR(STCHAR **out, const char *text)
{
    if (out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    if (text == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    return keldro_mbs_to_wcs(text, out);
}

unsigned int STCHARToChar(char **out, const STCHAR *text)
{
    if (out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    if (text == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    return keldro_wcs_to_mbs(text, out);
}

unsigned int StringToSTCHAR(STCHAR **out, const KELDRO_STRING *string)
{
    if (out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    if (string == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    return keldro_mbs_to_wcs(ks_text(string), out);
}

/* Converts into a temporary buffer first, so a failed conversion returns before the string is
   touched. */
unsigned int STCHARToString(KELDRO_STRING *string, const STCHAR *text)
{
    if (string == NULL || text == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    char *converted = NULL;
    unsigned int result = keldro_wcs_to_mbs(text, &converted);
    if (result != KELDRO_S_OK) {
        return result;
    }
    if (converted[0] == '\0' && text[0] != L'\0') {
        free(converted);
        return KELDRO_E_NO_MEMORY;
    }
    /* The status is kept so the temporary can be freed on both outcomes before returning. */
    int status = ks_assign(string, converted);
    free(converted);
    return status == 0 ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
}
