// The library's reference-counted string.
extern "C" {
#include "kstring.h"
}

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

// Holds one string for a test and releases it at the end of the scope, also when an ASSERT leaves
// the test early. Copying is deleted because a plain copy of s would carry the same rep without
// going through ks_copy, and both destructors would then release it.
struct Str {
    KELDRO_STRING s{};
    Str() = default;
    // An EXPECT, since an ASSERT returns from its function in a way that a constructor does not
    // allow.
    explicit Str(const char* text) { EXPECT_EQ(ks_assign(&s, text), 0); }
    ~Str() { ks_release(&s); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    std::string text() const { return ks_text(&s); }
};

TEST(KeldroString, EmptyIsSharedAndCopiesShareUntilChanged)
{
    Str empty;
    EXPECT_TRUE(ks_empty(&empty.s));
    EXPECT_STREQ(ks_text(&empty.s), "");

    Str a("shared");
    Str b;
    ks_copy(&b.s, &a.s);
    // Equal rep pointers show that ks_copy shared the text. The append then has to give b a rep of
    // its own, or a would change with it.
    EXPECT_EQ(a.s.rep, b.s.rep);
    ASSERT_EQ(ks_append(&b.s, " text"), 0);
    EXPECT_NE(a.s.rep, b.s.rep);
    EXPECT_EQ(a.text(), "shared");
    EXPECT_EQ(b.text(), "shared text");
    ASSERT_EQ(ks_upper(&a.s), 0);
    EXPECT_EQ(a.text(), "SHARED");
    EXPECT_EQ(b.text(), "shared text");
}

TEST(KeldroString, Editing)
{
    struct Case {
        const char* name;
        int (*edit)(KELDRO_STRING*);
        const char* start;
        int status;
        const char* result;
    };
    // Each edit is a plain function pointer, so the lambdas capture nothing. For a refused edit
    // the result is the unchanged start text. In "replace with own text" the source points into
    // the string being edited: "abc" loses its first character and gains "bc" in front of the
    // remaining "bc", giving "bcbc".
    const Case cases[] = {
        {"append char", [](KELDRO_STRING* s) { return ks_append_char(s, '/'); }, "dir", 0, "dir/"},
        {"append itself", [](KELDRO_STRING* s) { return ks_append_string(s, s); }, "ab", 0, "abab"},
        {"insert middle", [](KELDRO_STRING* s) { return ks_insert(s, 2, "XY"); }, "abcd", 0, "abXYcd"},
        {"insert at end", [](KELDRO_STRING* s) { return ks_insert(s, 4, "!"); }, "abcd", 0, "abcd!"},
        {"insert past end", [](KELDRO_STRING* s) { return ks_insert(s, 5, "!"); }, "abcd", EINVAL, "abcd"},
        {"replace cut at end", [](KELDRO_STRING* s) { return ks_replace(s, 2, 100, "Z"); }, "abcd", 0, "abZ"},
        {"replace with own text", [](KELDRO_STRING* s) { return ks_replace(s, 0, 1, ks_text(s) + 1); }, "abc", 0, "bcbc"},
        {"erase", [](KELDRO_STRING* s) { return ks_erase(s, 1, 2); }, "abcd", 0, "ad"},
        {"erase all", [](KELDRO_STRING* s) { return ks_erase(s, 0, KS_NPOS); }, "abcd", 0, ""},
        {"truncate", [](KELDRO_STRING* s) { return ks_truncate(s, 3); }, "abcdef", 0, "abc"},
        {"trim", ks_trim, " \t\r\n\v\fword with space\f ", 0, "word with space"},
        {"trim blank", ks_trim, " \t ", 0, ""},
        {"upper letters only", ks_upper, "a-z_09äb", 0, "A-Z_09äB"},
        {"format", [](KELDRO_STRING* s) { return ks_format(s, "AV-%d-%lu", 12, 34ul); }, "old", 0, "AV-12-34"},
        {"substr of itself", [](KELDRO_STRING* s) { return ks_substr(s, s, 2, 3); }, "abcdefg", 0, "cde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Str s(c.start);
        Str witness;
        // The witness shares the text before the edit, so each edit starts from a shared string
        // and must leave the other holder's text alone.
        ks_copy(&witness.s, &s.s);
        EXPECT_EQ(c.edit(&s.s), c.status);
        EXPECT_EQ(s.text(), c.result);
        EXPECT_EQ(ks_length(&s.s), std::string(c.result).size());
        EXPECT_EQ(witness.text(), c.start) << "a copy keeps its text";
    }
}

TEST(KeldroString, Searching)
{
    // The slashes are at 0, 4, 8 and 15, and the length is 20.
    Str path("/usr/lib/keldro/x.so");
    EXPECT_EQ(ks_find_char(&path.s, '/', 0), 0u);
    EXPECT_EQ(ks_find_char(&path.s, '/', 1), 4u);
    EXPECT_EQ(ks_find_char(&path.s, '#', 0), KS_NPOS);
    EXPECT_EQ(ks_rfind_char(&path.s, '/', KS_NPOS), 15u);
    EXPECT_EQ(ks_rfind_char(&path.s, '/', 14), 8u);
    // The end position is exclusive here: a search up to 15 skips the slash at 15 and finds 8, and
    // one up to 0 finds nothing although a slash is at 0.
    EXPECT_EQ(ks_find_last_slash(&path.s, 15), 8u);
    EXPECT_EQ(ks_find_last_slash(&path.s, KS_NPOS), 15u);
    EXPECT_EQ(ks_find_last_slash(&path.s, 0), KS_NPOS);
    Str none;
    EXPECT_EQ(ks_rfind_char(&none.s, '/', KS_NPOS), KS_NPOS);

    Str text("aaaa,ab,a");
    // Matches do not overlap: "aaaa" holds two of "aa", not three.
    EXPECT_EQ(ks_count(&text.s, "aa"), 2u);
    EXPECT_EQ(ks_count(&text.s, "a"), 6u);
    EXPECT_EQ(ks_count(&text.s, ""), 0u);

    Str sub;
    // The count is cut to the four characters left after 16, while a start of 21 lies past the
    // length and is refused.
    EXPECT_EQ(ks_substr(&sub.s, &path.s, 16, 100), 0);
    EXPECT_EQ(sub.text(), "x.so");
    EXPECT_EQ(ks_substr(&sub.s, &path.s, 21, 1), EINVAL);

    Str other("/usr/lib");
    EXPECT_GT(ks_compare(&path.s, &other.s), 0);
    EXPECT_EQ(ks_compare_text(&other.s, "/usr/lib"), 0);
    EXPECT_EQ(ks_compare_text(&none.s, nullptr), 0);
}

TEST(KeldroString, ParsingIntegers)
{
    struct Case {
        const char* text;
        int base;
        int status;
        long value;
    };
    const Case cases[] = {
        {"42", 10, 0, 42},
        {" \t-17 \n", 10, 0, -17},
        {"ff", 16, 0, 255},
        {"0755", 8, 0, 0755},
        {"", 10, EINVAL, 0},
        {"   ", 10, EINVAL, 0},
        {"12abc", 10, EINVAL, 0},
        {"12 3", 10, EINVAL, 0},
        {"x", 10, EINVAL, 0},
        {"99999999999999999999999", 10, ERANGE, 0},
        {"5", 1, EINVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Str s(c.text);
        // No case parses to -1, so a value still at -1 shows that a failed call wrote nothing. A
        // new case that expects -1 on success would prove nothing about the write.
        long value = -1;
        EXPECT_EQ(ks_to_long(&s.s, c.base, &value), c.status);
        EXPECT_EQ(value, c.status == 0 ? c.value : -1) << "untouched on failure";
    }
}

} // namespace
