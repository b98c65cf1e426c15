/*
** The data-set controller and the pricing threads' line contexts: column
** groups through their filter flags into descriptors and line places,
** activation, buffers rounded to whole lines and handed on when exactly
** full, the end mark, and each thread's lines through its utility file.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/node/ostrel.h"
#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;

/* What a write operation was handed: each call's bytes, a call of length 0 as an empty entry. */
std::vector<std::vector<uint8_t>> gWrites;

QovStatus recordWrite(DSController*, int32_t, int32_t, const void* bytes, int64_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    gWrites.emplace_back(p, p + length);
    return QOV_OK;
}

/* A node state whose pool the controller takes. */
struct Node {
    qovt::Kernel k;
    NodeState ns{};
    Node() {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"DataSetTest", nullptr);
        ns.ownRank = 0;
    }
    ~Node() {
        QovDSCtrlCleanup(&ns);
        ns.base.pool->destroy(ns.base.pool);
    }
    DSController* ctl() { return QovDSCtrlOf(&ns); }
};

NameInfo record(const char* name, bool numeric, int32_t length, int32_t kindWord) {
    NameInfo v{};
    std::strncpy(v.name, name, sizeof v.name);
    v.kind = numeric ? 1 : 0;
    v.attr[0] = length;
    v.attr[3] = kindWord;
    return v;
}

/* A controller is made from its pool with what it is given; the node's own is made once, a Captain numbered rank + 1. */
TEST(DataSetController, AControllerIsMadeFromItsPoolAndANodeKeepsItsOwn) {
    Node n;
    DSController* ctl = reinterpret_cast<DSController*>(&n);
    EXPECT_EQ(QovDSCtrlInit(&ctl, nullptr, nullptr, nullptr, 0, 1), QOV_S_NOMEM);
    EXPECT_EQ(ctl, nullptr) << "no pool: no controller";
    EXPECT_EQ(QovDSCtrlInit(nullptr, nullptr, n.ns.base.pool, nullptr, 0, 1), kBad);
    ASSERT_EQ(QovDSCtrlInit(&ctl, nullptr, n.ns.base.pool, nullptr, -1, 3), QOV_OK);
    ASSERT_NE(ctl, nullptr);
    EXPECT_EQ(ctl->pool, n.ns.base.pool);
    EXPECT_EQ(ctl->bufferSize, -1);
    EXPECT_EQ(ctl->nodeNumber, 3);
    EXPECT_EQ(QovDSActiveTypes(ctl), 0u);
    n.ns.base.pool->free(n.ns.base.pool, ctl);
    n.ns.ownRank = 4;
    DSController* own = n.ctl();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->nodeNumber, 5);
    EXPECT_EQ(n.ctl(), own) << "made once";
}

TEST(DataSetController, ColumnsOfAGroupFollowItsFilterFlagsAndTakeTheirPlacesInTheLine) {
    Node n;
    DSController* ctl = n.ctl();
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_SIMVAL2, 2, 0, 0, 1, nullptr), QOV_OK);
    struct Case {
        NameInfo var;
        int32_t filter;
        bool kept;
    };
    const Case cases[] = {
        {record("A", true, 8, 0x8000 | 2), 0x19, true},
        {record("B", true, 8, 0x20000 | 2), 0x01, false},        /* F bit 0 leaves 0x20000 out */
        {record("C", true, 8, 0x200000 | 2), 0x08, false},       /* F bit 3: 0x200000 */
        {record("D", true, 8, 0x40000000 | 2), 0x10, false},     /* F bit 4: 0x40000000 */
        {record("E", true, 8, 16), 0x08, false},                 /* kind 16 with 0x8 */
        {record("F", true, 8, 1), 0x20, false},                  /* kind 1 with 0x20 */
        {record("G", true, 8, 2), 0x100, false},                 /* 0x100: none of the pricing flags */
        {record("H", true, 8, 0x8000000 | 2), 0x100, true},
        {record("instid ", false, 12, 0), 0x04, false},          /* INSTID by name, case and blanks ignored */
        {record("Currency", false, 3, 0), 0x04, true},           /* 3 bytes take 8 in the line */
        {record("_VALUE_", true, 8, 0), 0, true},                /* renamed */
        {record("Value", true, 8, 0), 0, true},                  /* labelled in SIMVAL2 only */
    };
    std::vector<DSColumnGroupIn> groups;
    for (const Case& c : cases) groups.push_back(DSColumnGroupIn{1, &c.var, nullptr, 0, c.filter});
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_SIMVAL2, 0, static_cast<int32_t>(groups.size()), groups.data()), QOV_OK);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_SIMVAL2, 0);
    int32_t at = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const OSTREL_DS_COLUMN& col = d->groups[i].columns[0];
        SCOPED_TRACE(cases[i].var.name);
        ASSERT_EQ(d->groups[i].count, 1);
        if (!cases[i].kept) {
            const OSTREL_DS_COLUMN zero{};
            EXPECT_EQ(std::memcmp(&col, &zero, sizeof zero), 0) << "a column left out keeps an all-zero descriptor";
            continue;
        }
        EXPECT_EQ(col.offset, at);
        at += (col.length + 7) / 8 * 8;
    }
    EXPECT_EQ(d->lineLength, at);
    EXPECT_EQ(d->lineLength, 8 * 5);
    EXPECT_STREQ(d->groups[9].columns[0].name, "Currency");
    EXPECT_EQ(d->groups[9].columns[0].length, 3);
    EXPECT_EQ(d->groups[9].columns[0].labelCode, static_cast<int32_t>(0x84BFFA00u));
    EXPECT_STREQ(d->groups[10].columns[0].name, "ReturnedValue");
    EXPECT_EQ(d->groups[11].columns[0].labelCode, static_cast<int32_t>(0x84BFFA0Bu));
    /* the same Value column outside SIMVAL2 has no label; all-numeric makes a character record 8 numeric bytes */
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 2, 0, 0, 1, nullptr), QOV_OK);
    const NameInfo two[2] = {record("Value", true, 8, 0), record("Text", false, 20, 0)};
    const DSColumnGroupIn g{2, two, nullptr, 1, 0};
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_ALLPRICE, 0, 1, &g), QOV_OK);
    const DSInstance* p = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    EXPECT_EQ(p->groups[0].columns[0].labelCode, 0);
    EXPECT_EQ(p->groups[0].columns[1].numeric, 1);
    EXPECT_EQ(p->lineLength, 16);
}

TEST(DataSetController, ActivationKeepsTheFirstRequestAndRefusesWhatItCannotTake) {
    Node n;
    DSController* ctl = n.ctl();
    /* three instances without a list: only instance 0 is set */
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 3, 1, 0, 3, nullptr), QOV_OK);
    EXPECT_TRUE(QovDSTypeIsActive(ctl, OSTREL_DS_ALLPRICE, 0));
    EXPECT_FALSE(QovDSTypeIsActive(ctl, OSTREL_DS_ALLPRICE, 1));
    EXPECT_FALSE(QovDSTypeIsActive(ctl, OSTREL_DS_ALLPRICE, 3));
    EXPECT_EQ(QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0)->requestFlag, 1);
    /* a second request of an active type changes nothing */
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 2, 0, 0, 1, nullptr), QOV_OK);
    EXPECT_EQ(QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0)->kind, 3);
    EXPECT_EQ(ctl->types[OSTREL_DS_ALLPRICE].count, 3);
    struct Case {
        int32_t kind, hasList, count;
        QovStatus want;
        bool active;
    };
    const Case cases[] = {
        {4, 0, 1, QOV_OK, false}, /* off: accepted, inactive */
        {2, 0, 0, kBad, false},   /* no instance */
        {1, 0, 1, QOV_OK, true},  /* the host's server component: one process has none, active at once */
        {2, 1, 1, kBad, false},   /* a listed input request without its pairs */
        {7, 0, 1, kBad, false},   /* no such kind */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 100 + c.hasList * 10 + c.count);
        QovDSTypeCleanup(ctl, OSTREL_DS_INSTVALS);
        EXPECT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_INSTVALS, c.kind, 0, c.hasList, c.count, nullptr), c.want);
        EXPECT_EQ(QovDSTypeIsActive(ctl, OSTREL_DS_INSTVALS, 0), c.active);
    }
    EXPECT_EQ(QovDSTypeSetActive(ctl, 16, 2, 0, 0, 1, nullptr), kBad);
    /* listed inputs get the loaders of their kind; an output and an empty place get none */
    const int32_t pairs[] = {1, 0, 5, 1, 3, 2, 2, 3, 0, 4};
    ASSERT_EQ(QovDSTypeSetActive(ctl, 11, 0, 0, 1, 5, pairs), QOV_OK);
    const struct {
        DSVarsLoadFn vars;
        DSDataLoadFn data;
    } loaders[] = {{qovDSVeosVarsLoad, qovDSVeosDataLoad},
                   {qovDSHdfsVarsLoad, qovDSHdfsDataRead},
                   {qovDSClientVarsLoad, qovDSClientDataLoad},
                   {qovDSClientVarsLoad, qovDSClientDataLoad},
                   {nullptr, nullptr}};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(QovDSInstance(ctl, 11, i)->varsLoad, loaders[i].vars) << "instance " << i;
        EXPECT_EQ(QovDSInstance(ctl, 11, i)->dataLoad, loaders[i].data) << "instance " << i;
    }
    EXPECT_EQ(QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0)->varsLoad, nullptr);
    /* an input the client named that is read from the store instead takes the store's loaders */
    ASSERT_EQ(QovDSTypeSetInputKind(ctl, 11, 2, 5), QOV_OK);
    EXPECT_EQ(QovDSInstance(ctl, 11, 2)->kind, 5);
    EXPECT_EQ(QovDSInstance(ctl, 11, 2)->varsLoad, qovDSHdfsVarsLoad);
    EXPECT_EQ(QovDSInstance(ctl, 11, 2)->dataLoad, qovDSHdfsDataRead);
    EXPECT_EQ(QovDSTypeSetInputKind(ctl, 11, 2, 4), kBad);
    EXPECT_EQ(QovDSTypeSetInputKind(ctl, 11, 5, 5), kBad);
    EXPECT_EQ(QovDSInstance(ctl, 11, 2)->kind, 5) << "a refused kind changes nothing";
    EXPECT_STREQ(QovDSGetNameFromType(16), "NOSPEC");
    EXPECT_STREQ(QovDSGetNameFromType(-1), "NOSPEC");
    EXPECT_STREQ(QovDSGetNameFromType(OSTREL_DS_ALLPRICE), "AllPrice");
}

/*
** A requested type that the run type writes no lines of fails the
** Captain's set-up with the type and run type named; the same run without
** the request, and the run types that write the lines, go on.
*/
TEST(DataSetController, ATypeTheRunWritesNoLinesOfIsRefusedWithItsNameAndTheRunType) {
    struct Case {
        int32_t runType, type;
        QovStatus want;
        const wchar_t* line; /* null: none */
    };
    const Case cases[] = {
        {OSTREL_TASK_DISTRIBUTE, OSTREL_DS_CASHFLOW, TWVS1_CONTROLLED_STOP,
         L"The CASHFLOW output data set is not written by a run of type 6."},
        {OSTREL_TASK_LOAD_VALUES, OSTREL_DS_CASHFLOW, TWVS1_CONTROLLED_STOP,
         L"The CASHFLOW output data set is not written by a run of type 13."},
        {OSTREL_TASK_DISTRIBUTE, OSTREL_DS_ALLMIT, TWVS1_CONTROLLED_STOP,
         L"The ALLMIT output data set is not written by a run of type 6."},
        {OSTREL_TASK_QUERY, OSTREL_DS_ALLMIT, TWVS1_CONTROLLED_STOP,
         L"The ALLMIT output data set is not written by a run of type 1."},
        {OSTREL_TASK_DISTRIBUTE, -1, QOV_OK, nullptr}, /* nothing requested */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "run type " << c.runType << ", type " << c.type);
        Node n;
        qovt::CaptureSink sink;
        QOVJournalParams jp{};
        n.k.h->qovJnlCreate(n.k.h, &jp, L"CaptainTaskJnl", &n.ns.taskJnl);
        n.ns.taskJnl->attachSink(n.ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        n.ns.options.runType = c.runType;
        if (c.type >= 0) {
            ASSERT_EQ(QovDSTypeSetActive(n.ctl(), c.type, 2, 0, 0, 1, nullptr), QOV_OK);
        }
        CaptainNode cap{};
        cap.node = &n.ns;
        EXPECT_EQ(CpnInitDSReqs(&cap, nullptr, 0, 0), c.want);
        n.ns.taskJnl->flush(n.ns.taskJnl);
        std::wstring all;
        for (const qovt::Line& l : sink.lines) all += l.text + L"\n";
        if (c.line != nullptr) {
            EXPECT_NE(all.find(c.line), std::wstring::npos);
        } else {
            EXPECT_TRUE(all.empty());
        }
        n.ns.taskJnl->destroy(n.ns.taskJnl);
        n.ns.taskJnl = nullptr;
    }
    Node n;
    EXPECT_EQ(QovDSRefuseForRun(&n.ns, OSTREL_DS_TYPES), QOV_S_BADARG);
    EXPECT_EQ(QovDSRefuseForRun(&n.ns, -1), QOV_S_BADARG);
}

TEST(DataSetController, BuffersRoundUpToWholeLinesGoOnWhenExactlyFullAndEndWithTheEndMark) {
    Node n;
    DSController* ctl = n.ctl();
    ctl->bufferSize = 100;
    const NameInfo six[6] = {record("a", true, 8, 0), record("b", true, 8, 0), record("c", true, 8, 0),
                             record("d", true, 8, 0), record("e", true, 8, 0), record("f", true, 8, 0)};
    const DSColumnGroupIn g48{6, six, nullptr, 0, 0}, g40{5, six, nullptr, 0, 0};
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 2, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_INSTVALS, 2, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_ALLPRICE, 0, 1, &g48), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_INSTVALS, 0, 1, &g40), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_ALLPRICE, 0, 1), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_INSTVALS, 0, 1), QOV_OK);
    EXPECT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_ALLPRICE, 0, 1), kBad) << "a second set-up";
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    EXPECT_EQ(d->out->size, 144);
    EXPECT_EQ(QovDSInstance(ctl, OSTREL_DS_INSTVALS, 0)->out->size, 160) << "rounded up from the size before";
    d->out->write = recordWrite;
    gWrites.clear();
    std::vector<uint8_t> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_ALLPRICE, 0, bytes.data(), 144), QOV_OK);
    ASSERT_EQ(gWrites.size(), 1u) << "exactly one buffer's worth goes on at once";
    EXPECT_EQ(gWrites[0], std::vector<uint8_t>(bytes.begin(), bytes.begin() + 144));
    EXPECT_EQ(d->out->filled, 0);
    ASSERT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_ALLPRICE, 0, bytes.data() + 144, 200), QOV_OK);
    ASSERT_EQ(gWrites.size(), 2u);
    EXPECT_EQ(d->out->filled, 56);
    ASSERT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    ASSERT_EQ(gWrites.size(), 4u);
    std::vector<uint8_t> all;
    for (const auto& w : gWrites) all.insert(all.end(), w.begin(), w.end());
    EXPECT_EQ(all, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 344));
    EXPECT_TRUE(gWrites[3].empty()) << "the end mark";
    EXPECT_FALSE(QovDSTypeIsActive(ctl, OSTREL_DS_ALLPRICE, 0));
    EXPECT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    EXPECT_EQ(gWrites.size(), 4u) << "a finished instance does nothing more";
    EXPECT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_ALLPRICE, 0, bytes.data(), 8), kBad);
    /* an instance without lines: one call, the end mark */
    QovDSInstance(ctl, OSTREL_DS_INSTVALS, 0)->out->write = recordWrite;
    gWrites.clear();
    ASSERT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_INSTVALS, 0), QOV_OK);
    ASSERT_EQ(gWrites.size(), 1u);
    EXPECT_TRUE(gWrites[0].empty());
}

/* The General frees an instance's column groups once its stream is done; the instance stays as it was. */
TEST(DataSetController, TheGeneralReleasesAnInstancesColumnGroupsAndKeepsTheRest) {
    Node n;
    DSController* ctl = n.ctl();
    GeneralNode g{};
    g.node = &n.ns;
    const NameInfo two[2] = {record("a", true, 8, 0), record("b", false, 16, 0)};
    const DSColumnGroupIn groups[2] = {{2, two, nullptr, 0, 0}, {1, two, nullptr, 0, 0}};
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_INSTVALS, 2, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_INSTVALS, 0, 2, groups), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_INSTVALS, 0);
    ASSERT_EQ(d->groupCount, 2);
    const int64_t line = d->lineLength;
    EXPECT_EQ(GenReleaseDSVars(&g, OSTREL_DS_INSTVALS, 0), QOV_OK);
    EXPECT_EQ(d->groups, nullptr);
    EXPECT_EQ(d->groupCount, 0);
    EXPECT_EQ(d->lineLength, line);
    EXPECT_TRUE(QovDSTypeIsActive(ctl, OSTREL_DS_INSTVALS, 0));
    EXPECT_EQ(GenReleaseDSVars(&g, OSTREL_DS_INSTVALS, 0), QOV_OK) << "released twice: nothing left to free";
    EXPECT_EQ(GenReleaseDSVars(&g, OSTREL_DS_INSTVALS, 5), QOV_OK) << "no such instance";
    QovDSTypeCleanup(ctl, OSTREL_DS_INSTVALS);
}

/* Whole lines of the instance's line length, its buffer as set up, and whether its lines go to the client. */
TEST(DataSetController, ALineIsTheInstancesLineLengthAndItsBufferAndKindAreGivenBack) {
    Node n;
    DSController* ctl = n.ctl();
    ctl->bufferSize = 100;
    const NameInfo two[2] = {record("a", true, 8, 0), record("b", false, 16, 0)};
    const DSColumnGroupIn g{2, two, nullptr, 0, 0};
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLSCORE, 2, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_ALLSCORE, 0, 1, &g), QOV_OK);
    uint8_t* buf = reinterpret_cast<uint8_t*>(&n);
    EXPECT_EQ(QovDSTypeGetBuf(ctl, OSTREL_DS_ALLSCORE, 0, &buf), 0) << "no output side yet";
    EXPECT_EQ(buf, nullptr);
    std::vector<uint8_t> bytes(96);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(QovDSTypeSendLine(ctl, OSTREL_DS_ALLSCORE, 0, bytes.data()), kBad) << "no output buffer record";
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_ALLSCORE, 0, 1), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLSCORE, 0);
    ASSERT_EQ(d->lineLength, 24);
    EXPECT_EQ(QovDSTypeGetBuf(ctl, OSTREL_DS_ALLSCORE, 0, &buf), 120) << "rounded up to five lines";
    EXPECT_EQ(buf, d->out->buffer);
    EXPECT_NE(buf, nullptr);
    d->out->write = recordWrite;
    gWrites.clear();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(QovDSTypeSendLine(ctl, OSTREL_DS_ALLSCORE, 0, bytes.data() + 24 * i), QOV_OK);
    EXPECT_EQ(d->out->filled, 96) << "four whole lines wait, nothing read past a line";
    EXPECT_TRUE(gWrites.empty());
    EXPECT_EQ(QovDSTypeSendLine(ctl, OSTREL_DS_ALLSCORE, 0, nullptr), kBad);
    ASSERT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_ALLSCORE, 0), QOV_OK);
    ASSERT_EQ(gWrites.size(), 2u);
    EXPECT_EQ(gWrites[0], bytes);
    EXPECT_EQ(QovDSTypeSendLine(ctl, OSTREL_DS_ALLSCORE, 0, bytes.data()), kBad) << "finished";
    EXPECT_EQ(QovDSTypeGetBuf(ctl, OSTREL_DS_ALLSCORE, 9, &buf), 0) << "no such instance";
    EXPECT_EQ(buf, nullptr);
    struct Case {
        int32_t kind;
        bool fromClient;
    };
    const Case cases[] = {{1, false}, {2, true}, {3, true}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QovDSTypeCleanup(ctl, OSTREL_DS_INSTVALS);
        ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_INSTVALS, c.kind, 0, 0, 1, nullptr), QOV_OK);
        EXPECT_EQ(QovDSTypeFromClient(ctl, OSTREL_DS_INSTVALS, 0), c.fromClient);
    }
    EXPECT_FALSE(QovDSTypeFromClient(ctl, OSTREL_DS_ALLSCORE, 0)) << "a finished client instance";
    EXPECT_FALSE(QovDSTypeFromClient(ctl, 16, 0));
}

/*
** A pricing thread's lines: sets of one line past the first 100 lines of
** the buffer, each appended to the thread's utility file, shipped back in
** pieces of the instance buffer; a thread whose writes failed ships none.
*/
TEST(DataSetLines, EachThreadsSetsGoThroughItsUtilityFileInPiecesOfTheInstanceBuffer) {
    qovrsktest::Core core(2);
    const std::string dir = "/tmp/dsutil_" + std::to_string(getpid()) + "/";
    ::mkdir(dir.c_str(), 0700);
    for (char ch : dir) core.q.workDir[core.q.workDirLength++] = static_cast<unsigned char>(ch);
    ASSERT_EQ(core.start(), QOV_OK);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    core.ns.base.pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"DataSetLines", nullptr);
    DSController* ctl = QovDSCtrlOf(&core.ns);
    ctl->bufferSize = 48;
    const NameInfo two[2] = {record("x", true, 8, 0), record("y", true, 8, 0)};
    const DSColumnGroupIn g{2, two, nullptr, 0, 0};
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 3, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_ALLPRICE, 0, 1, &g), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_ALLPRICE, 0, 1), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    d->out->write = recordWrite;
    ThreadCtx* t = core.q.threads[1];
    ASSERT_EQ(InitDataSetCtx(t, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
    ASSERT_NE(lc, nullptr);
    EXPECT_EQ(QovDSThreadCtx(core.q.threads[0], OSTREL_DS_ALLPRICE), nullptr);
    std::vector<double> want;
    for (int32_t i = 0; i < 250; ++i) {
        /* every tenth set has 3 lines, so the buffer doubles past its first 100 lines within a set */
        const int32_t k = i % 10 == 9 ? 3 : 1;
        ASSERT_EQ(QovDSTypeCtxAddSet(lc, k), QOV_OK);
        for (int32_t j = 0; j < k; ++j) {
            const double v[2] = {i + 0.5, j - 0.25};
            std::memcpy(lc->current + 16 * j, v, 16);
            want.insert(want.end(), v, v + 2);
        }
        ASSERT_EQ(QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    }
    EXPECT_EQ(QovDSTypeCtxAddSet(lc, 0), QOV_OK);
    EXPECT_EQ(lc->largest, 3);
    EXPECT_EQ(lc->fileBytes, static_cast<int64_t>(want.size()) * 8);
    gWrites.clear();
    ASSERT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    std::vector<uint8_t> all;
    for (const auto& w : gWrites) {
        EXPECT_LE(w.size(), 48u);
        EXPECT_EQ(w.size() % 16, 0u) << "whole lines";
        all.insert(all.end(), w.begin(), w.end());
    }
    ASSERT_EQ(all.size(), want.size() * 8);
    EXPECT_EQ(std::memcmp(all.data(), want.data(), all.size()), 0);
    /* a thread whose writes failed ships nothing, and finishing still succeeds */
    lc->failedWrites = 1;
    gWrites.clear();
    EXPECT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    EXPECT_TRUE(gWrites.empty());
    const std::string file = dir + "dsutil_0_0_" + std::to_string(t->globalIndex) + ".utl";
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    QovDSTypeCtxCleanUtilityFile(t, lc);
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "the utility file is removed";
    QovDSCtrlCleanup(&core.ns);
    CleanQovrsk(&core.q);
    core.ns.base.pool->destroy(core.ns.base.pool);
    core.ns.base.pool = nullptr;
    ::rmdir(dir.c_str());
}

/*
** A thread's table of line contexts: a group per type made on first use
** with one context per instance, 100 lines of the instance's length; a
** second set-up starts the set again at the buffer's start, except for
** the message lines, which keep the lines already added. A type outside
** the table, an index outside the group or a null pool is refused, the
** last one clearing the slot.
*/
TEST(DataSetLines, AThreadsContextIsMadeOnceAndSetUpAgainAtItsStartExceptForMessageLines) {
    Node n;
    QOVPool* pool = n.ns.base.pool;
    void* table[16] = {};
    ASSERT_EQ(QovDSTypeCtxInit(pool, OSTREL_DS_ALLPRICE, 3, 2, 24, table), QOV_OK);
    auto* group = static_cast<DSCtxGroup*>(table[OSTREL_DS_ALLPRICE]);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->count, 3);
    DSLineCtx& c = group->contexts[2];
    EXPECT_EQ(c.capacity, 100);
    EXPECT_EQ(c.lineLength, 24);
    EXPECT_EQ(c.current, c.lines);
    EXPECT_EQ(group->contexts[0].lines, nullptr) << "only the instance set up gets a buffer";
    /* a set half built is started again; the buffer stays */
    ASSERT_EQ(QovDSTypeCtxAddSet(&c, 2), QOV_OK);
    uint8_t* const lines = c.lines;
    c.current += 24;
    c.completed = 1;
    ASSERT_EQ(QovDSTypeCtxInit(pool, OSTREL_DS_ALLPRICE, 3, 2, 24, table), QOV_OK);
    EXPECT_EQ(table[OSTREL_DS_ALLPRICE], group);
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.current, c.lines);
    EXPECT_EQ(c.completed, 0);
    EXPECT_EQ(c.inSet, 0);
    /* message lines keep their place */
    ASSERT_EQ(QovDSTypeCtxInit(pool, OSTREL_DS_OBJMSGDS, 1, 0, 16, table), QOV_OK);
    DSLineCtx& m = static_cast<DSCtxGroup*>(table[OSTREL_DS_OBJMSGDS])->contexts[0];
    ASSERT_EQ(QovDSTypeCtxAddSet(&m, 1), QOV_OK);
    m.current += 16;
    m.completed = 1;
    ASSERT_EQ(QovDSTypeCtxInit(pool, OSTREL_DS_OBJMSGDS, 1, 0, 16, table), QOV_OK);
    EXPECT_EQ(m.current, m.lines + 16);
    EXPECT_EQ(m.completed, 1);
    /* refusals */
    struct Case {
        QOVPool* pool;
        int32_t type, index;
        const char* what;
    } cases[] = {
        {pool, 16, 0, "a type past the table"},
        {pool, -1, 0, "a negative type"},
        {pool, OSTREL_DS_ALLPRICE, 3, "an index past the group"},
        {pool, OSTREL_DS_ALLPRICE, -1, "a negative index"},
    };
    for (const Case& k : cases) EXPECT_EQ(QovDSTypeCtxInit(k.pool, k.type, 3, k.index, 24, table), kBad) << k.what;
    EXPECT_EQ(table[OSTREL_DS_ALLPRICE], group) << "a refused index leaves the group";
    EXPECT_EQ(QovDSTypeCtxInit(pool, OSTREL_DS_INSTVALS, 0, 0, 24, table), kBad) << "a group of no instances";
    EXPECT_EQ(table[OSTREL_DS_INSTVALS], nullptr);
    EXPECT_EQ(QovDSTypeCtxInit(pool, OSTREL_DS_ALLPRICE, 3, 0, 24, nullptr), kBad);
    /* the group stays in the pool, which the node frees; the slot alone is cleared */
    EXPECT_EQ(QovDSTypeCtxInit(nullptr, OSTREL_DS_ALLPRICE, 3, 0, 24, table), kBad);
    EXPECT_EQ(table[OSTREL_DS_ALLPRICE], nullptr);
}

/*
** The position-data descriptor: a plain record keeps an int32 number and a
** non-zero flag byte at the offsets given; a table-form record (a third
** field) a double, truncated, and the character "y". Null descriptors and
** records, offsets of -1 and numbers no int32 holds give -1 and false; a
** second set-up resets the descriptor where it is.
*/
TEST(PositionData, TheNumberAndTheQuadraticFlagAreReadInTheRecordsForm) {
    Node n;
    QOVPosData* d = nullptr;
    ASSERT_EQ(QOVPosInitData(&d, n.ns.base.pool), QOV_OK);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(QOVPosInstNumOffset(d), -1);
    uint8_t row[24] = {};
    EXPECT_EQ(QOVPosInstNum(d, row), -1) << "offsets of -1";
    EXPECT_FALSE(QOVPosIsQuadratic(d, row));
    auto put = [&](int32_t at, const void* v, size_t bytes) { std::memcpy(row + at, v, bytes); };
    struct Case {
        int32_t third; /* -1: plain */
        double number; /* written as a double in table form, an int32 otherwise */
        uint8_t flag;
        int32_t wantNumber;
        bool wantQuadratic;
    } cases[] = {
        {-1, 7, 1, 7, true},        {-1, -3, 0, -3, false},
        {-1, 12, 'n', 12, true},    {20, 12.9, 'y', 12, true},
        {20, 12.9, 'n', 12, false}, {20, -0.5, 1, 0, false},
        {20, 3e10, 'y', -1, true},  {20, std::nan(""), 'y', -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "third " << c.third << ", number " << c.number);
        std::memset(row, 0, sizeof row);
        ASSERT_EQ(QOVPosSetData(d, 24, 8, 16, c.third), QOV_OK);
        EXPECT_EQ(d->tableForm, c.third != -1 ? 1 : 0);
        if (c.third == -1) {
            const int32_t v = static_cast<int32_t>(c.number);
            put(8, &v, 4);
        } else {
            put(8, &c.number, 8);
        }
        row[16] = c.flag;
        EXPECT_EQ(QOVPosInstNum(d, row), c.wantNumber);
        EXPECT_EQ(QOVPosIsQuadratic(d, row), c.wantQuadratic);
        EXPECT_EQ(QOVPosInstNumOffset(d), 8);
    }
    EXPECT_EQ(QOVPosInstNum(d, nullptr), -1);
    EXPECT_FALSE(QOVPosIsQuadratic(nullptr, row));
    EXPECT_EQ(QOVPosInstNum(nullptr, row), -1);
    EXPECT_EQ(QOVPosInstNumOffset(nullptr), -1);
    EXPECT_EQ(QOVPosSetData(nullptr, 24, 8, 16, -1), kBad);
    QOVPosData* const kept = d;
    ASSERT_EQ(QOVPosInitData(&d, nullptr), QOV_OK) << "an existing descriptor is reset where it is";
    EXPECT_EQ(d, kept);
    EXPECT_EQ(QOVPosInstNumOffset(d), -1);
    EXPECT_EQ(d->tableForm, 0);
    QOVPosData* none = nullptr;
    EXPECT_EQ(QOVPosInitData(&none, nullptr), kBad);
    EXPECT_EQ(QOVPosInitData(nullptr, n.ns.base.pool), kBad);
    QOVPosReleaseData(d);
    QOVPosReleaseData(nullptr);
}

/*
** An INSTVALS line takes its instrument number through the Captain's
** position-data descriptor when the position starts, and a quadratic
** position (its flag byte set) has its delta-gamma columns, from the first
** of them on, written as missing or blank; a plain position keeps them.
*/
TEST(DataSetLines, AQuadraticPositionsInstrumentValuesLeaveItsDeltaGammaColumnsEmpty) {
    qovrsktest::Core core(1);
    const std::string dir = "/tmp/dsquad_" + std::to_string(getpid()) + "/";
    ::mkdir(dir.c_str(), 0700);
    for (char ch : dir) core.q.workDir[core.q.workDirLength++] = static_cast<unsigned char>(ch);
    ASSERT_EQ(core.start(), QOV_OK);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    core.ns.base.pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"DataSetQuad", nullptr);
    /* the row: A (number), _GAMMATYPE (number), _RFNAME_1 (8 characters), instrument number, flag byte */
    NameInfo vars[3] = {record("A", true, 8, 0), record("_GAMMATYPE", true, 8, 0), record("_RFNAME_1", false, 8, 0)};
    for (int32_t i = 0; i < 3; ++i) vars[i].attr[1] = 8 * i;
    PricingProgram prog{};
    prog.posVars = vars;
    prog.posCount = 3;
    core.ns.program = &prog;
    core.ns.posVars = vars;
    core.ns.posVarCount = 3;
    DSController* ctl = QovDSCtrlOf(&core.ns);
    const NameInfo fixed[2] = {record("InstNumber", true, 8, 0), record("_date_", true, 8, 0)};
    const DSColumnGroupIn groups[5] = {{2, fixed, nullptr, 0, 0}, {3, vars, nullptr, 0, 0}, {}, {}, {}};
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_INSTVALS, 3, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_INSTVALS, 0, 5, groups), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_INSTVALS, 0, 1), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_INSTVALS, 0);
    d->out->write = recordWrite;
    QOVPosData* position = nullptr;
    ASSERT_EQ(QOVPosInitData(&position, core.ns.base.pool), QOV_OK);
    ASSERT_EQ(QOVPosSetData(position, 32, 24, 28, -1), QOV_OK);
    auto* setup = static_cast<DSPriceLineSetup*>(
        core.ns.base.pool->alloc(core.ns.base.pool, sizeof(DSPriceLineSetup), QOV_ALLOC_ZERO));
    ASSERT_NE(setup, nullptr);
    setup->instNumberOffset = QOVPosInstNumOffset(position);
    setup->instIdOffset = setup->additiveIndex = -1;
    setup->position = position;
    d->setup = setup;
    ThreadCtx* t = core.q.threads[0];
    uint8_t rows[2][32] = {};
    for (int32_t r = 0; r < 2; ++r) {
        const double a = 1.5 + r, gamma = 2;
        const int32_t number = 7 + r;
        std::memcpy(rows[r], &a, 8);
        std::memcpy(rows[r] + 8, &gamma, 8);
        std::memcpy(rows[r] + 16, "IR_CURVE", 8);
        std::memcpy(rows[r] + 24, &number, 4);
        rows[r][28] = r == 0 ? 1 : 0;
        t->positionRow = rows[r];
        t->positionRowLength = 32;
        ASSERT_EQ(QovDSPositionStart(t), QOV_OK);
        ASSERT_EQ(SetInstValsDS(t, nullptr, nullptr), QOV_OK);
    }
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_INSTVALS);
    ASSERT_NE(lc, nullptr);
    gWrites.clear();
    ASSERT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_INSTVALS, 0), QOV_OK);
    std::vector<uint8_t> all;
    for (const auto& w : gWrites) all.insert(all.end(), w.begin(), w.end());
    const int64_t L = d->lineLength;
    ASSERT_EQ(static_cast<int64_t>(all.size()), 2 * L);
    const DSColumnGroup* g = d->groups;
    auto num = [&](int32_t line, const OSTREL_DS_COLUMN& c) {
        double v = 0;
        std::memcpy(&v, all.data() + line * L + c.offset, 8);
        return v;
    };
    auto text = [&](int32_t line, const OSTREL_DS_COLUMN& c) {
        return std::string(reinterpret_cast<const char*>(all.data() + line * L + c.offset),
                           static_cast<size_t>(c.length));
    };
    EXPECT_EQ(num(0, g[0].columns[0]), 7);
    EXPECT_EQ(num(1, g[0].columns[0]), 8);
    EXPECT_EQ(num(0, g[1].columns[0]), 1.5) << "before the delta-gamma columns";
    EXPECT_TRUE(std::isnan(num(0, g[1].columns[1])));
    EXPECT_EQ(text(0, g[1].columns[2]), "        ");
    EXPECT_EQ(num(1, g[1].columns[0]), 2.5);
    EXPECT_EQ(num(1, g[1].columns[1]), 2) << "a plain position keeps its values";
    EXPECT_EQ(text(1, g[1].columns[2]), "IR_CURVE");
    t->positionRow = nullptr;
    core.ns.program = nullptr;
    core.ns.posVars = nullptr;
    core.ns.posVarCount = 0;
    QovDSTypeCtxClean(t);
    QovDSCtrlCleanup(&core.ns);
    CleanQovrsk(&core.q);
    core.ns.base.pool->destroy(core.ns.base.pool);
    core.ns.base.pool = nullptr;
    ::rmdir(dir.c_str());
}

/*
** OBJMSGDS lines of the methods' message object: nothing while the type
** is not requested, 0x80BFE80E for a thread without its context, and
** each line's nine columns at their places, texts cut to their columns.
*/
TEST(DataSetLines, MessageLinesOfAThreadTakeTheirNineColumns) {
    qovrsktest::Core core(1);
    const std::string dir = "/tmp/dsmsg_" + std::to_string(getpid()) + "/";
    ::mkdir(dir.c_str(), 0700);
    for (char ch : dir) core.q.workDir[core.q.workDirLength++] = static_cast<unsigned char>(ch);
    ASSERT_EQ(core.start(), QOV_OK);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    core.ns.base.pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"DataSetMessages", nullptr);
    ThreadCtx* t = core.q.threads[0];
    std::string parameter(256, ' '), cval(256, ' '), message(256, ' '), extra(256, ' ');
    parameter.replace(0, 5, "RATE1");
    cval.replace(0, 3, "abc");
    message.replace(0, 12, "a long texts");
    extra.replace(0, 2, "xy");
    auto write = [&](int64_t record) {
        return SetObjMsgDsDSLine(t, 3, 0, record, parameter.data(), 'C', 1.5, cval.data(), message.data(), extra.data());
    };
    EXPECT_EQ(write(0), QOV_OK) << "not requested";
    DSController* ctl = QovDSCtrlOf(&core.ns);
    const NameInfo cols[9] = {record("RankId", true, 8, 0),      record("ThreadId", true, 8, 0),
                              record("RecordNumber", true, 8, 0), record("Parameter", false, 8, 0),
                              record("ParameterType", false, 1, 0), record("CVal", false, 4, 0),
                              record("NVal", true, 8, 0),        record("Message", false, 6, 0),
                              record("Extra", false, 256, 0)};
    const DSColumnGroupIn g{9, cols, nullptr, 0, 0};
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_OBJMSGDS, 3, 0, 0, 1, nullptr), QOV_OK);
    EXPECT_EQ(write(0), 0x80BFE80Eu) << "requested, but the thread has no context for it";
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_OBJMSGDS, 0, 1, &g), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_OBJMSGDS, 0, 1), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_OBJMSGDS, 0);
    d->out->write = recordWrite;
    ASSERT_EQ(InitDataSetCtx(t, OSTREL_DS_OBJMSGDS, 0), QOV_OK);
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_OBJMSGDS);
    ASSERT_NE(lc, nullptr);
    ASSERT_EQ(write(7), QOV_OK);
    ASSERT_EQ(write(8), QOV_OK);
    gWrites.clear();
    ASSERT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_OBJMSGDS, 0), QOV_OK);
    std::vector<uint8_t> all;
    for (const auto& w : gWrites) all.insert(all.end(), w.begin(), w.end());
    const int64_t L = d->lineLength;
    ASSERT_EQ(static_cast<int64_t>(all.size()), 2 * L);
    const OSTREL_DS_COLUMN* c = d->groups[0].columns;
    for (int32_t line = 0; line < 2; ++line) {
        const uint8_t* p = all.data() + line * L;
        auto num = [&](int32_t k) {
            double v = 0;
            std::memcpy(&v, p + c[k].offset, 8);
            return v;
        };
        auto text = [&](int32_t k) { return std::string(reinterpret_cast<const char*>(p + c[k].offset), static_cast<size_t>(c[k].length)); };
        EXPECT_EQ(num(0), 3);
        EXPECT_EQ(num(1), 0);
        EXPECT_EQ(num(2), 7 + line);
        EXPECT_EQ(text(3), "RATE1   ");
        EXPECT_EQ(text(4), "C");
        EXPECT_EQ(text(5), "abc ");
        EXPECT_EQ(num(6), 1.5);
        EXPECT_EQ(text(7), "a long") << "cut to the column";
        EXPECT_EQ(text(8), extra);
    }
    QovDSTypeCtxCleanUtilityFile(t, lc);
    QovDSCtrlCleanup(&core.ns);
    CleanQovrsk(&core.q);
    core.ns.base.pool->destroy(core.ns.base.pool);
    core.ns.base.pool = nullptr;
    ::rmdir(dir.c_str());
}

/*
** With the scenario-transfer trace on, every step of a SCENTRANS output
** leaves its record after the common entry: the fill checks, each full
** buffer and the rest of a line, then the finishing; other types leave none.
*/
TEST(DataSetLines, TheScenarioTransferDataSetLeavesATraceRecordAtEachStep) {
    Node n;
    DSController* ctl = n.ctl();
    ctl->nodeNumber = 2;
    ctl->bufferSize = 100;
    char tmpl[] = "/tmp/dstrace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    DebugScenTransParams p{};
    p.traceSwitch = 1;
    p.jobText = "J7";
    p.rank = 1;
    p.directory = dir.c_str();
    ASSERT_EQ(qovtwvDebugScenTransInit(&p), QOV_OK);
    const std::string file = qovtwvDebugScenTransLogName();
    const NameInfo six[6] = {record("a", true, 8, 0), record("b", true, 8, 0), record("c", true, 8, 0),
                             record("d", true, 8, 0), record("e", true, 8, 0), record("f", true, 8, 0)};
    const DSColumnGroupIn g48{6, six, nullptr, 0, 0};
    for (int32_t type : {OSTREL_DS_ALLPRICE, OSTREL_DS_SCENTRANS}) {
        ASSERT_EQ(QovDSTypeSetActive(ctl, type, 2, 0, 0, 1, nullptr), QOV_OK);
        ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, type, 0, 1, &g48), QOV_OK);
        ASSERT_EQ(QovDSTypeSetVars(ctl, type, 0, 1), QOV_OK);
        QovDSInstance(ctl, type, 0)->out->write = recordWrite;
    }
    std::vector<uint8_t> bytes(200, 7);
    ASSERT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_ALLPRICE, 0, bytes.data(), 200), QOV_OK);
    ASSERT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_ALLPRICE, 0), QOV_OK);
    EXPECT_EQ(qovtwvDebugScenTransRecordCount(), 0) << "only the scenario-transfer data set is traced";
    ASSERT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_SCENTRANS, 0, bytes.data(), 0), QOV_OK);
    ASSERT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_SCENTRANS, 0, bytes.data(), 200), QOV_OK);
    ASSERT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_SCENTRANS, 0), QOV_OK);
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = std::regex_replace(ss.str(), std::regex("Date/Time: [^\\n]*\\n"), "");
    /* the records in order, each after a common entry that names this file */
    const std::vector<std::string> want = {
        "rankId: 2\ntype:12\nsize_in:0\n",
        "rankId: 2\ntype:12\nremain_in:200\nbufSize:144\nbytesWaiting:0\n",
        "rankId: 2\ntype:12\nbufSize:144\nbuf_remain:144\nremain_in:56\n",
        "rankId: 2\ntype:12\nremain_in:56\nbufSize:144\nbytesWaiting:0\n",
        "rankId: 2\ntype:12\nbuf_remain:88\nbytesWaiting:56\n",
        "[QovDSTypeFinish]\nrankId: 2\ntype:12\n",
        "[qovDSBufferBlockFinish]\nrankId: 2\ntype:12\nbytesWaiting:56\n",
        "[qovDSBufferBlockFinish]\nrankId: 2\ntype:12\nbytesWaiting:0\n",
        "[QovDSTypeFinish]\nrankId: 2\ntype:12\nstatus:0x00000000\n",
    };
    /* each record is two newlines, then its lines, each ending in a newline */
    std::vector<std::string> records;
    ASSERT_EQ(text.rfind("\n\n", 0), 0u);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\n\n\n", at + 2);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        records.push_back(text.substr(at + 2, stop - at - 2));
        at = stop;
    }
    ASSERT_EQ(records.size(), 2 * want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(records[2 * i].rfind("File: ", 0), 0u) << records[2 * i];
        EXPECT_NE(records[2 * i].find("qovrbridge.cpp\nLine: "), std::string::npos) << records[2 * i];
        EXPECT_EQ(records[2 * i + 1], want[i]) << i;
    }
    qovtwvDebugScenTransTerm();
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
