/*
** Column information and details between the General's own loop and the
** Captains: merged column summaries, the window of positions that pass in
** the order asked, filters and overlap checks, and the golden transcripts
** of both.
*/
#include "grid/merge/ostrelcq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovbench.h"
#include "grid/pricing/qovrsk.h"
#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/stats/qovstnorm.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "testkit.h"

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqgolden_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/query/netmit_test.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/ostrelgq.h"
#include "grid/merge/cqsession_test.h"

using namespace cqfix;
using namespace cqloop;
using namespace cqsess;

namespace {

/*
** A column-information session through the General's loop over N (1 or 2)
** Captains holding the column tests' cubes first and second (the first
** with position 3 removed by the filters and position 2 by the portfolio
** details filter): -17 without portfolio columns, every column, the value
** limit, every cube; the request; the end word. beforeRun, when given,
** runs just before the nodes do (a recorder).
*/
std::vector<QovStatus> colInfoSession(QueryGrid& qg, coltest::ColCube& first, coltest::ColCube& second, int32_t N, int32_t limit,
                                      LoopClient& client, const std::function<void()>& beforeRun = nullptr) {
    Exported_QOVHandle = qg.k.h;
    first.filterMarks[3] = 1;
    first.detailFilter[2] = 1;
    qg.cpns[0]->c.queryCubes = &first.q;
    if (N > 1) qg.cpns[1]->c.queryCubes = &second.q;
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    gf.ns.nameInfo = first.vars;
    gf.ns.nameInfoCount = 3;
    for (int32_t w : {-17, 0, 0, limit, 0, -1, 0}) client.i32(w);
    OSTREL_CROSINFO r{};
    r.queryKind = QK_COLINFO;
    client.i32(120);
    client.raw(&r, sizeof r);
    for (int32_t w : {2, -2, -2, 0, 0, 0}) client.i32(w);
    if (beforeRun) beforeRun();
    auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/*
** Column information through the General's loop over the Captains whose
** positions are the cube of the column tests, the first with position 3
** removed by the filters and position 2 by the portfolio details filter.
** Over two Captains the client gets RATE's bounds folded (the kept
** positions' largest value is the second Captain's) and every character
** value once in byte order with the Captains' counts summed; over one, its
** summary as it came; with a value limit of 1, the first value of each
** column, counted until the column filled. The row count is the positions
** visited; the -17 request (no portfolio columns) reaches every Captain.
*/
TEST(GeneralQueryLoopWithCaptains, ColumnInformationOfTheCaptainsPositionsIsMergedOnTheGeneral) {
    const struct Case {
        const char* what;
        int32_t captains, limit, rows;
        double instMax;
        std::vector<int32_t> valueCounts, counts;
        std::string texts;
    } cases[] = {
        {"two Captains", 2, 0, 9, 2.5, {2, 5}, {3, 4, 4, 4, 2, 2, 2, 2, 1, 2, 1, 1, 2, 2},
         "EUR  USD  p000xxxxp001xxxxp002xxxxp003xxxxp004xxxx"},
        {"one Captain", 1, 0, 4, 1.5, {2, 4}, {1, 2, 2, 2, 1, 1, 1, 1, 0, 1, 1, 1}, "EUR  USD  p000xxxxp001xxxxp002xxxxp004xxxx"},
        {"two Captains, one value a column", 2, 1, 9, 2.5, {1, 1}, {1, 2, 1, 1}, "EUR  p000xxxx"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        QueryGrid qg(t.captains);
        coltest::ColCube first, second;
        LoopClient client;
        const auto st = colInfoSession(qg, first, second, t.captains, t.limit, client);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
        for (auto& c : qg.cpns) EXPECT_EQ(c->ns.taskJnl->lineCount(c->ns.taskJnl), 0);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), t.rows) << "the positions the Captains visited";
        ASSERT_EQ(a.i32(), 1);
        ASSERT_EQ(a.i32(), 2);
        OSTREL_COLINFO_DBL d{};
        a.bytes(&d, sizeof d);
        EXPECT_EQ(d.column, 1);
        EXPECT_EQ(d.instMin, 1.5);
        EXPECT_EQ(d.instMax, t.instMax);
        EXPECT_EQ(d.overallMin, 1.5);
        EXPECT_EQ(d.overallMax, 2.5);
        OSTREL_COLINFO_CHAR c[2]{};
        a.bytes(c, sizeof c);
        EXPECT_EQ(c[0].column, 0);
        EXPECT_EQ(c[1].column, 2);
        EXPECT_EQ((std::vector<int32_t>{c[0].valueCount, c[1].valueCount}), t.valueCounts);
        const int32_t V = static_cast<int32_t>(t.counts.size() / 2);
        ASSERT_EQ(a.i32(), V);
        ASSERT_EQ(a.i32(), static_cast<int32_t>(t.texts.size()));
        std::vector<int32_t> counts(t.counts.size());
        a.bytes(counts.data(), counts.size() * 4);
        EXPECT_EQ(counts, t.counts);
        std::string texts(t.texts.size(), '\0');
        a.bytes(texts.data(), texts.size());
        EXPECT_EQ(texts, t.texts);
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** Column-information requests naming the portfolio columns: the General
** passes the columns on to the Captains with the first request only (they
** keep them), every request's selection and settings each time, and the
** session goes on.
*/
TEST(GeneralQueryLoopWithCaptains, PortfolioColumnsReachEveryCaptainOnceWithTheFirstColumnRequest) {
    QueryGrid qg(2);
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, 2, client, captains);
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t w : {-17, 3, 0, 1, 2, -1, -1, 0, 1, 2, 0, 0, -1, 0}) client.i32(w);
    client.i32(0);
    const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    gLoopClient = nullptr;
    EXPECT_FALSE(qg.grid.broken);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
    const std::vector<std::string>& t = qg.grid.transcript;
    EXPECT_EQ(std::count(t.begin(), t.end(), "bcast i32 0 1 2"), 1) << qg.grid.text();
    EXPECT_EQ(std::count(t.begin(), t.end(), "bcast i32 -1 -1 0"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "bcast i32 0 0 -1 0"), 2) << "the settings of each request";
    EXPECT_EQ(qg.gen->jnl->lineCount(qg.gen->jnl), 0);
}

}  // namespace

/* ================================================================ Details */

namespace {

struct DetailsGrid {
    QueryGrid qg;
    std::vector<std::unique_ptr<dettest::DetCube>> cubes;
    NameInfo genClass[2] = {classVar("CUR", 0, 5), classVar("RATE", 1, 8)};
    explicit DetailsGrid(int32_t N) : qg(N) {
        for (int32_t c = 0; c < N; ++c) cubes.push_back(detailsCube(c));
        Exported_QOVHandle = qg.k.h;
        for (int32_t c = 0; c < N; ++c) {
            qg.cpns[static_cast<size_t>(c)]->c.queryCubes = &cubes[static_cast<size_t>(c)]->q;
            qg.cpns[static_cast<size_t>(c)]->ns.nameInfo = cubes[static_cast<size_t>(c)]->vars;
        }
        detailsGeneralClasses(genClass);
    }
};

std::vector<QovStatus> detailsSession(DetailsGrid& d, LoopClient& client, const DetailsCase& t, int32_t readyReplies,
                                      const std::function<void()>& beforeRun = nullptr) {
    ActiveCaptains captains;
    describeGeneral(d.qg, t.captains, client, captains);
    GenFixture& gf = *d.qg.gen;
    gf.ns.posVars = d.genClass;
    gf.ns.nameInfo = d.cubes[0]->vars;
    gf.ns.nameInfoCount = 4;
    detailsRequest(client, t);
    for (int32_t i = 0; i < readyReplies; ++i) client.i32(1);
    client.i32(0);
    if (beforeRun) beforeRun();
    auto st = d.qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/* A detail row the test expects: its Captain, cube and position. */
struct DetailRow {
    int32_t c, k, p;
};

/* The detail rows the test expects, in the order and window of the case (none of an inactive Captain). */
std::vector<DetailRow> expectedDetails(const DetailsCase& t, int32_t inactive = -1) {
    std::vector<DetailRow> rows;
    for (int32_t c = 0; c < t.captains; ++c)
        for (int32_t k = 0; k < (c == 1 ? 2 : 1) && c != inactive; ++k)
            for (int32_t p = 0; p < dettest::kRows; ++p) {
                if (k == 0 && c == 0 && (p == 3 || p == 2)) continue;
                if (k == 0 && c == 2 && p == 0) continue;
                if (t.usd && dettest::cur(p) != "USD  ") continue;
                rows.push_back({c, k, p});
            }
    if (t.sort >= 0) {
        /* numbers: a missing value first; texts by their bytes; equal keys keep Captain and row order */
        auto less = [&](const DetailRow& a, const DetailRow& b) {
            switch (t.sort) {
            case 0: return dettest::cur(a.p) < dettest::cur(b.p);
            case 1: {
                const bool ma = dettest::rateMissing(a.p), mb = dettest::rateMissing(b.p);
                if (ma || mb) return ma && !mb;
                return dettest::rate(a.p) < dettest::rate(b.p);
            }
            case 2: return dettest::id(a.c, a.k, a.p) < dettest::id(b.c, b.k, b.p);
            default: return dettest::amount(a.c, a.k, a.p) < dettest::amount(b.c, b.k, b.p);
            }
        };
        std::stable_sort(rows.begin(), rows.end(), less);
        if (t.descending) std::reverse(rows.begin(), rows.end());
    }
    const int32_t T = static_cast<int32_t>(rows.size());
    int32_t F = t.first, N = t.count;
    if (F == -1 || F > T) F = std::max(1, T);
    if (F < 1) F = 1;
    if (N < 1 || F + N - 1 > T) N = T - F + 1;
    return std::vector<DetailRow>(rows.begin() + (F - 1), rows.begin() + (F - 1) + N);
}

/*
** Details through the General's loop on one, two and three Captains: the
** client's window holds the positions that pass the filters (and CUR =
** "USD" when fixed), in Captain order or ordered by a column, with equal
** keys in Captain and row order and a descending window in reverse; every
** column's values are those of the test's fixture, a quadratic row's
** missing and blank, and its present flag is set. A window that spans two
** Captains or two cubes of a Captain, or asks beyond the last row, is
** answered whole.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsAreTheWindowOfThePositionsThatPassInTheOrderAsked) {
    const DetailsCase cases[] = {
        {"three Captains, unsorted, a window across two Captains", 3, false, -1, false, 3, 5},
        {"three Captains, unsorted, a window across the two cubes of a Captain", 3, false, -1, false, 6, 6},
        {"three Captains, by ID: the second cube's rows first", 3, false, 2, false, 1, 0},
        {"three Captains, CUR fixed, by AMT descending, every row", 3, true, 3, true, 1, -1},
        {"three Captains, by RATE ascending: missing first, ties in Captain order", 3, false, 1, false, 2, 6},
        {"two Captains, by CUR descending, from row 3 past the end", 2, false, 0, true, 3, 50},
        {"two Captains, first row -1: the last row", 2, false, -1, false, -1, 1},
        {"one Captain, CUR fixed, by ID", 1, true, 2, false, 1, 0},
    };
    for (const DetailsCase& t : cases) {
        SCOPED_TRACE(t.what);
        DetailsGrid d(t.captains);
        LoopClient client;
        const auto st = detailsSession(d, client, t, 6);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        for (auto& c : d.qg.cpns) EXPECT_EQ(c->ns.taskJnl->lineCount(c->ns.taskJnl), 0);
        const auto want = expectedDetails(t);
        const int32_t n = static_cast<int32_t>(want.size());
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), n) << "rows of the window";
        EXPECT_EQ(a.i32(), 1) << "ready for the flags";
        for (const auto& [c, k, p] : want) EXPECT_EQ(a.i32(), c == 1 && p == 4 ? 1 : 0) << "flag of " << c << "/" << k << "/" << p;
        auto text = [&](int32_t len) {
            std::string s(static_cast<size_t>(len), '\0');
            a.bytes(s.data(), s.size());
            return s;
        };
        EXPECT_EQ(a.i32(), 1) << "CUR";
        for (const auto& [c, k, p] : want) EXPECT_EQ(text(5), c == 1 && p == 4 ? "     " : dettest::cur(p)) << c << "/" << k << "/" << p;
        EXPECT_EQ(a.i32(), 1) << "RATE";
        for (const auto& [c, k, p] : want) {
            const double v = a.f64();
            if (dettest::rateMissing(p) || (c == 1 && p == 4)) EXPECT_TRUE(std::isnan(v)) << c << "/" << k << "/" << p;
            else EXPECT_EQ(v, dettest::rate(p)) << c << "/" << k << "/" << p;
        }
        EXPECT_EQ(a.i32(), 1) << "ID";
        for (const auto& [c, k, p] : want) EXPECT_EQ(text(8), c == 1 && p == 4 ? "        " : dettest::id(c, k, p)) << c << "/" << k << "/" << p;
        EXPECT_EQ(a.i32(), 1) << "AMT";
        for (const auto& [c, k, p] : want) {
            const double v = a.f64();
            if (c == 1 && p == 4) EXPECT_TRUE(std::isnan(v));
            else EXPECT_EQ(v, dettest::amount(c, k, p)) << c << "/" << k << "/" << p;
        }
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
        EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
    }
}

/*
** An interactive client (the GUI's position pages) reads the total of the
** detail rows, over every page, after the window's row count and before
** the flag exchange; the General sends no journal frame after 8809.
*/
TEST(GeneralQueryLoopWithCaptains, AnInteractiveClientHearsTheDetailTotalBeforeTheRows) {
    const DetailsCase t{"three Captains, a window of 5 from row 3", 3, false, -1, false, 3, 5};
    DetailsCase all = t;
    all.first = 1;
    all.count = -1;
    DetailsGrid d(t.captains);
    LoopClient client;
    const auto st = detailsSession(d, client, t, 6, [&] { d.qg.gen->ns.options.interactiveMode = 1; });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    ASSERT_EQ(a.i32(), static_cast<int32_t>(expectedDetails(t).size())) << "rows of the window";
    EXPECT_EQ(a.i32(), static_cast<int32_t>(expectedDetails(all).size())) << "rows of every page";
    EXPECT_EQ(a.i32(), 1) << "ready for the flags";
}

/*
** Details of a Captain with base portfolio perturbations (AMT + 1000 on
** every position): the rows sent and the values they are sorted by are
** the perturbed ones, every other column as stored.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsCarryTheBasePerturbedRows) {
    const DetailsCase t{"one Captain, by AMT descending, every row", 1, false, 3, true, 1, -1};
    DetailsGrid d(1);
    QovrskPrivate& q = d.cubes[0]->c.q;
    /* the descriptions in record order: RATE, CUR, ID, AMT */
    NameInfo* v = d.cubes[0]->vars;
    const NameInfo record[4] = {v[1], v[0], v[2], v[3]};
    PortPertSet* set = ppertReset(nullptr, 0, d.cubes[0]->pool, nullptr, record, 4, q.threadCount, 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 3, PPERT_KIND_BASE, 0, 1000.0, std::nan(""), std::nan(""), nullptr,
                                  PPERT_CHANGE_ADD, PPERT_RULE_NONE, 0, nullptr),
              0);
    ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK);
    q.portfolioPerturbs = set;
    LoopClient client;
    for (QovStatus s : detailsSession(d, client, t, 6)) EXPECT_EQ(s, QOV_OK);
    q.portfolioPerturbs = nullptr;
    ppertClean(set);
    const auto want = expectedDetails(t);
    const int32_t n = static_cast<int32_t>(want.size());
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), n);
    EXPECT_EQ(a.i32(), 1);
    for (int32_t i = 0; i < n; ++i) a.i32();
    std::string text(8, '\0');
    EXPECT_EQ(a.i32(), 1) << "CUR";
    for (int32_t i = 0; i < n; ++i) a.bytes(text.data(), 5);
    EXPECT_EQ(a.i32(), 1) << "RATE";
    for (int32_t i = 0; i < n; ++i) a.f64();
    EXPECT_EQ(a.i32(), 1) << "ID";
    for (const auto& [c, k, p] : want) {
        a.bytes(text.data(), 8);
        EXPECT_EQ(text, dettest::id(c, k, p)) << "the stored order, the perturbation keeping it";
    }
    EXPECT_EQ(a.i32(), 1) << "AMT";
    for (const auto& [c, k, p] : want) EXPECT_EQ(a.f64(), dettest::amount(c, k, p) + 1000.0) << c << "/" << k << "/" << p;
}

/*
** A PORTFILTER statement's filter (-14) through the General's loop on one
** and three Captains: each Captain parses the relayed pieces over its
** position variables and marks the details of its cubes, the client gets
** the number of positions that pass every filter, and the details window
** that follows holds exactly those positions (the fixture's own details
** mark replaced, its other filters kept). A filter naming no position
** variable answers -1 and keeps every position.
*/
TEST(GeneralQueryLoopWithCaptains, APortfolioFilterLeavesTheDetailsOfThePositionsThatPassIt) {
    struct Case {
        int32_t captains;
        std::vector<std::string> pieces;
        bool known;   /* the pieces name position variables */
    } cases[] = {
        {3, {"ID ne 'pos1+003'", "and RATE > 1"}, true},
        {1, {"AMT >= 102"}, true},
        {2, {"PRICE > 1"}, false},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.pieces[0]);
        const DetailsCase t{"unsorted, every row", f.captains, false, -1, false, 1, -1};
        DetailsGrid d(t.captains);
        for (int32_t c = 0; c < t.captains; ++c) {
            NodeState& ns = d.qg.cpns[static_cast<size_t>(c)]->ns;
            ns.posVars = d.cubes[static_cast<size_t>(c)]->vars;
            ns.posVarCount = 4;
        }
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(d.qg, t.captains, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        gf.ns.nameInfo = d.cubes[0]->vars;
        gf.ns.nameInfoCount = 4;
        client.i32(-14);
        client.i32(0);
        client.i32(static_cast<int32_t>(f.pieces.size()));
        for (const std::string& piece : f.pieces) {
            client.i32(static_cast<int32_t>(piece.size()));
            client.raw(piece.data(), piece.size());
        }
        detailsRequest(client, t);
        for (int32_t i = 0; i < 6; ++i) client.i32(1);
        client.i32(0);
        for (QovStatus st : d.qg.run([&] { return GeneralQueries(&gf.g); })) EXPECT_EQ(st, QOV_OK);
        gLoopClient = nullptr;
        /* the node clean-up's part: each Captain's filter lets its compiler go */
        for (auto& cpn : d.qg.cpns) portfClean(cpn->c.portFilter);
        /* the reference: the fixture's filtered positions out, then the filter evaluated here */
        auto passes = [&](const DetailRow& r) {
            if (!f.known) return !(r.c == 0 && r.k == 0 && r.p == 2);   /* the fixture's details mark stays */
            if (f.pieces.size() == 2) return dettest::id(r.c, r.k, r.p) != "pos1+003" && !dettest::rateMissing(r.p) && dettest::rate(r.p) > 1;
            return dettest::amount(r.c, r.k, r.p) >= 102;
        };
        std::vector<DetailRow> want;
        for (int32_t c = 0; c < t.captains; ++c)
            for (int32_t k = 0; k < (c == 1 ? 2 : 1); ++k)
                for (int32_t p = 0; p < dettest::kRows; ++p) {
                    const DetailRow r{c, k, p};
                    if ((c == 0 && k == 0 && p == 3) || (c == 2 && k == 0 && p == 0) || !passes(r)) continue;
                    want.push_back(r);
                }
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        EXPECT_EQ(a.i32(), f.known ? static_cast<int32_t>(want.size()) : -1) << "the filter's answer";
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), static_cast<int32_t>(want.size())) << "rows of the window";
        EXPECT_EQ(a.i32(), 1);
        for (size_t i = 0; i < want.size(); ++i) a.i32();
        EXPECT_EQ(a.i32(), 1) << "CUR";
        for (size_t i = 0; i < want.size(); ++i) a.at += 5;
        EXPECT_EQ(a.i32(), 1) << "RATE";
        for (size_t i = 0; i < want.size(); ++i) a.f64();
        EXPECT_EQ(a.i32(), 1) << "ID";
        for (const auto& [c, k, p] : want) {
            std::string s(8, '\0');
            a.bytes(s.data(), 8);
            EXPECT_EQ(s, c == 1 && p == 4 ? "        " : dettest::id(c, k, p));
        }
    }
}

/*
** The overlap check (-30) through the General's loop on three Captains,
** the second with two cubes: every Captain evaluates both filters on all
** its positions and the client gets, in Captain and cube order, each
** position that passes both with its InstID and membership bytes.
*/
TEST(GeneralQueryLoopWithCaptains, TheOverlapCheckReportsEveryCaptainsPositionsThatPassBothFilters) {
    const DetailsCase t{"overlap", 3, false, -1, false, 1, -1};
    DetailsGrid d(t.captains);
    std::vector<std::array<NameInfo, 4>> vars(3);
    for (int32_t c = 0; c < t.captains; ++c) {
        NodeState& ns = d.qg.cpns[static_cast<size_t>(c)]->ns;
        std::copy(d.cubes[static_cast<size_t>(c)]->vars, d.cubes[static_cast<size_t>(c)]->vars + 4, vars[static_cast<size_t>(c)].begin());
        memcpy(vars[static_cast<size_t>(c)][2].name, "InstID", 6);
        ns.posVars = vars[static_cast<size_t>(c)].data();
        ns.posVarCount = 4;
    }
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(d.qg, t.captains, client, captains);
    GenFixture& gf = *d.qg.gen;
    client.i32(-30);
    client.i32(2);
    for (const std::string text : {"AMT >= 102", "RATE > 2"}) {
        client.i32(static_cast<int32_t>(text.size()));
        client.raw(text.data(), text.size());
    }
    client.i32(0);
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank);
    for (QovStatus st : d.qg.run([&] { return GeneralQueries(&gf.g); })) EXPECT_EQ(st, QOV_OK);
    gLoopClient = nullptr;
    for (auto& cpn : d.qg.cpns) portfClean(cpn->c.portFilter);
    /* every node's transfers, the filters relayed and each Captain's positions, as the golden file has them */
    expectGoldenTranscripts(rec, t.captains, "cq_overlap_3");
    std::vector<std::string> want;
    for (int32_t c = 0; c < t.captains; ++c)
        for (int32_t k = 0; k < (c == 1 ? 2 : 1); ++k)
            for (int32_t p = 2; p <= 3; ++p) want.push_back(dettest::id(c, k, p) + std::string(248, ' '));
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), static_cast<int32_t>(want.size()));
    for (const std::string& w : want) {
        std::string id(256, '\0');
        a.bytes(id.data(), 256);
        EXPECT_EQ(id, w);
        uint8_t members[2] = {9, 9};
        a.bytes(members, 2);
        EXPECT_EQ(members[0], 1);
        EXPECT_EQ(members[1], 1);
    }
}

/*
** The portfolio columns the client selects (-19) lay out the details
** answer: the selected columns in their order, each with the fixture's
** values; a selection naming no portfolio column fails the option on every
** node, and the session ends with the controlled stop.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsFollowThePortfolioColumnsTheClientSelected) {
    const DetailsCase t{"two Captains, unsorted", 2, false, -1, false, 1, 0};
    auto portColumns = [](LoopClient& client, const std::vector<int32_t>& selected) {
        client.i32(-19);
        client.i32(4);
        for (int32_t i : {0, 1, 2, 3}) client.i32(i);
        for (int32_t i = 0; i < 4; ++i) client.i32(-1);
        client.i32(static_cast<int32_t>(selected.size()));
        for (int32_t g : selected) client.i32(g);
    };
    {
        DetailsGrid d(t.captains);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(d.qg, t.captains, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        gf.ns.nameInfo = d.cubes[0]->vars;
        gf.ns.nameInfoCount = 4;
        portColumns(client, {3, 0});
        detailsRequest(client, t);
        for (int32_t i = 0; i < 4; ++i) client.i32(1);
        client.i32(0);
        for (QovStatus st : d.qg.run([&] { return GeneralQueries(&gf.g); })) EXPECT_EQ(st, QOV_OK);
        gLoopClient = nullptr;
        const auto want = expectedDetails(t);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), static_cast<int32_t>(want.size()));
        EXPECT_EQ(a.i32(), 1);
        for (size_t i = 0; i < want.size(); ++i) a.i32();
        EXPECT_EQ(a.i32(), 1) << "AMT first";
        for (const auto& [c, k, p] : want) {
            const double v = a.f64();
            if (c == 1 && p == 4) EXPECT_TRUE(std::isnan(v));
            else EXPECT_EQ(v, dettest::amount(c, k, p)) << c << "/" << k << "/" << p;
        }
        EXPECT_EQ(a.i32(), 1) << "then CUR";
        for (const auto& [c, k, p] : want) {
            std::string s(5, '\0');
            a.bytes(s.data(), s.size());
            EXPECT_EQ(s, c == 1 && p == 4 ? "     " : dettest::cur(p)) << c << "/" << k << "/" << p;
        }
        a.frame();
        EXPECT_EQ(a.at, client.out.size()) << "no other column";
    }
    {
        DetailsGrid d(t.captains);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(d.qg, t.captains, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        portColumns(client, {1, 4});
        detailsRequest(client, t);
        client.i32(0);
        const auto st = d.qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        ASSERT_FALSE(d.qg.grid.broken);
        for (QovStatus s : st) EXPECT_EQ(s, TWVS1_CONTROLLED_STOP);
    }
}

/*
** A sorted details session with every allocation of the General's query
** pool failing in turn, then every allocation of each Captain's detail
** pool and node pool: no node waits for a transfer that never comes, and
** the client gets the clean answer or one that holds 8810 or 8807.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsUnderEveryAllocationFailureEndInStep) {
    const DetailsCase t{"two Captains by AMT", 2, false, 3, false, 2, 5};
    std::string clean;
    {
        DetailsGrid d(2);
        LoopClient client;
        for (QovStatus s : detailsSession(d, client, t, 6)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    /* where: -1 the General's query pool, else the detail pool (even) or the node pool (odd) of Captain where / 2 */
    for (int32_t where = -1; where < 4; ++where) {
        int64_t n = 1;
        for (; n < 200; ++n) {
            SCOPED_TRACE(testing::Message() << "where " << where << ", allocation " << n);
            DetailsGrid d(2);
            LoopClient client;
            if (where < 0) qovh_pool_fail_named(d.qg.k.h, L"GenQueryPool", n);
            else if (where % 2 == 0) qovh_pool_fail_named(d.cubes[static_cast<size_t>(where / 2)]->c.k.h, L"CaptDetailPool", n);
            else qovh_pool_fail_after(d.qg.cpns[static_cast<size_t>(where / 2)]->pool, n);
            const auto st = detailsSession(d, client, t, 6);
            ASSERT_FALSE(d.qg.grid.broken);
            if (client.out == clean) break;
            /* a failure of the step's set-up ends it before any query, with 8807 */
            EXPECT_TRUE(client.out.find(nomemWord) != std::string::npos || client.out.find(failedWord) != std::string::npos)
                << "the client's answer holds neither 8810 nor 8807";
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_LT(n, 200) << "the last allocation was reached";
    }
}

}  // namespace

/*
** Details and column information between the General's own loop and the
** Captains: a details window across two of three Captains, a sorted one
** from row 3 past the end of two (the mpiexec runs meet the same files),
** and the column information of two Captains and of one (whose summary
** goes on as it came). Every node's transfers equal the case's golden
** file and the transcripts pair.
*/
TEST(CaptainQueryTranscripts, DetailsAndColumnInformationEqualTheirGoldenFiles) {
    for (const int32_t N : {3, 2}) {
        const std::string file = "cq_details_" + std::to_string(N);
        SCOPED_TRACE(file);
        const DetailsCase t = goldenDetailsCase(N);
        DetailsGrid d(N);
        LoopClient client;
        cqrec::Recorder rec;
        const auto st = detailsSession(d, client, t, 6, [&] { gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        expectGoldenTranscripts(rec, N, file);
    }
    for (const int32_t N : {2, 1}) {
        const std::string file = "cq_colinfo_" + std::to_string(N);
        SCOPED_TRACE(file);
        QueryGrid qg(N);
        coltest::ColCube first, second;
        LoopClient client;
        cqrec::Recorder rec;
        const auto st = colInfoSession(qg, first, second, N, 0, client, [&] { gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        expectGoldenTranscripts(rec, N, file);
    }
}

/* The head of a session's answer: the journals and words of the two set-up syncs. */
void sessionHead(AnswerReader& a) {
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
}

/*
** The IDs of one details answer read from a (the window's rows with their
** flags, CUR, RATE and ID; AMT is passed over; the closing journals).
*/
std::vector<std::string> detailIds(AnswerReader& a) {
    EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    const int32_t n = a.i32();
    std::vector<std::string> ids;
    if (n < 0 || n > 100) return ids;
    EXPECT_EQ(a.i32(), 1) << "ready for the flags";
    a.at += 4 * static_cast<size_t>(n);
    for (const size_t width : {size_t{5}, size_t{8}}) {
        EXPECT_EQ(a.i32(), 1);
        a.at += width * static_cast<size_t>(n);
    }
    EXPECT_EQ(a.i32(), 1) << "ID";
    for (int32_t i = 0; i < n; ++i) {
        std::string id(8, '\0');
        a.bytes(id.data(), 8);
        ids.push_back(id);
    }
    EXPECT_EQ(a.i32(), 1) << "AMT";
    a.at += 8 * static_cast<size_t>(n);
    a.frame();
    return ids;
}

std::vector<std::string> idsOf(const std::vector<DetailRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& [c, k, p] : rows) ids.push_back(dettest::id(c, k, p));
    return ids;
}

/*
** Two details sessions of three Captains whose transfers equal their
** golden files and pair (the mpiexec runs meet the same files): a window
** across the Captains, then a request with CUR fixed to "USD" and byte 20
** set, which the Captains answer with their last rows unrun (so the
** window of every currency comes again, not the USD rows); and a window
** with Captain 1 inactive, which answers a count of 0 and joins every
** exchange, so the window holds the rows of Captains 0 and 2 only; and
** CUR fixed to "JPY", which no Captain holds: none runs the query, each
** sends a count of 0 and meets every sync point, and the window is empty.
*/
TEST(CaptainQueryTranscripts, ADetailsResendAnInactiveCaptainsDetailsAndAnUnknownKeyEqualTheirGoldenFiles) {
    const DetailsCase first = goldenDetailsCase(3);
    DetailsCase resend{"CUR fixed, byte 20 set", 3, true, -1, false, 3, 5};
    resend.resend = true;
    {
        SCOPED_TRACE("cq_details_resend_3");
        DetailsGrid d(3);
        LoopClient client;
        cqrec::Recorder rec;
        ActiveCaptains captains;
        describeGeneral(d.qg, 3, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        gf.ns.nameInfo = d.cubes[0]->vars;
        gf.ns.nameInfoCount = 4;
        for (const DetailsCase& t : {first, resend}) {
            detailsRequest(client, t);
            for (int32_t i = 0; i < 6; ++i) client.i32(1);
        }
        client.i32(0);
        gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank);
        const auto st = d.qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        AnswerReader a{client.out};
        sessionHead(a);
        const std::vector<std::string> want = idsOf(expectedDetails(first));
        EXPECT_EQ(detailIds(a), want);
        EXPECT_EQ(detailIds(a), want) << "the rows of the first request, not the USD rows";
        EXPECT_NE(idsOf(expectedDetails(resend)), want) << "a run would have given other rows";
        expectGoldenTranscripts(rec, 3, "cq_details_resend_3");
    }
    {
        SCOPED_TRACE("cq_details_inactive_3");
        DetailsGrid d(3);
        d.qg.cpns[1]->c.isActive = 0;
        LoopClient client;
        cqrec::Recorder rec;
        const auto st = detailsSession(d, client, first, 6, [&] { gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        AnswerReader a{client.out};
        sessionHead(a);
        EXPECT_EQ(detailIds(a), idsOf(expectedDetails(first, 1)));
        expectGoldenTranscripts(rec, 3, "cq_details_inactive_3");
    }
    {
        SCOPED_TRACE("cq_details_unknown_key_3");
        DetailsGrid d(3);
        DetailsCase jpy{"CUR fixed to a value no Captain holds", 3, true, -1, false, 1, 5};
        jpy.fixed = "JPY";
        LoopClient client;
        cqrec::Recorder rec;
        /* no rows: the client sends none of its ready replies */
        const auto st = detailsSession(d, client, jpy, 0, [&] { gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        AnswerReader a{client.out};
        sessionHead(a);
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), 0) << "no rows";
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
        expectGoldenTranscripts(rec, 3, "cq_details_unknown_key_3");
    }
}
