/*
** Data sets of the host's server component on a node: activation selects
** each instance by its id for input or output, the output set-up hands
** over the kept columns and the line length, every block and the end mark
** go through the component's write after their select, and the loaders
** take the component's columns and its whole rows (none on the General).
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrstepkit.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "zqovvar.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;

/* A component that records its calls and serves a scripted list and scripted reads. */
struct FakeComponent {
    QovVeosExt ext{};
    QovStatus selectAnswer = QOV_OK;
    std::vector<std::pair<int32_t, int32_t>> selects; /* (code, id) */
    std::vector<std::string> columnNames;             /* of the last output list */
    int32_t lineLength = -1;
    std::string dataName;
    std::vector<std::vector<uint8_t>> writes; /* the end mark as an empty entry */
    /* input side */
    QovVeosVarList list{};
    std::vector<QovVeosVar> vars;
    std::vector<std::wstring> names;
    int32_t rowLength = 0;
    std::vector<std::pair<int64_t, int32_t>> reads; /* rows to answer and the end flag with them */
    size_t readAt = 0;
    int32_t nullReads = 0;

    FakeComponent() {
        ext.select = select;
        ext.request = request;
        ext.write = write;
        ext.read = read;
    }
    static FakeComponent* of(QovVeosExt* v) { return reinterpret_cast<FakeComponent*>(v); }
    static QovStatus select(QovVeosExt* v, int32_t code, int32_t id) {
        of(v)->selects.emplace_back(code, id);
        return of(v)->selectAnswer;
    }
    static QovStatus request(QovVeosExt* v, int32_t code, void* p) {
        FakeComponent* f = of(v);
        if (code != QOVVEOS_REQ_COLUMNS) return QOV_S_UNSUPPORTED;
        QovVeosColumnList* rec = *static_cast<QovVeosColumnList**>(p);
        if (f->selects.back().first == QOVVEOS_SEL_OUTPUT) {
            const auto* l = static_cast<const ZqovVarList*>(rec->vars);
            for (const ZqovVar* x = l->first; x != nullptr; x = x->next) {
                std::string n;
                for (int64_t i = 0; i < x->nameLen; ++i) n.push_back(static_cast<char>(x->name[i]));
                f->columnNames.push_back(n + "@" + std::to_string(x->host12) + ":" + std::to_string(x->host16));
            }
            f->lineLength = rec->lineLength;
            return QOV_OK;
        }
        f->dataName.assign(rec->dataName != nullptr ? rec->dataName : "", static_cast<size_t>(rec->dataNameLength));
        if (f->vars.empty()) return QOV_OK;
        rec->vars = &f->list;
        rec->lineLength = f->rowLength;
        return QOV_OK;
    }
    static QovStatus write(QovVeosExt* v, const void* bytes, int64_t length) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        of(v)->writes.emplace_back(p, p + length);
        return QOV_OK;
    }
    static int64_t read(QovVeosExt* v, void* buf, int64_t bytes, int32_t, int32_t* end) {
        FakeComponent* f = of(v);
        if (buf == nullptr) ++f->nullReads;
        if (f->readAt >= f->reads.size()) {
            *end = 1;
            return 0;
        }
        const auto [rows, flag] = f->reads[f->readAt++];
        for (int64_t r = 0; buf != nullptr && r < rows && (r + 1) * f->rowLength <= bytes; ++r)
            std::memset(static_cast<uint8_t*>(buf) + r * f->rowLength, static_cast<int>(f->readAt),
                        static_cast<size_t>(f->rowLength));
        *end = flag;
        return rows;
    }
    /* Input columns: a number "Rate" at 0 and a text "Curve" of 12 bytes at 8. */
    void serveColumns() {
        names = {L"Rate", L"Curve"};
        vars.assign(2, QovVeosVar{});
        vars[0].kind = 1;
        vars[0].length = 8;
        vars[0].offset = 0;
        vars[1].length = 12;
        vars[1].offset = 8;
        for (int i = 0; i < 2; ++i) {
            vars[static_cast<size_t>(i)].number = i + 1;
            vars[static_cast<size_t>(i)].name = names[static_cast<size_t>(i)].c_str();
            vars[static_cast<size_t>(i)].nameLen = static_cast<int64_t>(names[static_cast<size_t>(i)].size());
        }
        vars[0].next = &vars[1];
        list.nVars = 2;
        list.first = &vars[0];
        list.last = &vars[1];
        rowLength = 24;
    }
};

struct Node {
    qovt::Kernel k;
    NodeState ns{};
    FakeComponent component;
    explicit Node(bool general, bool withComponent = true) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"VeosDataSetTest", nullptr);
        ns.isGeneral = general ? 1 : 0;
        ns.ownRank = general ? 2 : 0;
        if (withComponent) ns.bridge = &component.ext.rec;
    }
    ~Node() {
        QovDSCtrlCleanup(&ns);
        ns.base.pool->destroy(ns.base.pool);
    }
    DSController* ctl() { return QovDSCtrlOf(&ns); }
};

NameInfo column(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::strncpy(v.name, name, sizeof v.name);
    v.kind = numeric ? 1 : 0;
    v.attr[0] = length;
    v.attr[3] = 0x8000 | 2;
    return v;
}

TEST(ServerComponentDataSets, AnOutputIsSelectedByItsIdAndEveryBlockAndTheEndMarkFollowASelect) {
    Node n(false);
    DSController* ctl = n.ctl();
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_INSTVALS, 1, 0, 0, 1, nullptr), QOV_OK);
    ASSERT_TRUE(QovDSTypeIsActive(ctl, OSTREL_DS_INSTVALS, 0));
    ASSERT_EQ(n.component.selects.size(), 1u);
    EXPECT_EQ(n.component.selects[0], std::make_pair(QOVVEOS_SEL_OUTPUT, 101));
    const NameInfo cols[3] = {column("InstID", false, 12), column("Skipped", true, 8), column("Value", true, 8)};
    OSTREL_DS_COLUMN overrides[3]{};
    const DSColumnGroupIn g{3, cols, overrides, 0, 0};
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_INSTVALS, 0, 1, &g), QOV_OK);
    /* a column left out is not handed over */
    QovDSInstance(ctl, OSTREL_DS_INSTVALS, 0)->groups[0].columns[1].length = 0;
    ctl->bufferSize = 64;
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_INSTVALS, 0, 1), QOV_OK);
    EXPECT_EQ(n.component.selects.size(), 2u);
    EXPECT_EQ(n.component.columnNames, (std::vector<std::string>{"InstID@0:12", "Value@24:8"}));
    EXPECT_EQ(n.component.lineLength, 32);
    const std::vector<uint8_t> line(32, 7);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(QovDSTypeSendPartLine(ctl, OSTREL_DS_INSTVALS, 0, line.data(), 32), QOV_OK);
    ASSERT_EQ(QovDSTypeFinish(ctl, OSTREL_DS_INSTVALS, 0), QOV_OK);
    /* a full buffer of two lines, the last line, the end mark: each after its select */
    ASSERT_EQ(n.component.writes.size(), 3u);
    EXPECT_EQ(n.component.writes[0].size(), 64u);
    EXPECT_EQ(n.component.writes[1].size(), 32u);
    EXPECT_TRUE(n.component.writes[2].empty());
    EXPECT_EQ(n.component.selects.size(), 5u);
    for (size_t i = 2; i < n.component.selects.size(); ++i)
        EXPECT_EQ(n.component.selects[i], std::make_pair(QOVVEOS_SEL_OUTPUT, 101));
}

TEST(ServerComponentDataSets, ActivationFollowsTheKindsAndARefusedSelectLeavesTheTypeInactive) {
    struct Case {
        bool component;
        QovStatus answer;
        int32_t kind, hasList;
        QovStatus want;
        bool active;
        size_t selects;
    };
    const Case cases[] = {
        {true, QOV_OK, 1, 0, QOV_OK, true, 1},
        {false, QOV_OK, 1, 0, QOV_OK, true, 0}, /* one process: active without a select */
        {true, QOVVEOS_S_UNKNOWN, 1, 0, QOVVEOS_S_UNKNOWN, false, 1},
        {true, QOVVEOS_S_UNKNOWN, 1, 1, QOVVEOS_S_UNKNOWN, false, 1},
        {true, QOV_OK, 1, 1, QOV_OK, true, 1},
        {true, QOV_OK, 2, 1, QOV_OK, true, 0}, /* a listed client input */
        {true, QOV_OK, 5, 1, QOV_OK, true, 0},
        {true, QOV_OK, 7, 0, kBad, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 100 + c.hasList * 10 + (c.component ? 1 : 0));
        Node n(false, c.component);
        n.component.selectAnswer = c.answer;
        DSController* ctl = n.ctl();
        const int32_t type = c.hasList != 0 ? OSTREL_DS_ECONDS : OSTREL_DS_ALLSCORE;
        const int32_t pairs[2] = {c.kind, 0};
        EXPECT_EQ(QovDSTypeSetActive(ctl, type, c.kind, 0, c.hasList, 1, c.hasList != 0 ? pairs : nullptr), c.want);
        EXPECT_EQ(QovDSTypeIsActive(ctl, type, 0), c.active);
        EXPECT_EQ(ctl->types[type].active != 0, c.active);
        ASSERT_EQ(n.component.selects.size(), c.selects);
        if (c.selects > 0) {
            EXPECT_EQ(n.component.selects[0],
                      std::make_pair(c.hasList != 0 ? QOVVEOS_SEL_INPUT : QOVVEOS_SEL_OUTPUT, type * 100 + 1));
        }
    }
    /* the write without a component, or without its write */
    Node solo(false, false);
    EXPECT_EQ(QovTwvWriteDSBuffer(solo.ctl(), OSTREL_DS_ALLSCORE, 0, nullptr, 0), kBad);
    EXPECT_EQ(QovTwvWriteDSBuffer(nullptr, OSTREL_DS_ALLSCORE, 0, nullptr, 0), kBad);
    Node gone(false);
    gone.component.ext.write = nullptr;
    EXPECT_EQ(QovTwvWriteDSBuffer(gone.ctl(), OSTREL_DS_ALLSCORE, 0, nullptr, 0), QOVVEOS_S_GONE);
}

/* An input of type 11 listed as the component's, its columns loaded under name. */
DSController* loadColumns(Node& n, const char* name, QovStatus* st) {
    DSController* ctl = n.ctl();
    const int32_t pairs[2] = {1, 0};
    EXPECT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ECONDS, 0, 0, 1, 1, pairs), QOV_OK);
    *st = QovDSTypeVarsLoad(&n.ns, ctl, OSTREL_DS_ECONDS, 0, name);
    return ctl;
}

TEST(ServerComponentDataSets, AnInputTakesTheComponentsColumnsAndKeepsItsWholeRowsOnACaptainOnly) {
    Node captain(false);
    captain.component.serveColumns();
    /* two blocks of rows; a read with rows and the end flag is not kept */
    captain.component.reads = {{3, 0}, {2, 0}, {4, 1}};
    QovStatus st = kBad;
    DSController* ctl = loadColumns(captain, "ECONTABLE", &st);
    ASSERT_EQ(st, QOV_OK);
    EXPECT_EQ(captain.component.dataName, "ECONTABLE");
    int32_t count = 0;
    const NameInfo* cols = QovDSTypeGetReadVars(ctl, OSTREL_DS_ECONDS, 0, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(cols[0].name, "Rate");
    EXPECT_EQ(cols[0].kind, 1);
    EXPECT_STREQ(cols[1].name, "Curve");
    EXPECT_EQ(cols[1].kind, 0);
    EXPECT_EQ(cols[1].attr[0], 12);
    EXPECT_EQ(cols[1].attr[1], 8);
    EXPECT_EQ(cols[1].attr[4], 1);
    DSReadData* r = nullptr;
    ASSERT_EQ(QovDSTypeDataLoad(&captain.ns, ctl, OSTREL_DS_ECONDS, 0, &r), QOV_OK);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(QovDSTypeIsLoaded(ctl, OSTREL_DS_ECONDS, 0));
    EXPECT_EQ(QovDSGetNumRows(ctl, OSTREL_DS_ECONDS, 0), 5);
    ASSERT_EQ(r->blockCount, 2);
    EXPECT_EQ(r->blocks[0].data[0], 1);
    EXPECT_EQ(r->blocks[1].data[24], 2);
    /* the rows walked block by block, each whole row once, in order */
    DSBufIter* it = nullptr;
    ASSERT_EQ(QovDSBufIterInit(ctl, OSTREL_DS_ECONDS, 0, &it), QOV_OK);
    ASSERT_NE(it, nullptr);
    std::vector<const uint8_t*> walked, want;
    for (const uint8_t* row = QOVDSBufIterGet(it); row != nullptr; row = QovDSBufIterNext(it)) walked.push_back(row);
    for (int32_t b = 0; b < r->blockCount; ++b)
        for (int64_t at = 0; at + r->rowLength <= r->blocks[b].length; at += r->rowLength)
            want.push_back(r->blocks[b].data + at);
    EXPECT_EQ(walked.size(), 5u);
    EXPECT_EQ(walked, want);
    EXPECT_EQ(QovDSBufIterNext(it), nullptr) << "past the last block the walk stays there";
    QovDSBufIterRelease(ctl, it);
    ASSERT_EQ(QovDSBufIterInit(ctl, OSTREL_DS_ECONDS, 0, &it), QOV_OK);
    int64_t bytes = -1;
    EXPECT_EQ(QOVDSBufIterGetBlock(it, &bytes), r->blocks[0].data);
    EXPECT_EQ(bytes, r->blocks[0].length);
    EXPECT_EQ(QOVDSBufIterGetNextBlock(it, &bytes), r->blocks[1].data);
    EXPECT_EQ(bytes, r->blocks[1].length);
    EXPECT_EQ(QOVDSBufIterGet(it), r->blocks[1].data) << "the walk goes on at the block's first row";
    EXPECT_EQ(QOVDSBufIterGetNextBlock(it, &bytes), nullptr);
    EXPECT_EQ(bytes, 0);
    QovDSBufIterRelease(ctl, it);
    EXPECT_EQ(QovDSBufIterInit(ctl, OSTREL_DS_ECONDS, 7, &it), QOV_OK);
    EXPECT_EQ(it, nullptr) << "no such instance: no walk";
    EXPECT_EQ(QOVDSBufIterGet(nullptr), nullptr);
    for (const auto& [code, id] : captain.component.selects)
        EXPECT_EQ(std::make_pair(code, id), std::make_pair(1, 1101));

    /* the General reads with no buffer and keeps nothing */
    Node general(true);
    general.component.serveColumns();
    general.component.reads = {{3, 0}, {2, 0}};
    ctl = loadColumns(general, "ECONTABLE", &st);
    ASSERT_EQ(st, QOV_OK);
    ASSERT_EQ(QovDSTypeDataLoad(&general.ns, ctl, OSTREL_DS_ECONDS, 0, &r), QOV_OK);
    EXPECT_EQ(QovDSBufTotalLen(ctl, OSTREL_DS_ECONDS, 0), 0);
    EXPECT_EQ(general.component.nullReads, 3);
    DSBufIter* none = reinterpret_cast<DSBufIter*>(&st);
    EXPECT_EQ(QovDSBufIterInit(ctl, OSTREL_DS_ECONDS, 0, &none), QOV_OK);
    EXPECT_EQ(none, nullptr) << "no rows held: no walk";

    /* no list from the component: no columns, and then no rows are read */
    Node empty(false);
    empty.component.reads = {{3, 0}};
    ctl = loadColumns(empty, "ECONTABLE", &st);
    ASSERT_EQ(st, QOV_OK);
    EXPECT_EQ(QovDSTypeGetReadVars(ctl, OSTREL_DS_ECONDS, 0, &count), nullptr);
    ASSERT_EQ(QovDSTypeDataLoad(&empty.ns, ctl, OSTREL_DS_ECONDS, 0, &r), QOV_OK);
    EXPECT_EQ(empty.component.readAt, 0u);
    EXPECT_EQ(QovDSBufTotalLen(ctl, OSTREL_DS_ECONDS, 0), 0);

    /* a name the component refuses fails the load with its status */
    Node refused(false);
    refused.component.selectAnswer = QOV_OK;
    refused.component.ext.request = [](QovVeosExt*, int32_t, void*) -> QovStatus { return QOVVEOS_S_UNKNOWN; };
    loadColumns(refused, "NOSUCH", &st);
    EXPECT_EQ(st, QOVVEOS_S_UNKNOWN);
}

/*
** A step takes its sets as the client's, except those the run's requests
** listed for the component: they stay its inputs and are selected again.
** A pair (0, 0) the request leaves at its end names no set: it neither
** overwrites set 0 nor activates one.
*/
TEST(ServerComponentDataSets, AStepKeepsTheSetsTheRequestsGaveTheComponentAndTakesTheRestFromTheClient) {
    struct Case {
        const char* what;
        bool general;
        std::vector<int32_t> requested; /* (kind, index) pairs of the request, none: no request */
        std::vector<int32_t> kinds;     /* each set's kind after the step's activation */
        std::vector<int32_t> selected;  /* the ids selected for input */
    };
    const Case cases[] = {
        {"no request", false, {}, {3, 3, 3}, {}},
        {"the first set through the component, empty places after", false, {1, 0, 3, 1, 0, 0}, {1, 3, 3}, {801, 801}},
        {"on the General", true, {2, 0, 1, 1, 0, 0}, {2, 1, 2}, {802, 802}},
        {"the client's sets only", true, {2, 0, 2, 1, 2, 2}, {2, 2, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node n(c.general);
        DSController* ctl = n.ctl();
        if (!c.requested.empty()) {
            const auto count = static_cast<int32_t>(c.requested.size() / 2);
            ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_SCHEMADS, 0, 0, 1, count, c.requested.data()), QOV_OK);
            if (c.requested[0] == 1) {
                EXPECT_EQ(QovDSInstance(ctl, OSTREL_DS_SCHEMADS, 0)->kind, 1);
            }
            if (c.requested[2 * count - 2] == 0) {
                EXPECT_FALSE(QovDSTypeIsActive(ctl, OSTREL_DS_SCHEMADS, count - 1)) << "an empty place is no set";
            }
        }
        ASSERT_EQ(qovrActivateClientSets(&n.ns, OSTREL_DS_SCHEMADS, 3), QOV_OK);
        for (int32_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(QovDSTypeIsActive(ctl, OSTREL_DS_SCHEMADS, i)) << i;
            EXPECT_EQ(QovDSInstance(ctl, OSTREL_DS_SCHEMADS, i)->kind, c.kinds[static_cast<size_t>(i)]) << i;
        }
        std::vector<int32_t> ids;
        for (const auto& [code, id] : n.component.selects) {
            EXPECT_EQ(code, QOVVEOS_SEL_INPUT);
            ids.push_back(id);
        }
        EXPECT_EQ(ids, c.selected);
    }
}

}  // namespace
