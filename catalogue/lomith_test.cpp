/*
** Tests of the message catalogue: the record the factory builds, the
** lookups and their statuses, the walk over the numbers, the message
** tables themselves, and a status text written through the kernel with
** the catalogue loaded from its library.
*/
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fakepool_test.h"
#include "lomith_data.h"
#include "qovextrec.h"
#include "qovjnl.h"
#include "testkit.h"

// Builds records with the factory and reads them by byte offset, because the struct that names
// their fields is local to the catalogue's source. The fixture gives a test one live record in a
// new kernel, and the lookups are reached through the function pointers stored in that record.
// Factory failures run against a fake handle and a recording journal, which note what the factory
// asked for and reported. The tables are checked directly, against fixed samples, against their
// own printf directives and against a list of quoted texts. The last test loads the built library
// into a kernel, where the record must be registered before status texts are written and
// unregistered before it is released.
extern "C" ExtensionRec* lomith(QOVHandle* h, QOVJournal* j, void* callerData);

namespace {

typedef QovStatus (*GetMessageFn)(ExtensionRec*, int32_t, const QOVChar**, const char**);
typedef int32_t (*GetNextFn)(ExtensionRec*, int32_t);
typedef QovStatus (*GetMessageU8Fn)(ExtensionRec*, int32_t, const char**, const char**);
typedef QovStatus (*GetNameFn)(ExtensionRec*, int32_t, const QOVChar**);

/* A word of the record at a byte offset. */
template <typename T>
T wordAt(ExtensionRec* rec, size_t offset) {
    // Copying the bytes reads a field as T without casting the record to another type. T must be
    // trivially copyable, and offset plus its size must stay within the 136 bytes of the record.
    T v;
    std::memcpy(&v, reinterpret_cast<const char*>(rec) + offset, sizeof v);
    return v;
}

// Returns the function stored in the record, so a call reads getMessage(rec)(rec, ...). The first
// rec only finds the function and the second is its argument, which lets a test pass null there
// and still reach the code.
GetMessageFn getMessage(ExtensionRec* r) { return wordAt<GetMessageFn>(r, 80); }
GetNextFn getNext(ExtensionRec* r) { return wordAt<GetNextFn>(r, 88); }
GetMessageU8Fn getMessageU8(ExtensionRec* r) { return wordAt<GetMessageU8Fn>(r, 96); }
GetNameFn getName(ExtensionRec* r) { return wordAt<GetNameFn>(r, 104); }

/* A catalogue made by the factory in a fresh kernel. */
class Catalogue : public ::testing::Test {
protected:
    // As a member, the kernel outlives TearDown, so the record's pool, which was created through
    // k.h, is destroyed while its kernel still exists.
    qovt::Kernel k;
    ExtensionRec* rec = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        rec = lomith(k.h, k.h->defaultJournal, nullptr);
        ASSERT_NE(rec, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so rec can still be null
        // here.
        if (rec != nullptr) {
            EXPECT_EQ(rec->destroy(rec), QOV_OK);
        }
    }
};

// Non-null starting values for outputs: a null found afterwards proves that the lookup wrote it,
// where a variable starting as null would prove nothing.
const QOVChar* const kSentinel = L"unchanged";
const char* const kSentinelTypes = "unchanged";

/* ------------------------------------------------------------ The record */

TEST_F(Catalogue, RecordCarriesTagHandleGroupAndTexts) {
    // The tag is checked as a number and as bytes. 0x6F76656E stored low byte first is 6E 65 76
    // 6F, which spells "nevo", so both checks agree only on a little-endian machine.
    EXPECT_EQ(wordAt<uint32_t>(rec, 0), 0x6F76656Eu);
    EXPECT_EQ(std::memcmp(rec, "nevo", 4), 0);
    EXPECT_EQ(wordAt<QOVHandle*>(rec, 40), k.h);
    EXPECT_EQ(wordAt<uint32_t>(rec, 112), 151u);
    EXPECT_STREQ(wordAt<const QOVChar*>(rec, 120), L"qovmtwvs1");
    EXPECT_STREQ(wordAt<const QOVChar*>(rec, 128), L"en");
    ASSERT_NE(rec->pool, nullptr);
    EXPECT_STREQ(rec->pool->name(rec->pool), L"QOVMsg Pool");
    EXPECT_NE(getMessage(rec), nullptr);
    EXPECT_NE(getNext(rec), nullptr);
    EXPECT_NE(getMessageU8(rec), nullptr);
    EXPECT_NE(getName(rec), nullptr);
    /* Words the catalogue leaves to the host start out as 0. */
    EXPECT_EQ(rec->hostWord, nullptr);
    EXPECT_EQ(rec->release, nullptr);
    EXPECT_EQ(rec->reserved56[0], nullptr);
    EXPECT_EQ(rec->reserved56[1], nullptr);
}

// The outputs start at -1, with every bit set, so a getter that stored only 32 bits would be
// noticed: 7 written to the low half would leave 0xFFFFFFFF00000007, not 7.
TEST_F(Catalogue, VersionGettersWriteSixtyFourBitTriples) {
    struct Case {
        QovVersionGetter get;
        int64_t major, minor, patch;
    } cases[] = {
        {rec->GetReqVersion, 7, 1, 1},
        {rec->GetVersion, 1, 1, 1},
    };
    for (const Case& c : cases) {
        int64_t v[3] = {-1, -1, -1};
        ASSERT_NE(c.get, nullptr);
        EXPECT_EQ(c.get(rec, &v[0], &v[1], &v[2]), QOV_OK);
        EXPECT_EQ(v[0], c.major);
        EXPECT_EQ(v[1], c.minor);
        EXPECT_EQ(v[2], c.patch);
        EXPECT_EQ(c.get(nullptr, &v[0], &v[1], &v[2]), 0x803FC009u);
    }
    // Destroying null is refused and leaves the fixture's own record alive for TearDown.
    EXPECT_EQ(rec->destroy(nullptr), 0x803FC009u);
}

// Number 1 has a message, so a refusal here can come only from the null argument and not from the
// number.
TEST_F(Catalogue, EveryOperationRefusesANullRecord) {
    const QOVChar* text = kSentinel;
    const char* types = kSentinelTypes;
    const char* u8 = kSentinelTypes;
    EXPECT_EQ(getMessage(rec)(nullptr, 1, &text, &types), 0x803FC009u);
    EXPECT_EQ(getMessageU8(rec)(nullptr, 1, &u8, &types), 0x803FC009u);
    EXPECT_EQ(getName(rec)(nullptr, 1, &text), 0x803FC009u);
    /* A status would be read as a message number: the walk just ends. */
    EXPECT_EQ(getNext(rec)(nullptr, 1), 0);
    /* A missing output address is bad input too. */
    EXPECT_EQ(getMessage(rec)(rec, 1, nullptr, &types), 0x803FC009u);
    EXPECT_EQ(getName(rec)(rec, 1, nullptr), 0x803FC009u);
    // The null output address is tested before the absent UTF-8 table, so the answer is 0x803FC009
    // and not 0x803FC004.
    EXPECT_EQ(getMessageU8(rec)(rec, 1, nullptr, nullptr), 0x803FC009u);
}

/* ------------------------------------------------------------ Lookups */

TEST_F(Catalogue, LooksUpTextTypesAndNameOfValidNumbers) {
    // The cases include both ends of the range, 0 and 1031, where an index shifted by one would
    // show or leave the tables.
    struct Case {
        int32_t n;
        const QOVChar* text;
        const char* types;
        const QOVChar* name;
    } cases[] = {
        {0, L"name: qovmtwvs1, lang: en, group#:   151, Msg Cnt: 1031", "", L"QOVMSG_AUTO_INFO_ENTRY"},
        {1, L"Memory allocation failed for %lli bytes.", "m", L"TWVS1_NOMEM"},
        {2, L"Memory allocation failed.", "", L"TWVS1_NOMEM1"},
        {501, L"Valuation Date", "", L"TWVS3_DSLBL_DATE"},
        {1031,
         L"At least two schemas define the foreign key '%hs' differently. The first schema "
         L"defining a foreign key specifies its data type (num or char). That foreign key must "
         L"have that same data type in any subsequent schema that includes it. Any foreign key "
         L"definition differing from the first will be ignored.",
         "h", L"TWVS1_MULT_SCHEMA_FOREIGNKEY_DROP4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const QOVChar* text = nullptr;
        const char* types = nullptr;
        const QOVChar* name = nullptr;
        ASSERT_EQ(getMessage(rec)(rec, c.n, &text, &types), QOV_OK);
        EXPECT_STREQ(text, c.text);
        EXPECT_STREQ(types, c.types);
        ASSERT_EQ(getName(rec)(rec, c.n, &name), QOV_OK);
        EXPECT_STREQ(name, c.name);
        /* Without an address for the types only the text comes back. */
        const QOVChar* alone = nullptr;
        EXPECT_EQ(getMessage(rec)(rec, c.n, &alone, nullptr), QOV_OK);
        // Compares addresses, not characters: both calls must hand out the same static text.
        EXPECT_EQ(alone, text);
    }
}

TEST_F(Catalogue, NumbersOutsideTheRangeHaveNoMessage) {
    // The numbers leave the range search by different ways. For -1 the first row already starts
    // too high; 1032 to 2048 stop before the end row but exceed 1031; from 2049 on the walk
    // reaches the end row, whose negative index means no message.
    for (int32_t n : {1032, 1500, 2048, 2049, 2050, 5000, -1, -3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(n);
        const QOVChar* text = kSentinel;
        const char* types = kSentinelTypes;
        EXPECT_EQ(getMessage(rec)(rec, n, &text, &types), 0x803FC0DDu);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(types, nullptr);
        const QOVChar* name = kSentinel;
        EXPECT_EQ(getName(rec)(rec, n, &name), 0x803FC0DDu);
        EXPECT_EQ(name, nullptr);
    }
}

// Valid and invalid numbers get the same status, because the missing table is noticed before the
// number is looked up.
TEST_F(Catalogue, HasNoUtf8TextsForAnyNumber) {
    for (int32_t n : {0, 1, 1031, 1032, -1}) {
        SCOPED_TRACE(n);
        const char* text = kSentinelTypes;
        const char* types = kSentinelTypes;
        EXPECT_EQ(getMessageU8(rec)(rec, n, &text, &types), 0x803FC004u);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(types, nullptr);
    }
}

TEST_F(Catalogue, GetNextWalksEveryNumberOnceAndBackToZero) {
    // After 1031 the following row is the end row, so the answer is 0 and not its first number,
    // 2049. Numbers without a message also give 0.
    struct Case {
        int32_t n, next;
    } cases[] = {{0, 1}, {1, 2}, {1030, 1031}, {1031, 0}, {1032, 0}, {2049, 0}, {-3, 0}, {INT_MAX, 0}};
    for (const Case& c : cases) EXPECT_EQ(getNext(rec)(rec, c.n), c.next) << "after " << c.n;

    // Number 0 is both a real message and the end mark of the walk. It is entered beforehand
    // because returning to it ends the loop: 1031 steps add 1 to 1031, which makes 1032 entries.
    std::set<int32_t> seen{0};
    int32_t n = 0;
    // The cap ends the test even if the numbers ran in a circle that never came back to 0; the
    // check that n is 0 then fails.
    for (int steps = 0; steps < 5000; ++steps) {
        n = getNext(rec)(rec, n);
        if (n == 0) break;
        EXPECT_TRUE(seen.insert(n).second) << n << " visited twice";
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seen.size(), 1032u);
    EXPECT_EQ(*seen.rbegin(), 1031);
}

/* ------------------------------------------------------------- Factory */

/* A journal that keeps the level and status of every StatusToJnl call. */
struct StatusJournal {
    QOVJournal j{};
    int32_t level = -1;
    QovStatus status = 0;
    int calls = 0;
    StatusJournal() {
        // The callback captures nothing, so that it converts to a plain function pointer, and
        // finds its object through host. The object must therefore stay where it was built, as a
        // copy's host would still point to the original.
        j.host = this;
        j.StatusToJnl = [](QOVJournal* jj, int32_t lv, QovStatus st, va_list) -> QovStatus {
            auto* self = static_cast<StatusJournal*>(jj->host);
            self->level = lv & QOV_LVL_MASK; /* the bits above carry the argument count */
            self->status = st;
            self->calls++;
            return QOV_OK;
        };
    }
};

/* A handle whose pool creation hands out one fake pool, or none. */
struct FakeHost {
    QOVHandle h{};
    qovtest::FakePool pool;
    bool refusePool = false;
    int creates = 0;
    QOVJournal* journalGiven = nullptr;
    const QOVChar* nameGiven = nullptr;
    // Ties the handle to this object in the same way, so a FakeHost must not be copied or moved
    // after construction.
    FakeHost() {
        h.host = this;
        h.qovPoolCreate = [](QOVHandle* hh, const QOVPoolParams* p, const QOVChar* name,
                             QOVJournal* j) -> QOVPool* {
            auto* self = static_cast<FakeHost*>(hh->host);
            self->creates++;
            self->journalGiven = j;
            self->nameGiven = name;
            // Pool creation also fails for missing or non-zero parameters, so a successful factory
            // call shows that it passed a zeroed parameter block.
            if (self->refusePool || p == nullptr || p->flags != 0) return nullptr;
            return &self->pool.pool;
        };
    }
};

// The record is the factory's only allocation, so failing the first one reaches the cleanup path.
// No record comes back for the caller to destroy, which is why the factory itself must destroy the
// pool, exactly once.
TEST(CatalogueFactory, ReportsARecordItCannotAllocateAndDropsItsPool) {
    FakeHost host;
    StatusJournal jnl;
    host.pool.failAt = 1;
    EXPECT_EQ(lomith(&host.h, &jnl.j, nullptr), nullptr);
    EXPECT_EQ(host.creates, 1);
    EXPECT_EQ(host.journalGiven, &jnl.j);
    EXPECT_STREQ(host.nameGiven, L"QOVMsg Pool");
    EXPECT_EQ(jnl.calls, 1);
    EXPECT_EQ(jnl.level, 4);
    EXPECT_EQ(jnl.status, 0x803FC002u);
    EXPECT_EQ(host.pool.destroyed, 1);

    /* Without a journal the failure is only the null record. */
    FakeHost quiet;
    quiet.pool.failAt = 1;
    EXPECT_EQ(lomith(&quiet.h, nullptr, nullptr), nullptr);
    EXPECT_EQ(quiet.pool.destroyed, 1);
}

// When no pool is created the factory writes no status of its own, though it does pass the journal
// on to the pool creation. A null handle returns before any pool is requested.
TEST(CatalogueFactory, ReturnsNullWhenNoPoolCanBeHad) {
    FakeHost host;
    StatusJournal jnl;
    host.refusePool = true;
    EXPECT_EQ(lomith(&host.h, &jnl.j, nullptr), nullptr);
    EXPECT_EQ(jnl.calls, 0);
    EXPECT_EQ(lomith(nullptr, &jnl.j, nullptr), nullptr);
}

TEST(CatalogueFactory, TakesTheRecordZeroFilledFromItsPoolAndDestroyFreesIt) {
    FakeHost host;
    ExtensionRec* rec = lomith(&host.h, nullptr, nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(host.pool.allocs, 1);
    EXPECT_TRUE(host.pool.lastFlags & QOV_ALLOC_ZERO);
    EXPECT_EQ(rec->pool, &host.pool.pool);
    EXPECT_EQ(wordAt<QOVHandle*>(rec, 40), &host.h);
    // The record lies inside the pool that this call destroys, so rec must not be used afterwards;
    // the remaining checks look only at the fake pool.
    EXPECT_EQ(rec->destroy(rec), QOV_OK);
    EXPECT_EQ(host.pool.destroyed, 1);
    EXPECT_TRUE(host.pool.blocks.empty());
}

/* ---------------------------------------------------------- The tables */

TEST(CatalogueData, RangesCoverZeroTo1031) {
    EXPECT_EQ(QOVMsgRanges[0].first, 0);
    EXPECT_EQ(QOVMsgRanges[0].last, 1031);
    EXPECT_EQ(QOVMsgRanges[0].index, 0);
    EXPECT_EQ(QOVMsgRanges[1].first, 2049);
    EXPECT_EQ(QOVMsgRanges[1].last, 2049);
    EXPECT_LT(QOVMsgRanges[1].index, 0);
    EXPECT_EQ(QOVMsgGrpID, 151);
    EXPECT_EQ(QOVMessages_u8, nullptr);
    // The null checks are fatal because wcslen needs a real text. A message without arguments must
    // have an empty type string rather than a null one, since lookups hand the entry out as it is.
    for (int i = 0; i < QOV_MSG_COUNT; ++i) {
        ASSERT_NE(QOVMessages[i], nullptr) << i;
        ASSERT_NE(VarArgTypes[i], nullptr) << i;
        ASSERT_NE(QOVMsgNames[i], nullptr) << i;
        EXPECT_GT(std::wcslen(QOVMessages[i]), 0u) << i;
    }
}

// Takes the whole name, prefix included. Empty names are refused first, as back() needs at least
// one character.
bool upperDigitsUnderscore(const std::wstring& s) {
    if (s.empty() || s.back() == L'_') return false;
    for (wchar_t c : s)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_')) return false;
    return true;
}

TEST(CatalogueData, NamesAreUniqueAndCarryTheirGroupPrefix) {
    // The counts add up to 936 + 66 + 16 + 8 + 5 = 1031, one for each number from 1 to 1031.
    // Message 0 has a name of its own without these prefixes and is checked separately.
    struct Prefix {
        const wchar_t* text;
        int count;
        int first, last;  /* numbers the prefix must lie in */
    } prefixes[] = {
        {L"TWVS1_", 936, 1, 1031},
        {L"TWVS3_", 66, 501, 833},
        {L"TWVS4_", 16, 677, 692},
        {L"TWVS2_", 8, 441, 448},
        {L"TWVCACHE_", 5, 218, 222},
    };
    std::set<std::wstring> names;
    int counts[5] = {};
    EXPECT_STREQ(QOVMsgNames[0], L"QOVMSG_AUTO_INFO_ENTRY");
    for (int n = 1; n < QOV_MSG_COUNT; ++n) {
        std::wstring name = QOVMsgNames[n];
        EXPECT_TRUE(names.insert(name).second) << "duplicate name at " << n;
        int which = -1;
        // A name matches when it starts with the prefix and has something after it. No prefix is
        // the start of another, so at most one can match and the order of the rows does not
        // matter.
        for (int p = 0; p < 5; ++p)
            if (name.rfind(prefixes[p].text, 0) == 0 && name.size() > std::wcslen(prefixes[p].text))
                which = p;
        // Must be fatal, because which is used as an index below and -1 would read before the
        // array.
        ASSERT_GE(which, 0) << "no group prefix at " << n;
        EXPECT_TRUE(upperDigitsUnderscore(name)) << n;
        EXPECT_GE(n, prefixes[which].first) << n;
        EXPECT_LE(n, prefixes[which].last) << n;
        counts[which]++;
    }
    for (int p = 0; p < 5; ++p) EXPECT_EQ(counts[p], prefixes[p].count) << p;
}

TEST(CatalogueData, NamesSitAtTheirNumbers) {
    // Several cases sit on both sides of a change of prefix, such as 217 and 218, 222 and 223, or
    // 440 and 441. An entry dropped or doubled earlier in the table would shift them and show up
    // here.
    struct Case {
        int n;
        const wchar_t* name;
    } cases[] = {
        {1, L"TWVS1_NOMEM"},
        {6, L"TWVS1_NULL_PTR"},
        {59, L"TWVS1_TMX_OORANGE_COL2"},
        {60, L"TWVS1_TMX_MATRIX"},
        {217, L"TWVS1_CACHE_SKIPPED_NODE"},
        {218, L"TWVCACHE_SAME_NAME"},
        {222, L"TWVCACHE_PORTPERT1"},
        {223, L"TWVS1_NO_MIT_METH"},
        {440, L"TWVS1_EOF"},
        {441, L"TWVS2_KXVDBG_BUFOVFLW"},
        {500, L"TWVS1_BAD_ROOTNODE"},
        {535, L"TWVS1_PRCINIT_FAIL"},
        {549, L"TWVS3_DSLBL_EXTRA"},
        {676, L"TWVS1_METHNOTFOUND"},
        {692, L"TWVS4_DBLK_TYPE_WRITE_ERR"},
        {815, L"TWVS3_DSLBL_HOLDINGADJ_1000"},
        {833, L"TWVS3_DSLBL_CUBE_NUMBER"},
        {897, L"TWVS1_QOV_IOE_FILE_NOT_FOUND"},
        {941, L"TWVS1_QOV_IOE_PIPE_CMD_RET_ERR"},
        {942, L"TWVS1_QOVEITEM_STATUS_NOTFOUND"},
        {955, L"TWVS1_QOVEITEM_STATUS_PAGESIZEALREADYSET"},
        {998, L"TWVS1_DEBUG_MEM_CCVAR_REZU"},
        {1031, L"TWVS1_MULT_SCHEMA_FOREIGNKEY_DROP4"},
    };
    for (const Case& c : cases) EXPECT_STREQ(QOVMsgNames[c.n], c.name) << c.n;
}

TEST(CatalogueData, TellingMessagesHaveTheirTextsAndTypes) {
    struct Case {
        int n;
        const char* types;
        const wchar_t* text;
    } cases[] = {
        {3, "fs*", L"The Quvirel extension %.*s cannot be loaded."},
        {4, "fs*iiiiii",
         L"The Quvirel extension %.*s is a previous release (version %d.%d.%d) that is "
         L"incompatible with the Tavrel Engine. The version should be at least %d.%d.%d."},
        {5, "hi", L"The format of the exported item store (version %hs (EX:%d)) is not supported."},
        {8, "fs*",
         L"An invalid code path was executed during a call to '%.*s'. Please report this error "
         L"to your Yxu Technical Support representative."},
        {10, "fh*", L"A duplicate COUNTERPARTYID '%.*hs' was found. Only the first entry will be scored."},
        {218, "h",
         L"The project must price all positions for '%hs' because it specifies itself as a "
         L"scenario source to copy cached market state values."},
        {448, "", L"DEBUG: KXV - received event block"},
        {677, "", L"The required cube file data block has not been loaded."},
        {692, "ifh*", L"An error occurred writing from worker %d for data block %.*hs."},
        {882, "ifs*", L"The operation failed with status code: 0x%08X, error message: %.*s."},
        {897, "", L"The file was not found"},
        {942, "", L"Item store not found"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VarArgTypes[c.n], c.types) << c.n;
        EXPECT_STREQ(QOVMessages[c.n], c.text) << c.n;
    }
}

/*
** The argument-type letters that the printf directives of a text call for,
** or "?" and the directive when one is not a form the catalogue allows.
*/
std::string lettersOf(const wchar_t* t) {
    // Letters are gathered in argument order. For message 692, "%d" gives i and "%.*hs" gives f
    // for the length, h for the narrow text and * to mark it as counted, together "ifh*".
    std::string out;
    for (const wchar_t* p = t; *p != L'\0'; ++p) {
        if (*p != L'%') continue;
        // start keeps the percent sign for the error text while p moves on. For "%%" p rests on
        // the second sign, and the loop's own step passes it without adding a letter.
        const wchar_t* start = p++;
        if (*p == L'%') continue;
        while (*p != L'\0' && std::wcschr(L"-+ #0", *p) != nullptr) ++p;
        bool star = false;
        if (*p == L'*') {
            star = true;
            ++p;
        } else {
            while (*p >= L'0' && *p <= L'9') ++p;
        }
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                star = true;
                ++p;
            } else {
                while (*p >= L'0' && *p <= L'9') ++p;
            }
        }
        // The number of l's picks the integer letter: %d gives i, %li gives f and %lli gives m. A
        // single h before the conversion marks a narrow text and is accepted only with s or S.
        int longs = 0;
        bool narrow = false;
        if (*p == L'h') {
            narrow = true;
            ++p;
        }
        while (*p == L'l') {
            ++longs;
            ++p;
        }
        wchar_t conv = *p;
        // The text ended inside a directive. Returning here matters, because the loop's next step
        // would move p past the terminator.
        if (conv == L'\0') return "?" + std::string(start, start + 1);
        if (std::wcschr(L"dixX", conv) != nullptr && !narrow && !star) {
            out += longs == 0 ? "i" : longs == 1 ? "f" : longs == 2 ? "m" : "?";
        } else if (conv == L'u' && !narrow && !star && longs > 0) {
            // Only the long forms of u are accepted; a bare %u falls through to the rejected
            // directives.
            out += longs == 1 ? "f" : "m";
        } else if ((conv == L'f' || conv == L'g') && longs == 0 && !narrow && !star) {
            out += "d";
        } else if ((conv == L's' || conv == L'S') && longs == 0) {
            char letter = conv == L's' ? (narrow ? 'h' : 's') : (narrow ? 'H' : 'S');
            if (star) out += 'f';
            out += letter;
            if (star) out += '*';
        } else {
            // Returns the directive alone, without the letters gathered so far: "%p" gives "?%p".
            // No type string in the table test can match it by accident unless it holds the same
            // characters.
            std::string bad = "?";
            for (const wchar_t* q = start; q <= p; ++q) bad += static_cast<char>(*q);
            return bad;
        }
    }
    return out;
}

TEST(CatalogueData, PlaceholdersAgreeWithTypeLetters) {
    /* The parser itself, on the forms the letters serve. */
    struct Case {
        const wchar_t* text;
        const char* letters;
    } cases[] = {
        {L"%d %i %x %X %08X", "iiiii"},
        {L"%lli %llX", "mm"},
        {L"%li %lu", "ff"},
        {L"%f %g %.3f %.10g", "dddd"},
        {L"%hs %.*hs %.*hS", "hfh*fH*"},
        {L"%s %.*s %.*S %S", "sfs*fS*S"},
        {L"100%% done", ""},
        {L"%p", "?%p"},
    };
    for (const Case& c : cases) EXPECT_EQ(lettersOf(c.text), c.letters) << c.letters;

    // Compares each text with the letters stored for it. A caller that passes arguments by these
    // letters relies on this agreement, since printf-style arguments carry no type of their own.
    for (int n = 0; n < QOV_MSG_COUNT; ++n)
        EXPECT_EQ(lettersOf(QOVMessages[n]), VarArgTypes[n]) << "message " << n << " (" << QOVMsgNames[n] << ")";
}

// The parser treats a starred width and a starred precision alike, "%*s" and "%.*s" both giving
// "fs*", so the agreement test cannot tell them apart. A precision limits how many characters are
// read; a width only sets a minimum to print.
TEST(CatalogueData, CountedTextsArePrintedWithAPrecision) {
    /* A length given as a field width would let a counted text be over-read. */
    for (int n = 0; n < QOV_MSG_COUNT; ++n) {
        std::wstring t = QOVMessages[n];
        EXPECT_EQ(t.find(L"%*"), std::wstring::npos) << "message " << n;
    }
}

/*
** One row of quoted.tsv: a message text as the design documents quote it,
** and where the catalogue departs from the quote, its own text and why.
*/
struct QuotedRow {
    int number;            /* message number */
    std::string name;      /* symbolic name */
    std::wstring quoted;   /* the text as quoted */
    std::wstring kept;     /* the catalogue's text where it departs, else empty */
    std::string reason;    /* why it departs, else empty */
    int line;              /* line in quoted.tsv */
};

/* Decodes the list's escapes (\\ \t \n) and UTF-8 into a wide text; false on bad input. */
bool decodeListText(const std::string& in, std::wstring* out) {
    // Appends to *out without clearing it, so the caller passes an empty string. Each pass
    // consumes one escape or one UTF-8 sequence.
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\\') {
            if (i + 1 >= in.size()) return false;
            char e = in[i + 1];
            if (e != '\\' && e != 't' && e != 'n') return false;
            out->push_back(e == '\\' ? L'\\' : e == 't' ? L'\t' : L'\n');
            i += 2;
            continue;
        }
        // The lead byte tells how many bytes follow: 110xxxxx one, 1110xxxx two, 11110xxx three.
        // Any other byte from 0x80 up cannot start a sequence and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || (extra > 0 && i + extra >= in.size())) return false;
        // The mask shrinks with the length of the sequence: 0x1F, 0x0F or 0x07. For C3 A9 the lead
        // leaves 3, and 3 shifted by six bits joined with 0x29 gives 0xE9. Each sequence becomes
        // one wchar_t, so the longest ones need a type wider than 16 bits.
        wchar_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        out->push_back(cp);
        i += 1 + extra;
    }
    return true;
}

/* Reads quoted.tsv; a malformed row fails the calling test. */
std::vector<QuotedRow> readQuoted() {
    std::vector<QuotedRow> rows;
    std::ifstream in(LOMITH_QUOTED_TSV);
    // A non-fatal check, because GoogleTest's fatal ones work only in functions that return void.
    EXPECT_TRUE(in.good()) << LOMITH_QUOTED_TSV;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        // Splits at each tab and keeps empty fields, so the field count stays exact; the text
        // after the last tab, or the whole line without one, is the last field.
        for (size_t at = 0;;) {
            size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        QuotedRow r{};
        r.line = lineNo;
        // A row has three fields, or five when the catalogue departs from the quote; four would be
        // a departure without its reason. The digit check comes before std::stoi, which throws on
        // text that is not a number.
        bool ok = (f.size() == 3 || f.size() == 5) && !f[0].empty() &&
                  f[0].find_first_not_of("0123456789") == std::string::npos;
        if (ok) {
            r.number = std::stoi(f[0]);
            r.name = f[1];
            ok = decodeListText(f[2], &r.quoted) && (f.size() == 3 || decodeListText(f[3], &r.kept));
            if (f.size() == 5) r.reason = f[4];
        }
        EXPECT_TRUE(ok) << "quoted.tsv:" << lineNo;
        if (ok) rows.push_back(r);
    }
    return rows;
}

TEST(CatalogueData, EveryQuotedMessageHasTheQuotedText) {
    std::vector<QuotedRow> rows = readQuoted();
    // Guards against a list that could not be read or lost most of its rows, for which the loop
    // below would pass with little or nothing checked.
    ASSERT_GT(rows.size(), 700u);
    std::set<int> numbers;
    for (const QuotedRow& r : rows) {
        // Fatal, since the number indexes the tables right after.
        ASSERT_GE(r.number, 0) << r.line;
        ASSERT_LT(r.number, QOV_MSG_COUNT) << r.line;
        numbers.insert(r.number);
        // Widens the name byte by byte, which is enough for the ASCII names of the catalogue.
        std::wstring name(r.name.begin(), r.name.end());
        EXPECT_EQ(std::wstring(QOVMsgNames[r.number]), name) << "quoted.tsv:" << r.line;
        if (r.kept.empty()) {
            EXPECT_EQ(std::wstring(QOVMessages[r.number]), r.quoted) << "quoted.tsv:" << r.line;
        } else {
            /* A departure names its reason and still differs from the quote. */
            EXPECT_EQ(std::wstring(QOVMessages[r.number]), r.kept) << "quoted.tsv:" << r.line;
            EXPECT_NE(r.kept, r.quoted) << "quoted.tsv:" << r.line;
            EXPECT_FALSE(r.reason.empty()) << "quoted.tsv:" << r.line;
        }
    }
    /* Texts the catalogue gained from uses of a message by number or status word. */
    for (int n : {19, 67, 94, 124, 262, 284, 372, 397, 484, 582, 769, 812, 880, 904})
        EXPECT_EQ(numbers.count(n), 1u) << n;
}

/* ------------------------------------------------- Through the kernel */

TEST(CatalogueInKernel, StatusTextsComeFromTheLoadedCatalogue) {
    std::string dir = qovt::libraryDirectory();
    ASSERT_FALSE(dir.empty());
    QovhKernelConfig cfg{};
    // The configuration borrows dir's characters. dir is declared before the kernel, so it is
    // destroyed after it.
    cfg.extensionPath = dir.c_str();
    cfg.noEnvironment = 1;
    qovt::Kernel k(cfg);
    ASSERT_NE(k.h, nullptr);
    ASSERT_NE(k.h->qovExtensionLoad, nullptr);
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"lomith", 0, k.h->defaultJournal, nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(wordAt<uint32_t>(rec, 112), 151u);
    ASSERT_EQ(qovh_register_catalogue(k.h, 151, rec), QOV_OK);

    QOVJournal* j = k.h->defaultJournal;
    // Lines captured before this point are left out by counting from here.
    size_t before = k.captured.lines.size();
    // The status word is 0x84BFF800 plus the message number, so 0x84BFF801 selects message 1. The
    // argument is cast to 64 bits because a variadic call does not convert it to the width that
    // %lli reads.
    EXPECT_EQ(qovlStatusToJnl(j, 4, 0x84BFF801u, static_cast<int64_t>(42)), QOV_OK);
    // The count 3 is the precision of "%.*s", so only "qov" of the longer text may appear.
    EXPECT_EQ(qovlStatusToJnl(j, 3, 0x84BFF803u, static_cast<int64_t>(3), L"qovioeX"), QOV_OK);
    // Adding 691 selects message 692. Its %d takes a plain int, while the count is passed as 64
    // bits and cuts "cube.extra" to "cube".
    EXPECT_EQ(qovlStatusToJnl(j, 4, 0x84BFF801u + 691u, 42, static_cast<int64_t>(4), "cube.extra"), QOV_OK);
    if (j->flush != nullptr) j->flush(j);
    // Fatal, because the checks below index these three lines.
    ASSERT_EQ(k.captured.lines.size(), before + 3);
    EXPECT_EQ(k.captured.lines[before].level, 4);
    EXPECT_EQ(k.captured.lines[before].text, L"ERROR: Memory allocation failed for 42 bytes.");
    EXPECT_EQ(k.captured.lines[before + 1].text,
              L"WARNING: The Quvirel extension qov cannot be loaded.");
    EXPECT_EQ(k.captured.lines[before + 2].text,
              L"ERROR: An error occurred writing from worker 42 for data block cube.");

    /* A number above 1031 has no text in the catalogue. */
    QOVChar buf[256];
    int64_t len = 0;
    // Adding 1031 gives number 1032, one past the last message. The call still succeeds, and the
    // substitute text must show the number.
    EXPECT_EQ(qovlStatusToBuf(j, 0x84BFF801u + 1031u, buf, 256, &len), QOV_OK);
    EXPECT_EQ(std::wstring(buf).find(L"Memory allocation"), std::wstring::npos);
    EXPECT_NE(std::wstring(buf).find(L"1032"), std::wstring::npos) << std::wstring(buf);

    // Clears the registration first, so that the kernel does not keep a pointer to a record about
    // to be released.
    EXPECT_EQ(qovh_register_catalogue(k.h, 151, nullptr), QOV_OK);
    // The factory leaves release null, as the fixture's record test shows, so a value here was set
    // while the extension was being loaded. A loaded record is given back through release rather
    // than destroy.
    ASSERT_NE(rec->release, nullptr);
    EXPECT_EQ(rec->release(rec), QOV_OK);
}

}  // namespace
