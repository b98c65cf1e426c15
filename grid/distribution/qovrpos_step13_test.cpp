/*
** Step 13 on the General over the scripted chain of the position tests: the
** class levels of the positions, every Captain's record to the client in
** rank order and the fx spots of every Captain merged.
*/
#include "grid/distribution/qovrpos_test.h"

namespace {

using namespace qovrpostest;

/* ============================================= Step 13 on the General */

std::string clientBytes;
// Four-byte answers the client will give, taken from the front. It is shared by the whole file, as
// is the byte buffer above, so SetUp empties both before each test.
std::deque<int32_t> clientInts;

// Appends, so several writes of one call read as a single stream. A test that calls a second send
// must clear the buffer first, or its offsets still point into the earlier output.
QovStatus cClientWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    clientBytes.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
    return QOV_OK;
}
QovStatus cClientRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    // Zeroing first means a read with no scripted answer yields 0, which the fx spot exchange
    // takes as the client accepting.
    memset(buf, 0, static_cast<size_t>(bytes));
    if (bytes == 4 && !clientInts.empty()) {
        memcpy(buf, &clientInts.front(), 4);
        clientInts.pop_front();
    }
    return QOV_OK;
}
QovStatus cHostName(char* buf, int32_t cap) {
    snprintf(buf, static_cast<size_t>(cap), "generalhost");
    return QOV_OK;
}

struct GeneralStep13 : PosReceive {
    GeneralNode g{};
    void SetUp() override {
        // The base goes first so that the three client and host hooks assigned below are the ones
        // left in place.
        PosReceive::SetUp();
        ch.t.clientWrite = cClientWrite;
        ch.t.clientRead = cClientRead;
        ch.t.hostName = cHostName;
        ns.captains = 2;
        ns.ownRank = 3;
        ns.isGeneral = 1;
        // Only has to be non-null: the scripted read and write ignore their channel argument and
        // never follow it.
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        ns.options.filesPrefixLength = 5;
        g.node = &ns;
        clientBytes.clear();
        clientInts.clear();
    }
    /* One Captain's record as it arrives: text fields named by their number, sizes k, errors 0, level keys. */
    void captainRecord(int32_t rank, int32_t levelKeys) {
        auto text = [&](const std::string& t) {
            // Zero fill ends the string, so a text must stay shorter than the 512 bytes of its
            // field.
            std::vector<uint8_t> b(512, 0);
            memcpy(b.data(), t.data(), t.size());
            ch.rows.push_back(b);
        };
        text("host" + std::to_string(rank));
        for (int32_t k = 0; k < 9; ++k) text("c" + std::to_string(rank) + "file" + std::to_string(k));
        std::vector<uint8_t> sizes(72, 0);
        // Sets just the low byte of each little-endian 8-byte size, so values must stay below 256.
        // Kind 5 of Captain 1 puts 15 in byte 40.
        for (int32_t k = 0; k < 9; ++k) sizes[static_cast<size_t>(8 * k)] = static_cast<uint8_t>(k + 10 * rank);
        ch.rows.push_back(sizes);
        ch.rows.push_back(std::vector<uint8_t>(72, 0));
        // Integers and byte blocks wait in separate queues, so the order matters within each
        // queue: this word must come before the 0 pushed further down.
        ch.words.push_back(levelKeys);
        text("cube");
        text("second");
        ch.words.push_back(0);
        text("states");
    }
};

/* The levels the General returns: per cross-class variable, in class order, its distinct values among the positions. */
TEST_F(GeneralStep13, TheClassLevelsAreTheDistinctValuesOfEachCrossClassVariableInClassOrder) {
    NameInfo vars[4] = {};
    auto var = [&](int32_t i, const char* name, uint8_t kind, int32_t length, int32_t offset, int32_t cls) {
        snprintf(vars[i].name, sizeof vars[i].name, "%s", name);
        vars[i].kind = kind;
        vars[i].attr[0] = length;
        vars[i].attr[1] = offset;
        vars[i].attr[2] = cls;
        vars[i].attr[3] = cls >= 0 ? 0x20000000 : 0;
    };
    // Declared out of class order on purpose: CURRENCY is variable 0 but class 1, so its count
    // must come out second, after INSTID.
    var(0, "CURRENCY", 0, 3, 0, 1);   /* character, second class variable */
    var(1, "INSTID", 0, 8, 8, 0);     /* character, first */
    var(2, "NOTIONAL", 1, 8, 16, -1); /* no class variable */
    var(3, "RATING", 1, 8, 24, 2);    /* numeric, third */
    ns.posVars = vars;
    ns.posVarCount = 4;
    ns.classVars = 3;
    struct Row {
        const char* ccy;
        const char* id;
        double notional, rating;
    } rows[] = {{"EUR", "B1", 1, 1.0}, {"USD", "B2", 2, 2.0}, {"EUR", "B3", 3, 0.0}, {"EUR", "B1", 4, -0.0}};
    // The fourth row repeats EUR and B1 and brings -0.0 after 0.0, so it adds no level to any
    // class variable.
    for (const Row& r : rows) {
        uint8_t row[32];
        // Blanks pad the ids to their full 8 bytes. With leftover stack bytes there, the two B1
        // rows could count as different values.
        memset(row, ' ', sizeof row);
        memcpy(row, r.ccy, 3);
        memcpy(row + 8, r.id, strlen(r.id));
        memcpy(row + 16, &r.notional, 8);
        memcpy(row + 24, &r.rating, 8);
        ASSERT_EQ(genClassLevelsAdd(&g, row, sizeof row), QOV_OK);
    }
    clientBytes.clear();
    ASSERT_EQ(GeneralSendClassInfo(&g), QOV_OK);
    // One 4-byte count for each of the three class variables; NOTIONAL has four distinct values
    // but sends nothing.
    ASSERT_EQ(clientBytes.size(), 12u);
    int32_t levels[3] = {};
    memcpy(levels, clientBytes.data(), 12);
    EXPECT_EQ(levels[0], 3) << "INSTID: B1, B2, B3";
    EXPECT_EQ(levels[1], 2) << "CURRENCY: EUR, USD";
    EXPECT_EQ(levels[2], 3) << "RATING: 1, 2 and 0, which -0.0 is too";
    genClassLevelsFree(&g);

    /* without positions every variable has no level */
    clientBytes.clear();
    ASSERT_EQ(GeneralSendClassInfo(&g), QOV_OK);
    ASSERT_EQ(clientBytes.size(), 12u);
    memcpy(levels, clientBytes.data(), 12);
    EXPECT_EQ(levels[0] + levels[1] + levels[2], 0);
    // The array is local to this test while the node belongs to the fixture, so the pointer is
    // dropped before the array goes away.
    ns.posVars = nullptr;
    ns.posVarCount = 0;
    ns.classVars = 0;
}

TEST_F(GeneralStep13, EveryCaptainsRecordGoesToTheClientInRankOrderAndTheGeneralsOwnLast) {
    captainRecord(0, 7);
    captainRecord(1, 9);
    ASSERT_EQ(GeneralSendFileNames(&g), QOV_OK);
    // Thirteen texts (host, nine files, cube, second, states), two 72-byte arrays and two 4-byte
    // integers: 6656 + 144 + 8 = 6808 bytes.
    constexpr size_t kRecord = 512 * 13 + 72 * 2 + 8;
    ASSERT_EQ(clientBytes.size(), 3 * kRecord);
    for (int32_t r = 0; r < 2; ++r) {
        const char* rec = clientBytes.data() + r * kRecord;
        EXPECT_STREQ(rec, ("host" + std::to_string(r)).c_str());
        // The host fills the first 512 bytes, so the file of kind k starts at 512 * (1 + k), here
        // 3072 for kind 5.
        EXPECT_STREQ(rec + 512 * 6, ("c" + std::to_string(r) + "file5").c_str());
        EXPECT_EQ(static_cast<uint8_t>(rec[512 * 10 + 8 * 5]), 5 + 10 * r) << "the size of kind 5";
        int32_t keys = 0;
        memcpy(&keys, rec + 512 * 10 + 144, 4);
        EXPECT_EQ(keys, r == 0 ? 7 : 9);
        // Past the ten texts come 144 bytes of arrays, the level keys (4), two texts (1024) and
        // the second integer (4). That gives 6296, and the last text ends the record at 6808.
        EXPECT_STREQ(rec + 512 * 10 + 148 + 512 * 2 + 4, "states");
    }
    const char* own = clientBytes.data() + 2 * kRecord;
    EXPECT_STREQ(own, "generalhost");
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(own[512 * (1 + k)], 0) << "the General has no work file open here";

    /* without a work path nothing is exchanged */
    clientBytes.clear();
    ns.options.filesPrefixLength = 0;
    EXPECT_EQ(GeneralSendFileNames(&g), QOV_OK);
    EXPECT_EQ(GeneralSendFxSpots(&g), QOV_OK);
    EXPECT_TRUE(clientBytes.empty());
}

TEST_F(GeneralStep13, FxSpotsFromEveryCaptainByPositionAreMergedAndTheFirstRateOfACodeIsKept) {
    ns.allStates = 1;
    // Each Captain's count comes first, and codes and rates follow only when it is above 0, so
    // blocks are queued for Captain 1 alone.
    ch.words = {0, 2}; /* Captain 0 has none, Captain 1 two */
    // Codes are packed three bytes each without a terminator. The same code twice, with rates 1.25
    // and 9.0, shows which rate survives the merge.
    ch.rows.push_back(std::vector<uint8_t>{'E', 'U', 'R', 'E', 'U', 'R'});
    std::vector<uint8_t> rates(16);
    const double r[2] = {1.25, 9.0};
    memcpy(rates.data(), r, 16);
    ch.rows.push_back(rates);
    clientInts = {0}; /* the client takes the spots */
    ASSERT_EQ(GeneralSendFxSpots(&g), QOV_OK);
    // Count, one code and one rate: 15 bytes. The rate starts at offset 7, which is unaligned for
    // a double, hence the memcpy below.
    ASSERT_EQ(clientBytes.size(), 4u + 3 + 8);
    int32_t n = 0;
    double rate = 0;
    memcpy(&n, clientBytes.data(), 4);
    memcpy(&rate, clientBytes.data() + 7, 8);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(clientBytes.substr(4, 3), "EUR");
    EXPECT_EQ(rate, 1.25);
    EXPECT_EQ(sendsTo(1, 1, kInt32), 1) << "the answer to the Captain with spots";
    EXPECT_EQ(sendsTo(0, 1, kInt32), 0) << "none to the Captain without";

    /* down the chain only the last active Captain is heard; a client that declines gets no spots */
    clientBytes.clear();
    // Also forgets the sends seen so far; otherwise the answer to Captain 1 from the first half
    // would be counted again at the end.
    ch.reset();
    ns.allStates = 0;
    ns.baseCaptain = 1;
    // A single count is enough because just one Captain, rank 1, is read in this mode.
    ch.words = {1};
    ch.rows.push_back(std::vector<uint8_t>{'U', 'S', 'D'});
    ch.rows.push_back(std::vector<uint8_t>(8, 0));
    clientInts = {1};
    ASSERT_EQ(GeneralSendFxSpots(&g), QOV_OK);
    // The count is written before the client answers, so a client that declines with 1 has still
    // received those 4 bytes.
    EXPECT_EQ(clientBytes.size(), 4u);
    // The Captain is answered even though the client declined its spots.
    EXPECT_EQ(sendsTo(1, 1, kInt32), 1);
}

}  // namespace
