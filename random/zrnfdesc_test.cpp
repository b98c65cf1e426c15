/*
** Tests of the descriptors of the thirteen further generator modules:
** every filler sets exactly the values and slots of its module, the
** default and second uniforms are the family conversions of the same
** name, and the filler and blob-size reports reach the journal.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "qovext.h"
#include "testkit.h"
#include "zrnf.h"

namespace {

// One pointer type for all the fillers lets a single table drive both tests.
typedef void (*Filler)(ZrngDescriptor*, uint32_t);

/* Bit s - 1 set for every filled slot s (1 .. 36). */
uint64_t filledSlots(const ZrngOps& ops) {
    // Views the operations structure as a plain array of pointers. This holds only while it starts
    // with 36 consecutive pointer-sized slots; inserting or moving one shifts the numbers used in
    // every mask below.
    const void* const* slot = reinterpret_cast<const void* const*>(&ops);
    uint64_t mask = 0;
    for (int s = 0; s < 36; ++s)
        if (slot[s] != nullptr) mask |= 1ull << s;
    return mask;
}

// Slot numbers start at 1 and bits at 0, so {13} gives 0x1000.
constexpr uint64_t slots(std::initializer_list<int> list) {
    uint64_t m = 0;
    for (int s : list) m |= 1ull << (s - 1);
    return m;
}
// Both ends are included: range(1, 12) gives 0xFFF.
constexpr uint64_t range(int a, int b) {
    uint64_t m = 0;
    for (int s = a; s <= b; ++s) m |= 1ull << (s - 1);
    return m;
}

// The base set for modules with 64-bit output. It shares slots 1 to 12, 15 to 17 and 19 with the
// 32-bit set, and the two differ in their conversion slots, 26 to 36 against 21 to 25. Rows add
// what is particular to a module, such as slot 13 or 14 for the Threefry count operation.
const uint64_t kSlots64 = range(1, 12) | slots({15, 16, 17, 19}) | range(26, 36);
const uint64_t kSlots32 = range(1, 12) | slots({15, 16, 17, 19}) | range(21, 25);
constexpr uint64_t kOnes = ~0ull;

// `stateBytes` and `blobBytes` are separate because the stored state can hold more than the
// nominal one. FRY2X32 has an 8-byte counter, but its blob is 28 bytes: two words each of counter,
// key and buffered output, plus the position, at four bytes a word.
struct DescCase {
    Filler fill;
    const char* name;
    const char* description;
    int64_t stateBytes;
    int32_t stateBits;
    int32_t outputBits;
    uint64_t flags;
    uint64_t maxSeed;
    uint64_t maxStream;
    int64_t blobBytes;
    uint64_t slotMask;
};

const DescCase kCases[] = {
    {zrnfMT32, "MT32", "2002 32-bit Mersenne Twister", 2496, 19968, 32, 0x28AF, 4294967295u,
     4294967295u, 2500, kSlots32 | slots({18})},
    {zrnfMT64, "MT64", "64-bit Mersenne Twister", 2496, 19968, 64, 0x1157, kOnes, kOnes, 2504,
     kSlots64},
    {zrnfMH3, "MH3", "64-bit Murmur Hash 3", 8, 64, 64, 0x1017, kOnes, 0, 8, kSlots64},
    {zrnfXOR64, "XOR64", "64-bit XORSHIFT64*", 8, 64, 64, 0x1017, kOnes, 0, 8, kSlots64},
    {zrnfXOR128, "XOR128", "64-bit XORSHIFT128+", 16, 128, 64, 0x1017, kOnes, 0, 16, kSlots64},
    {zrnfXOR1024, "XOR1024", "64-bit XORSHIFT1024*", 128, 1024, 64, 0x1017, kOnes, 0, 136,
     kSlots64},
    {zrnfXOR4096, "XOR4096", "64-bit XORSHIFT4096*", 512, 4096, 64, 0x1017, kOnes, 0, 520,
     kSlots64},
    {zrnfXORGENS, "XORGENS", "64-bit XORGENS*", 512, 4096, 64, 0x1013, kOnes, 0, 528, kSlots64},
    {zrnfFRY2X32, "FRY2X32", "32-bit Random123 2x32-bit Threefry", 8, 64, 32, 0xAAF,
     4294967295u, 4294967295u, 28, kSlots32 | slots({13})},
    {zrnfFRY2X64, "FRY2X64", "64-bit Random123 2x64-bit Threefry", 16, 128, 64, 0x1557, kOnes,
     kOnes, 56, kSlots64 | slots({14})},
    {zrnfFRY4X64, "FRY4X64", "64-bit Random123 4x64-bit Threefry", 32, 256, 64, 0x1557, kOnes,
     kOnes, 104, kSlots64 | slots({14})},
    {zrnfPCG32I, "PCG32I", "32-bit PCG32i", 4, 32, 32, 0x82F, 4294967295u, 2147483647u, 8,
     kSlots32},
    {zrnfPCG64I, "PCG64I", "64-bit PCG64i", 8, 64, 64, 0x1057, kOnes, 9223372036854775807ull,
     16, kSlots64},
};

TEST(GeneratorDescriptors, EachFillerSetsItsModulesValues) {
    for (const DescCase& c : kCases) {
        ZrngDescriptor d;
        std::memset(&d, 0xEE, sizeof d);  /* the filler must clear everything */
        // The nonzero second argument must leave no trace, as the expected values below come from
        // the table alone.
        c.fill(&d, 0x7);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(16, d.name_capacity);
        EXPECT_EQ(64, d.description_capacity);
        EXPECT_STREQ(c.name, d.name);
        EXPECT_STREQ(c.description, d.description);
        // Widens the name character by character, which is enough because the names are plain
        // ASCII.
        std::wstring wide(c.name, c.name + std::strlen(c.name));
        EXPECT_EQ(wide, std::wstring(d.wide_name));
        // Starts at the terminator and runs to the full capacity, so a leftover 0xEE byte behind
        // the text is caught.
        for (size_t i = std::strlen(c.name); i < 16; ++i) EXPECT_EQ(0, d.name[i]);
        for (size_t i = std::strlen(c.description); i < 64; ++i) EXPECT_EQ(0, d.description[i]);
        EXPECT_EQ(c.stateBytes, d.state_bytes);
        EXPECT_EQ(c.stateBits, d.state_bits);
        EXPECT_EQ(c.outputBits, d.output_bits);
        EXPECT_EQ(c.flags, d.flags);
        EXPECT_EQ(c.maxSeed, d.max_seed);
        EXPECT_EQ(c.maxStream, d.max_stream);
        // On a mismatch the message prints the XOR of both masks, in which bit s - 1 marks slot s
        // as missing or unexpected.
        EXPECT_EQ(c.slotMask, filledSlots(d.ops)) << std::hex << (c.slotMask ^ filledSlots(d.ops));
        // Fatal on failure, because the next line calls through this pointer.
        ASSERT_NE(nullptr, d.ops.blob_size);
        EXPECT_EQ(c.blobBytes, d.ops.blob_size());
        EXPECT_LE(c.blobBytes, 5016);  /* fits a stream's state area */
        // The output width selects the family. Wide generators default to the 64-bit conversion
        // that rejects both 0 and 1, narrow ones to the 32-bit conversion that rejects only 0.
        if (c.outputBits > 32) {
            EXPECT_EQ(d.ops.double_default, d.ops.double_64_reject_zero_one);
            EXPECT_EQ(d.ops.double_with_zero, d.ops.double_64_closed_closed);
        } else {
            EXPECT_EQ(d.ops.double_default, d.ops.double_32_reject_zero);
            EXPECT_EQ(d.ops.double_with_zero, d.ops.double_32_closed_open);
        }
    }
}

/* With the random library's messages admitted, the filler reports the
** description and blob_size the name and size. */
TEST(GeneratorDescriptors, FillerAndBlobSizeReport) {
    qovt::Kernel k;
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    const wchar_t name[] = L"OSENV.YXU_RNG_MESSAGES";
    const wchar_t all[] = L"ALL";
    // The name's length is passed in characters but the value's in bytes, hence the multiplication
    // by the character size.
    k.h->qovNameValueSet(k.h, name, (int64_t)wcslen(name), QOV_NV_SET, QOV_NV_TEXT, all,
                         (int64_t)(wcslen(all) * sizeof(QOVChar)), nullptr, nullptr);
    for (const DescCase& c : kCases) {
        QOVJournal* j = k.h->defaultJournal;
        // Empties the journal first, so that the count taken next covers everything logged
        // earlier.
        j->flush(j);
        const size_t before = k.captured.lines.size();
        ZrngDescriptor d;
        c.fill(&d, 0);
        d.ops.blob_size();
        j->flush(j);
        // Exactly two new lines are expected, the filler's and then the one from `blob_size`. The
        // check is fatal since both are indexed below.
        ASSERT_EQ(before + 2, k.captured.lines.size()) << c.name;
        std::wstring desc(c.description, c.description + std::strlen(c.description));
        std::wstring nm(c.name, c.name + std::strlen(c.name));
        std::wstring size = std::to_wstring(c.blobBytes);
        EXPECT_NE(std::wstring::npos, k.captured.lines[before].text.find(desc)) << c.name;
        EXPECT_NE(std::wstring::npos, k.captured.lines[before + 1].text.find(nm)) << c.name;
        EXPECT_NE(std::wstring::npos, k.captured.lines[before + 1].text.find(size)) << c.name;
    }
    // Restored while the local kernel still exists, so the global handle does not outlive it.
    Exported_QOVHandle = saved;
}

}  // namespace
