/*
** Counterparty and mitigation rows of loaded cubes in stress pricing: the
** stored counterparty rows found by id, the stored mitigation rows that
** mitigate the exposures in the base case and every scenario step, their
** buckets, and the identifier places of an old cube's descriptions.
*/
#include <gtest/gtest.h>

#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace {

using namespace gridtest;
using namespace ostrelstress;

/*
** A stress run's Captain finds the counterparty rows its loaded cube
** stored: the levels slice as the cube's loading leaves it (keys and class
** values loaded), then the mitigation and counterparty blocks, the cube's
** rows container and the hash; each id leads to its row.
*/
TEST(StressPricing, TheCounterpartyRowsALoadedCubeStoredAreFoundById) {
    Priced p(1, 3);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    struct CRow {
        char id[8];
        char type[8];
        double rating;
    };
    std::vector<CRow> rows(3);
    for (int32_t i = 0; i < 3; ++i) {
        std::memset(&rows[static_cast<size_t>(i)], ' ', 16);
        rows[static_cast<size_t>(i)].id[0] = 'K';
        rows[static_cast<size_t>(i)].id[1] = static_cast<char>('0' + i);
        std::memcpy(rows[static_cast<size_t>(i)].type, "BANK", 4);
        rows[static_cast<size_t>(i)].rating = i + 1;
    }
    QOVHandle* h = p.cap.k.h;
    cbftest::Bytes image;
    {
        cbftest::CubeCtxOn w(h, 1, 1);
        cbftest::MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        const int32_t keys[1] = {0};
        ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys, 4), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 1, 0, 1), QOV_OK);
        const ClassVarValues values[1] = {{1, 4, reinterpret_cast<const uint8_t*>("BOND")}};
        const ClassVarMap vars{1, 0, values};
        ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
        ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, 0, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
        ASSERT_EQ(qovrcbfSetCptysDetails(w.c, sizeof(CRow), 3, sizeof(CRow),
                                         reinterpret_cast<const uint8_t*>(rows.data()), nullptr, 0, 0, 0.0, nullptr),
                  QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
        image = f.bytes;
    }
    cbftest::CubeCtxOn r(h, 1, 0);
    const CbfImage one{image.data(), image.size()};
    const int32_t widths[1] = {4};
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r.c, 1), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 1, widths), QOV_OK);
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->cubes[0].cubeFile = r.c;
    NameInfo vars[3]{};
    const char* names[3] = {"CPTYID", "CPTYTYPE", "RATING"};
    for (int32_t i = 0; i < 3; ++i) {
        std::strncpy(vars[i].name, names[i], 32);
        vars[i].kind = i == 2 ? 1 : 0;
        vars[i].attr[0] = 8;
        vars[i].attr[1] = 8 * i;
        vars[i].attr[4] = -1;
    }
    p.cap.ns.options.cptyCount = 3;
    ASSERT_EQ(ProcessCptyVars(&p.cap.ns, vars, 3), QOV_OK);
    EXPECT_EQ(LoadCptyMitData(&p.cap.c), QOV_OK) << p.cap.taskLines();
    const CptyStore* s = p.cap.ns.cpty;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rowLength, static_cast<int32_t>(sizeof(CRow)));
    ASSERT_NE(s->cubeIterators, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        const char id[2] = {'K', static_cast<char>('0' + i)};
        const CptyHashEntry* e = FindCpty(&p.cap.c, 0, id, 2);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->row, i);
        const uint8_t* row = qovrriGetCptyBufferByIndex(s->cubeIterators[0][0], e->row);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::memcmp(row, &rows[static_cast<size_t>(i)], sizeof(CRow)), 0) << i;
    }
    EXPECT_EQ(FindCpty(&p.cap.c, 0, "K9", 2), nullptr);
    ReleaseCptyStore(&p.cap.c);
    q->cubes[0].cubeFile = nullptr;
    p.cap.ns.options.cptyCount = 0;
}

/* A stored row of the mitigation pass: the fixture's three variables, then the position's id. */
struct IdRow {
    char type[8];
    double notional, fixed;
    char id[8];
};
static_assert(sizeof(IdRow) == 32);

/* A stored mitigation row: EXPOSUREID, MITIGANTID, AMOUNT, MITIGATIONTYPE. */
struct MitRow {
    char exposure[8], mitigant[8];
    double amount;
    char type[8];
};
static_assert(sizeof(MitRow) == 32);

void putText(char* field, size_t width, const char* text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

/* The step-5 mitigation descriptions of MitRow, kept by the node before its program is built. */
void mitigationDescriptions(pricingsetup::Captain& cap) {
    cap.ns.options.mitCount = 5;
    MitStore* s = mitStoreOf(&cap.ns);
    NameInfo vars[4]{};
    const char* names[4] = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
    for (int32_t i = 0; i < 4; ++i) {
        putText(vars[i].name, 32, names[i]);
        vars[i].kind = i == 2 ? 1 : 2;
        vars[i].attr[0] = 8;
        vars[i].attr[1] = 8 * i;
    }
    if (s == nullptr || mitKeepVars(&cap.ns, s, vars, 4) != QOV_OK) return;
    s->rowLength = 32;
    mitFindPlaces(s, MIT_PLACE_ANY);
}

/*
** A stress pass over a cube that stored five mitigation rows, on two
** threads (the rows' buckets alternate between them): the real engine
** prices six positions, then each row's mitigant type's method lowers
** its exposure's value by AMOUNT x (1 + RATE), in the base case or in
** every step of each added scenario, on the prices it was given; the
** mitigants and the other positions keep theirs. A row whose mitigant is
** not in the cube names it, one whose type has no method names its
** exposure, one with neither id in the cube is left without a word. On a
** node of two cube layouts the rows are not run.
*/
TEST(StressPricingRun, TheStoredMitigationRowsMitigateTheirExposuresInTheBaseCaseAndEveryScenarioStep) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::mitigationStore(store.h);
    constexpr int32_t n = 6;
    std::vector<uint8_t> raw(n * sizeof(IdRow));
    std::vector<Row> priced;
    for (int32_t i = 0; i < n; ++i) {
        IdRow r{};
        putText(r.type, 8, i % 3 == 2 ? "SWAP" : "BOND");
        r.notional = 100.0 + i;
        r.fixed = 0.5 * i;
        putText(r.id, 8, ("P" + std::to_string(i)).c_str());
        std::memcpy(raw.data() + i * sizeof(IdRow), &r, sizeof r);
        Row x{};
        std::memcpy(x.type, r.type, 8);
        x.notional = r.notional;
        x.fixed = r.fixed;
        priced.push_back(x);
    }
    struct Mit {
        const char* exposure;
        const char* mitigant;
        double amount;
        const char* type;
    } const mits[5] = {{"P0", "P1", 2.0, "COLL"},
                       {"P3", "P4", 1.5, "COLL"},
                       {"P2", "P9", 1.0, "COLL"},
                       {"P5", "P1", 3.0, "NONE"},
                       {"Q1", "Q2", 4.0, "COLL"}};
    std::vector<MitRow> mitRows(5);
    for (int32_t r = 0; r < 5; ++r) {
        putText(mitRows[static_cast<size_t>(r)].exposure, 8, mits[r].exposure);
        putText(mitRows[static_cast<size_t>(r)].mitigant, 8, mits[r].mitigant);
        mitRows[static_cast<size_t>(r)].amount = mits[r].amount;
        putText(mitRows[static_cast<size_t>(r)].type, 8, mits[r].type);
    }
    const int32_t buckets[5] = {0, 1, 2, 3, 4};
    struct Case {
        const char* name;
        bool scenarios;
        int32_t layouts;
        bool cells = false;
    } const cases[] = {{"the base case", false, 1},
                       {"two added scenarios", true, 1},
                       {"two cube layouts", false, 2},
                       {"base cells of the base case", false, 1, true},
                       {"base cells of two scenarios", true, 1, true}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        const bool scenarios = x.scenarios, mitigates = x.layouts == 1;
        Priced p(2, n, x.cells, &env, mitigationDescriptions, &raw, static_cast<int32_t>(sizeof(IdRow)));
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->shape.layouts = x.layouts;
        q->idOffset = 24;
        q->idLength = 8;
        ASSERT_EQ(CreateInstidLookup(q, 0), QOV_OK);
        CbfMitigationRec rec{};
        rec.M = 5;
        rec.Z = 32;
        rec.rows = reinterpret_cast<const uint8_t*>(mitRows.data());
        rec.trailing = reinterpret_cast<const uint8_t*>(buckets);
        rec.trailingCount = 5;
        q->cubes[0].mitigation = &rec;
        ASSERT_EQ(MapMitBuckets(q, 0, buckets, 5, 5, 2), QOV_OK);
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.name = "DOWN";
        down.nameLength = 4;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.name = "UP";
        up.nameLength = 2;
        up.next = &down;
        if (scenarios) q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        /* what each position loses: the rows of its exposure that have a method and both ids */
        auto taken = [&](int32_t pos, double rate) {
            double off = 0;
            if (!mitigates) return off;
            if (pos == 0) off += 2.0 * (1 + rate);
            if (pos == 3) off += 1.5 * (1 + rate);
            return off;
        };
        /* base cells (position i in cell i mod 3) take the prices after the mitigation */
        if (x.cells && !scenarios) {
            const StressCells* cells = q->cubes[0].stressCells;
            ASSERT_NE(cells, nullptr);
            for (int32_t c = 0; c < 3; ++c) {
                double sum = 0;
                for (int32_t pos = c; pos < n; pos += 3)
                    sum += priceOf(priced[static_cast<size_t>(pos)], p.base) - taken(pos, p.base[0]);
                EXPECT_NEAR(cells->sums[c], sum, 1e-9 * std::fabs(sum)) << "cell " << c;
            }
        }
        for (const CpnScenario* s = x.cells && scenarios ? &up : nullptr; s != nullptr; s = s->next) {
            ASSERT_NE(s->cellBlocks, nullptr);
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t k = 0; k < 2; ++k) {
                    double sum = 0;
                    for (int32_t pos = c; pos < n; pos += 3) {
                        const double* state = s->states + 2 * k;
                        sum += priceOf(priced[static_cast<size_t>(pos)], state) - taken(pos, state[0]);
                    }
                    EXPECT_NEAR(s->cellBlocks[0][c * 2 + k], sum, 1e-9 * std::fabs(sum))
                        << s->name << " cell " << c << " step " << k;
                }
        }
        for (int32_t pos = 0; !x.cells && pos < n; ++pos) {
            const Row& row = priced[static_cast<size_t>(pos)];
            if (!scenarios) {
                const double* base = getStressPriceRow(q, pos, 0, nullptr, false);
                ASSERT_NE(base, nullptr);
                EXPECT_NEAR(base[0], priceOf(row, p.base) - taken(pos, p.base[0]), 1e-12) << "position " << pos;
                continue;
            }
            for (const CpnScenario* s : {&up, &down}) {
                const double* prices = getStressPriceRow(q, pos, 0, s, false);
                ASSERT_NE(prices, nullptr);
                for (int32_t k = 0; k < 2; ++k) {
                    const double* state = s->states + 2 * k;
                    EXPECT_NEAR(prices[k], priceOf(row, state) - taken(pos, state[0]), 1e-12)
                        << s->name << " step " << k << " position " << pos;
                }
            }
        }
        std::string told;
        for (int32_t i = 0; i < q->threadCount; ++i)
            for (int64_t l = 0;
                 q->threads[i]->journal != nullptr && l < q->threads[i]->journal->lineCount(q->threads[i]->journal);
                 ++l) {
                int32_t level = 0;
                const QOVChar* text = nullptr;
                int64_t len = 0;
                q->threads[i]->journal->lineAt(q->threads[i]->journal, l, &level, &text, &len);
                for (int64_t c = 0; c < len; ++c) told += static_cast<char>(text[c]);
                told += "\n";
            }
        EXPECT_EQ(told.find("The instrument P9 on rank 0 cannot be found for mitigation.") != std::string::npos,
                  mitigates)
            << told;
        EXPECT_EQ(told.find("No mitigation method was found for the exposure 'P5'.") != std::string::npos, mitigates)
            << told;
        EXPECT_EQ(told.find("Q1"), std::string::npos) << told;
        EXPECT_EQ(told.find("Q2"), std::string::npos) << told;
        q->addedScenarios = nullptr;
        q->cubes[0].mitigation = nullptr;
        MapMitBuckets(q, 0, nullptr, 0, 0, 1);
        ReleaseInstidLookup(q, 0);
    }
}

/*
** The mitigation rows a loaded cube stored: their buckets' threads are
** mapped as the list names them, and a cube whose row count is not its
** record's mitigation count is refused as inconsistent (-1 with its line).
*/
TEST(StressPricing, ALoadedCubesMitigationRowsMapTheirBucketsAndAWrongCountIsRefused) {
    for (const int32_t recorded : {3, 2}) {
        SCOPED_TRACE(recorded);
        Priced p(1, 3);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QOVHandle* h = p.cap.k.h;
        const double mitRows[3] = {1.0, 2.0, 3.0};
        const int32_t buckets[3] = {2, 0, 2};
        cbftest::Bytes image;
        {
            cbftest::CubeCtxOn w(h, 1, 1);
            cbftest::MemFile f;
            ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
            const int32_t keys[1] = {0};
            ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys, 4), QOV_OK);
            ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 1, 0, 1), QOV_OK);
            const ClassVarValues values[1] = {{1, 4, reinterpret_cast<const uint8_t*>("BOND")}};
            const ClassVarMap vars{1, 0, values};
            ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
            ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, 3, 3, 8, reinterpret_cast<const uint8_t*>(mitRows), nullptr,
                                                  buckets, 0),
                      QOV_OK);
            ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
            image = f.bytes;
        }
        cbftest::CubeCtxOn r(h, 1, 0);
        const CbfImage one{image.data(), image.size()};
        const int32_t widths[1] = {4};
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
        ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r.c, 1), QOV_OK);
        ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 1, widths), QOV_OK);
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->cubes[0].cubeFile = r.c;
        p.data[0].cube = &p.cube[0];
        p.cube[0].mitCount = recorded;
        p.cube[0].version = 175;
        const QovStatus st = LoadCptyMitData(&p.cap.c);
        if (recorded == 3) {
            EXPECT_EQ(st, QOV_OK) << p.cap.taskLines();
            ASSERT_NE(q->cubes[0].mitigation, nullptr);
            EXPECT_EQ(q->cubes[0].mitigation->M, 3);
            ASSERT_EQ(q->cubes[0].bucketMapLength, 3);
            EXPECT_EQ(q->cubes[0].bucketThread[0], 0);
            EXPECT_EQ(q->cubes[0].bucketThread[1], -1) << "no row names bucket 1";
            EXPECT_EQ(q->cubes[0].bucketThread[2], 0);
            EXPECT_EQ(p.cap.ns.cpty == nullptr || p.cap.ns.cpty->buckets == nullptr, true) << "no counterparty hash";
        } else {
            EXPECT_EQ(st, 0xFFFFFFFFu);
            EXPECT_NE(p.cap.taskLines().find("The mitigation data is inconsistent."), std::string::npos)
                << p.cap.taskLines();
        }
        MapMitBuckets(q, 0, nullptr, 0, 0, 1);
        q->cubes[0].mitigation = nullptr;
        q->cubes[0].cubeFile = nullptr;
    }
}

/*
** A cube of a grid file version below 47 keeps its mitigation descriptions
** in its MITIGATION block: they become the node's, and a description named
** nettingsetid, in lower case and padded with blanks, gives the exposure
** identifier's place, MITIGANTID the mitigant's. The block is the old
** layout's, put in place of a current block in a levels slice.
*/
TEST(StressPricing, AnOldCubesMitigationDescriptionsGiveTheIdentifierPlacesWhateverTheirCase) {
    Priced p(1, 3);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    QOVHandle* h = p.cap.k.h;
    constexpr int32_t kMarker = 0x2468ACE1; /* the current block's A, to find it by */
    cbftest::Bytes image;
    {
        cbftest::CubeCtxOn w(h, 1, 1);
        cbftest::MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        const int32_t keys[1] = {0};
        ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys, 4), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 1, 0, 1), QOV_OK);
        const ClassVarValues values[1] = {{1, 4, reinterpret_cast<const uint8_t*>("BOND")}};
        const ClassVarMap vars{1, 0, values};
        ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
        ASSERT_EQ(qovrcbfSetMitigationDetails(w.c, kMarker, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
        image = f.bytes;
    }
    /* the current block without rows: its length (8), A and M */
    std::string current(16, '\0');
    const double eight = 8;
    std::memcpy(&current[0], &eight, 8);
    std::memcpy(&current[8], &kMarker, 4);
    const std::string bytes(image.begin(), image.end());
    const size_t at = bytes.find(current);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(current, at + 1), std::string::npos);
    /* the old block: A (its row count), a word, Z, 4 bytes, two rows of 16 bytes, the two descriptions */
    NameInfo descs[2]{};
    std::memset(descs[0].name, ' ', 32);
    std::memcpy(descs[0].name, "MITIGANTID", 10);
    std::memset(descs[1].name, ' ', 32);
    std::memcpy(descs[1].name, "nettingsetid", 12);
    for (int32_t i = 0; i < 2; ++i) {
        descs[i].attr[0] = 8;
        descs[i].attr[1] = 8 * i;
    }
    std::string old;
    auto i32 = [&](int32_t v) { old.append(reinterpret_cast<const char*>(&v), 4); };
    i32(2);
    i32(0);
    i32(16);
    i32(0);
    old += "M1      N1      M2      N2      ";
    i32(2);
    i32(0);
    for (const NameInfo& d : descs) old.append(reinterpret_cast<const char*>(&d), 56);
    const double length = static_cast<double>(old.size());
    old.insert(0, reinterpret_cast<const char*>(&length), 8);
    const std::string patched = bytes.substr(0, at) + old + bytes.substr(at + current.size());
    QOVJournalParams jp{};
    QOVJournal* jnl = nullptr;
    ASSERT_EQ(h->qovJnlCreate(h, &jp, L"cube", &jnl), QOV_OK);
    CubeFileContext* r = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(h, jnl, 0, 1, 0, -1, 46, 0, 0, 0, 0, &r), QOV_OK);
    const CbfImage one{reinterpret_cast<const uint8_t*>(patched.data()), patched.size()};
    const int32_t widths[1] = {4};
    ASSERT_EQ(qovrcbfInitSlice(r, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r, 1), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r, 1, widths), QOV_OK);
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->cubes[0].cubeFile = r;
    p.data[0].cube = &p.cube[0];
    p.cube[0].mitCount = 2;
    p.cube[0].version = 46;
    EXPECT_EQ(LoadCptyMitData(&p.cap.c), QOV_OK) << p.cap.taskLines();
    ASSERT_NE(q->cubes[0].mitigation, nullptr);
    EXPECT_EQ(q->cubes[0].mitigation->M, 2);
    const MitStore* s = p.cap.ns.mit;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->varCount, 2);
    EXPECT_EQ(s->exposureOffset, 8);
    EXPECT_EQ(s->exposureLength, 8);
    EXPECT_EQ(s->mitigantOffset, 0);
    EXPECT_EQ(s->typeOffset, -1);
    q->cubes[0].mitigation = nullptr;
    q->cubes[0].cubeFile = nullptr;
    qovrdbReleaseCubeFiles(&r);
    jnl->destroy(jnl);
}

}  // namespace
