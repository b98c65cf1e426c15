/*
** Counterparty scoring on pricing threads over a scoring method compiled
** on the real method compiler: the counterparty vectors as the pricing
** program declares them, the blocks of the three scoring modes (each
** counterparty scored once per thread in modes 1 and 2, the previous one
** kept in mode 0), the look-up and method warnings with their limit, the
** score file, and the ALLSCORE container of the scored counterparties.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "grid/distribution/qovrcpty.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"

namespace {

/* A counterparty row: CPTYID, CPTYTYPE (8 characters each) and RATING. */
struct CptyRow {
    char   id[8];
    char   type[8];
    double rating;
};
static_assert(sizeof(CptyRow) == 24);

/* A position row: INSTID and its CPTYID. */
struct PosRow {
    char inst[8];
    char cpty[8];
};

const DvxApi* gApi = nullptr;
MethodSpec gScore{};
int32_t gMcType = 1;
int32_t gRuns[DVX_BLOCK_COUNT] = {};

/* The method store: BANK scores with "score", CORP names a method that does not exist, any other type has none. */
MethodSpec* storeLookup(void**, void*, void*, const char* name, int32_t len, char* methodName, int32_t* mc) {
    const std::string t(name, static_cast<size_t>(len));
    *mc = 0;
    if (t == "BANK") {
        std::snprintf(methodName, 33, "score");
        *mc = gMcType;
        return &gScore;
    }
    if (t == "CORP") std::snprintf(methodName, 33, "corpscore");
    return nullptr;
}

/* The runtime's method run: the compiled block on the thread's slot, counted by block. */
QovStatus runOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    auto* dm = static_cast<DvxMethod*>(m->compiled);
    ++gRuns[block];
    if (gApi->nativeCode(dm, block) < 0) return QOV_OK;
    return gApi->run(t->exec, dm, block);
}

/* Market values: rf1 of thread-local state s at horizon h on thread k, and the base case's. */
double rf1(int32_t k, int32_t s, int32_t h) { return 1000.0 * (k + 1) + 10.0 * s + h; }
double gBase[2] = {0.5, 0.25};

constexpr double kRating[] = {1, 2, 3, 4};

struct Scoring : ::testing::TestWithParam<int32_t> {
    static constexpr int32_t T = 2, S = 4, H = 2;
    qovrsktest::Core core{T, 0, 2};
    NodeState& ns = core.ns;
    QovrskPrivate& q = core.q;
    ExtensionRec* dvx = nullptr;
    DvxCompiler* cc = nullptr;
    CmpExecutor x{};
    void* loader[202]{};
    void* runtime[174]{};
    CaptainNode cap{};
    CmpExecutor progExec{};
    PricingProgram prog{};
    QOVJournal* taskJnl = nullptr;
    NameInfo posVars[2]{};
    NameInfo cptyVars[3]{};
    NameInfo scoreVars[2]{};
    std::vector<CptyRow> rows;
    std::string dir;

    static NameInfo var(const char* name, uint8_t kind, int32_t width, int32_t offset, int32_t own = -1) {
        NameInfo v{};
        std::strncpy(v.name, name, 32);
        v.kind = kind;
        v.attr[0] = width;
        v.attr[1] = offset;
        v.attr[4] = own;
        return v;
    }

    void SetUp() override {
        QOVPoolParams pp{};
        ns.base.pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"CaptainPool", nullptr);
        QOVJournalParams jp{};
        ASSERT_EQ(core.k.h->qovJnlCreate(core.k.h, &jp, L"task", &taskJnl), QOV_OK);
        ns.taskJnl = taskJnl;
        ns.options.cptyCount = 4;
        posVars[0] = var("INSTID", 0, 8, 0);
        posVars[1] = var("CptyId", 0, 8, 8);
        ns.posVars = posVars;
        ns.posVarCount = 2;
        cap.node = &ns;
        cap.isActive = 1;
        /* the counterparties: A and B of type BANK, C of type CORP, D of a type without a method */
        const char* ids[] = {"A", "B", "C", "D"};
        const char* types[] = {"BANK", "BANK", "CORP", "NONE"};
        for (int32_t i = 0; i < 4; ++i) {
            CptyRow r{};
            std::memset(&r, ' ', 16);
            std::memcpy(r.id, ids[i], std::strlen(ids[i]));
            std::memcpy(r.type, types[i], std::strlen(types[i]));
            r.rating = kRating[i];
            rows.push_back(r);
        }
        char tmpl[] = "/tmp/cptyscoreXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
    }

    /* The compute object, the program with the counterparty vectors and the "score" method, the rows and the hash. */
    void build(int32_t mode, const char* text = "PD = RATING * 100 + rf1;") {
        q.shape.horizons = H;
        ASSERT_EQ(core.start(), QOV_OK);
        int32_t states = S * T;
        ValueSet(&q, CV_STATE_COUNT, &states);
        ThreadTask alloc{};
        alloc.kind = TASK_ALLOCATE_RFAC;
        ASSERT_EQ(PerformTask(&q, &alloc), QOV_OK);
        for (int32_t k = 0; k < T; ++k) {
            ThreadCtx* t = q.threads[k];
            ASSERT_EQ(t->stateCount, S);
            t->baseState = gBase;
            for (int32_t h = 0; h < H; ++h)
                for (int32_t s = 0; s < S; ++s) {
                    double* v = t->stateBlock + (static_cast<int64_t>(h) * S + s) * 2;
                    v[0] = rf1(k, s, h);
                    v[1] = 0;
                }
        }
        q.workDirLength = static_cast<int64_t>(dir.size());
        for (size_t i = 0; i < dir.size(); ++i) q.workDir[i] = static_cast<unsigned char>(dir[i]);
        q.scoreCache = mode;
        ns.ioe = q.ioExt;

        cptyVars[0] = var("CPTYID", 0, 8, 0);
        cptyVars[1] = var("CPTYTYPE", 0, 8, 8);
        cptyVars[2] = var("RATING", 1, 8, 16, 1);
        ASSERT_EQ(ProcessCptyVars(&ns, cptyVars, 3), QOV_OK);
        scoreVars[0] = var("PD", 1, 8, 0);
        scoreVars[1] = var("OWN", 1, 8, 8);
        ASSERT_EQ(SetCptyScoreVars(&ns, scoreVars, 2), QOV_OK);

        dvx = core.k.h->qovExtensionLoad(core.k.h, L"dorvex", 6, nullptr, nullptr);
        ASSERT_NE(dvx, nullptr);
        gApi = reinterpret_cast<DorvexExt*>(dvx)->api;
        ns.compiler = dvx;
        DvxCreateParams p{};
        p.slotCount = T;
        cc = gApi->create(dvx, &p, nullptr);
        ASSERT_NE(cc, nullptr);
        gApi->definePdv(cc, 8, 1, "PositionData");
        gApi->definePdv(cc, 0, 0, nullptr);
        DvxPdv* mkt = gApi->definePdv(cc, 16, 2, "MarketStates");
        ASSERT_EQ(gApi->bindNumeric(mkt, "rf1", 3, 0), QOV_OK);
        for (int32_t k = 3; k < PDVS_CPTY_FIRST; ++k) gApi->definePdv(cc, 0, 0, nullptr);
        progExec.compiler = cc;
        prog.executor = &progExec;
        prog.api = gApi;
        ASSERT_EQ(GenerateCptyVarsAndUPDV(&cap, &prog), QOV_OK);
        const std::string method = std::string("method score kind=pricing;\n") + text + "\nendmethod;\n";
        QovStatus st = gApi->pushText(cc, method.data(), static_cast<int64_t>(method.size()));
        if (st == QOV_OK) st = gApi->parse(cc);
        if (st == QOV_OK) st = gApi->allocate(cc);
        if (st == QOV_OK) st = gApi->generate(cc, nullptr, 0, 0);
        ASSERT_EQ(st, QOV_OK);
        gScore = MethodSpec{};
        std::snprintf(gScore.name, sizeof gScore.name, "score");
        gScore.compiled = gApi->methodByName(cc, "score", 5);
        ASSERT_NE(gScore.compiled, nullptr);

        x.compiler = cc;
        x.instance = runtime;
        loader[RSKU_GETCPTYMETHOD] = reinterpret_cast<void*>(&storeLookup);
        ASSERT_EQ(qovrskPricingProgram(&q, loader, &x, nullptr, runOnSlot), QOV_OK);

        CptyStore* s = cptyStoreOf(&ns);
        s->capacity = s->rowCount = static_cast<int32_t>(rows.size());
        s->rowLength = sizeof(CptyRow);
        s->rows = reinterpret_cast<uint8_t*>(rows.data());
        for (int32_t i = 0; i < s->rowCount; ++i)
            ASSERT_EQ(AddCptyToHash(&cap, s->rows + i * sizeof(CptyRow), i, 0, s->capacity, 1), QOV_OK);
        ASSERT_EQ(CptyPrepareScoring(&ns), QOV_OK);
        std::memset(gRuns, 0, sizeof gRuns);
    }

    /* Score one position of counterparty id on thread k. */
    QovStatus score(int32_t k, const char* id, PosRow* pos, int32_t samples = 0) {
        std::memset(pos, ' ', sizeof *pos);
        std::memcpy(pos->inst, "BOND", 4);
        std::memcpy(pos->cpty, id, std::strlen(id));
        ThreadCtx* t = q.threads[k];
        t->positionRow = reinterpret_cast<const uint8_t*>(pos);
        t->positionRowLength = sizeof *pos;
        t->exec = gApi->slotHandle(cc, k);
        qovrskFreshRunRecord(t, 0);
        return ScoreCptyForPos(t, samples);
    }

    /* Score one stress position of counterparty id on thread k. */
    QovStatus stress(int32_t k, const char* id, PosRow* pos, int32_t samples = 1) {
        std::memset(pos, ' ', sizeof *pos);
        std::memcpy(pos->inst, "BOND", 4);
        std::memcpy(pos->cpty, id, std::strlen(id));
        ThreadCtx* t = q.threads[k];
        t->positionRow = reinterpret_cast<const uint8_t*>(pos);
        t->positionRowLength = sizeof *pos;
        t->exec = gApi->slotHandle(cc, k);
        qovrskFreshRunRecord(t, 0);
        return ScoreStressPosition(t, samples);
    }

    static double at(const uint8_t* record, int32_t k) {
        double d = 0;
        std::memcpy(&d, record + 8 * k, 8);
        return d;
    }

    /* The bound scores of thread k equal the method's values for the rating (missing when rating is NaN). */
    void expectScores(int32_t k, double rating, int32_t sample = 0) {
        ThreadCtx* t = q.threads[k];
        for (int32_t s = 0; s < S; ++s)
            for (int32_t h = 0; h < H; ++h) {
                const uint8_t* r = CptyScoreRecord(t, s, sample, h);
                ASSERT_NE(r, nullptr);
                if (std::isnan(rating)) EXPECT_TRUE(std::isnan(at(r, 0))) << "state " << s << " horizon " << h;
                else EXPECT_DOUBLE_EQ(at(r, 0), rating * 100 + rf1(k, s, h)) << "state " << s << " horizon " << h;
            }
        const uint8_t* base = CptyScoreRecord(t, -1, 0, 0);
        ASSERT_NE(base, nullptr);
        if (std::isnan(rating)) {
            EXPECT_TRUE(std::isnan(at(base, 0)));
        } else {
            EXPECT_DOUBLE_EQ(at(base, 0), rating * 100 + gBase[0]);
            EXPECT_DOUBLE_EQ(at(base, 1), rating);   /* the counterparty's own RATING, before the base run */
        }
        EXPECT_EQ(t->vectors.words[PDVW_CPTY_SCORES], base);
    }

    std::vector<std::wstring> lines(QOVJournal* j) {
        std::vector<std::wstring> out;
        for (int64_t i = 0; j != nullptr && i < j->lineCount(j); ++i) out.push_back(qovrsktest::journalLine(j, i));
        return out;
    }

    void TearDown() override {
        ReleaseCptyStore(&cap);
        CleanQovrsk(&q);
        if (cc != nullptr) gApi->destroy(cc);
        if (dvx != nullptr) core.k.h->qovExtensionRelease(core.k.h, dvx);
        ns.compiler = nullptr;
        ns.taskJnl = nullptr;
        if (taskJnl != nullptr) taskJnl->destroy(taskJnl);
        ns.base.pool->destroy(ns.base.pool);
        ns.base.pool = nullptr;
        ns.cpty = nullptr;
        rmdir(dir.c_str());
    }
};

constexpr double kMiss = NAN;

/*
** Modes 1 and 2 on both threads: A and B are scored once per thread (one
** base run and S x H state runs each), A's third position takes its block
** from the table or the file, C (a method the store names but has not)
** is asked again at each position, an unknown id warns once per position,
** "_#_" and a blank id do not; ALLSCORE holds A then B with every
** thread's blocks.
*/
TEST_P(Scoring, KeptModesScoreEachCounterpartyOncePerThreadAndHandTheBlocksToAllScore) {
    {
        const int32_t mode = GetParam();
        build(mode);
        struct Step {
            const char* id;
            double rating;
            int32_t mains;      /* MAIN runs this position adds on its thread */
        };
        const Step steps[] = {{"A", 1, 1 + S * H}, {"A", 1, 0}, {"B", 2, 1 + S * H}, {"C", kMiss, 0},
                              {"_#_", kMiss, 0},   {"ZZZ", kMiss, 0}, {"", kMiss, 0},    {"A", 1, 0},
                              {"C", kMiss, 0}};
        for (int32_t k = 0; k < T; ++k) {
            for (const Step& st : steps) {
                SCOPED_TRACE(st.id);
                PosRow pos{};
                const int32_t before = gRuns[DVX_BLOCK_MAIN];
                ASSERT_EQ(score(k, st.id, &pos), QOV_OK);
                EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - before, st.mains);
                expectScores(k, st.rating);
                /* the inline binding belongs to the previous-position mode: here it leaves the base bound */
                SetCptyPDVAddrsForInline(q.threads[k], 0, 0, 0);
                EXPECT_EQ(q.threads[k]->vectors.words[PDVW_CPTY_SCORES], CptyScoreRecord(q.threads[k], -1, 0, 0));
            }
            /* one 192 for ZZZ; C's missing method is not reported in these modes */
            const auto l = lines(q.threads[k]->journal);
            ASSERT_EQ(l.size(), 1u);
            EXPECT_NE(l[0].find(L"No counterparty found for instrument 'BOND' (COUNTERPARTYID 'ZZZ')."), std::wstring::npos);
        }
        EXPECT_EQ(gRuns[DVX_BLOCK_INST_INIT], 2 * T);
        EXPECT_EQ(gRuns[DVX_BLOCK_INST_TERM], 2 * T);
        const CptyStore* s = ns.cpty;
        EXPECT_EQ(s->scoring[0].scored, 2);
        EXPECT_EQ(lines(taskJnl).size(), 0u);
        if (mode == 2) {
            struct stat sb{};
            for (int32_t k = 0; k < T; ++k) {
                const std::string f = dir + "score_" + std::to_string(q.threads[k]->globalIndex) + ".utl";
                ASSERT_EQ(stat(f.c_str(), &sb), 0) << f;
                EXPECT_EQ(sb.st_mode & 0777, 0600u);
                EXPECT_EQ(sb.st_size, 2 * (S * H + 1) * 16);
            }
        }
        int32_t n = 0;
        RowsContainer* rc = nullptr;
        RowIter** its = nullptr;
        ASSERT_EQ(CreateCptyContainerWithScores(&cap, &n, &rc, &its), QOV_OK);
        ASSERT_EQ(n, 2);
        for (int32_t k = 0; k < T; ++k)
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t* row = qovrriGetCptyBufferByIndex(its[k], i);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row[0], i == 0 ? 'A' : 'B');
                const double* block = qovrriGetCptyScoreRowByIndex(its[k], i);
                ASSERT_NE(block, nullptr);
                const double r = kRating[i];
                for (int32_t h = 0; h < H; ++h)
                    for (int32_t st = 0; st < S; ++st) EXPECT_DOUBLE_EQ(block[2 * (h * S + st)], r * 100 + rf1(k, st, h));
                EXPECT_DOUBLE_EQ(block[2 * S * H], r * 100 + gBase[0]);
                EXPECT_DOUBLE_EQ(block[2 * S * H + 1], r);
            }
        qovrrcReleaseRowsContainer(&rc);
        ReleaseCptyScores(&ns);
        if (mode == 2) {
            struct stat sb{};
            for (int32_t k = 0; k < T; ++k)
                EXPECT_NE(stat((dir + "score_" + std::to_string(q.threads[k]->globalIndex) + ".utl").c_str(), &sb), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndScoreFiles, Scoring, ::testing::Values(1, 2));

/*
** A score-file write that fails (thread 0's second block): the position is
** still priced with its scores, the thread journals the failure once, its
** first block is still read back from the file, and the pass fails at its
** closing, so that ALLSCORE cannot lack rows silently; the other thread is
** not touched.
*/
QovStatus failingWrite(QovIoeFile*, int64_t, const void*, int64_t) { return 0x803FC009u; }

TEST_F(Scoring, AFailedScoreFileWriteFailsThePassAtItsClosing) {
    build(2);
    PosRow pos{};
    ASSERT_EQ(score(0, "A", &pos), QOV_OK);
    QovIoeFile* f = ns.cpty->scoring[0].file;
    ASSERT_NE(f, nullptr);
    const auto saved = f->writeAt;
    f->writeAt = failingWrite;
    ASSERT_EQ(score(0, "B", &pos), QOV_OK);
    expectScores(0, 2);
    ASSERT_EQ(score(0, "A", &pos), QOV_OK);
    expectScores(0, 1);
    ASSERT_EQ(score(1, "B", &pos), QOV_OK);
    expectScores(1, 2);
    f->writeAt = saved;
    const auto l = lines(q.threads[0]->journal);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].find(L"could not be written to the score file"), std::wstring::npos);
    EXPECT_EQ(lines(q.threads[1]->journal).size(), 0u);
    EXPECT_EQ(ScoreCptysOnCaptComplete(&cap), 0x803FC009u);
    ReleaseCptyScores(&ns);
}

/*
** Mode 0 keeps only the previous counterparty: a repeated one runs the
** base case again and keeps its states, a change scores anew, and types
** without a scoring method warn (189 with the name the store looked for,
** 190 without one) on the node's journal; ALLSCORE is empty. A method of
** mctype NONE under averaging pricing gets note 191 and its later samples
** copy sample 0.
*/
TEST_F(Scoring, PreviousOnlyModeRescoresOnAChangeOfCounterparty) {
    build(0);
    struct Step {
        const char* id;
        double rating;
        int32_t mains;
    };
    const Step steps[] = {{"A", 1, 1 + S * H}, {"A", 1, 1}, {"B", 2, 1 + S * H}, {"A", 1, 1 + S * H},
                          {"C", kMiss, 0},     {"D", kMiss, 0}, {"ZZZ", kMiss, 0}, {"A", 1, 1 + S * H}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.id);
        PosRow pos{};
        const int32_t before = gRuns[DVX_BLOCK_MAIN];
        ASSERT_EQ(score(0, st.id, &pos), QOV_OK);
        EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - before, st.mains);
        expectScores(0, st.rating);
    }
    const auto node = lines(taskJnl);
    ASSERT_EQ(node.size(), 2u);
    EXPECT_NE(node[0].find(L"The scoring method corpscore for COUNTERPARTYTYPE 'CORP' cannot be found (COUNTERPARTYID 'C')."),
              std::wstring::npos);
    EXPECT_NE(node[1].find(L"No scoring method is associated with COUNTERPARTYTYPE 'NONE' (COUNTERPARTYID 'D')."),
              std::wstring::npos);
    int32_t n = -1;
    RowsContainer* rc = nullptr;
    RowIter** its = nullptr;
    ASSERT_EQ(CreateCptyContainerWithScores(&cap, &n, &rc, &its), QOV_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rc, nullptr);

    /* mctype NONE with three samples: one note, samples 1 and 2 are copies of sample 0 */
    gMcType = 0;
    PosRow pos{};
    const int32_t before = gRuns[DVX_BLOCK_MAIN];
    ASSERT_EQ(score(0, "B", &pos, 3), QOV_OK);
    gMcType = 1;
    EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - before, 1 + S * H);
    for (int32_t j = 0; j < 3; ++j) expectScores(0, 2, j);
    const auto l = lines(q.threads[0]->journal);
    ASSERT_EQ(l.size(), 2u);   /* ZZZ's 192, then the note */
    EXPECT_NE(l[1].find(L"mctype=NONE"), std::wstring::npos);

    /* the inline binding of one (state, sample, horizon), the base record, and the missing record */
    ThreadCtx* t = q.threads[0];
    for (const auto& [s, j, h] : {std::tuple{S - 1, 2, H - 1}, std::tuple{0, 1, 0}, std::tuple{-1, 0, 0}}) {
        t->vectors.words[PDVW_CPTY_SCORES] = nullptr;
        SetCptyPDVAddrsForInline(t, s, j, h);
        EXPECT_EQ(t->vectors.words[PDVW_CPTY_SCORES], CptyScoreRecord(t, s, j, h)) << s << " " << j << " " << h;
        EXPECT_NE(t->vectors.words[PDVW_CPTY_SCORES], nullptr);
    }
    const uint8_t* miss = getScoringMissingBuf(t);
    ASSERT_NE(miss, nullptr);
    EXPECT_TRUE(std::isnan(at(miss, 0)));
    EXPECT_TRUE(std::isnan(at(miss, 1)));
}

/* The look-up warnings of a thread stop at 50 with message 196; the other thread keeps its own count. */
TEST_F(Scoring, LookUpWarningsStopAtFiftyPerThread) {
    build(1);
    PosRow pos{};
    for (int32_t i = 0; i < 60; ++i) ASSERT_EQ(score(0, ("X" + std::to_string(i)).c_str(), &pos), QOV_OK);
    ASSERT_EQ(score(1, "Y", &pos), QOV_OK);
    const auto l = lines(q.threads[0]->journal);
    ASSERT_EQ(l.size(), 51u);
    EXPECT_NE(l[49].find(L"COUNTERPARTYID 'X49'"), std::wstring::npos);
    EXPECT_NE(l[50].find(L"Maximum scoring errors were found. No more errors will be reported."), std::wstring::npos);
    EXPECT_EQ(lines(q.threads[1]->journal).size(), 1u);
    expectScores(0, kMiss);
}

/*
** The hash made again from the counterparty rows of two loaded cubes: each
** cube's ids in its own table (row index, cube index, score index the row),
** a second row with an id already in the same cube keeping the first with
** warning 10, and a second load giving the same entries once.
*/
TEST_F(Scoring, TheHashIsMadeAgainFromEveryLoadedCubesRows) {
    build(1);
    CptyStore* s = ns.cpty;
    ns.base.cubeCount = 2;
    std::vector<CptyRow> second = {rows[2], rows[0], rows[2]};
    second[1].rating = 9;
    RowsContainer* rc[2] = {};
    for (int32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(qovrrcInitRowsContainer(core.k.h, taskJnl, 2, T, 0, &rc[k]), QOV_OK);
        const std::vector<CptyRow>& r = k == 0 ? rows : second;
        ASSERT_EQ(qovrrcLoadFromCptys(rc[k], static_cast<int32_t>(r.size()), sizeof(CptyRow),
                                      reinterpret_cast<const uint8_t*>(r.data()), nullptr, 0, nullptr, nullptr, nullptr),
                  QOV_OK);
    }
    s->cubeRows = rc;
    s->cubeRowsCount = 2;
    for (int32_t load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        ASSERT_EQ(LoadCptyHash(&cap), QOV_OK);
        const struct {
            int32_t cube;
            const char* id;
            int32_t row;
        } want[] = {{0, "A", 0}, {0, "B", 1}, {0, "C", 2}, {0, "D", 3}, {1, "C", 0}, {1, "A", 1}, {1, "B", -1}, {1, "D", -1}};
        for (const auto& w : want) {
            const CptyHashEntry* e = FindCpty(&cap, w.cube, w.id, 1);
            if (w.row < 0) {
                EXPECT_EQ(e, nullptr) << w.cube << w.id;
                continue;
            }
            ASSERT_NE(e, nullptr) << w.cube << w.id;
            EXPECT_EQ(e->row, w.row);
            EXPECT_EQ(e->cube, w.cube);
            EXPECT_EQ(e->scoreIndex, w.row);
            EXPECT_EQ(e->fileSlots, nullptr);
        }
    }
    const auto l = lines(taskJnl);
    ASSERT_EQ(l.size(), 2u);   /* one warning 10 per load, for cube 1's second C */
    EXPECT_NE(l[0].find(L"A duplicate COUNTERPARTYID 'C' was found. Only the first entry will be scored."), std::wstring::npos);
    s->cubeRows = nullptr;
    s->cubeRowsCount = 0;
    for (RowsContainer*& c : rc) qovrrcReleaseRowsContainer(&c);
}

/*
** Stress scenarios for the scoring tests: rf1 of step k of scenario i is
** 5000 + 100 i + k; the third scenario is not priced on this node.
*/
struct StressScenarios {
    CpnScenario list[3]{};
    std::vector<double> values[3];
    int32_t horizons[3][2] = {{1, 2}, {3, 0}, {1, 0}};
    const char* names[3] = {"UP", "DOWN", "ELSEWHERE"};

    static double rf1(int32_t i, int32_t k) { return 5000.0 + 100.0 * i + k; }

    explicit StressScenarios(int32_t width) {
        const int32_t steps[] = {2, 1, 2};
        for (int32_t i = 0; i < 3; ++i) {
            CpnScenario& a = list[i];
            a.steps = a.declaredSteps = steps[i];
            values[i].assign(static_cast<size_t>(steps[i] * width), 0.0);
            for (int32_t k = 0; k < steps[i]; ++k) values[i][static_cast<size_t>(k * width)] = rf1(i, k);
            a.states = values[i].data();
            a.horizons = horizons[i];
            a.name = names[i];
            a.nameLength = static_cast<int32_t>(std::strlen(names[i]));
            a.active = i < 2 ? 1 : 0;
            a.next = i < 2 ? &list[i + 1] : nullptr;
        }
    }
};

/*
** Stress scoring on both threads: a new counterparty runs the base case
** and every step of each priced scenario once (the unpriced one keeps
** missing values), the next position of the same counterparty runs
** nothing, a change scores anew, a type without a method leaves missing
** values with warning 189, an unknown id warning 192; the records are
** bound for the base and for each step.
*/
TEST_F(Scoring, StressPositionsScoreEachCounterpartyUnderEveryScenario) {
    build(1);
    StressScenarios sc(q.threads[0]->stateWidth);
    q.addedScenarios = sc.list;
    const int32_t perCpty = 1 + 2 + 1;   /* the base case, UP's two steps, DOWN's one */
    struct Step {
        const char* id;
        double rating;
        int32_t mains;
    };
    const Step steps[] = {{"A", 1, perCpty}, {"A", 1, 0}, {"B", 2, perCpty}, {"C", kMiss, 0},
                          {"ZZZ", kMiss, 0}, {"B", 2, perCpty}, {"B", 2, 0}};
    for (int32_t k = 0; k < T; ++k) {
        ThreadCtx* t = q.threads[k];
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.id) + " on thread " + std::to_string(k));
            PosRow pos{};
            const int32_t before = gRuns[DVX_BLOCK_MAIN];
            ASSERT_EQ(stress(k, st.id, &pos), QOV_OK);
            EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - before, st.mains);
            const uint8_t* base = CptyStressRecord(t, nullptr, 0, 0);
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(t->vectors.words[PDVW_CPTY_SCORES], base);
            if (std::isnan(st.rating)) {
                EXPECT_TRUE(std::isnan(at(base, 0)));
            } else {
                EXPECT_DOUBLE_EQ(at(base, 0), st.rating * 100 + gBase[0]);
                EXPECT_DOUBLE_EQ(at(base, 1), st.rating);
            }
            for (int32_t i = 0; i < 3; ++i)
                for (int32_t s = 0; s < sc.list[i].steps; ++s) {
                    SetCptyPDVAddrsForStress(t, &sc.list[i], s, 0);
                    const uint8_t* r = CptyStressRecord(t, &sc.list[i], s, 0);
                    ASSERT_NE(r, nullptr);
                    EXPECT_EQ(t->vectors.words[PDVW_CPTY_SCORES], r);
                    if (std::isnan(st.rating) || i == 2) {
                        EXPECT_TRUE(std::isnan(at(r, 0))) << sc.names[i] << " step " << s;
                    } else {
                        EXPECT_DOUBLE_EQ(at(r, 0), st.rating * 100 + StressScenarios::rf1(i, s)) << sc.names[i] << " step " << s;
                    }
                }
            /* the row bound is the counterparty's, or the missing-counterparty row */
            const uint8_t* row = static_cast<const uint8_t*>(t->vectors.words[PDVW_CPTY]);
            ASSERT_NE(row, nullptr);
            if (std::strcmp(st.id, "A") == 0 || std::strcmp(st.id, "B") == 0) {
                EXPECT_EQ(row[0], st.id[0]);
            } else if (std::strcmp(st.id, "ZZZ") == 0) {
                EXPECT_EQ(row, ns.cpty->missingRow);
            }
        }
        /* beyond the steps and samples there is no record */
        EXPECT_EQ(CptyStressRecord(t, &sc.list[1], 1, 0), nullptr);
        EXPECT_EQ(CptyStressRecord(t, &sc.list[0], 0, 1), nullptr);
        const auto l = lines(t->journal);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_NE(l[0].find(L"COUNTERPARTYID 'ZZZ'"), std::wstring::npos);
    }
    const auto node = lines(taskJnl);
    ASSERT_EQ(node.size(), 2u);   /* C on each thread */
    EXPECT_NE(node[0].find(L"The scoring method corpscore for COUNTERPARTYTYPE 'CORP' cannot be found"), std::wstring::npos);
    q.addedScenarios = nullptr;
}

/*
** Samples of an averaging pricing method: a scoring method of mctype NONE
** runs sample 0 and copies it (note 191 once); one that averages runs
** every sample; another sample count on the same counterparty scores the
** scenarios again (not the base case); without scenarios only the base
** case runs.
*/
TEST_F(Scoring, StressSamplesFollowTheScoringMethodsMcType) {
    build(1);
    StressScenarios sc(q.threads[0]->stateWidth);
    q.addedScenarios = sc.list;
    struct Case {
        int32_t mctype;
        const char* id;
        int32_t samples;
        int32_t mains;
        int32_t notes;
    } cases[] = {{0, "A", 3, 1 + 3, 1}, {1, "B", 3, 1 + 3 * 3, 0}, {1, "B", 4, 4 * 3, 0}, {1, "B", 2, 2 * 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " x " + std::to_string(c.samples));
        gMcType = c.mctype;
        PosRow pos{};
        const int32_t before = gRuns[DVX_BLOCK_MAIN];
        const size_t lines0 = lines(q.threads[0]->journal).size();
        ASSERT_EQ(stress(0, c.id, &pos, c.samples), QOV_OK);
        EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - before, c.mains);
        EXPECT_EQ(lines(q.threads[0]->journal).size() - lines0, static_cast<size_t>(c.notes));
        const double rating = c.id[0] == 'A' ? 1 : 2;
        for (int32_t j = 0; j < c.samples; ++j)
            for (int32_t i = 0; i < 2; ++i)
                for (int32_t s = 0; s < sc.list[i].steps; ++s) {
                    const uint8_t* r = CptyStressRecord(q.threads[0], &sc.list[i], s, j);
                    ASSERT_NE(r, nullptr) << j;
                    EXPECT_DOUBLE_EQ(at(r, 0), rating * 100 + StressScenarios::rf1(i, s)) << j;
                }
    }
    gMcType = 1;
    EXPECT_NE(lines(q.threads[0]->journal)[0].find(L"mctype=NONE"), std::wstring::npos);
    q.addedScenarios = nullptr;
    PosRow pos{};
    const int32_t before = gRuns[DVX_BLOCK_MAIN];
    ASSERT_EQ(stress(1, "A", &pos, 1), QOV_OK);
    EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - before, 1);
    EXPECT_DOUBLE_EQ(at(CptyStressRecord(q.threads[1], nullptr, 0, 0), 0), 100 + gBase[0]);
}

/*
** A sensitivity state: the current counterparty's method runs once into
** the base record with the bound state (no instrument set-up or end), the
** next position of the same counterparty is scored afresh, and without a
** method the base record is missing.
*/
TEST_F(Scoring, SensitivityStatesScoreTheBaseRecordOnce) {
    build(1);
    StressScenarios sc(q.threads[0]->stateWidth);
    q.addedScenarios = sc.list;
    ThreadCtx* t = q.threads[0];
    PosRow pos{};
    ASSERT_EQ(stress(0, "B", &pos), QOV_OK);
    double bumped[2] = {7.0, 0.0};
    t->vectors.words[PDVW_STATE] = bumped;
    SimTimeRecord r{};
    r.executor = &x;
    r.baseCase = 1;
    r.stateIndex = -1;
    const int32_t mains = gRuns[DVX_BLOCK_MAIN], inits = gRuns[DVX_BLOCK_INST_INIT], terms = gRuns[DVX_BLOCK_INST_TERM];
    ASSERT_EQ(ScoreStressSens(t, &r), QOV_OK);
    EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - mains, 1);
    EXPECT_EQ(gRuns[DVX_BLOCK_INST_INIT], inits);
    EXPECT_EQ(gRuns[DVX_BLOCK_INST_TERM], terms);
    const uint8_t* base = CptyStressRecord(t, nullptr, 0, 0);
    EXPECT_EQ(t->vectors.words[PDVW_CPTY_SCORES], base);
    EXPECT_DOUBLE_EQ(at(base, 0), 200 + 7.0);
    ASSERT_EQ(stress(0, "B", &pos), QOV_OK);
    EXPECT_EQ(gRuns[DVX_BLOCK_MAIN] - mains, 1 + 4);
    EXPECT_DOUBLE_EQ(at(base, 0), 200 + gBase[0]);
    ASSERT_EQ(stress(0, "C", &pos), QOV_OK);
    ASSERT_EQ(ScoreStressSens(t, &r), QOV_OK);
    EXPECT_TRUE(std::isnan(at(base, 0)));
    q.addedScenarios = nullptr;
}

/* The stress set-up binds a copy of the position's counterparty row, or the missing-counterparty row. */
TEST_F(Scoring, StressSetUpBindsACopyOfTheCounterpartyRow) {
    build(1);
    ThreadCtx* t = q.threads[0];
    CptyStore* s = ns.cpty;
    const struct {
        const char* id;
        const uint8_t* bound;
    } cases[] = {{"B", s->currentRow}, {"ZZZ", s->missingRow}, {"", s->missingRow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        PosRow pos{};
        std::memset(&pos, ' ', sizeof pos);
        std::memcpy(pos.cpty, c.id, std::strlen(c.id));
        t->positionRow = reinterpret_cast<const uint8_t*>(&pos);
        t->positionRowLength = sizeof pos;
        ASSERT_EQ(SetCptyPDVAddrsForSetupStress(t), QOV_OK);
        EXPECT_EQ(t->vectors.words[PDVW_CPTY], c.bound);
        ASSERT_NE(t->vectors.words[PDVW_CPTY_STRINGS], nullptr);
    }
    EXPECT_EQ(std::memcmp(s->currentRow, &rows[1], sizeof(CptyRow)), 0);
}

/* The counterparty vectors of the program: numerics at 8-byte steps, one descriptor per character variable. */
TEST(CptyLayout, CharacterVariablesTakeTheirWidthRoundedUpToEight) {
    qovt::Kernel k{};
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    NodeState ns{};
    QOVPoolParams pp{};
    ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
    NameInfo v[4]{};
    const struct {
        const char* name;
        uint8_t kind;
        int32_t width;
    } in[] = {{"CPTYID", 0, 5}, {"RATING", 1, 8}, {"SECTOR", 0, 12}, {"LGD", 1, 8}};
    int32_t offset = 0;
    for (int32_t i = 0; i < 4; ++i) {
        std::strncpy(v[i].name, in[i].name, 32);
        v[i].kind = in[i].kind;
        v[i].attr[0] = in[i].width;
        v[i].attr[1] = offset;
        offset += in[i].kind != 0 ? 8 : (in[i].width + 7) / 8 * 8;
    }
    ASSERT_EQ(ProcessCptyVars(&ns, v, 4), QOV_OK);
    const CptyStore* s = ns.cpty;
    EXPECT_EQ(s->rowSize, 40);
    ASSERT_EQ(s->charCount, 2);
    EXPECT_EQ(s->charOffsets[0], 0);
    EXPECT_EQ(s->charWidths[0], 5);
    EXPECT_EQ(s->charOffsets[1], 16);
    EXPECT_EQ(s->charWidths[1], 12);
    EXPECT_EQ(s->charLayoutSize, 40);
    /* the missing row: blanks, the missing value in RATING (8) and LGD (32); its descriptors over it */
    double d = 0;
    std::memcpy(&d, s->missingRow + 8, 8);
    EXPECT_TRUE(std::isnan(d));
    std::memcpy(&d, s->missingRow + 32, 8);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(s->missingRow[0], ' ');
    ASSERT_NE(s->missingStrings, nullptr);
    EXPECT_EQ(s->missingStrings[1].length, 12);
    EXPECT_EQ(s->missingStrings[1].text, reinterpret_cast<char*>(s->missingRow) + 16);
    /* score variables: the record is as wide as they are together; one without width or outside it is refused */
    NameInfo sv[2]{};
    std::strncpy(sv[0].name, "PD", 32);
    sv[0].attr[0] = 8;
    sv[0].attr[1] = 0;
    std::strncpy(sv[1].name, "GRADE", 32);
    sv[1].attr[0] = 16;
    sv[1].attr[1] = 8;
    ASSERT_EQ(SetCptyScoreVars(&ns, sv, 2), QOV_OK);
    EXPECT_EQ(s->scoreWidth, 24);
    for (const int32_t bad : {0, 1}) {
        NameInfo w[2] = {sv[0], sv[1]};
        if (bad == 0) w[1].attr[0] = 0;
        else w[1].attr[1] = 16;
        EXPECT_EQ(SetCptyScoreVars(&ns, w, 2), 0x803FC009u) << bad;
    }
    ns.base.pool->destroy(ns.base.pool);
    Exported_QOVHandle = previous;
}

}  // namespace
