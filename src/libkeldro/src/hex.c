/*
 * Converts between bytes and hexadecimal text, writing lowercase digits and accepting either case.
 * asc2bin and bin2asc return a zero-filled heap buffer that the caller must free, while bin2hex
 * and hex2bin write into the caller's buffer and use out_length both for its capacity and for the
 * size needed. The decoders share digit_value and the encoders share kDigits.
 */
#include "frame.h"

#include <stdlib.h>
#include <string.h>

enum { kMaxHexDigits = 2048, kMaxBinAscBytes = 1024 };

static const char kDigits[] = "0123456789abcdef";

static int digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

unsigned int asc2bin(const char *hex, size_t length, unsigned char **out)
{
    if (hex == NULL || out == NULL || length == 0 || length > kMaxHexDigits) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* Decoding goes to the stack first, so a bad digit is reported before anything is allocated,
       and *out is untouched on failure. */
    unsigned char bytes[kMaxHexDigits / 2];
    size_t count = 0;
    while (2 * count < length) {
        /* The high digit is checked before the low one is read, so an odd length stops at the
         * terminator and nothing past it is read. */
        int high = digit_value(hex[2 * count]);
        if (high < 0) {
            return KELDRO_E_CONVERSION_FAILED;
        }
        int low = digit_value(hex[2 * count + 1]);
        if (low < 0) {
            return KELDRO_E_CONVERSION_FAILED;
        }
        bytes[count++] = (unsigned char)(high << 4 | low);
    }
    /* For an even length the extra byte leaves a zero after the decoded data. */
    unsigned char *buffer = calloc(length / 2 + 1, 1);
    if (buffer == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    memcpy(buffer, bytes, count);
    *out = buffer;
    return KELDRO_S_OK;
}

unsigned int bin2asc(const unsigned char *text, char **out)
{
    if (text == NULL || out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    size_t length = strnlen((const char *)text, kMaxBinAscBytes);
    /* The scan stops at 1,024 bytes, so the longest accepted text has 1,023; an empty one is
       refused. */
    if (length == 0 || length >= kMaxBinAscBytes) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    char *buffer = calloc(2 * length + 1, 1);
    if (buffer == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    for (size_t i = 0; i < length; ++i) {
        /* The high nibble comes first: byte 0x4b becomes '4' and then 'b'. */
        buffer[2 * i] = kDigits[text[i] >> 4];
        buffer[2 * i + 1] = kDigits[text[i] & 0x0f];
    }
    *out = buffer;
    return KELDRO_S_OK;
}

unsigned int bin2hex(const unsigned char *bytes, size_t count, char *out, size_t *out_length)
{
    if (bytes == NULL || out == NULL || out_length == NULL || count == 0 || count > SIZE_MAX / 2) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* The capacity is saved before *out_length is overwritten, so a caller with too small a buffer
       learns the size to allocate. No terminator is counted or written: 3 bytes need exactly 6
       characters. */
    size_t capacity = *out_length;
    *out_length = 2 * count;
    if (capacity < 2 * count) {
        return KELDRO_E_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return KELDRO_S_OK;
}

unsigned int hex2bin(const char *hex, size_t length, unsigned char *out, size_t *out_length)
{
    if (hex == NULL || out == NULL || out_length == NULL || length == 0 || length % 2 != 0) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    size_t capacity = *out_length;
    *out_length = length / 2;
    if (capacity < length / 2) {
        return KELDRO_E_BUFFER_TOO_SMALL;
    }
    /* Digits are decoded straight into out, so a bad one leaves the earlier bytes written and
       *out_length at the full size. */
    for (size_t i = 0; i < length / 2; ++i) {
        int high = digit_value(hex[2 * i]);
        int low = high < 0 ? -1 : digit_value(hex[2 * i + 1]);
        if (low < 0) {
            return KELDRO_E_CONVERSION_FAILED;
        }
        out[i] = (unsigned char)(high << 4 | low);
    }
    return KELDRO_S_OK;
}
