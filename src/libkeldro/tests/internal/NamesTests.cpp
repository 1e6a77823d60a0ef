// Malware names: the prefix table, taking engine names apart, the report texts and the category
// selection behind the DETECT_* options.
extern "C" {
#include "names.h"
}

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns a null pointer into visible text, so it can be compared and told apart from an empty
// string. Building a std::string from null would be undefined.
std::string orNull(const char* text)
{
    return text == nullptr ? "<null>" : text;
}

// Frees the texts when the scope ends, also when a failed ASSERT leaves the test early. The zeroed
// start makes this harmless if nothing was filled in.
struct Texts {
    keldro_name_texts t{};
    ~Texts() { keldro_name_texts_free(&t); }
};

// Takes over a text allocated by the library. The returned string is built before the owner frees
// the original, and a null text comes back as "<null>".
std::string take(char* text)
{
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return orNull(text);
}

TEST(KeldroNameTable, HoldsTheKeysInOrderAndStopsAtTheEndRow)
{
    // The order matters as well as the content: row i of the table must hold key i. "nv" comes
    // first and serves as the row for names whose prefix is not in the table.
    const std::vector<std::string> keys = {
        "nv",     "Android", "ABAP",   "ACAD",  "ADWARE", "ADSPY",     "AM",     "A97M",   "APM",    "APPL",
        "ASM",    "BASH",    "BAT",    "BDC",   "BDS",    "BOO",       "CC",     "CRYPT",  "CSC",    "CSH",
        "DDOS",   "DIAL",    "DOS",    "DR",    "EML",    "EXP",       "GAME",   "GEN",    "HEURISTIC", "HEUR",
        "HIDDENEXT", "HLLP", "HLLC",   "HLLO",  "HLLT",   "HLLW",      "HLP",    "HTML",   "INF",    "INI",
        "IRC",    "JAVA",    "JOKE",   "JS",    "JSC",    "KIT",       "LINUX",  "MIRC",   "O2000M", "O97M",
        "OS2",    "P2000M",  "P97M",   "PALM",  "PCK",    "PERL",      "PDF",    "PFS",    "PHISH",  "PHP",
        "PIF",    "PP",      "PUA",    "RKIT",  "SB",     "SH",        "SPR",    "SWF",    "SYMBOS", "SYS",
        "TR",     "UNIX",    "VBS",    "VGEN",  "VXD",    "W16",       "W2000",  "W2000M", "W32",    "W64",
        "W95",    "W97M",    "WB",     "WIN",   "WINCE",  "WIN2K",     "WM",     "WORM",   "WSCR",   "X2000M",
        "X97F",   "X97M",    "XF",     "XM"};
    size_t count = 0;
    const keldro_name_row* rows = keldro_name_rows(&count);
    // Has to stop the test on a mismatch, because the loop uses the same index for the table and
    // for this list.
    ASSERT_EQ(count, 94u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(rows[i].prefix, keys[i]) << "row " << i;
        // The classes 0 to 18 are the ones that have a category word of their own; see the next
        // test.
        EXPECT_GE(rows[i].category_class, 0);
        EXPECT_LE(rows[i].category_class, 18);
        // Every row yields an information sentence through one field or the other.
        const bool flagged = std::string(orNull(rows[i].information_flagged)) != "WAMM";
        // "WAMM" in a sentence field means that this field holds no sentence. The formatter then
        // uses the other field, so at least one of the two must be real.
        const bool plain = std::string(orNull(rows[i].information_plain)) != "WAMM";
        EXPECT_TRUE(flagged || plain) << rows[i].prefix;
    }
    // The count leaves out the end row, so rows[count] may still be read and is the end marker.
    EXPECT_STREQ(rows[count].prefix, "@@@END@@@");
    EXPECT_STREQ(rows[count].information_plain, "@@@END@@@");
    EXPECT_EQ(keldro_name_row_find("@@@END@@@"), nullptr) << "the end row is no key";
    // The key is "TR". Split names find it only because splitting turns the prefix into capitals
    // before the lookup.
    EXPECT_EQ(keldro_name_row_find("tr"), nullptr) << "name lookups compare exactly";
}

TEST(KeldroNameTable, CategoryWordsByClass)
{
    // The class number of a row is the index into this list, so class 12 gives "trojan" and class
    // 8 "macro-virus".
    const char* words[] = {"virus",  "backdoor", "dialer",   "dropper",      "exploit", "game",   "heuristic",
                           "joke",   "macro-virus", "riskware", "packer",   "script-virus", "trojan",  "adware",
                           "program", "worm",    "trash",    "constructor", "phishing"};
    for (int i = 0; i < 19; ++i) {
        EXPECT_STREQ(keldro_category_word(i), words[i]) << i;
    }
    // Numbers outside 0 to 18 get the word of class 0 instead of reading past the list.
    EXPECT_STREQ(keldro_category_word(19), "virus");
    EXPECT_STREQ(keldro_category_word(-1), "virus");
}

TEST(KeldroNameTable, TellingRows)
{
    // cls is the index of the category word. flagged and plain are the two sentence formats; the
    // formatter picks one by the detection flags and puts the display name in place of %s.
    struct Case {
        const char *prefix, *display;
        int cls;
        const char *flagged, *plain;
    };
    // Rows with both sentences, with only the plain one and with only the flagged one. The virus
    // rows "nv" and "W32" have both, "TR" has only the plain one, and "HEUR", "AM" and "W97M" only
    // the flagged one.
    const Case cases[] = {
        {"nv", "", 0, "Contains code of the %s virus", "Contains detection pattern of the %s virus"},
        {"BDS", "Backdoor-Server", 1, "WAMM",
         "Contains a detection pattern of the (dangerous) backdoor program %s Backdoor server programs"},
        {"CC", "CollCrap", 16, "WAMM", "Contains detection pattern of a probably damaged sample %s"},
        {"CRYPT", "Crypt", 10, "WAMM", "Contains suspicious crypting method %s"},
        {"DR", "Dropper", 3, "WAMM", "Contains detection pattern of the dropper %s"},
        {"EXP", "Exploit", 4, "WAMM", "Contains detection pattern of the exploits %s"},
        {"GEN", "Generic", 6, "WAMM", "Contains suspicious code %s"},
        {"HEUR", "Heuristic", 6, "Contains suspicious code %s", "WAMM"},
        {"KIT", "Kit", 17, "WAMM", "Contains detection pattern of the construction kit %s"},
        {"RKIT", "Kit", 12, "WAMM", "Contains detection pattern of the rootkit %s"},
        {"TR", "Trojan", 12, "WAMM", "Is the Trojan horse %s"},
        {"W32", "", 0, "Contains code of the Windows virus %s", "Contains detection pattern of the Windows virus %s"},
        {"WORM", "Worm", 15, "WAMM", "Contains detection pattern of the worm %s"},
        {"Android", "AndroidOS", 0, "aaaandroid22", "android"},
        {"BAT", "", 11, "WAMM", "Contains detection pattern of the batch virus %s"},
        {"AM", "", 8, "Contains the Access macro virus %s", "WAMM"},
        {"W97M", "", 8, "Contains code of the Word macro virus %s", "WAMM"},
    };
    for (const Case& c : cases) {
        const keldro_name_row* row = keldro_name_row_find(c.prefix);
        // Stops here if the row is missing, because the lines below read through the pointer.
        ASSERT_NE(row, nullptr) << c.prefix;
        EXPECT_STREQ(row->display_prefix, c.display) << c.prefix;
        EXPECT_EQ(row->category_class, c.cls) << c.prefix;
        EXPECT_STREQ(row->information_flagged, c.flagged) << c.prefix;
        EXPECT_STREQ(row->information_plain, c.plain) << c.prefix;
        // Group 0 means that the user can't switch this kind of detection on or off.
        EXPECT_EQ(row->group, 0) << c.prefix;
    }
}

// What a switchable row must contain. Group 1 is reported unless it is switched off, group 2 only
// after it is switched on.
struct Selectable {
    const char *prefix, *display;
    int cls, group;
    const char *title, *plain;
};

// In table order, because the tests below walk it beside the real rows. The list of selectable
// names is expected in the same order. Eight rows are in group 1 and five in group 2.
const Selectable kSelectable[] = {
    {"ADWARE", "Adware", 13, 1, "Adware", "Contains virus patterns of Adware %s"},
    {"ADSPY", "Adware-Spyware", 13, 1, "Adware/Spyware", "Contains detection pattern of the Ad- or Spyware %s"},
    {"APPL", "Application", 14, 2, "Application (APPL)", "Contains detection pattern of the application %s"},
    {"BDC", "Backdoor-Client", 1, 1, "Backdoor-Client", "Contains detection pattern of the backdoor control software %s"},
    {"DIAL", "Dialer", 2, 1, "Dialer", "Contains detection pattern of the dial-up program %s"},
    {"GAME", "Game", 5, 2, "Games", "Contains detection pattern of the game program %s"},
    {"HIDDENEXT", "", 6, 1, "Double Extension Files",
     "The file contains an executable. This, however, is disguised by a harmless file extension (%s)"},
    {"JOKE", "Joke", 7, 2, "Jokes", "Contains detection pattern of the joke program %s"},
    {"PCK", "Packer", 10, 2, "Unusual Runtime Compression Tools",
     "File has been compressed with an unusual runtime compression tool (%s). Please verify the origin of the file"},
    {"PFS", "PossibleFakeSoftware", 9, 1, "Fraudulent software", "Contains virus patterns of software %s"},
    {"PHISH", "Phishing", 18, 1, "Phishing", "Contains detection pattern of the Phish-File/Email %s"},
    {"PUA", "Possibly unwanted application", 9, 1, "Possible unwanted application", "Contains patterns of software %s"},
    {"SPR", "SecurityPrivacyRisk", 9, 2, "Security Privacy Risk (SPR)", "Contains detection pattern of the %s program"},
};

TEST(KeldroNameTable, SelectableRowsAreThe13CategoriesInTableOrder)
{
    size_t count = 0;
    const keldro_name_row* rows = keldro_name_rows(&count);
    std::vector<const keldro_name_row*> selectable;
    for (size_t i = 0; i < count; ++i) {
        // A group other than 0 is what makes a row selectable; the table keeps no separate list of
        // these rows.
        if (rows[i].group != 0) {
            selectable.push_back(&rows[i]);
        }
    }
    // Must hold before the loop, which reads 13 entries from both lists.
    ASSERT_EQ(selectable.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        const Selectable& s = kSelectable[i];
        const keldro_name_row* row = selectable[i];
        EXPECT_STREQ(row->prefix, s.prefix);
        EXPECT_STREQ(row->display_prefix, s.display) << s.prefix;
        EXPECT_EQ(row->category_class, s.cls) << s.prefix;
        EXPECT_EQ(row->group, s.group) << s.prefix;
        EXPECT_STREQ(row->title, s.title) << s.prefix;
        EXPECT_STREQ(row->information_plain, s.plain) << s.prefix;
        // None of these rows has a flagged sentence, so their reports use the plain one whatever
        // the flags are.
        EXPECT_STREQ(row->information_flagged, "WAMM") << s.prefix;
        // Checked with ASSERT because the next lines build strings from the pointer, which must
        // not be null.
        ASSERT_NE(row->description, nullptr) << s.prefix;
        EXPECT_GT(std::string(row->description).size(), 10u) << s.prefix;
        // Keeps descriptions within 255 characters and titles within 63; a new or longer text in
        // the table has to stay inside these limits.
        EXPECT_LE(std::string(row->description).size(), 255u) << s.prefix;
        EXPECT_LE(std::string(row->title).size(), 63u) << s.prefix;
    }
    EXPECT_STREQ(keldro_name_row_find("JOKE")->description, "A harmless joke program is present as file.");
}

TEST(KeldroNameSplit, TakesEngineNamesApart)
{
    // In bits, 0x1 stands for a slash in the name and 0x2 for a prefix of two parts. The flag
    // letters take the upper four: R is 0x10, M is 0x40, and all four letters together give 0xF0.
    struct Case {
        const char* name;
        const char *prefix, *sub, *rest, *bare, *flags;
        unsigned bits;
        const char* row;
        const char *tableForm, *reportForm;
    };
    // Prefix and flags are put in capitals, the bare name keeps its case. "TR-PSW/Steal" finds its
    // row through "TR", and its table form joins the display prefix and the name with a dot and
    // drops "PSW". "Android/Fake" becomes "ANDROID", which no longer equals the key "Android", so
    // it gets the "nv" row. In "@ R" the blank is kept in the text and the R still counts.
    const Case cases[] = {
        {"TR/Agent.123@R", "TR", "", "", "Agent.123", "@R", 0x1 | 0x10, "TR", "Trojan/Agent.123", "TR/Agent.123"},
        {"tr/agent@rsmc", "TR", "", "", "agent", "@RSMC", 0x1 | 0xF0, "TR", "Trojan/agent", "TR/agent"},
        {"Eicar", "", "", "", "Eicar", "", 0, "nv", "Eicar", "Eicar"},
        {"Eicar@m", "", "", "", "Eicar", "@M", 0x40, "nv", "Eicar", "Eicar"},
        {"/Lonely", "", "", "", "Lonely", "", 0x1, "nv", "/Lonely", "/Lonely"},
        {"TR-PSW/Steal", "TR-PSW", "TR", "PSW", "Steal", "", 0x1 | 0x2, "TR", "Trojan.Steal", "TR-PSW/Steal"},
        {"ZZZ-Q/Thing", "ZZZ-Q", "ZZZ", "Q", "Thing", "", 0x3, "nv", "ZZZ-Q/Thing", "ZZZ-Q/Thing"},
        {"W32/Sality", "W32", "", "", "Sality", "", 0x1, "W32", "W32/Sality", "W32/Sality"},
        {"TR/", "TR", "", "", "", "", 0x1, "TR", "Trojan", "TR/"},
        {"Android/Fake", "ANDROID", "", "", "Fake", "", 0x1, "nv", "ANDROID/Fake", "ANDROID/Fake"},
        {"adware/x@ r", "ADWARE", "", "", "x", "@ R", 0x1 | 0x10, "ADWARE", "Adware/x", "ADWARE/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not initialised on purpose of the check: each string read below has to be written by the
        // split, also when it is empty.
        keldro_name_parts parts;
        ASSERT_TRUE(keldro_names_split(c.name, &parts));
        EXPECT_STREQ(parts.prefix, c.prefix);
        EXPECT_STREQ(parts.sub_prefix, c.sub);
        EXPECT_STREQ(parts.prefix_rest, c.rest);
        EXPECT_STREQ(parts.bare_name, c.bare);
        EXPECT_STREQ(parts.flag_text, c.flags);
        EXPECT_EQ(parts.bits, c.bits);
        // An unknown prefix leads to the "nv" row and not to a null pointer, so callers may read
        // the row after a successful split.
        ASSERT_NE(parts.row, nullptr);
        EXPECT_STREQ(parts.row->prefix, c.row);
        char display[KELDRO_NAME_MAX + 1];
        // With true the prefix is replaced by the display prefix of the row, "Trojan/Agent.123";
        // with false the capital prefix stays, "TR/Agent.123". The flags are left out of both.
        keldro_names_display(&parts, true, display);
        EXPECT_STREQ(display, c.tableForm);
        keldro_names_display(&parts, false, display);
        EXPECT_STREQ(display, c.reportForm);
    }
    keldro_name_parts parts;
    // A null name is the case in which the split reports failure.
    EXPECT_FALSE(keldro_names_split(nullptr, &parts));
}

TEST(KeldroNameSplit, LooksAtTheFirst63CharactersOnly)
{
    // "TR/" takes 3 of the 63 characters, so 60 of the 70 letters remain and "@R" is never
    // reached.
    const std::string longName = "TR/" + std::string(70, 'x') + "@R";
    keldro_name_parts parts;
    ASSERT_TRUE(keldro_names_split(longName.c_str(), &parts));
    EXPECT_EQ(std::string(parts.bare_name), std::string(60, 'x'));
    EXPECT_STREQ(parts.flag_text, "") << "the flags lie beyond the part looked at";
    // The slash is character 81. Without it the 63 characters looked at count as a name without a
    // prefix, which leads to the "nv" row.
    const std::string longPrefix = std::string(80, 'P') + "/name";
    ASSERT_TRUE(keldro_names_split(longPrefix.c_str(), &parts));
    EXPECT_STREQ(parts.prefix, "") << "the slash lies beyond the part looked at";
    EXPECT_EQ(std::string(parts.bare_name), std::string(63, 'P'));
    EXPECT_STREQ(parts.row->prefix, "nv");
}

TEST(KeldroNameTexts, ReportTextsFollowTheRowAndTheFlags)
{
    // flags decides between the two sentences, and all switches on every category first. letters
    // is the flag text without the "@", and code is the category code in the raw part of the
    // result.
    struct Case {
        const char* name;
        int16_t flags;
        bool all;
        const char *malware, *category, *information, *letters, *code;
    };
    // Any of the flag values other than 0 used here picks the flagged sentence: "Eicar" with 3
    // gives "Contains code of", with 0 "Contains detection pattern of". With all set, the malware
    // name keeps its "@R" while the sentence still goes without it, and a name without a prefix is
    // its own code. For "@rs more" the letters end at the blank. Line breaks become blanks in the
    // sentence but stay in the malware name.
    const Case cases[] = {
        {"TR/Agent.123@R", 0, false, "TR/Agent.123", "trojan", "Is the Trojan horse TR/Agent.123", "R", "TR"},
        {"TR/Agent.123@R", 0, true, "TR/Agent.123@R", "trojan", "Is the Trojan horse TR/Agent.123", "R", "TR"},
        {"Eicar", 0, false, "Eicar", "virus", "Contains detection pattern of the Eicar virus", "", ""},
        {"Eicar", 3, false, "Eicar", "virus", "Contains code of the Eicar virus", "", ""},
        {"Eicar", 0, true, "Eicar", "virus", "Contains detection pattern of the Eicar virus", "", "Eicar"},
        // Field 5 "WAMM" falls back to field 4 of the same row, and the other way round.
        {"HEUR/Gen.1", 0, false, "HEUR/Gen.1", "heuristic", "Contains suspicious code HEUR/Gen.1", "", "HEUR"},
        {"BDS/Bot", 7, false, "BDS/Bot", "backdoor",
         "Contains a detection pattern of the (dangerous) backdoor program BDS/Bot Backdoor server programs", "", "BDS"},
        {"W97M/Melissa.A", 0, false, "W97M/Melissa.A", "macro-virus", "Contains code of the Word macro virus W97M/Melissa.A",
         "", "W97M"},
        {"W32/Sality@rs more", 1, false, "W32/Sality", "virus", "Contains code of the Windows virus W32/Sality", "RS",
         "W32"},
        {"TR-PSW/Steal", 0, false, "TR-PSW/Steal", "trojan", "Is the Trojan horse TR-PSW/Steal", "", "TR-PSW"},
        {"ZZZ/Thing", 0, false, "ZZZ/Thing", "virus", "Contains detection pattern of the ZZZ/Thing virus", "", "ZZZ"},
        {"ZZZ/Thing", 0, true, "ZZZ/Thing", "virus", "Contains detection pattern of the ZZZ/Thing virus", "", "ZZZ"},
        {"PCK/Upx", 0, false, "PCK/Upx", "packer",
         "File has been compressed with an unusual runtime compression tool (PCK/Upx). Please verify the origin of the "
         "file",
         "", "PCK"},
        {"Two\nLines\r", 0, false, "Two\nLines\r", "virus", "Contains detection pattern of the Two Lines  virus", "", ""},
        {"Android/Fake", 0, false, "ANDROID/Fake", "virus", "Contains detection pattern of the ANDROID/Fake virus", "",
         "ANDROID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.all ? " all" : ""));
        keldro_detection_types types{};
        // Starts from zeroed types for each case, so a case with all set can't influence the next
        // one.
        ASSERT_EQ(keldro_detection_select(&types, "*", c.all), 0u);
        // Declared inside the loop, so the texts of one case are freed before the next is
        // formatted.
        Texts texts;
        ASSERT_EQ(keldro_names_format(&types, c.name, c.flags, &texts.t), 0);
        EXPECT_EQ(orNull(texts.t.malware_name), c.malware);
        EXPECT_EQ(orNull(texts.t.category), c.category);
        EXPECT_EQ(orNull(texts.t.information), c.information);
        EXPECT_EQ(orNull(texts.t.flag_letters), c.letters);
        // The codes are read through raw, so it has to exist before the next line.
        ASSERT_NE(texts.t.raw, nullptr);
        EXPECT_STREQ(texts.t.raw->category_code, c.code);
    }
}

TEST(KeldroNameTexts, InformationIsCutTo255Characters)
{
    keldro_detection_types types{};
    // The longest format applied to the longest display name still ends inside the limit.
    const std::string name = "PCK/" + std::string(59, 'u');
    Texts texts;
    ASSERT_EQ(keldro_names_format(&types, name.c_str(), 0, &texts.t), 0);
    const std::string info = texts.t.information;
    EXPECT_EQ(info.size(), std::string("File has been compressed with an unusual runtime compression tool (). Please "
                                       "verify the origin of the file")
                                   .size() +
                               63);
    keldro_detection_types bds{};
    // Uncut, the 90 characters of the sentence and the 204 of the name would make 294, well above
    // the limit of 255.
    const std::string many = "BDS/" + std::string(200, 'b');
    Texts cut;
    ASSERT_EQ(keldro_names_format(&bds, many.c_str(), 0, &cut.t), 0);
    EXPECT_LE(std::string(cut.t.information).size(), 255u);
}

TEST(KeldroNameTexts, MissingNameGivesTheErrorCategory)
{
    keldro_detection_types types{};
    Texts texts;
    // The call fails but still fills in a category, so a report has something to show. The malware
    // name stays null and must not be read as text.
    EXPECT_EQ(keldro_names_format(&types, nullptr, 0, &texts.t), EINVAL);
    EXPECT_EQ(orNull(texts.t.category), "error");
    EXPECT_EQ(texts.t.malware_name, nullptr);
}

TEST(KeldroCategorySelection, DefaultsFollowTheGroups)
{
    // A zeroed structure already stands for the default selection; no setup call is needed.
    keldro_detection_types types{};
    for (const Selectable& s : kSelectable) {
        bool selected = false;
        ASSERT_EQ(keldro_detection_is_selected(&types, s.prefix, &selected), 0u) << s.prefix;
        // Group 1 is on and group 2 is off without any option being set.
        EXPECT_EQ(selected, s.group == 1) << s.prefix;
    }
    // Starts as true, so the false expected for "*" must have been written by the call. Eight
    // categories are on by default, but that is not the same as everything.
    bool all = true;
    ASSERT_EQ(keldro_detection_is_selected(&types, "*", &all), 0u);
    EXPECT_FALSE(all);
}

TEST(KeldroCategorySelection, WordsAndAliasesFindTheirCategory)
{
    struct Case {
        const char *word, *found;
    };
    // A category is found by its key, its display word or an alias, without regard to case:
    // "Dialer", "dial" and "spy" all work. Whole words are compared, so "ADWAREX" finds nothing.
    // "tr" is a row of the table but not a selectable one, so it is refused like an unknown word.
    const Case cases[] = {{"Dialer", "DIAL"}, {"dial", "DIAL"},     {"pms", "SPR"},    {"UWS", "SPR"},
                          {"spy", "ADSPY"},   {"AdSpY", "ADSPY"},   {"appl", "APPL"},  {"HIDDENEXT", "HIDDENEXT"},
                          {"tr", nullptr},    {"virus", nullptr},   {"", nullptr},     {"ADWAREX", nullptr},
                          {"a-very-long-word-beyond-any-category-name", nullptr}};
    keldro_detection_types types{};
    for (const Case& c : cases) {
        keldro_category* category = keldro_detection_find(&types, c.word);
        if (c.found == nullptr) {
            EXPECT_EQ(category, nullptr) << c.word;
            // Setting an unknown word is an error, 51, and not silently ignored.
            EXPECT_EQ(keldro_detection_select(&types, c.word, true), 51u) << c.word;
        } else {
            ASSERT_NE(category, nullptr) << c.word;
            EXPECT_STREQ(category->row->prefix, c.found) << c.word;
        }
    }
}

TEST(KeldroCategorySelection, SelectionDecidesWhichDetectionsAreReported)
{
    // The wanted check takes the raw engine name, looks up its prefix and asks whether that
    // category is on. Names that belong to no selectable category are reported in any case, so an
    // unknown detection is not lost.
    keldro_detection_types types{};
    EXPECT_FALSE(keldro_detection_wanted(&types, "APPL/Tool")) << "APPL is off by default";
    EXPECT_FALSE(keldro_detection_wanted(&types, "appl/Tool")) << "prefixes compare without case";
    EXPECT_FALSE(keldro_detection_wanted(&types, "APPL-Remote/Tool")) << "a two-part prefix counts as its first part";
    EXPECT_TRUE(keldro_detection_wanted(&types, "ADWARE/Ads")) << "ADWARE is on by default";
    EXPECT_TRUE(keldro_detection_wanted(&types, "TR/Agent")) << "not selectable: always reported";
    EXPECT_TRUE(keldro_detection_wanted(&types, "QQQ/Unknown")) << "unknown prefix: reported";
    EXPECT_TRUE(keldro_detection_wanted(&types, "NoPrefix"));

    ASSERT_EQ(keldro_detection_select(&types, "APPL", true), 0u);
    EXPECT_TRUE(keldro_detection_wanted(&types, "APPL/Tool"));
    // Written in small letters, to show that the option word is found without regard to case here
    // too.
    ASSERT_EQ(keldro_detection_select(&types, "adware", false), 0u);
    EXPECT_FALSE(keldro_detection_wanted(&types, "ADWARE/Ads"));
    EXPECT_TRUE(keldro_detection_wanted(&types, "ADSPY/Spy")) << "other categories keep their state";
}

TEST(KeldroCategorySelection, StarSelectsAndClearsEverything)
{
    keldro_detection_types types{};
    // The star sets the common flag and also switches on each single category, including those of
    // group 2.
    ASSERT_EQ(keldro_detection_select(&types, "*", true), 0u);
    EXPECT_TRUE(types.all);
    for (const Selectable& s : kSelectable) {
        bool selected = false;
        ASSERT_EQ(keldro_detection_is_selected(&types, s.prefix, &selected), 0u);
        EXPECT_TRUE(selected) << s.prefix;
        // The joined string is a temporary that lives until the call has returned, so its c_str()
        // is valid for the call.
        EXPECT_TRUE(keldro_detection_wanted(&types, (std::string(s.prefix) + "/x").c_str())) << s.prefix;
    }
    // Clearing with the star does not return to the defaults: group 1 categories such as ADWARE
    // are off afterwards as well.
    ASSERT_EQ(keldro_detection_select(&types, "*", false), 0u);
    EXPECT_FALSE(types.all);
    for (const Selectable& s : kSelectable) {
        EXPECT_FALSE(keldro_detection_wanted(&types, (std::string(s.prefix) + "/x").c_str())) << s.prefix;
    }
}

TEST(KeldroCategorySelection, SelectableAndDescriptionTexts)
{
    keldro_detection_types types{};
    char* text = nullptr;
    // The names come in table order, joined by commas with none at the end. Each of these calls
    // allocates a new text, which take() frees before the pointer is used again.
    ASSERT_EQ(keldro_detection_selectable_text(&types, &text), 0u);
    EXPECT_EQ(take(text), "ADWARE,ADSPY,APPL,BDC,DIAL,GAME,HIDDENEXT,JOKE,PCK,PFS,PHISH,PUA,SPR");

    ASSERT_EQ(keldro_detection_description_text(&types, "JOKE", &text), 0u);
    EXPECT_EQ(take(text), "JOKE:A harmless joke program is present as file.");
    ASSERT_EQ(keldro_detection_description_text(&types, "ADSPY", &text), 0u);
    EXPECT_EQ(take(text), std::string("ADSPY:") + keldro_name_row_find("ADSPY")->description);
    // An unknown word still succeeds and says "notfound" in the text, so the return code alone
    // doesn't tell whether the category exists. Only a null word gives an error, 1.
    ASSERT_EQ(keldro_detection_description_text(&types, "NOPE", &text), 0u);
    EXPECT_EQ(take(text), "NOPE:notfound");
    EXPECT_EQ(keldro_detection_description_text(&types, nullptr, &text), 1u);
}

} // namespace
