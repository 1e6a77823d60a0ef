/*
 * Builds the day's quarter-hour slots and reads a time back from its label. Reading splits the
 * label at the colon, then takes the 24-hour or the 12-hour path depending on whether "AM" or "PM"
 * occurs in it. Both paths read their numbers strictly and end in the same upper-bound check, so a
 * label that fails at any step gives none. The splitting works on views into the label, which must
 * outlive the pieces.
 */
#include "OVAVModels/AVScanTime.hpp"

#include <limits>
#include <string>

namespace OVAVModels {

namespace {

// U+202F NARROW NO-BREAK SPACE, which the platform's time formatter puts before the marker.
constexpr std::string_view narrowNoBreakSpace = "\xE2\x80\xAF";

// Cuts the text at each separator and leaves out empty pieces, so ":10::30:" gives "10" and "30".
// The separator must not be empty: it would be found at 0 each time and the loop would not end.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        const auto piece = text.substr(0, at);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + separator.size());
    }
}

// An optional sign and one or more decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view piece)
{
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Accumulated towards the sign so the most negative value fits.
    std::int64_t value = 0;
    for (const char digit : piece) {
        const int d = digit - '0';
        if (negative) {
            // Tests before multiplying, as signed overflow is undefined. With value
            // -922337203685477580 the digit 8 still fits and gives the minimum, while 9 makes the
            // bound -922337203685477579 and is refused.
            if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
                return std::nullopt;
            }
            value = value * 10 - d;
        } else {
            // The mirror image for positive numbers: after 922337203685477580 a 7 reaches the
            // maximum, and an 8 is refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                return std::nullopt;
            }
            value = value * 10 + d;
        }
    }
    return value;
}

std::optional<AVScanTime> checked(std::int64_t hours, std::int64_t minutes)
{
    if (hours > 24 || minutes > 60) {
        return std::nullopt;
    }
    return AVScanTime(hours, minutes);
}

std::string upperCasedASCII(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

} // namespace

std::vector<AVScanTime> AVScanTime::getAllDayTimeSlots(const AVScanTime& /*startingFrom*/)
{
    std::vector<AVScanTime> slots;
    slots.reserve(96);
    for (std::int64_t hour = 0; hour < 24; ++hour) {
        for (std::int64_t minute = 0; minute < 60; minute += 15) {
            slots.emplace_back(hour, minute);
        }
    }
    return slots;
}

bool AVScanTime::isTwelveHoursFormattedTime(std::string_view timeLabel) noexcept
{
    return timeLabel.find("AM") != std::string_view::npos || timeLabel.find("PM") != std::string_view::npos;
}

std::optional<AVScanTime> AVScanTime::getScanTime(std::string_view timeLabel)
{
    const auto pieces = splitDroppingEmpty(timeLabel, ":");
    // Exactly an hour piece and a minute piece are needed, so a label with seconds such as
    // "10:30:00" is refused.
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    if (!isTwelveHoursFormattedTime(timeLabel)) {
        const auto hours = readInteger(pieces[0]);
        const auto minutes = readInteger(pieces[1]);
        if (!hours || !minutes) {
            return std::nullopt;
        }
        return checked(*hours, *minutes);
    }
    const auto minuteAndMarker = splitDroppingEmpty(pieces[1], narrowNoBreakSpace);
    if (minuteAndMarker.size() != 2) {
        return std::nullopt;
    }
    auto hours = readInteger(pieces[0]);
    const auto minutes = readInteger(minuteAndMarker[0]);
    if (!hours || !minutes) {
        return std::nullopt;
    }
    // Beyond 24 the result is none whatever the marker does; stopping here keeps the addition
    // below from overflowing.
    if (*hours > 24) {
        return std::nullopt;
    }
    // Only equality with "AM"/"PM" matters, so upper-casing ASCII letters is enough.
    const std::string marker = upperCasedASCII(minuteAndMarker[1]);
    // Twelve is the exception in both halves of the day: 10 PM becomes 22 and 12 PM stays 12,
    // while 12 AM becomes 0 and 10 AM stays 10. An hour such as 13 with PM becomes 25, which the
    // check below refuses.
    if (marker == "PM" && *hours != 12) {
        *hours += 12;
    } else if (marker == "AM" && *hours == 12) {
        *hours = 0;
    }
    return checked(*hours, *minutes);
}

} // namespace OVAVModels
