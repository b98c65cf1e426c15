/*
** Tests of the General's query service against scripted Captains and a
** scripted client: the set-up and the end of a session, the refusals of
** what is not offered, value, P&L-vector and density queries over one to
** three Captains in chunks, and allocation failures. The option loop and
** the receive of the Captains' rows have tests of their own.
*/
#include "grid/query/ostrelgq_test.h"

namespace {

using namespace gqtest;

/* ------------------------------------------------------------ Session */

TEST(GeneralQuerySession, AFirstWordOfZeroEndsTheSessionAfterBothSetUpWords) {
    General gen(2, {3, 2});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    s.clientInt(0);
    const int64_t pools = qovh_pool_count(gen.k.h);
    EXPECT_EQ(GeneralQueries(&gen.g), QOV_OK);
    ClientReader c{s.clientOut};
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), OSTREL_W_OK);
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), OSTREL_W_OK);
    EXPECT_TRUE(c.done());
    EXPECT_EQ(s.ints("bcast"), std::vector<int32_t>({0}));
    EXPECT_EQ(s.ints("vote").size(), 3u) << "two set-up sums and the option's";
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(qovh_pool_count(gen.k.h), pools);
}

TEST(GeneralQuerySession, AFailedSetUpSumAnswers8807) {
    General gen(1, {4});
    ScriptedGrid s(1);
    s.journalRelay();
    s.votes = {1};
    EXPECT_EQ(GeneralQueries(&gen.g), TWVS1_CONTROLLED_STOP);
    ClientReader c{s.clientOut};
    EXPECT_TRUE(c.emptyJournal());
    EXPECT_EQ(c.i32(), OSTREL_W_FAILED);
    EXPECT_TRUE(c.done());
}

/*
** The set-up compiles the requested distortion measures and user
** statistics: a list that cannot be compiled journals its line, fails
** the first sum (8807) and is not asked for again.
*/
TEST(GeneralQuerySession, AUserStatisticsListThatDoesNotCompileFailsTheSetUp) {
    General gen(1, {4});
    ScriptedGrid s(1);
    s.journalRelay();
    gen.ns.statsDesc.userStatFlags = STATLIST_REQUESTED;
    gen.ns.methodInstance[RSKU_GETUSERSTATISTICS] =
        reinterpret_cast<void*>(+[](void**, UserStatistic** out) -> int32_t {
            *out = nullptr;
            return 1; /* the environment's list cannot be read */
        });
    EXPECT_EQ(GeneralQueries(&gen.g), TWVS1_CONTROLLED_STOP);
    EXPECT_EQ(s.ints("vote").size(), 1u) << "the set-up's first sum only";
    ASSERT_GE(s.clientOut.size(), 4u);
    int32_t last = 0;
    memcpy(&last, s.clientOut.data() + s.clientOut.size() - 4, 4);
    EXPECT_EQ(last, OSTREL_W_FAILED);
    EXPECT_NE(gen.journal().find(L"The user-defined statistics function code could not be generated."),
              std::wstring::npos)
        << gen.journal();
    EXPECT_EQ(gen.ns.statsDesc.userStatFlags & (STATLIST_REQUESTED | STATLIST_GENERATED), 0);
}

/*
** A STRESS session: the set-up takes the base Captain's scenario and state
** counts; the first request is preceded by every node's agreement on its
** preparation, then 8806 and the journals, before the request runs. A
** preparation some node failed ends the session there with 8807 and every
** Captain's journals, and the request never reaches the Captains.
*/
TEST(GeneralQuerySession, AStressSessionAgreesItsFirstRequestsPreparationBeforeTheRequestRuns) {
    for (const int32_t failed : {0, 1}) {
        SCOPED_TRACE(failed);
        General gen(1, {0});
        gen.ns.options.runType = OSTREL_TASK_STRESS;
        ScriptedGrid s(1);
        s.journalRelay();
        s.captainInt(0, 0); /* TOP */
        s.captainInt(0, 0); /* added scenarios */
        s.captainInt(0, 1); /* states */
        s.journalRelay();
        scriptRequest(s, record(QK_VALUES), -1);
        s.votes = {0, 0, 0, failed};
        s.journalRelay(); /* after the agreement */
        GeneralQueries(&gen.g);
        const std::vector<int32_t> votes = s.ints("vote");
        ASSERT_GE(votes.size(), 4u) << "set-up, option, then the agreement";
        ClientReader c{s.clientOut};
        c.at = 24; /* the set-up's two journal frames and words */
        EXPECT_EQ(c.i32(), failed == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
        EXPECT_TRUE(c.emptyJournal()) << "every Captain's journals follow the verdict";
        const std::vector<int32_t> bcast = s.ints("bcast");
        if (failed != 0) {
            EXPECT_EQ(bcast, std::vector<int32_t>({-9})) << "only the option word went out";
            EXPECT_EQ(votes.size(), 4u);
            EXPECT_TRUE(c.done());
            EXPECT_TRUE(s.scriptUsed());
        } else {
            ASSERT_GE(bcast.size(), 2u);
            EXPECT_EQ(bcast[1], GQ_QUERY_FOLLOWS) << "the request runs after the agreement";
        }
    }
}

/* ------------------------------------------------------- Value queries */

/* The value of global state s of set j, and the base value of set j. */
double stateValue(int32_t j, int32_t s) { return 100.0 * j + s; }
double baseValue(int32_t j) { return 1000.0 - 10.0 * j; }

/*
** The Captains' side of one kind-1 query of `sets` sets (one Captain row per
** set: VALUE) in chunks: sync, R, headers, chunk counts and blocks, then the
** relay after the answer.
*/
void scriptValueQuery(ScriptedGrid& s, const General& gen, int32_t sets, const std::vector<int32_t>& chunks,
                      bool top = false, int32_t rowBytes = VROW_BYTES,
                      const std::vector<std::vector<double>>& instSums = {}, int32_t keysOut = 0) {
    const int32_t C = gen.ns.captains, base = gen.ns.baseCaptain;
    s.syncWords();
    s.captainInt(base, sets);
    if (sets == 0) {
        s.syncWords();
        return;
    }
    s.captainInt(base, top ? 0 : 8);
    s.captainInt(base, 1);
    std::string hdrs;
    for (int32_t j = 0; j < sets; ++j) {
        uint8_t h[DROW_BYTES] = {};
        const int32_t f[6] = {0, 0, 0x8000003, j, 2, 0};
        memcpy(h, f, sizeof f);
        hdrs.append(reinterpret_cast<char*>(h), static_cast<size_t>(rowBytes));
    }
    s.captainBytes(base, hdrs);
    s.captainInt(base, -1);
    /* per set the class variable's level, then keysOut foreign keys out of the query */
    std::vector<int32_t> levels;
    std::vector<double> keys(static_cast<size_t>(sets));
    for (int32_t j = 0; j < sets; ++j) {
        levels.push_back(top ? -2 : j);
        for (int32_t k = 0; k < keysOut; ++k) levels.push_back(-2);
        keys[static_cast<size_t>(j)] = 10.0 + j;
    }
    s.captainInts(base, levels);
    if (!top) s.captainDoubles(base, keys);
    int32_t row = 0;
    for (size_t q = 0; q < chunks.size(); ++q) {
        const int32_t Q = chunks[q];
        s.captainInt(base, Q);
        if (q == 0) s.syncWords();
        int32_t first = 0;
        for (int32_t c = 0; c < C; ++c) {
            const int32_t n = gen.dealt[static_cast<size_t>(c)];
            std::vector<double> block;
            for (int32_t j = row; j < row + Q; ++j) {
                for (int32_t k = 0; k < n; ++k) block.push_back(stateValue(j, first + k));
                if (c == base) block.push_back(baseValue(j));
            }
            s.captainDoubles(c, block);
            if (c == base) s.captainInts(c, std::vector<int32_t>(static_cast<size_t>(Q), 2));
            /* the base Captain's instrument-variable sums of the chunk's sets, set after set */
            std::vector<double> sums;
            for (int32_t j = row; c == base && j < row + Q && j < static_cast<int32_t>(instSums.size()); ++j)
                sums.insert(sums.end(), instSums[static_cast<size_t>(j)].begin(),
                            instSums[static_cast<size_t>(j)].end());
            if (!sums.empty()) s.captainDoubles(c, sums);
            first += n;
        }
        row += Q;
    }
    s.journalRelay();
}

struct ValueCase {
    const char* what;
    int32_t captains;
    std::vector<int32_t> states;
    int32_t sets;
    std::vector<int32_t> chunks;
};

TEST(ValueQuery, RowsAreTheStateBlocksInActiveOrderWithTheBaseValueAndPLFromValue) {
    const ValueCase cases[] = {
        {"two Captains, two chunks", 2, {3, 2}, 3, {2, 1}},
        {"one Captain, one chunk", 1, {4}, 2, {2}},
        {"three Captains, three chunks", 3, {1, 2, 2}, 3, {1, 1, 1}},
    };
    for (const ValueCase& c : cases) {
        General gen(c.captains, c.states);
        ScriptedGrid s(c.captains);
        scriptSetUp(s, gen.ns.baseCaptain);
        const int64_t pools = qovh_pool_count(gen.k.h);
        scriptRequest(s, record(QK_VALUES), -1);
        scriptValueQuery(s, gen, c.sets, c.chunks);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << c.what;
        EXPECT_TRUE(s.scriptUsed()) << c.what;
        EXPECT_EQ(qovh_pool_count(gen.k.h), pools) << c.what << ": pools, threads and events gone";
        int32_t V = 0;
        for (int32_t n : c.states) V += n;
        ClientReader r{s.clientOut};
        r.at = 24; /* the set-up's two frames and words */
        EXPECT_EQ(r.i32(), OSTREL_W_ROWS) << c.what;
        EXPECT_TRUE(r.emptyJournal()) << c.what;
        EXPECT_EQ(r.i32(), 2 * c.sets) << c.what;
        for (int32_t j = 0; j < c.sets; ++j) {
            for (int32_t v = 0; v < 2; ++v) {
                const std::string h = r.bytes(VROW_BYTES);
                ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES)) << c.what;
                const auto* p = reinterpret_cast<const uint8_t*>(h.data());
                int32_t ov, flags, set, n, miss;
                double bv, cnt;
                memcpy(&ov, p + 4, 4);
                memcpy(&flags, p + 8, 4);
                memcpy(&set, p + 12, 4);
                memcpy(&bv, p + 40, 8);
                memcpy(&cnt, p + 72, 8);
                memcpy(&n, p + 80, 4);
                memcpy(&miss, p + 84, 4);
                EXPECT_EQ(ov, v) << c.what;
                EXPECT_EQ(flags, v == 0 ? 3 : static_cast<int32_t>(gen.vars[1].attr[3])) << c.what;
                EXPECT_EQ(set, j) << c.what;
                EXPECT_EQ(bv, baseValue(j)) << c.what;
                /* several Captains: the base Captain's row counts; one: the header as it came */
                EXPECT_EQ(cnt, c.captains > 1 ? 2.0 : 0.0) << c.what;
                EXPECT_EQ(n, V) << c.what;
                EXPECT_EQ(miss, 0) << c.what;
                if (v == 0) {
                    EXPECT_EQ(r.i32(), j) << c.what << ": the level key";
                    EXPECT_EQ(r.i32(), 8) << c.what;
                    EXPECT_EQ(r.f64(), 10.0 + j) << c.what;
                    EXPECT_EQ(r.f64(), 10.0 + j) << c.what << ": the numeric key again";
                }
                EXPECT_EQ(r.i32(), V) << c.what;
                for (int32_t k = 0; k < V; ++k) {
                    const double want = v == 0 ? stateValue(j, k) : stateValue(j, k) - baseValue(j);
                    EXPECT_EQ(r.f64(), want) << c.what << " set " << j << " state " << k;
                }
            }
        }
        EXPECT_TRUE(r.emptyJournal()) << c.what;
        EXPECT_TRUE(r.done()) << c.what;
    }
}

/*
** By a base-cell cube's instrument identifier every Captain sends each
** instrument's presummed block where its states would be (scripted here
** as plain state values) and the base Captain the instrument's base case:
** a values query answers each row's base value with every state missing.
** The same rows of a base-cell cube keyed by another class variable keep
** their states.
*/
TEST(ValueQuery, ByABaseCellCubesInstrumentIdentifierRowsAnswerTheBaseValueWithEveryStateMissing) {
    const struct {
        const char* classVar;
        bool instruments; /* the class variable is the cells' instrument identifier */
    } cases[] = {{"INSTID", true}, {"REGION", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classVar);
        General gen(2, {3, 2});
        std::strcpy(gen.classVar.name, c.classVar);
        gen.ns.options.baseCell = 1;
        ScriptedGrid s(2);
        scriptSetUp(s, gen.ns.baseCaptain);
        scriptRequest(s, record(QK_VALUES), -1);
        scriptValueQuery(s, gen, 2, {1, 1});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        EXPECT_TRUE(s.scriptUsed());
        constexpr int32_t V = 5;
        ClientReader r{s.clientOut};
        r.at = 24;
        EXPECT_EQ(r.i32(), OSTREL_W_ROWS);
        EXPECT_TRUE(r.emptyJournal());
        ASSERT_EQ(r.i32(), 4);
        for (int32_t j = 0; j < 2; ++j) {
            for (int32_t v = 0; v < 2; ++v) {
                SCOPED_TRACE("set " + std::to_string(j) + " variable " + std::to_string(v));
                const std::string h = r.bytes(VROW_BYTES);
                ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES));
                double bv;
                int32_t n, miss;
                memcpy(&bv, h.data() + 40, 8);
                memcpy(&n, h.data() + 80, 4);
                memcpy(&miss, h.data() + 84, 4);
                EXPECT_EQ(bv, baseValue(j)) << "the header carries the VALUE row's base value";
                EXPECT_EQ(n, V);
                EXPECT_EQ(miss, c.instruments ? V : 0);
                if (v == 0) {
                    EXPECT_EQ(r.i32(), j);
                    EXPECT_EQ(r.i32(), 8);
                    r.f64();
                    r.f64();
                }
                ASSERT_EQ(r.i32(), V);
                for (int32_t k = 0; k < V; ++k) {
                    const double got = r.f64();
                    if (c.instruments) {
                        EXPECT_TRUE(std::isnan(got)) << "state " << k << ": " << got;
                    } else {
                        EXPECT_EQ(got, v == 0 ? stateValue(j, k) : stateValue(j, k) - baseValue(j)) << "state " << k;
                    }
                }
            }
        }
        EXPECT_TRUE(r.emptyJournal());
        EXPECT_TRUE(r.done());
    }
}

/*
** A comparison whose two cubes hold different state counts: every set has
** a row of each cube (one slice each), and every Captain sends each row
** padded to its widest share (padding -777), its states of the row's cube
** first and, on the base Captain, the base value right after them.
*/
struct PerCubeCase {
    const char* what;
    std::vector<std::vector<int32_t>> shares; /* per Captain its states of cube 0 and cube 1 */
    std::vector<int32_t> chunks;              /* Captain rows per chunk (two rows a set) */
};

struct PerCubeGeneral : General {
    std::vector<int32_t> setStates;
    explicit PerCubeGeneral(const PerCubeCase& c) : General(static_cast<int32_t>(c.shares.size()), widths(c.shares)) {
        for (const auto& sh : c.shares) setStates.insert(setStates.end(), sh.begin(), sh.end());
        g.setStates = setStates.data();
        g.fileSets = 2;
        ns.skipStep2 = 1;
        ns.options.runFlags |= OSTREL_RUN_SUBCUBES;
        ns.base.cubeCount = 2;
        ns.logicalCubes = 2;
        ns.horizonSlices = 2;
    }
    static std::vector<int32_t> widths(const std::vector<std::vector<int32_t>>& shares) {
        std::vector<int32_t> w;
        for (const auto& sh : shares) w.push_back(sh[0] > sh[1] ? sh[0] : sh[1]);
        return w;
    }
    int32_t share(int32_t c, int32_t cube) const {
        return setStates[static_cast<size_t>(c) * 2 + static_cast<size_t>(cube)];
    }
    int32_t states(int32_t cube) const {
        int32_t n = 0;
        for (int32_t c = 0; c < ns.captains; ++c) n += share(c, cube);
        return n;
    }
};

/* The Captains' side of a value query of `sets` sets over the two cubes, rows padded per Captain. */
void scriptPerCubeValueQuery(ScriptedGrid& s, const PerCubeGeneral& gen, int32_t sets,
                             const std::vector<int32_t>& chunks, int32_t rowBytes = VROW_BYTES) {
    const int32_t C = gen.ns.captains, base = gen.ns.baseCaptain, R = 2 * sets;
    /* a density's sets are the run's horizons: one row each */
    const int32_t perSet = rowBytes == DROW_BYTES ? 1 : 2;
    s.syncWords();
    s.captainInt(base, R);
    s.captainInt(base, 8);
    s.captainInt(base, 1);
    std::string hdrs;
    for (int32_t j = 0; j < R; ++j) {
        uint8_t h[DROW_BYTES] = {};
        const int32_t f[6] = {0, 0, 0x8000003, j / 2, 2, j % 2};
        memcpy(h, f, sizeof f);
        hdrs.append(reinterpret_cast<char*>(h), static_cast<size_t>(rowBytes));
    }
    s.captainBytes(base, hdrs);
    s.captainInt(base, -1);
    std::vector<int32_t> levels;
    std::vector<double> keys;
    for (int32_t j = 0; j < R; ++j) {
        levels.push_back(j / perSet);
        if (j % perSet == 0) keys.push_back(10.0 + j / perSet);
    }
    s.captainInts(base, levels);
    s.captainDoubles(base, keys);
    int32_t row = 0;
    for (size_t q = 0; q < chunks.size(); ++q) {
        const int32_t Q = chunks[q];
        s.captainInt(base, Q);
        if (q == 0) s.syncWords();
        std::vector<int32_t> first(2, 0);
        for (int32_t c = 0; c < C; ++c) {
            const int32_t width = gen.dealt[static_cast<size_t>(c)] + (c == base ? 1 : 0);
            std::vector<double> block;
            for (int32_t j = row; j < row + Q; ++j) {
                const int32_t cube = j % 2, n = gen.share(c, cube);
                std::vector<double> r(static_cast<size_t>(width), -777.0);
                for (int32_t k = 0; k < n; ++k)
                    r[static_cast<size_t>(k)] = stateValue(j, first[static_cast<size_t>(cube)] + k);
                if (c == base) r[static_cast<size_t>(n)] = baseValue(j);
                block.insert(block.end(), r.begin(), r.end());
            }
            s.captainDoubles(c, block);
            if (c == base) s.captainInts(c, std::vector<int32_t>(static_cast<size_t>(Q), 2));
            for (int32_t cube = 0; cube < 2; ++cube) first[static_cast<size_t>(cube)] += gen.share(c, cube);
        }
        row += Q;
    }
    s.journalRelay();
}

TEST(ValueQuery, ACubesRowsHoldItsOwnStatesWhenTheComparedCubesHoldDifferentCounts) {
    const PerCubeCase cases[] = {
        {"two Captains, the second cube smaller, one chunk", {{3, 1}, {2, 2}}, {4}},
        {"two Captains, the second cube larger, a chunk per set", {{1, 3}, {2, 4}}, {2, 2}},
        {"three Captains, the base Captain holding none of the second cube", {{2, 1}, {1, 1}, {2, 0}}, {2, 2}},
    };
    for (const PerCubeCase& c : cases) {
        SCOPED_TRACE(c.what);
        PerCubeGeneral gen(c);
        const int32_t C = gen.ns.captains;
        ScriptedGrid s(C);
        scriptSetUp(s, gen.ns.baseCaptain);
        const int32_t sets = 2;
        scriptRequest(s, record(QK_VALUES), -1);
        scriptPerCubeValueQuery(s, gen, sets, c.chunks);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(s.failures, 0);
        ClientReader r{s.clientOut};
        r.at = 24;
        ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
        ASSERT_TRUE(r.emptyJournal());
        ASSERT_EQ(r.i32(), 4 * sets);
        for (int32_t j = 0; j < sets; ++j)
            for (int32_t cube = 0; cube < 2; ++cube)
                for (int32_t v = 0; v < 2; ++v) {
                    const int32_t row = 2 * j + cube, n = gen.states(cube);
                    const std::string h = r.bytes(VROW_BYTES);
                    ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES));
                    int32_t cubeOf = 0, count = 0;
                    double bv = 0;
                    memcpy(&cubeOf, h.data() + 20, 4);
                    memcpy(&bv, h.data() + 40, 8);
                    memcpy(&count, h.data() + 80, 4);
                    EXPECT_EQ(cubeOf, cube);
                    EXPECT_EQ(bv, baseValue(row)) << "set " << j << " cube " << cube;
                    EXPECT_EQ(count, n) << "set " << j << " cube " << cube;
                    if (cube == 0 && v == 0) r.bytes(4 + 4 + 8 + 8); /* the set's level key and key values */
                    ASSERT_EQ(r.i32(), n) << "set " << j << " cube " << cube;
                    for (int32_t k = 0; k < n; ++k) {
                        const double want = v == 0 ? stateValue(row, k) : stateValue(row, k) - baseValue(row);
                        EXPECT_EQ(r.f64(), want) << "set " << j << " cube " << cube << " state " << k;
                    }
                }
        EXPECT_TRUE(r.emptyJournal());
        EXPECT_TRUE(r.done());
    }
}

/*
** With a schema the queries are keyed by the class variable, then the
** foreign key. A client that sends the class variable alone and one that
** leaves the foreign key out (-2) give the Captains the same key, and
** each client hears as many level entries per row as it sent: the foreign
** key's -2 only to the one that sent it.
*/
TEST(ValueQuery, AForeignKeyLeftOutIsAnsweredAsTheClassVariablesAloneWithItsLevelOut) {
    std::vector<int32_t> plain;
    for (int32_t keys : {1, 2}) {
        General gen(2, {3, 2});
        NameInfo extended[2] = {gen.classVar, outVar("ISSUER", 0)};
        gen.ns.keyVars = extended;
        gen.ns.keyVarCount = 2;
        ScriptedGrid s(2);
        scriptSetUp(s, gen.ns.baseCaptain);
        const OSTREL_CROSINFO r = record(QK_VALUES);
        s.clientInt(GQ_QUERY_FOLLOWS);
        s.clientBytes(&r, sizeof r);
        s.clientInt(keys);
        s.clientInt(-1);
        if (keys == 2) s.clientInt(-2);
        for (int32_t i = 0; i < keys; ++i) s.clientInt(0);
        scriptValueQuery(s, gen, 3, {2, 1}, false, VROW_BYTES, {}, 1);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << keys;
        EXPECT_TRUE(s.scriptUsed()) << keys;
        if (keys == 1) {
            plain = s.ints("bcast");
            continue;
        }
        EXPECT_EQ(s.ints("bcast"), plain) << "the Captains hear the same key";
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        EXPECT_TRUE(out.emptyJournal());
        ASSERT_EQ(out.i32(), 6);
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t v = 0; v < 2; ++v) {
                out.at += VROW_BYTES;
                if (v == 0) {
                    EXPECT_EQ(out.i32(), j) << "set " << j << ": the class variable's level";
                    EXPECT_EQ(out.i32(), -2) << "set " << j << ": the foreign key's, out of the query";
                    EXPECT_EQ(out.i32(), 8) << "set " << j << ": the key block of the class variable alone";
                    out.at += 16;
                }
                const int32_t V = out.i32();
                ASSERT_EQ(V, 5) << "set " << j;
                out.at += 8 * static_cast<size_t>(V);
            }
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_TRUE(out.done());
    }
}

TEST(ValueQuery, NoRowsSyncsOnceAndAnswersACountOfZero) {
    General gen(2, {2, 2});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    scriptRequest(s, record(QK_VALUES), -1);
    scriptValueQuery(s, gen, 0, {});
    s.journalRelay();
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.ints("send", 0), std::vector<int32_t>({OSTREL_W_OK})) << "the go word, nothing else";
    ClientReader r{s.clientOut};
    r.at = 24;
    EXPECT_EQ(r.i32(), OSTREL_W_ROWS);
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_EQ(r.i32(), 0);
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

/* A journal frame's lines, joined. */
std::string journalText(ClientReader& r) {
    if (r.i32() != OSTREL_W_JOURNAL) return "<no frame>";
    std::string all;
    for (int32_t n = r.i32(); n > 0 && n <= OSTREL_JOURNAL_PIECE_MAX; n = r.i32())
        all += r.bytes(static_cast<size_t>(n)) + "\n";
    return all;
}

TEST(QueryRefusals, ARequestNotOfferedIsReadWholeAndEndsTheSessionWith8807) {
    struct Case {
        const char* what;
        int32_t kind;
        int32_t n;          /* class-variable count the client sends */
        int32_t textLength; /* > 0: a key text of this length for the numeric variable */
        int32_t points;     /* density record's point count */
        const char* line;
        int32_t keyVars = 0;     /* > 0: the node's key variables with a schema's foreign keys */
        int32_t sortSource = -1; /* >= 0: sorted by variable 0 of this source */
        int32_t runType = -1;    /* >= 0: the run's type, its cube held by position */
        /* the class variable is the instrument identifier of the run's base cells */
        bool instruments = false;
    };
    const Case cases[] = {
        /* a run whose cubes keep base cells computes no sensitivities, whatever the key */
        {"sensitivities by the instrument of base cells", QK_SENSITIVITY, 1, 0, 0,
         "Sensitivities are not computed for a run with base cells.", 0, -1, -1, true},
        /* kinds 8 and 9 only mark the General's batch announcements, also by the instrument of base cells */
        {"the kind of a batch's beginning", QK_BATCH_BEGIN, 1, 0, 0,
         "The query of a batch announcement's kind (8 or 9) is refused: it does not fit this run.", 0, -1, -1, true},
        {"the kind of a batch's end", QK_BATCH_END, 1, 0, 0,
         "The query of a batch announcement's kind (8 or 9) is refused: it does not fit this run."},
        {"density without points", QK_DENSITY, 1, 0, 0,
         "density query with a point count outside 1 to 65536 is refused: it does not fit this run."},
        {"density with too many points", QK_DENSITY, 1, 0, 65537,
         "density query with a point count outside 1 to 65536 is refused: it does not fit this run."},
        {"class-variable count", QK_VALUES, 2, 0, 0,
         "query with this class-variable count is refused: it does not fit this run."},
        {"text for a numeric key", QK_VALUES, 1, 5, 0, "key text longer than its class variable"},
        {"more keys than the foreign keys add", QK_VALUES, 3, 0, 0,
         "query with this class-variable count is refused: it does not fit this run.", 2},
        {"sorted by an instrument-variable value", QK_STATISTICS, 1, 0, 0,
         "query sorted by an instrument-variable value the query does not have", 0, 1},
        {"sorted by a computed column the run lacks", QK_VALUES, 1, 0, 0,
         "query sorted by a computed column the run does not have", 0, 2},
        {"sorted by an unknown source", QK_STATISTICS, 1, 0, 0, "query sorted by an unknown source", 0, 7},
        /* a DISTRIBUTE run answers no queries: no client of one sends a request */
        {"a DISTRIBUTE run", QK_STATISTICS, 1, 0, 0,
         "query of a DISTRIBUTE run, which answers no queries, is refused: it does not fit this run.", 0, -1,
         OSTREL_TASK_DISTRIBUTE},
    };
    for (const Case& c : cases) {
        General gen(2, {1, 1});
        NameInfo extended[2] = {gen.classVar, outVar("ISSUER", 0)};
        if (c.keyVars > 0) {
            gen.ns.keyVars = extended;
            gen.ns.keyVarCount = c.keyVars;
        }
        if (c.runType >= 0) {
            gen.ns.options.runType = c.runType;
            gen.ns.allStates = 1;
        }
        if (c.instruments) {
            std::strcpy(gen.classVar.name, "INSTID");
            gen.ns.options.baseCell = 1;
        }
        ScriptedGrid s(2);
        scriptSetUp(s, 1);
        OSTREL_CROSINFO r = record(c.kind);
        if (c.sortSource >= 0) {
            crosSetInt(&r, CROS_SORT, 1);
            crosSetInt(&r, CROS_SORTSRC, c.sortSource);
            crosSetInt(&r, CROS_SORTVAR, 0);
        }
        s.clientInt(GQ_QUERY_FOLLOWS);
        s.clientBytes(&r, sizeof r);
        s.clientInt(c.n);
        for (int32_t i = 0; i < c.n; ++i) s.clientInt(0);
        for (int32_t i = 0; i < c.n; ++i) {
            if (c.textLength > 0) {
                s.clientInt(c.textLength);
                s.clientBytes("ABCDEFGHIJ", static_cast<size_t>(c.textLength));
            } else {
                s.clientInt(-8);
                s.clientDouble(1.0);
            }
        }
        if (c.kind == QK_DENSITY) {
            OSTREL_DENSINFO d{};
            d.word8 = c.points;
            s.clientBytes(&d, sizeof d);
        }
        s.journalRelay(); /* after the failed sum every Captain sends its journals */
        EXPECT_EQ(GeneralQueries(&gen.g), TWVS1_CONTROLLED_STOP) << c.what;
        EXPECT_EQ(s.clientAt, s.clientIn.size()) << c.what << ": the request is read whole";
        EXPECT_EQ(s.ints("bcast"), std::vector<int32_t>({-9, 0, 0})) << c.what << ": queryFollows 0, option word 0";
        EXPECT_EQ(s.ints("vote").back(), 1) << c.what;
        EXPECT_TRUE(s.scriptUsed()) << c.what;
        ClientReader out{s.clientOut};
        out.at = 24;
        EXPECT_EQ(out.i32(), OSTREL_W_FAILED) << c.what;
        EXPECT_NE(journalText(out).find(c.line), std::string::npos) << c.what;
        EXPECT_TRUE(out.done()) << c.what;
    }
}

/*
** A risk-factor values query takes no class key: by the instrument
** identifier of a base-cell cube (all its levels, or one) it answers the
** cube's states as the same query without the key, each state's factors
** as its Captain sent them, the Captains' shares in rank order.
*/
TEST(RiskFactorValuesQuery, ByABaseCellCubesInstrumentIdentifierTheStatesAreThoseWithoutTheKey) {
    constexpr int32_t W = 2;
    const std::vector<int32_t> shares = {3, 2};
    /* Captain c's factors of its k-th state */
    const auto factors = [&](int32_t c, int32_t k) { return std::vector<double>{10.0 * c + k, -0.5 * (c + 1) - k}; };
    const struct {
        const char* what;
        int32_t flag; /* the instrument identifier's set flag: -2 not in the key */
    } cases[] = {{"without the key", -2}, {"by every instrument", -1}, {"by one instrument", 0}};
    std::vector<std::string> answers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        General gen(2, shares);
        std::strcpy(gen.classVar.name, "INSTID");
        gen.ns.options.baseCell = 1;
        gen.ns.options.marketVarCount = W;
        gen.ns.stateCount = 5;
        ScriptedGrid s(2);
        scriptSetUp(s, gen.ns.baseCaptain);
        scriptRequest(s, record(QK_RFVALUES), c.flag);
        std::string states;
        for (int32_t r = 0; r < 2; ++r) {
            std::vector<double> block;
            for (int32_t k = 0; k < shares[static_cast<size_t>(r)]; ++k) {
                const std::vector<double> f = factors(r, k);
                block.insert(block.end(), f.begin(), f.end());
            }
            s.captainDoubles(r, block);
            states += gqt::doubleBytes(block);
        }
        s.clientInt(0); /* the horizon, then no window: every state */
        s.clientInt(0);
        s.clientInt(0);
        s.journalRelay();
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_NE(s.clientOut.find(states), std::string::npos) << "every state's factors, in rank order";
        EXPECT_EQ(gen.journal().find(L"not available"), std::wstring::npos);
        answers.push_back(s.clientOut);
    }
    for (size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], answers[0]) << cases[i].what;
}

/* A position variable of the General's list: its name, kind (1 numeric) and flags word. */
NameInfo posVar(const char* name, uint8_t kind, uint32_t flags = 0) {
    NameInfo v = outVar(name, flags);
    v.kind = kind;
    return v;
}

/*
** A session that queries instrument variables hands every Captain the
** numeric position variables after the class variables, but the holding,
** short-position and asset/liability marks, so that the nodes stay in step:
** the count, then the list. A Captain that cannot sum them fails the
** second set-up sum, and the session ends with 8807 and not in a wait.
*/
TEST(GeneralQuerySession, InstrumentVariablesOfTheQueryGoToEveryCaptainInTheSetUp) {
    struct Case {
        const char* what;
        std::vector<NameInfo> posVars;
        std::vector<int32_t> bcast;
    };
    const Case cases[] = {
        {"numbers after the class variable",
         {posVar("ISSUER", 0), posVar("NOTIONAL", 1), posVar("holding", 1), posVar("RATING", 0), posVar("COUPON", 1),
          posVar("SHORTPOSITION", 1), posVar("ALPosition ", 1)},
         {2, 1, 4}},
        {"a class variable among them",
         {posVar("ISSUER", 0), posVar("SCORE", 1, 0x20000000u), posVar("COUPON", 1)},
         {1, 2}},
        {"none", {posVar("ISSUER", 0), posVar("Holding", 1)}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        General gen(2, {3, 2});
        std::vector<NameInfo> vars = c.posVars;
        gen.ns.posVars = vars.data();
        gen.ns.posVarCount = static_cast<int32_t>(vars.size());
        gen.ns.options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
        ScriptedGrid s(2);
        scriptSetUp(s, 1);
        s.votes = {0, 1}; /* a Captain fails its set-up */
        EXPECT_EQ(GeneralQueries(&gen.g), TWVS1_CONTROLLED_STOP);
        EXPECT_TRUE(s.scriptUsed());
        std::vector<int32_t> sent; /* every broadcast word, the list's included */
        for (const auto& x : s.log)
            for (size_t at = 0; x.op == "bcast" && at + 4 <= x.bytes.size(); at += 4) {
                int32_t v = 0;
                memcpy(&v, x.bytes.data() + at, 4);
                sent.push_back(v);
            }
        EXPECT_EQ(sent, c.bcast);
        ClientReader out{s.clientOut};
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_EQ(out.i32(), OSTREL_W_OK);
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_EQ(out.i32(), OSTREL_W_FAILED);
        EXPECT_TRUE(out.done());
        EXPECT_NE(gen.journal().find(L"unable to setup for query"), std::wstring::npos);
    }
}

/*
** A set's instrument-variable sums come from the base Captain in one block
** of the query's variables per logical cube: the sub-cubes of an
** aggregate join add into one, so the General reads as many sums per set
** as for a plain cube, and the sets sort by the sums of the variable the
** client selected.
*/
TEST(ValueQuery, TheSetsInstrumentSumsAreOneBlockPerLogicalCubeAndTheSetsSortByThem) {
    struct Case {
        const char* what;
        int32_t cubes;   /* the cubes the Captains load */
        int32_t logical; /* the logical cubes they make */
    };
    const Case cases[] = {{"a plain cube", 1, 1}, {"an aggregate join of two sub-cubes", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        General gen(2, {3, 2});
        gen.ns.base.cubeCount = c.cubes;
        gen.ns.logicalCubes = c.logical;
        gen.ns.horizonSlices = 1;
        std::vector<NameInfo> vars = {gen.classVar, posVar("COUPON", 1), posVar("MATURITY", 1)};
        gen.ns.posVars = vars.data();
        gen.ns.posVarCount = static_cast<int32_t>(vars.size());
        gen.ns.options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
        ScriptedGrid s(2);
        scriptSetUp(s, gen.ns.baseCaptain);
        /* the client selects MATURITY and orders the sets by its sums */
        for (int32_t w : {-15, 1, 2}) s.clientInt(w);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_SORT, 1);
        crosSetInt(&r, CROS_SORTSRC, 1);
        crosSetInt(&r, CROS_SORTVAR, 0);
        crosSetInt(&r, CROS_ADHOCCUBE, 0);
        scriptRequest(s, r, -1);
        scriptValueQuery(s, gen, 3, {2, 1}, false, VROW_BYTES, {{1, 30}, {2, 10}, {3, 20}});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        EXPECT_TRUE(s.scriptUsed());
        EXPECT_EQ(s.failures, 0) << "every sum the base Captain sent was read, and no more";
        /* each set's first row names its set: the sets in the order of their MATURITY sums */
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        ASSERT_TRUE(out.emptyJournal());
        ASSERT_EQ(out.i32(), 6);
        std::vector<int32_t> order;
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t v = 0; v < 2; ++v) {
                const std::string h = out.bytes(VROW_BYTES);
                ASSERT_EQ(h.size(), static_cast<size_t>(VROW_BYTES));
                int32_t set = 0;
                memcpy(&set, h.data() + 12, 4);
                if (v == 0) {
                    order.push_back(set);
                    out.bytes(4 + 4 + 8 + 8); /* its level key and key values */
                }
                const int32_t n = out.i32();
                out.bytes(8 * static_cast<size_t>(n > 0 ? n : 0));
            }
        EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 0}));
    }
}

TEST(ValueQuery, AnUnchangedRequestIsAnsweredAgainWithoutTheCaptains) {
    General gen(2, {2, 1});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_CROSINFO r = record(QK_VALUES);
    scriptRequest(s, r, -1);
    scriptValueQuery(s, gen, 2, {2});
    /* the same keys with another window and order: answered again */
    crosSetInt(&r, CROS_FIRSTSET, 2);
    crosSetInt(&r, CROS_DESCENDING, 1);
    scriptRequest(s, r, -1);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    const std::vector<int32_t> b = s.ints("bcast");
    /* -9, flags, L, verdicts, then the second request: -9 and queryFollows 0, then the end word */
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[b.size() - 3], -9);
    EXPECT_EQ(b[b.size() - 2], 0) << "queryFollows 0";
    EXPECT_EQ(b.back(), 0);
    ClientReader out{s.clientOut};
    out.at = 24;
    ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
    journalText(out);
    ASSERT_EQ(out.i32(), 4);
    /* per set: the VALUE row with levels, key block and 3 values; the PL row with its values */
    const size_t setBytes = (VROW_BYTES + 4 + 4 + 16 + 4 + 3 * 8) + (VROW_BYTES + 4 + 3 * 8);
    out.at += 2 * setBytes;
    journalText(out);
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS) << "the second answer";
    journalText(out);
    EXPECT_EQ(out.i32(), 2) << "the window: the second set only";
    const std::string h = out.bytes(VROW_BYTES);
    int32_t set = -1;
    memcpy(&set, h.data() + 12, 4);
    EXPECT_EQ(set, 0) << "descending: set 1 first, so the second set is set 0";
}

TEST(ValueQuery, TopValuesAskedByTheBaseCaptainRunAPortfolioLevelPassFirst) {
    General gen(2, {1, 1});
    ScriptedGrid s(2);
    scriptSetUp(s, 1, /* topVals */ 1);
    scriptRequest(s, record(QK_VALUES), -1);
    scriptValueQuery(s, gen, 1, {1}, true); /* the pre-pass: one set at the portfolio level */
    scriptValueQuery(s, gen, 2, {2});       /* the real query */
    scriptRequest(s, record(QK_VALUES), -1);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    const std::vector<int32_t> b = s.ints("bcast");
    const std::vector<int32_t> want = {-9, 120, -2, 0, 8806, 8806, -666, 120, -1, 0, 8806, 8806, -9, 0, 0};
    EXPECT_EQ(b, want) << "pre-pass with every class variable out, -666, the real query; the second request reuses";
    ClientReader out{s.clientOut};
    out.at = 24;
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS_JOURNAL);
    journalText(out);
    EXPECT_TRUE(out.emptyJournal()) << "the Captains' journals";
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS);
    journalText(out);
    EXPECT_EQ(out.i32(), 4);
}

TEST(QueryFailures, TheNthAllocationFailingAnswers8810Or8807AndNeverWaits) {
    /* the clean run's answer, then every allocation of each pool failing in turn */
    std::string clean;
    for (const bool queryPool : {true, false}) {
        int32_t last = 0;
        for (int32_t n = 0; n < 400 && last == 0; ++n) {
            General gen(2, {2, 1});
            ScriptedGrid s(2);
            scriptSetUp(s, 1);
            scriptRequest(s, record(QK_VALUES), -1);
            scriptValueQuery(s, gen, 3, {2, 1});
            s.clientInt(0);
            if (n > 0) {
                if (queryPool) qovh_pool_fail_named(gen.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gen.ns.base.pool, n);
            }
            const QovStatus st = GeneralQueries(&gen.g);
            if (n == 0) {
                ASSERT_EQ(st, QOV_OK);
                if (clean.empty()) clean = s.clientOut;
                continue;
            }
            if (s.clientOut == clean) {
                last = n; /* past the last allocation */
                continue;
            }
            if (s.clientOut.empty()) {
                EXPECT_EQ(st, QOV_S_NOMEM) << n << ": a failed set-up writes nothing";
                continue;
            }
            ClientReader r{s.clientOut};
            r.at = 24;
            const int32_t w = r.i32();
            const bool ok = w == OSTREL_W_NOMEM || w == OSTREL_W_FAILED ||
                            s.clientOut.find(gqt::intBytes(OSTREL_W_FAILED), 24) != std::string::npos ||
                            s.clientOut.find(gqt::intBytes(OSTREL_W_NOMEM), 24) != std::string::npos;
            EXPECT_TRUE(ok) << n << ": word " << w;
            if (w == OSTREL_W_NOMEM) {
                const int32_t count = r.i32();
                EXPECT_TRUE(count == 0 || count == 6) << n << ": the row count of the failed query, " << count;
            }
        }
        EXPECT_GT(last, 1) << (queryPool ? "query pool" : "General's pool") << ": every allocation failed once";
    }
}

/*
** A P&L-vector request (density record point count -1): one density row
** per variable without the mark-to-market-only ones, the positions 1..n
** and the values in the asked order; the Captains send what a value query
** sends.
*/
/* A P&L-vector query of the same comparison: each row's points are its own cube's states. */
TEST(PLVectorQuery, AComparisonsRowsCarryTheirOwnCubesStatesWhenTheCubesHoldDifferentCounts) {
    const PerCubeCase c{"two Captains", {{3, 1}, {2, 2}}, {2}};
    PerCubeGeneral gen(c);
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_DENSINFO d{};
    d.word8 = -1;
    d.word16 = 1; /* the values in state order */
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptPerCubeValueQuery(s, gen, 1, c.chunks, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(s.failures, 0);
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 4) << "VALUE and PL of each cube's row";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    for (int32_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const int32_t P = gen.states(row);
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        for (int32_t v = 0; v < 2; ++v) {
            OSTREL_DENSITYROW dr{};
            const std::string b = r.bytes(sizeof dr);
            memcpy(&dr, b.data(), sizeof dr);
            EXPECT_EQ(dr.header.cube, row);
            EXPECT_EQ(dr.pointCount, P);
            ASSERT_EQ(r.i32(), P);
            for (int32_t k = 0; k < P; ++k) EXPECT_EQ(r.f64(), k + 1) << "positions";
            for (int32_t k = 0; k < P; ++k)
                EXPECT_EQ(r.f64(), stateValue(row, k) - (v == 1 ? baseValue(row) : 0.0)) << "state " << k;
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

TEST(PLVectorQuery, RowsCarryThePositionsAndTheValuesInTheAskedOrder) {
    General gen(2, {2, 1});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_DENSINFO d{};
    d.word8 = -1;
    d.word12 = 2;  /* the kernel field: not the order */
    d.word16 = -1; /* reversed */
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptValueQuery(s, gen, 1, {1}, false, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 2) << "VALUE and PL";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    EXPECT_EQ(r.i32(), 8) << "the set's key block";
    r.f64();
    r.f64();
    for (int32_t v = 0; v < 2; ++v) {
        OSTREL_DENSITYROW row{};
        const std::string b = r.bytes(sizeof row);
        memcpy(&row, b.data(), sizeof row);
        EXPECT_EQ(row.header.outVar, v);
        EXPECT_EQ(row.pointCount, 3);
        EXPECT_EQ(r.i32(), 3);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(r.f64(), 3 - k) << "positions reversed";
        for (int32_t k = 0; k < 3; ++k) {
            const double value = stateValue(0, 2 - k) - (v == 1 ? baseValue(0) : 0.0);
            EXPECT_EQ(r.f64(), value) << "values reversed";
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

/*
** A density with points: the statistics threads fit each PL row's kernel
** curve (the dunmor extension, loaded by the threads' contexts); a VALUE row
** of a batch client carries no curve and its arrays are missing values.
** Two sets in two chunks on two statistics threads, so contexts are reused.
*/
TEST(DensityQuery, EachRowCarriesTheKernelCurveOfItsValuesAndTheirCumulativeValues) {
    General gen(2, {30, 20});
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    const int64_t pools = qovh_pool_count(gen.k.h);
    OSTREL_DENSINFO d{};
    d.value0 = 0.5;
    d.word8 = 32;
    d.word12 = 1; /* triangular */
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptValueQuery(s, gen, 2, {1, 1}, false, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << gen.journal();
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(qovh_pool_count(gen.k.h), pools) << "instances and statistics pools gone";
    /* the curve the extension gives for the same values */
    auto* ext = reinterpret_cast<DunmorRecord*>(gen.k.h->qovExtensionLoad(gen.k.h, L"dunmor", -1, nullptr, nullptr));
    ASSERT_NE(ext, nullptr);
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 4) << "VALUE and PL of two sets";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    for (int32_t set = 0; set < 2; ++set) {
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        for (int32_t v = 0; v < 2; ++v) {
            SCOPED_TRACE(v);
            OSTREL_DENSITYROW row{};
            const std::string b = r.bytes(sizeof row);
            memcpy(&row, b.data(), sizeof row);
            EXPECT_EQ(row.header.outVar, v);
            EXPECT_EQ(row.pointCount, 32);
            ASSERT_EQ(r.i32(), 32);
            std::vector<double> a[3];
            for (std::vector<double>& arr : a)
                for (int32_t i = 0; i < 32; ++i) arr.push_back(r.f64());
            if (v == 0) {
                for (const std::vector<double>& arr : a)
                    for (double x : arr) EXPECT_TRUE(std::isnan(x)) << "no curve for VALUE in batch";
                continue;
            }
            struct Values {
                std::vector<double> v;
                int32_t calls = 0;
            } data;
            for (int32_t k = 0; k < 50; ++k) data.v.push_back(stateValue(set, k) - baseValue(set));
            const DensityCreate create{1, &data};
            DensityInstance* inst = ext->CreateInstance(&ext->base, &create);
            ASSERT_NE(inst, nullptr);
            DensParms p{};
            p.kernelKind = 1;
            p.points = 32;
            p.bandwidth = 0.5;
            p.lowerBound = p.upperBound = p.weightMult = std::nan("");
            DensityTask t{DENS_TASK_KERNEL, nullptr, &p, [](void* c, double** x, double** w, int64_t* n) {
                              auto* dv = static_cast<Values*>(c);
                              *w = nullptr;
                              *x = *n == 0 ? dv->v.data() : nullptr;
                              *n = *n == 0 ? static_cast<int64_t>(dv->v.size()) : 0;
                          }};
            ASSERT_EQ(inst->ops->perform(inst, &t), QOV_OK);
            const DensResult* want = inst->work->densResult;
            ASSERT_EQ(want->points, 32);
            for (int32_t i = 0; i < 32; ++i) {
                EXPECT_EQ(a[0][i], want->x[i]) << i;
                EXPECT_EQ(a[1][i], want->y[i]) << i;
                if (i > 0) {
                    EXPECT_GE(a[2][i], a[2][i - 1]) << i;
                }
            }
            EXPECT_NEAR(a[0][0], data.v.front() - (a[0][31] - data.v.back()), 1e-9)
                << "the grid is centred on the values";
            EXPECT_NEAR(row.area, 1.0, 1e-2) << "the area under the curve";
            inst->ops->destroy(&inst);
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
    gen.k.h->qovExtensionRelease(gen.k.h, &ext->base);
}

/*
** A density by a base-cell cube's instrument identifier: the Captains'
** blocks are the instruments' presummed statistics, so neither a curve
** nor a profit-and-loss vector is fitted or sent from them: the batch
** client reads each row's arrays (the curve's points, a vector's states)
** all missing.
*/
TEST(DensityQuery, ByABaseCellCubesInstrumentIdentifierNoCurveOrVectorComesFromThePresummedBlocks) {
    const struct {
        const char* what;
        int32_t points; /* -1: the profit-and-loss vector */
        int32_t sent;   /* values per array the client reads */
    } cases[] = {{"a curve of 32 points", 32, 32}, {"the profit-and-loss vector", -1, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        General gen(2, {30, 20});
        std::strcpy(gen.classVar.name, "InstID");
        gen.ns.options.baseCell = 1;
        ScriptedGrid s(2);
        scriptSetUp(s, 1);
        OSTREL_DENSINFO d{};
        d.value0 = 0.5;
        d.word8 = c.points;
        d.word12 = 1;
        scriptRequest(s, record(QK_DENSITY), -1, &d);
        scriptValueQuery(s, gen, 1, {1}, false, DROW_BYTES);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << gen.journal();
        EXPECT_TRUE(s.scriptUsed());
        ClientReader r{s.clientOut};
        r.at = 24;
        ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
        journalText(r);
        ASSERT_EQ(r.i32(), 2) << "VALUE and PL";
        EXPECT_EQ(r.i32(), 2) << "the variable count";
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        for (int32_t v = 0; v < 2; ++v) {
            SCOPED_TRACE(v);
            OSTREL_DENSITYROW row{};
            const std::string b = r.bytes(sizeof row);
            memcpy(&row, b.data(), sizeof row);
            EXPECT_EQ(row.header.outVar, v);
            EXPECT_EQ(row.header.baseValue, baseValue(0));
            if (c.points > 0) {
                EXPECT_TRUE(std::isnan(row.var)) << "no quantile from moments";
            }
            EXPECT_EQ(row.pointCount, c.sent);
            ASSERT_EQ(r.i32(), c.sent);
            const int32_t arrays = c.points > 0 ? 3 : 2;
            for (int32_t i = 0; i < arrays * c.sent; ++i) EXPECT_TRUE(std::isnan(r.f64())) << i;
        }
        EXPECT_TRUE(r.emptyJournal());
        EXPECT_TRUE(r.done());
    }
}

/*
** A density of a delta-normal cube: each row holds the set's five
** sensitivities (two from the first Captain, three from the second), and
** its curve is the normal one of their variance under the cube's
** analysis, 2.6 deviations either side of the mean, with the normal
** distribution function as its cumulative values and total 1.
*/
TEST(DensityQuery, ADeltaNormalCubesRowsCarryTheNormalCurveOfTheirSensitivities) {
    General gen(2, {2, 3});
    constexpr int32_t K = 5;
    double matrix[K * (K + 1) / 2] = {}, steps[K] = {}, multipliers[K] = {};
    for (int32_t j = 0; j < K; ++j) {
        matrix[j * (j + 1) / 2 + j] = 0.0001 * (j + 1);
        multipliers[j] = j == 2 ? 50.0 : 1.0;
    }
    CubeRecord cube{};
    cube.StateGenMethod = 10;
    cube.riskFactors = K;
    cube.dn = DnParameters{matrix, steps, multipliers, 3.0, K * (K + 1) / 2, K, 1, {}};
    gen.ns.cubes = &cube;
    gen.ns.deltaNormal = 1;
    ScriptedGrid s(2);
    scriptSetUp(s, 1);
    OSTREL_DENSINFO d{};
    d.word8 = 16;
    scriptRequest(s, record(QK_DENSITY), -1, &d);
    scriptValueQuery(s, gen, 2, {1, 1}, false, DROW_BYTES);
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << gen.journal();
    gen.ns.cubes = nullptr;
    EXPECT_TRUE(s.scriptUsed());
    ClientReader r{s.clientOut};
    r.at = 24;
    ASSERT_EQ(r.i32(), OSTREL_W_ROWS);
    journalText(r);
    ASSERT_EQ(r.i32(), 4) << "VALUE and PL of two sets";
    EXPECT_EQ(r.i32(), 2) << "the variable count";
    for (int32_t set = 0; set < 2; ++set) {
        EXPECT_EQ(r.i32(), 8) << "the set's key block";
        r.f64();
        r.f64();
        double q = 0;
        for (int32_t j = 0; j < K; ++j)
            q +=
                multipliers[j] * multipliers[j] * stateValue(set, j) * stateValue(set, j) * matrix[j * (j + 1) / 2 + j];
        const double sd = 3.0 * std::sqrt(q);
        for (int32_t v = 0; v < 2; ++v) {
            SCOPED_TRACE(set * 2 + v);
            OSTREL_DENSITYROW row{};
            const std::string b = r.bytes(sizeof row);
            memcpy(&row, b.data(), sizeof row);
            ASSERT_EQ(r.i32(), 16);
            std::vector<double> a[3];
            for (std::vector<double>& arr : a)
                for (int32_t i = 0; i < 16; ++i) arr.push_back(r.f64());
            if (v == 0) continue; /* VALUE: no curve for it in a batch */
            /* PL is a change: its mean is 0, and no base value was taken from a sensitivity */
            EXPECT_NEAR(a[0][0], -2.6 * sd, 1e-12 * sd);
            EXPECT_NEAR(a[0][15], 2.6 * sd, 1e-12 * sd);
            for (int32_t i = 0; i < 16; ++i) {
                const double t = a[0][i] / sd;
                EXPECT_NEAR(a[1][i], 0.3989422804014327 / sd * std::exp(-0.5 * t * t), 1e-12 / sd) << i;
                EXPECT_NEAR(a[2][i], 0.5 * std::erfc(-t / std::sqrt(2.0)), 1e-12) << i;
            }
            EXPECT_EQ(row.area, 1.0);
        }
    }
    EXPECT_TRUE(r.emptyJournal());
    EXPECT_TRUE(r.done());
}

TEST(ValueQuery, TheWindowClampsOnWholeSets) {
    struct Case {
        int32_t first, count;
        std::vector<int32_t> sets; /* set numbers sent, in order */
    };
    const Case cases[] = {
        {0, 0, {0, 1, 2}}, {1, -1, {0, 1, 2}}, {2, 1, {1}}, {-1, 0, {2}}, {7, 2, {2}}, {-3, 2, {0, 1}}, {2, 9, {1, 2}},
    };
    for (const Case& c : cases) {
        General gen(1, {2});
        ScriptedGrid s(1);
        scriptSetUp(s, 0);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_FIRSTSET, c.first);
        crosSetInt(&r, CROS_NSETS, c.count);
        scriptRequest(s, r, -1);
        scriptValueQuery(s, gen, 3, {3});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK) << c.first << " " << c.count;
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        journalText(out);
        ASSERT_EQ(out.i32(), 2 * static_cast<int32_t>(c.sets.size())) << c.first << " " << c.count;
        std::vector<int32_t> sent;
        for (size_t k = 0; k < c.sets.size(); ++k) {
            const std::string h = out.bytes(VROW_BYTES);
            int32_t set = -1;
            memcpy(&set, h.data() + HDR_SET, 4);
            sent.push_back(set);
            out.at += 4 + 4 + 16 + 4 + 2 * 8 + VROW_BYTES + 4 + 2 * 8;
        }
        EXPECT_EQ(sent, c.sets) << c.first << " " << c.count;
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_TRUE(out.done());
    }
}

/*
** Interactive mode: no journal frame after 8809, the total row count after
** the window's; with the timing flag outside interactive mode every request
** journals its send and total times.
*/
TEST(ValueQuery, InteractiveAnswersCarryTheTotalAndTimedRequestsTheirTimes) {
    for (const bool interactive : {true, false}) {
        General gen(1, {2});
        ScriptedGrid s(1);
        if (interactive) {
            gen.ns.options.interactiveMode = 1;
        } else {
            gen.ns.options.runFlags |= OSTREL_RUN_TIMING;
        }
        scriptSetUp(s, 0);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_NSETS, 1);
        scriptRequest(s, r, -1);
        scriptValueQuery(s, gen, 3, {3});
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&gen.g), QOV_OK);
        ClientReader out{s.clientOut};
        out.at = 24;
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        if (!interactive) journalText(out);
        EXPECT_EQ(out.i32(), 2) << "one set in the window";
        if (interactive) {
            EXPECT_EQ(out.i32(), 6) << "all rows before the window";
        }
        out.at += VROW_BYTES + 4 + 4 + 16 + 4 + 2 * 8 + VROW_BYTES + 4 + 2 * 8;
        const std::string last = journalText(out);
        EXPECT_TRUE(out.done());
        const bool timed =
            last.find("RSKTIMER-General: Sending query results to tavrel client took") != std::string::npos &&
            last.find("RSKTIMER-General: QUERY TOTAL took") != std::string::npos;
        EXPECT_EQ(timed, !interactive) << last;
    }
}

/* Sorted by a statistic of the sort variable's rows, descending; a sort variable outside the query is refused. */
TEST(ValueQuery, SetsSortByTheSortRowsStatisticAndAnOutOfRangeSortIsRefused) {
    struct Case {
        int32_t stat, var, element;
        std::vector<int32_t> sets; /* empty: refused */
    };
    /*
    ** descending: by the base value (1000 - 10 j), by state 1's value (100 j + 1), by the set ordinal
    ** (statistic 7); PL is derived on the General, so sorting by it is dropped for the arrival order
    */
    const Case cases[] = {{3, 0, 0, {0, 1, 2}}, {-1, 0, 1, {2, 1, 0}}, {7, 0, 0, {2, 1, 0}},
                          {3, 1, 0, {2, 1, 0}}, {3, 5, 0, {}},         {-1, 0, 9, {}}};
    for (const Case& c : cases) {
        General gen(1, {2});
        ScriptedGrid s(1);
        scriptSetUp(s, 0);
        OSTREL_CROSINFO r = record(QK_VALUES);
        crosSetInt(&r, CROS_SORT, 1);
        crosSetInt(&r, CROS_DESCENDING, 1);
        crosSetInt(&r, CROS_SORTSTAT, c.stat);
        crosSetInt(&r, CROS_SORTVAR, c.var);
        crosSetInt(&r, CROS_ELEMENT, c.element);
        scriptRequest(s, r, -1);
        if (!c.sets.empty()) {
            scriptValueQuery(s, gen, 3, {3});
            s.clientInt(0);
        } else {
            s.journalRelay();
        }
        const QovStatus st = GeneralQueries(&gen.g);
        ClientReader out{s.clientOut};
        out.at = 24;
        if (c.sets.empty()) {
            EXPECT_EQ(st, TWVS1_CONTROLLED_STOP);
            EXPECT_EQ(out.i32(), OSTREL_W_FAILED);
            EXPECT_NE(journalText(out).find("outside the query"), std::string::npos);
            EXPECT_TRUE(s.scriptUsed());
            continue;
        }
        ASSERT_EQ(st, QOV_OK);
        ASSERT_EQ(out.i32(), OSTREL_W_ROWS);
        journalText(out);
        ASSERT_EQ(out.i32(), 6);
        std::vector<int32_t> sent;
        for (int32_t k = 0; k < 3; ++k) {
            const std::string h = out.bytes(VROW_BYTES);
            int32_t set = -1;
            memcpy(&set, h.data() + HDR_SET, 4);
            sent.push_back(set);
            out.at += 4 + 4 + 16 + 4 + 2 * 8 + VROW_BYTES + 4 + 2 * 8;
        }
        EXPECT_EQ(sent, c.sets) << c.stat;
    }
}

}  // namespace
