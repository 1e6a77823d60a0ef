// The URL parts the links are read from and built with: strict syntax, decoding, the path
// split, query items, and file URLs of a file manager's selection.

#include "OVModels/DeepLinks/URL.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace OVModels;

// Exercises the two directions of the URL code: text is checked and split into decoded parts, and
// parts are encoded into text. URL::fromString judges the syntax, URLComponents::fromURL splits
// its result, and url() builds a URL from components. The building tests feed their output back
// through the first two, so an encoding mistake shows up as changed parts.
TEST(DeepLinkURL, RefusesTextThatIsNoURL)
{
    // Among these are cut-off or non-hexadecimal escapes, a second #, a scheme that starts with a
    // digit, a port with a letter, unbalanced brackets, and raw control or non-ASCII bytes.
    for (const char* text : {"orvanta://find sync", "orvanta://app/%", "orvanta://app/%4", "orvanta://app/%G1",
                             "orvanta://app#a#b", "1orvanta://app", "or vanta://app", "orvanta://app:12x/",
                             "orvanta://[::1/", "orvanta://a[b/", "orvanta://app/\x01", "orvanta://app/\xC3\xBC",
                             "orvanta://app/{x}", "orvanta://app?a=\"b\"", "a:b:c/\\"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::fromString(text));
    }
}

TEST(DeepLinkURL, SplitsIntoDecodedParts)
{
    const auto url = URL::fromString("orvanta://user:pw@app:8080/a%20b//c%2Fd/?x=1&flag&empty=&=v&x=2#frag%21");
    ASSERT_TRUE(url);
    const auto parts = URLComponents::fromURL(*url);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "orvanta");
    EXPECT_EQ(parts->host, "app");
    EXPECT_EQ(parts->port, "8080");
    // Here the encoded slash can no longer be told from a separator, so segments have to come from
    // pathComponents(), which splits before it decodes.
    EXPECT_EQ(parts->path(), "/a b//c/d/");
    // Empty segments dropped; an encoded slash stays inside its segment.
    EXPECT_EQ(parts->pathComponents(), (std::vector<std::string>{"/", "a b", "c/d"}));
    // flag has no value and empty= has an empty one. Order and the repeated x are kept.
    const std::vector<URLQueryItem> items{{"x", "1"}, {"flag", std::nullopt}, {"empty", ""}, {"", "v"}, {"x", "2"}};
    EXPECT_EQ(parts->queryItems, items);
    EXPECT_EQ(parts->fragment, "frag!");

    const auto relative = URLComponents::fromURL(*URL::fromString("/search-ul"));
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme);
    EXPECT_FALSE(relative->host);
    EXPECT_FALSE(relative->queryItems);
    EXPECT_EQ(relative->pathComponents(), (std::vector<std::string>{"/", "search-ul"}));

    // Empty pieces are no items; an item with neither name nor value cannot be written.
    const auto emptyPieces = URLComponents::fromURL(*URL::fromString("orvanta://app?&a&&b&"));
    ASSERT_TRUE(emptyPieces);
    EXPECT_EQ(emptyPieces->queryItems, (std::vector<URLQueryItem>{{"a", std::nullopt}, {"b", std::nullopt}}));
    URLComponents withEmptyItem;
    withEmptyItem.queryItems = std::vector<URLQueryItem>{{"", std::nullopt}, {"a", std::nullopt}, {"", std::nullopt}};
    EXPECT_EQ(withEmptyItem.url().absoluteString(), "?a");

    // A question mark with nothing after it gives an empty item list, while the relative URL
    // above, without one, gives no list at all.
    const auto bareQuery = URLComponents::fromURL(*URL::fromString("orvanta://app?"));
    ASSERT_TRUE(bareQuery);
    EXPECT_EQ(bareQuery->queryItems, std::vector<URLQueryItem>{});
    EXPECT_EQ(bareQuery->host, "app");
    EXPECT_TRUE(bareQuery->pathComponents().empty());
}

TEST(DeepLinkURL, BuildingEncodesValuesSoTheyReadBack)
{
    URLComponents parts;
    parts.scheme = "orvanta";
    parts.host = "app";
    parts.setPathSegments({"a/b", "c d", "ü%?#"});
    // The & and = inside the name and value are escaped, so they cannot be taken for separators.
    // The last item, empty in both name and value, is written as a lone = and survives the way
    // back.
    parts.queryItems = std::vector<URLQueryItem>{{"k&=", "v&=+#?%"}, {"bare", std::nullopt}, {"", ""}};
    const URL built = parts.url();
    EXPECT_EQ(built.absoluteString(), "orvanta://app/a%2Fb/c%20d/%C3%BC%25%3F%23?k%26%3D=v%26%3D%2B%23%3F%25&bare&=");
    const auto reread = URLComponents::fromURL(*URL::fromString(built.absoluteString()));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->pathComponents(), (std::vector<std::string>{"/", "a/b", "c d", "ü%?#"}));
    EXPECT_EQ(reread->queryItems, parts.queryItems);

    URLComponents badScheme;
    badScheme.scheme = "1x";
    // Setting a bad scheme is possible; only building the URL refuses it.
    EXPECT_THROW(badScheme.url(), std::invalid_argument);
}

TEST(DeepLinkURL, FileURLsOfTheSelection)
{
    struct Case {
        const char* path;
        bool folder;
        const char* expected;
    };
    // A folder gets a closing slash, but the root keeps its single one. The # and ? of a file name
    // are escaped, or they would start a fragment or query, while : and @ stay as they are.
    const std::vector<Case> cases{
        {"/tmp/report.pdf", false, "file:///tmp/report.pdf"},
        {"/tmp/a b/Müll #1?.txt", false, "file:///tmp/a%20b/M%C3%BCll%20%231%3F.txt"},
        {"/tmp/100%/x:y@z", false, "file:///tmp/100%25/x:y@z"},
        {"/home/user/Documents", true, "file:///home/user/Documents/"},
        {"/", true, "file:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const URL url = URL::fileURL(c.path, c.folder);
        EXPECT_EQ(url.absoluteString(), c.expected);
        const auto parts = URLComponents::fromURL(*URL::fromString(url.absoluteString()));
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->scheme, "file");
        EXPECT_EQ(parts->host, "");
    }
    EXPECT_THROW(URL::fileURL("relative/path", false), std::invalid_argument);
}
