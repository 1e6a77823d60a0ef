// File-name match rules: rule syntax, evaluation orders and defaults, the option texts, base
// names of objects, and the bounded matching of pathological patterns.
extern "C" {
#include "rules.h"
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;

void captureLog(int level, const char* message, void*)
{
    if (level == KELDRO_LOG_ERROR) {
        g_lines.emplace_back(message);
    }
}

class KeldroRules : public ::testing::Test {
protected:
    keldro_match_rules rules{};
    void SetUp() override
    {
        g_lines.clear();
        ASSERT_EQ(KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr), 0u);
    }
    void TearDown() override
    {
        KELDRO_set_log_callback_unix(nullptr, 0, nullptr);
        keldro_rules_dispose(&rules);
    }
    std::string listText(int list)
    {
        char* text = nullptr;
        EXPECT_EQ(keldro_rules_list_text(&rules, list, &text), 0u);
        std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
        return text == nullptr ? "<null>" : text;
    }
};

TEST_F(KeldroRules, RuleSyntax)
{
    struct Case {
        const char* rule;
        unsigned result;
        const char* matches;   // a name the rule matches (when added)
        const char* misses;    // a name it does not match
    };
    const Case cases[] = {
        {"/\\.txt$/i", 0, "README.TXT", "readme.txt.exe"},
        {"  /^readme/i", 0, "ReadMe.md", "xreadme"},
        {"/a.b/s", 0, "a\nb", "ab"},
        {"/^b$/m", 0, "a\nb", "ab"},
        {"/a b # comment/x", 0, "ab", "a b"},
        {"/a\\/b/", 0, "a/b", "ab"},         // an escaped slash inside the pattern
        {"/ends\\\\/", 0, "ends\\", "ends"},  // an escaped backslash before the closing slash
        {"\\.exe$", 0, ".exe", ".EXE"},      // no leading slash: a pattern without options
        {"x/y/q", 0, "x/y/q", "x"},          // a slash later on does not make flags
        {"/abc/q", 1, nullptr, nullptr},    // unknown flag letter
        {"/abc/iq", 1, nullptr, nullptr},
        {"//i", 1, nullptr, nullptr},       // empty pattern
        {"/abc", 1, nullptr, nullptr},      // no closing slash
        {"/", 1, nullptr, nullptr},
        {"/abc\\/", 1, nullptr, nullptr},   // the closing slash is escaped
        {"", 1, nullptr, nullptr},
        {" \t ", 1, nullptr, nullptr},
        {"/ab(c/", 1, nullptr, nullptr},    // does not compile
        {"ab[", 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        keldro_match_rules one{};
        one.order = KELDRO_ORDER_WHITE_BLACK;
        ASSERT_EQ(keldro_rules_add(&one, KELDRO_LIST_WHITE, c.rule), c.result);
        if (c.result == 0) {
            EXPECT_EQ(keldro_rules_evaluate(&one, c.matches), KELDRO_MATCH_WHITE);
            EXPECT_EQ(keldro_rules_evaluate(&one, c.misses), KELDRO_MATCH_NONE);
        } else {
            EXPECT_FALSE(keldro_rules_have_rules(&one)) << "a refused rule changes nothing";
        }
        keldro_rules_dispose(&one);
    }
    EXPECT_EQ(keldro_rules_add(nullptr, KELDRO_LIST_WHITE, "a"), 1u);
    EXPECT_EQ(keldro_rules_add(&rules, 3, "a"), 1u);
    EXPECT_EQ(keldro_rules_add(&rules, KELDRO_LIST_BLACK, nullptr), 1u);
}

TEST_F(KeldroRules, CompileErrorIsLoggedWithOffsetAndMessage)
{
    EXPECT_EQ(keldro_rules_add(&rules, KELDRO_LIST_BLACK, "/ab(c/i"), 1u);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].rfind("Cannot compile pattern 'ab(c', failed at offset 4: ", 0), 0u) << g_lines[0];
}

TEST_F(KeldroRules, OrdersAndDefaultsDecideTheVerdict)
{
    ASSERT_EQ(keldro_rules_set_white(&rules, "/\\.txt$/i"), 0u);
    ASSERT_EQ(keldro_rules_set_black(&rules, "/^readme/i"), 0u);
    struct Case {
        const char *order, *fallback, *name;
        int verdict;
    };
    const Case cases[] = {
        {"white,black", "none", "README.TXT", KELDRO_MATCH_WHITE},
        {"w", "black", "README.TXT", KELDRO_MATCH_WHITE},
        {"black,white", "none", "README.TXT", KELDRO_MATCH_BLACK},
        {"b", "white", "README.TXT", KELDRO_MATCH_BLACK},
        {"w", "none", "readme.md", KELDRO_MATCH_BLACK},
        {"b", "none", "notes.txt", KELDRO_MATCH_WHITE},
        {"w", "none", "image.png", KELDRO_MATCH_NONE},
        {"w", "white", "image.png", KELDRO_MATCH_WHITE},
        {"b", "black", "image.png", KELDRO_MATCH_BLACK},
        {"none", "black", "README.TXT", KELDRO_MATCH_NONE},
        {"n", "black", "image.png", KELDRO_MATCH_NONE},
        {"w", "none", "", KELDRO_MATCH_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order) + " " + c.fallback + " " + c.name);
        ASSERT_EQ(keldro_rules_set_order(&rules, c.order), 0u);
        ASSERT_EQ(keldro_rules_set_default(&rules, c.fallback), 0u);
        EXPECT_EQ(keldro_rules_evaluate(&rules, c.name), c.verdict);
        EXPECT_EQ(keldro_rules_match_option(&rules, c.name[0] != '\0' ? c.name : "x"),
                  keldro_rules_evaluate(&rules, c.name[0] != '\0' ? c.name : "x") == KELDRO_MATCH_BLACK ? 40u : 0u);
    }
    EXPECT_EQ(keldro_rules_evaluate(nullptr, "a"), KELDRO_MATCH_ERROR);
    EXPECT_EQ(keldro_rules_evaluate(&rules, nullptr), KELDRO_MATCH_ERROR);
    rules.order = 7;
    EXPECT_EQ(keldro_rules_evaluate(&rules, "a"), KELDRO_MATCH_ERROR) << "unknown order";
}

TEST_F(KeldroRules, FirstMatchingRuleOfAListWinsInOrderOfAdding)
{
    ASSERT_EQ(keldro_rules_set_order(&rules, "w"), 0u);
    ASSERT_EQ(keldro_rules_set_black(&rules, "nomatch"), 0u);
    ASSERT_EQ(keldro_rules_set_black(&rules, "/virus/i"), 0u);
    EXPECT_EQ(keldro_rules_evaluate(&rules, "VIRUS.exe"), KELDRO_MATCH_BLACK) << "later rules are tried too";
    EXPECT_EQ(listText(KELDRO_LIST_BLACK), "nomatch\n\r/virus/i\n\r");
    EXPECT_EQ(listText(KELDRO_LIST_WHITE), "");
}

TEST_F(KeldroRules, NoRulesWithABlackDefaultSkipsEverything)
{
    ASSERT_EQ(keldro_rules_set_order(&rules, "w"), 0u);
    ASSERT_EQ(keldro_rules_set_default(&rules, "black"), 0u);
    EXPECT_TRUE(keldro_rules_active(&rules));
    EXPECT_FALSE(keldro_rules_have_rules(&rules));
    EXPECT_EQ(keldro_rules_match_option(&rules, "anything.bin"), 40u);
}

TEST_F(KeldroRules, OptionValuesAndReadBack)
{
    struct Case {
        unsigned (*set)(keldro_match_rules*, const char*);
        const char* value;
        unsigned result;
        const char* (*get)(const keldro_match_rules*);
        const char* readBack;
    };
    const Case cases[] = {
        {keldro_rules_set_order, "w", 0, keldro_rules_order_text, "white,black"},
        {keldro_rules_set_order, "black,white", 0, keldro_rules_order_text, "black,white"},
        {keldro_rules_set_order, "W", 45, keldro_rules_order_text, "black,white"},
        {keldro_rules_set_order, "white, black", 45, keldro_rules_order_text, "black,white"},
        {keldro_rules_set_order, "", 45, keldro_rules_order_text, "black,white"},
        {keldro_rules_set_order, "n", 0, keldro_rules_order_text, "none"},
        {keldro_rules_set_order, "white,black", 0, keldro_rules_order_text, "white,black"},
        {keldro_rules_set_order, "none", 0, keldro_rules_order_text, "none"},
        {keldro_rules_set_default, "b", 0, keldro_rules_default_text, "black"},
        {keldro_rules_set_default, "white", 0, keldro_rules_default_text, "white"},
        {keldro_rules_set_default, "Black", 45, keldro_rules_default_text, "white"},
        {keldro_rules_set_default, "clear", 45, keldro_rules_default_text, "white"},
        {keldro_rules_set_default, "n", 0, keldro_rules_default_text, "none"},
        {keldro_rules_set_default, "black", 0, keldro_rules_default_text, "black"},
        {keldro_rules_set_default, "none", 0, keldro_rules_default_text, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.set(&rules, c.value), c.result);
        EXPECT_STREQ(c.get(&rules), c.readBack);
    }
    EXPECT_EQ(keldro_rules_set_white(&rules, "/x/z"), 45u);
    EXPECT_EQ(keldro_rules_set_black(&rules, ""), 45u);
    EXPECT_EQ(keldro_rules_match_option(&rules, ""), 45u);
}

TEST_F(KeldroRules, ClearDropsEveryRuleAndTheOrder)
{
    ASSERT_EQ(keldro_rules_set_order(&rules, "b"), 0u);
    ASSERT_EQ(keldro_rules_set_default(&rules, "w"), 0u);
    ASSERT_EQ(keldro_rules_set_white(&rules, " a"), 0u);
    ASSERT_EQ(keldro_rules_set_black(&rules, "/b/i"), 0u);
    EXPECT_EQ(listText(KELDRO_LIST_WHITE), " a\n\r") << "the rule text is kept as given";
    EXPECT_TRUE(keldro_rules_have_rules(&rules));
    ASSERT_EQ(keldro_rules_set_order(&rules, "clear"), 0u);
    EXPECT_EQ(listText(KELDRO_LIST_WHITE), "");
    EXPECT_EQ(listText(KELDRO_LIST_BLACK), "");
    EXPECT_STREQ(keldro_rules_order_text(&rules), "none");
    EXPECT_STREQ(keldro_rules_default_text(&rules), "white") << "clear keeps the default";
    EXPECT_FALSE(keldro_rules_active(&rules));
    char* text = nullptr;
    EXPECT_EQ(keldro_rules_list_text(&rules, 0, &text), 1u);
}

TEST_F(KeldroRules, TakePartOnlyWithAnOrderAndSomethingToApply)
{
    struct Case {
        const char *order, *fallback;
        bool rule, active;
    };
    const Case cases[] = {
        {"none", "black", true, false}, {"w", "none", false, false}, {"w", "none", true, true},
        {"b", "white", false, true},    {"b", "none", true, true},
    };
    for (const Case& c : cases) {
        keldro_match_rules one{};
        ASSERT_EQ(keldro_rules_set_order(&one, c.order), 0u);
        ASSERT_EQ(keldro_rules_set_default(&one, c.fallback), 0u);
        if (c.rule) {
            ASSERT_EQ(keldro_rules_set_black(&one, "x"), 0u);
        }
        EXPECT_EQ(keldro_rules_active(&one), c.active) << c.order << " " << c.fallback << " " << c.rule;
        keldro_rules_dispose(&one);
    }
}

TEST_F(KeldroRules, ObjectsAreMatchedByTheirBaseName)
{
    ASSERT_EQ(keldro_rules_set_order(&rules, "w"), 0u);
    ASSERT_EQ(keldro_rules_set_black(&rules, "^secret"), 0u);
    struct Case {
        const char* display;
        int verdict;
    };
    const Case cases[] = {
        {"/home/user/secret.doc", KELDRO_MATCH_BLACK},
        {"/secret/public.doc", KELDRO_MATCH_NONE},
        {"archive.zip --> inner/secret.txt", KELDRO_MATCH_BLACK},
        {"/tmp/dir/secretdir//", KELDRO_MATCH_BLACK},
        {"secret", KELDRO_MATCH_BLACK},
        {"///", KELDRO_MATCH_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keldro_rules_evaluate_object(&rules, c.display), c.verdict) << c.display;
    }
}

TEST_F(KeldroRules, PathologicalPatternHitsTheLimitAndGivesTheErrorVerdict)
{
    ASSERT_EQ(keldro_rules_set_order(&rules, "b"), 0u);
    ASSERT_EQ(keldro_rules_set_default(&rules, "black"), 0u);
    ASSERT_EQ(keldro_rules_set_black(&rules, "^(a|aa)+$"), 0u);
    const std::string name = std::string(60, 'a') + "!";
    EXPECT_EQ(keldro_rules_evaluate(&rules, name.c_str()), KELDRO_MATCH_ERROR)
        << "not the default verdict: the object is scanned";
    EXPECT_EQ(keldro_rules_match_option(&rules, name.c_str()), 0u);
    ASSERT_FALSE(g_lines.empty());
    EXPECT_NE(g_lines[0].find("Cannot match"), std::string::npos) << g_lines[0];
    EXPECT_NE(g_lines[0].find("limit"), std::string::npos) << g_lines[0];
    // The same rule still decides ordinary names.
    EXPECT_EQ(keldro_rules_evaluate(&rules, "aaaa"), KELDRO_MATCH_BLACK);
}

} // namespace
