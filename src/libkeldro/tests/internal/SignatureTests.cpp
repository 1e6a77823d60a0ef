// Signature check of vendor files: trailer forms, keys, PE exclusions, the older form, the
// result texts, and files the check cannot read.
extern "C" {
#include "kstring.h"
#include "signature.h"
}

#include "tools/zvsign/Signer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using zvsign::Bytes;

namespace {

// Fills the buffer from a linear congruential generator, so the same length and seed give the same
// bytes in each run. The unsigned arithmetic wraps by definition, and bits 16 to 23 are taken
// because the lowest bits of such a generator repeat after a short cycle.
Bytes sample(size_t length, unsigned seed = 7)
{
    Bytes bytes(length);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    return bytes;
}

// Writes the value in little-endian order, as PE headers and the binary trailer fields hold it:
// 0x300 becomes 00 03 00 00. The four bytes from `at` must already exist, since the buffer is not
// extended.
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// A small PE image: headers at 0x80, `directories` data directories, a certificate table of
// 0x40 bytes at 0x300 and code bytes around it.
Bytes syntheticPe(uint16_t magic, uint32_t directories = 16)
{
    Bytes pe = sample(0x400, 3);
    pe[0] = 'M';
    pe[1] = 'Z';
    // Offset 60 of the DOS header holds the position of the PE header.
    put32(pe, 60, 0x80);
    std::copy_n("PE\0\0", 4, pe.begin() + 0x80);
    // The optional header follows the 4 signature bytes and the 20 bytes of the file header.
    const size_t optional = 0x80 + 24;
    // Both sizes leave room for 16 directories of 8 bytes: 112 + 128 = 240 for magic 0x20B and 96
    // + 128 = 224 for the other. They stay the same when `directories` is smaller; only the count
    // field changes.
    const uint16_t optionalSize = magic == 0x20B ? 240 : 224;
    pe[0x80 + 20] = static_cast<unsigned char>(optionalSize);
    pe[0x80 + 21] = static_cast<unsigned char>(optionalSize >> 8);
    pe[optional] = static_cast<unsigned char>(magic);
    pe[optional + 1] = static_cast<unsigned char>(magic >> 8);
    put32(pe, optional + (magic == 0x20B ? 108 : 92), directories);
    // The certificate table is the fifth directory, so four entries of 8 bytes lie before it. For
    // magic 0x10B this is 0x80 + 24 + 96 + 32, or 0x80 + 152. With a count of 4 the entry is still
    // written but lies outside the declared directories.
    const size_t entry = optional + (magic == 0x20B ? 112 : 96) + 32;
    put32(pe, entry, 0x300);
    put32(pe, entry + 4, 0x40);
    return pe;
}

// The three private keys are loaded once for the whole suite and only used by the tests. Each test
// gets its own temporary directory, into which write() puts numbered files that check() then
// passes to the library.
class Signature : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const fs::path keys = KELDRO_TEST_KEYS_DIR;
        // release() gives up the smart pointer's ownership, so the raw keys live until
        // TearDownTestSuite frees them.
        production = zvsign::loadPrivateKey(keys / "production.pem").release();
        developer = zvsign::loadPrivateKey(keys / "developer.pem").release();
        older = zvsign::loadPrivateKey(keys / "older.pem").release();
    }

    static void TearDownTestSuite()
    {
        EVP_PKEY_free(production);
        EVP_PKEY_free(developer);
        EVP_PKEY_free(older);
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/keldro-signature-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        // Gives the owner full access to the directory before it is removed. The error_code forms
        // keep a failed clean-up from throwing out of the teardown.
        fs::permissions(root, fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }

    fs::path write(const Bytes& bytes)
    {
        // The counter gives each file a new name, so a test can write several variants without
        // replacing an earlier one.
        fs::path path = root / ("file-" + std::to_string(++count));
        // The stream is a temporary that closes at the end of the statement, so the bytes are
        // written out before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Hands the path over as a KELDRO_STRING and releases it after the check. The default kind 0
    // does not try the older form, so the result then comes from the trailer alone.
    static unsigned int check(const fs::path& path, int kind = 0)
    {
        KELDRO_STRING text{};
        EXPECT_EQ(ks_assign(&text, path.c_str()), 0);
        unsigned int code = keldro_signature_check(&text, kind);
        ks_release(&text);
        return code;
    }

    static Bytes trailer(const Bytes& content, EVP_PKEY* key, zvsign::TrailerOptions options = {})
    {
        return zvsign::signTrailer(content, key, options);
    }

    static inline EVP_PKEY* production = nullptr;
    static inline EVP_PKEY* developer = nullptr;
    static inline EVP_PKEY* older = nullptr;
    fs::path root;
    int count = 0;
};

// Starts from the default options and applies one change, so a table row can state inside an
// expression just what differs.
zvsign::TrailerOptions options(std::function<void(zvsign::TrailerOptions&)> change)
{
    zvsign::TrailerOptions result;
    change(result);
    return result;
}

// Each row differs from a valid trailer, or from an unsigned file, in one respect. All rows are
// checked with kind 2, which also tries the older form; no file carries one, so the trailer's own
// code has to come through unchanged.
TEST_F(Signature, TrailerResults)
{
    const Bytes content = sample(1000);
    // Takes the bytes by value, so the caller's file stays intact. The exclusive or with a nonzero
    // value is certain to change the byte.
    auto flip = [](Bytes bytes, size_t at) {
        bytes[at] ^= 0x20;
        return bytes;
    };
    // The marker stands at the very start, followed by 64 filler bytes. The file is long enough to
    // be searched, unlike the one of 63 bytes, but has no room for a trailer in front of the
    // marker.
    const Bytes markerOnly = [] {
        Bytes b(zvsign::kMarker, zvsign::kMarker + 16);
        b.resize(80, 'x');
        return b;
    }();
    Bytes badForm = content;
    badForm.push_back('X');
    badForm.insert(badForm.end(), zvsign::kMarker, zvsign::kMarker + 16);
    // 'T' trailer with a letter that is not a hexadecimal digit in its area length.
    Bytes badHex = trailer(content, production, options([](auto& o) { o.form = 'T'; }));
    badHex[badHex.size() - 16 - 21] = 'G';
    // Appended after a valid trailer: neither tail nor older block.
    Bytes appended = trailer(content, production);
    appended.push_back('!');

    struct Case {
        const char* name;
        Bytes file;
        unsigned int expected;
    };
    // The content takes up offsets 0 to 999. Offsets 500 and 0 are covered bytes and give 9, while
    // 1003 lies in the area header right behind the content and gives 7. For the tail count the
    // limit is tested from both sides: 32 extra bytes are accepted and 33 are refused.
    const std::vector<Case> cases = {
        {"production B", trailer(content, production), 0},
        {"production T", trailer(content, production, options([](auto& o) { o.form = 'T'; })), 0},
        {"tail bytes after the marker", trailer(content, production, options([](auto& o) { o.tailExtra = 32; })), 0},
        {"developer B", trailer(content, developer, options([](auto& o) { o.keyLetter = 'D'; })), 11},
        {"developer T",
         trailer(content, developer, options([](auto& o) { o.form = 'T', o.keyLetter = 'D'; })), 11},
        {"first kind-3 block decides", trailer(content, production, options([](auto& o) { o.kinds = {1, 3, 2}; })),
         0},
        {"unsigned file of 1000 bytes", content, 7},
        {"63 bytes", sample(63), 5},
        {"form byte neither B nor T", badForm, 7},
        {"marker without room before it", markerOnly, 8},
        {"no blocks", trailer(content, production, options([](auto& o) { o.kinds = {}; })), 4},
        {"no block of kind 3", trailer(content, production, options([](auto& o) { o.kinds = {1, 2}; })), 10},
        {"unknown key letter", trailer(content, production, options([](auto& o) { o.keyLetter = 'Q'; })), 8},
        {"block size not 256", trailer(content, production, options([](auto& o) { o.blockSize = 128; })), 8},
        {"header gap above 32", trailer(content, production, options([](auto& o) { o.gap = 33; })), 8},
        {"tail count above 32", trailer(content, production, options([](auto& o) { o.tailExtra = 33; })), 8},
        {"production letter, developer key", trailer(content, developer), 8},
        {"bad hexadecimal length", badHex, 8},
        {"wrong area header", flip(trailer(content, production), 1000 + 3), 7},
        {"covered byte changed (B)", flip(trailer(content, production), 500), 9},
        {"covered byte changed (T)", flip(trailer(content, production, options([](auto& o) { o.form = 'T'; })), 0),
         9},
        {"bytes appended after the trailer", appended, 9},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(check(write(test.file), 2), test.expected);
    }
}

TEST_F(Signature, ReservedHoleIsNotCoveredButTheGapIs)
{
    const Bytes content = sample(700);
    // The content ends at 700, the hole is [700, 716) and the gap [716, 724). Offset 703 therefore
    // changes a byte in the hole, and 718 one in the gap.
    const Bytes file = trailer(content, production, options([](auto& o) { o.holeLength = 16, o.gap = 8; }));
    ASSERT_EQ(check(write(file)), 0u);
    Bytes inHole = file;
    inHole[700 + 3] ^= 1;
    EXPECT_EQ(check(write(inHole)), 0u);
    Bytes inGap = file;
    inGap[700 + 16 + 2] ^= 1;
    EXPECT_EQ(check(write(inGap)), 9u);
}

// The area header that places the hole is not signed: moving the hole over changed bytes (after
// copying the bytes it uncovers into the old hole, so the covered sequence stays the same) must
// not verify. A trailer of the first payload layout does not name the hole, so nothing shows where
// it was signed: one with a hole is refused, moved or not; one without a hole still reads, also
// when a hole is then written into its header.
TEST_F(Signature, MovedHoleDoesNotVerify)
{
    const Bytes content = sample(700);
    // bindHole set to false makes a trailer of the first payload layout. With move set, the signed
    // file is altered after signing, as described above.
    struct Case {
        const char* name;
        char form;
        bool bindHole;
        uint32_t holeLength;
        bool move;
        unsigned int expected;
    };
    const std::vector<Case> cases = {
        {"B form, hole where signed", 'B', true, 16, false, 0},
        {"T form, hole where signed", 'T', true, 16, false, 0},
        {"B form, hole moved over changed bytes", 'B', true, 16, true, 9},
        {"T form, hole moved over changed bytes", 'T', true, 16, true, 9},
        {"first layout, hole moved over changed bytes", 'B', false, 16, true, 9},
        {"first layout, T form, hole moved", 'T', false, 16, true, 9},
        {"first layout, hole where signed", 'B', false, 16, false, 9},
        {"first layout without a hole", 'B', false, 0, false, 0},
        {"first layout, T form, without a hole", 'T', false, 0, false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes file = trailer(content, production, options([&](auto& o) {
                                 o.form = test.form;
                                 o.holeLength = test.holeLength;
                                 o.gap = 8;
                                 o.bindHole = test.bindHole;
                             }));
        if (test.move) {
            // Hole [700, 716) and gap [716, 724) before the area at 724; the new hole is [684, 700).
            std::copy(content.begin() + 684, content.begin() + 700, file.begin() + 700);
            // Changes the 16 bytes that the moved hole now hides. The covered sequence would still
            // be the signed one: offsets 0 to 683, then the copies of 684 to 699 that now stand at
            // 700.
            for (size_t i = 684; i < 700; ++i) {
                file[i] ^= 0x5A;
            }
            // Rewrites the distance from the end of the hole to the area, from 8 to 724 - 700 =
            // 24. The B form holds it as a binary number, the T form as eight hexadecimal digits,
            // where 24 is 00000018. The length of the hole stays 16.
            if (test.form == 'B') {
                put32(file, 724 + 17, 24);
            } else {
                std::copy_n("00000018", 8, file.begin() + 724 + 18);
            }
        }
        EXPECT_EQ(check(write(file)), test.expected);
    }
}

// A first-layout trailer signed without a hole: bytes inserted before its gap and named as a hole
// in its unsigned header leave the covered bytes as they were. Refused.
TEST_F(Signature, BytesInsertedAsAHoleIntoAFirstLayoutFileDoNotVerify)
{
    const Bytes content = sample(700);
    for (const char form : {'B', 'T'}) {
        SCOPED_TRACE(form);
        Bytes file = trailer(content, production, options([&](auto& o) {
                                 o.form = form;
                                 o.gap = 8;
                                 o.bindHole = false;
                             }));
        // The untouched file has to verify first, so that the 9 below can only come from the
        // inserted bytes and the changed header.
        ASSERT_EQ(check(write(file)), 0u);
        const Bytes inserted(16, 0xCC);
        // Inserting 16 bytes at 700 moves the gap from [700, 708) to [716, 724) and the area from
        // 708 to 724. The distance between hole and area stays 8, so only the length field has to
        // change from 0 to 16.
        file.insert(file.begin() + 700, inserted.begin(), inserted.end());
        // The area now starts at 724; its hole of 16 bytes ends at the gap: [700, 716).
        if (form == 'B') {
            put32(file, 724 + 22, 16);
        } else {
            std::copy_n("00000010", 8, file.begin() + 724 + 28);
        }
        EXPECT_EQ(check(write(file)), 9u);
    }
}

// When the older form does not verify either, the code of the trailer check is kept: 7 for a file
// without a trailer and 11 for one with a developer trailer.
TEST_F(Signature, OlderFormIsTriedOnlyForKindsOneAndTwo)
{
    const Bytes content = sample(900);
    const Bytes olderB = zvsign::signOlder(content, older, 'B');
    const Bytes olderT = zvsign::signOlder(content, older, 'T');
    Bytes changed = olderB;
    changed[10] ^= 1;
    const Bytes developerTrailer = trailer(content, developer, options([](auto& o) { o.keyLetter = 'D'; }));
    // The older signature is put over a file that already ends in a developer trailer. For kind 2
    // it turns the result 11 into 0, while for kind 0 it is not looked at.
    const Bytes developerAndOlder = zvsign::signOlder(developerTrailer, older, 'T');
    struct Case {
        const char* name;
        Bytes file;
        int kind;
        unsigned int expected;
    };
    const std::vector<Case> cases = {
        {"older B, kind 2", olderB, 2, 0},
        {"older T, kind 1", olderT, 1, 0},
        {"older B, kind 0", olderB, 0, 7},
        {"older B, kind 3", olderB, 3, 7},
        {"older form over changed content", changed, 2, 7},
        {"older form with another key", zvsign::signOlder(content, production, 'B'), 2, 7},
        {"developer trailer without older form", developerTrailer, 2, 11},
        {"developer trailer and older form", developerAndOlder, 2, 0},
        {"developer trailer and older form, kind 0", developerAndOlder, 0, 11},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(check(write(test.file), test.kind), test.expected);
    }
}

// Both header layouts are tested, because the certificate entry lies at a different offset in
// each, while the checksum is at the same one.
TEST_F(Signature, PeCertificateTableAndCheckSumAreNotCovered)
{
    for (uint16_t magic : {uint16_t{0x10B}, uint16_t{0x20B}}) {
        SCOPED_TRACE(magic);
        const size_t header = 0x80;
        const Bytes file = trailer(syntheticPe(magic), production);
        ASSERT_EQ(check(write(file)), 0u);

        Bytes recertified = file;
        for (size_t i = 0x300; i < 0x340; ++i) {
            recertified[i] ^= 0x5A;
        }
        // The checksum is 64 bytes into the optional header, which makes 4 + 20 + 64 = 88 bytes
        // from the PE signature.
        put32(recertified, header + 88, 0x12345678);
        EXPECT_EQ(check(write(recertified)), 0u);

        Bytes code = file;
        // Offset 0x200 lies between the headers and the certificate table at 0x300, so it is
        // ordinary covered content.
        code[0x200] ^= 1;
        EXPECT_EQ(check(write(code)), 9u);
    }
}

// With four directories there is no certificate entry to leave out, and the checksum is then
// covered as well: changing it gives 9, where the full header allows it.
TEST_F(Signature, PeWithFewerThanFiveDirectoriesIsCoveredWhole)
{
    const Bytes file = trailer(syntheticPe(0x10B, 4), production);
    ASSERT_EQ(check(write(file)), 0u);
    Bytes checksum = file;
    checksum[0x80 + 88] ^= 1;
    EXPECT_EQ(check(write(checksum)), 9u);
}

// These images carry no trailer, and yet the result is 5 and not the 7 of an unsigned plain file,
// so the damaged header is noticed before a missing trailer is reported.
TEST_F(Signature, MalformedPeHeadersGiveFive)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const std::vector<Case> cases = {
        {"no PE signature", [](Bytes& b) { b[0x81] = 'X'; }},
        {"optional header size 0", [](Bytes& b) { b[0x80 + 20] = b[0x80 + 21] = 0; }},
        {"other optional-header magic", [](Bytes& b) { b[0x80 + 24] = 0x07; }},
        {"headers past the end", [](Bytes& b) { put32(b, 60, 0x7FFFFFF0); }},
        {"certificate table past the end", [](Bytes& b) { put32(b, 0x80 + 152 + 4, 0x10000000); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new image for each row, so the damage does not add up. The offset 0x80 + 152 + 4 used
        // above is the size field of the certificate entry and fits only magic 0x10B.
        Bytes pe = syntheticPe(0x10B);
        test.damage(pe);
        EXPECT_EQ(check(write(pe)), 5u);
    }
}

// Separates the ways in which reading can fail: no path at all gives 4, a missing file or parent
// directory 1, and an empty file or a directory 13.
TEST_F(Signature, FilesTheCheckCannotRead)
{
    KELDRO_STRING empty{};
    EXPECT_EQ(keldro_signature_check(&empty, 2), 4u);
    EXPECT_EQ(keldro_signature_check(nullptr, 2), 4u);
    EXPECT_EQ(check(root / "missing", 2), 1u);
    EXPECT_EQ(check(root / "missing" / "below", 2), 1u);
    EXPECT_EQ(check(write({}), 2), 13u);
    EXPECT_EQ(check(root, 2), 13u);
    // The file is validly signed, so the only obstacle is its permissions. That gives 2 for an
    // ordinary user and 0 for root, whom the permission bits do not stop.
    const fs::path locked = write(trailer(sample(100), production));
    fs::permissions(locked, fs::perms::none);
    if (geteuid() != 0) {
        EXPECT_EQ(check(locked, 2), 2u);
    } else {
        EXPECT_EQ(check(locked, 2), 0u); // root reads it anyway
    }
}

// Codes without a text of their own share one message. That applies to 5, although the check does
// return it, as well as to 15 and 1000, which lie past the last table text tested here.
TEST(SignatureText, TableTextsAndUnknownCodes)
{
    const std::string unknown = "An unknown error occurred while performing signature check";
    struct Case {
        unsigned int code;
        std::string text;
    };
    const Case cases[] = {
        {0, "Success"},
        {2, "the specified file could not be open (access denied)"},
        {5, unknown},
        {11, "The signature found was encrypted with the developer key"},
        {14, "Error loading external keyfile"},
        {15, unknown},
        {1000, unknown},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.code);
        KELDRO_STRING text{};
        ASSERT_EQ(keldro_signature_result_text(test.code, &text), 0);
        EXPECT_EQ(ks_text(&text), test.text);
        ks_release(&text);
    }
}

// The setting matters only for code 11. Code 0 is accepted without developer keys, and 7 and 9 are
// refused even with them.
TEST(SignatureText, DeveloperSignaturesAreTrustedOnlyWithDeveloperKeys)
{
    struct Case {
        unsigned int code;
        bool developerKeys;
        bool accepted;
    };
    const Case cases[] = {{0, false, true}, {11, false, false}, {11, true, true}, {9, true, false}, {7, true, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.code);
        EXPECT_EQ(keldro_signature_accepted_with(test.code, test.developerKeys), test.accepted);
    }
}

} // namespace
