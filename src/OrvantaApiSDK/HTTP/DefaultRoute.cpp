/*
 * Decides whether the machine can reach anything beyond its own links by reading the kernel's
 * route tables as text. Each table is split into lines and each line into fields, and the first
 * row that is a live route to everywhere settles the answer. IPv6 is consulted only when IPv4 has
 * no such row.
 */
#include "OrvantaApiSDK/HTTP/DefaultRoute.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace OrvantaApiSDK::HTTP {

namespace {

constexpr unsigned long routeUp = 0x0001;
constexpr unsigned long routeReject = 0x0200;

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// At most 16 digits are taken, and the end check refuses text with anything left over after the
// number.
bool parseHex(const std::string& text, unsigned long& value)
{
    if (text.empty() || text.size() > 16) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    return end == text.c_str() + text.size();
}

// Flags 0003 pass, since the up bit is set and the reject bit clear; 0201 has both and fails.
bool usable(const std::string& flagsText)
{
    unsigned long flags = 0;
    return parseHex(flagsText, flags) && (flags & routeUp) != 0 && (flags & routeReject) == 0;
}

// A file that cannot be opened gives empty text, which counts as no route.
std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

bool hasIPv4DefaultRoute(std::string_view routeTable)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::istringstream in{std::string(routeTable)};
    std::string line;
    // The IPv4 table starts with a row of column titles; the IPv6 one does not, so its loop takes
    // the first line too.
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto f = fieldsOf(line);
        if (f.size() >= 8 && f[1] == "00000000" && f[7] == "00000000" && usable(f[3])) {
            return true;
        }
    }
    return false;
}

bool hasIPv6DefaultRoute(std::string_view ipv6RouteTable)
{
    // dest dest_len src src_len next_hop metric refcnt use flags iface
    std::istringstream in{std::string(ipv6RouteTable)};
    for (std::string line; std::getline(in, line);) {
        const auto f = fieldsOf(line);
        if (f.size() >= 10 && f[0] == std::string(32, '0') && f[1] == "00" && usable(f[8]) && f[9] != "lo") {
            return true;
        }
    }
    return false;
}

bool systemHasDefaultRoute()
{
    // The calling thread's namespace, which is the one the session's sockets live in.
    return hasIPv4DefaultRoute(readFile("/proc/thread-self/net/route"))
           || hasIPv6DefaultRoute(readFile("/proc/thread-self/net/ipv6_route"));
}

} // namespace OrvantaApiSDK::HTTP
