/*
** Tests of the MsgDs object on the real method compiler: the lines and
** record numbers that reach a recording message-line operation from four
** slots at once, the fields' reset and cut, which lines are written in
** the base case and in stress mode, and the compile-time refusals.
*/
#include <cmath>
#include <memory>
#include <mutex>

#include "cmpexecfixture_test.h"
#include "grid/pricing/qovrsk.h"

namespace rskt {
namespace {

/* One line as the operation received it (texts without their padding). */
struct Line {
    int32_t     worker;
    int32_t     slot;
    int64_t     record;
    std::string parameter;
    char        type;
    double      nval;
    std::string cval;
    std::string message;
    std::string extra;
    bool        padded;        /* every text field was 256 bytes of text and blanks */
};

std::mutex gMutex;
std::vector<Line> gLines;

std::string unpadded(const char* f) {
    std::string s(f, 256);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

QovStatus recordLine(ThreadCtx*, int32_t worker, int32_t slot, int64_t record, const char* parameter, char type,
                     double nval, const char* cval, const char* message, const char* extra) {
    bool padded = true;
    for (const char* f : {parameter, cval, message, extra})
        for (int32_t i = 0; i < 256; ++i) padded = padded && f[i] != 0;
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.push_back({worker, slot, record, unpadded(parameter), type, nval, unpadded(cval), unpadded(message),
                      unpadded(extra), padded});
    return QOV_OK;
}

class MsgDs : public Executor {
protected:
    static constexpr int32_t kSlots = 4;
    QovrskPrivate q{};
    std::vector<std::unique_ptr<ThreadCtx>> threads;
    ThreadCtx* threadPtrs[kSlots] = {};

    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
        for (int32_t s = 0; s < kSlots; ++s) {
            threads.push_back(std::make_unique<ThreadCtx>());
            threadPtrs[s] = threads.back().get();
        }
        threads[1]->keepsBaseCase = 1;   /* the second pricing thread writes the base case */
        q.threads = threadPtrs;
        q.threadCount = kSlots;
        q.baseCaseHolder = 1;
        q.objMsgDsLine = recordLine;
        runtime()[QRI_W_COMPUTE] = &q;
        testNodeSetRanks(node, 3, 3);
        gLines.clear();
    }
    void TearDown() override {
        if (runtime() != nullptr) runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    void build(const std::string& program) {
        ASSERT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
        x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        ASSERT_EQ(compileAndInit(program), QOV_OK);
        for (int32_t s = 0; s < kSlots; ++s) *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(s)) = 1;
    }
    QovStatus runKind(const char* name, int32_t slot, int32_t kind) {
        MethodSpec m = spec(name, kind);
        return run(&m, DVX_BLOCK_MAIN, slot);
    }
    std::vector<Line> linesOf(int32_t slot) {
        std::vector<Line> out;
        for (const Line& l : gLines)
            if (l.slot == slot) out.push_back(l);
        return out;
    }
};

TEST_F(MsgDs, LinesAndRecordNumbersOfFourSlotsAtOnce) {
    const std::string longText(300, 'L');
    build("length t $ 300; method m;"
          " _msgds_.setParmN('p', 1.5); _msgds_.setParmN('q', 2, 'x'); _msgds_.writeMsg('done');"
          " _msgds_.setParmC('c', 'v', 'e', ''); _msgds_.setParmC('d', 'w', '', 'with message');"
          " t = '" + longText + "'; _msgds_.writeMsg(t, t); _msgds_.writeMsg(' lead', 'x');"
          " _msgds_.setParmN('n', 4); endmethod;");
    std::vector<std::thread> others;
    for (int32_t s = 1; s < kSlots; ++s) others.emplace_back([this, s] { EXPECT_EQ(runNamed("m", s), QOV_OK); });
    EXPECT_EQ(runNamed("m", 0), QOV_OK);
    for (std::thread& t : others) t.join();
    ASSERT_EQ(gLines.size(), 8u * kSlots);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        std::vector<Line> l = linesOf(slot);
        ASSERT_EQ(l.size(), 8u) << slot;
        const int64_t records[8] = {0, 0, 0, 1, 1, 2, 3, 4};
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(l[i].record, records[i]) << "line " << i << " of slot " << slot;
            EXPECT_EQ(l[i].worker, 3);
            EXPECT_TRUE(l[i].padded) << i;
        }
        EXPECT_EQ(l[0].parameter, "p");
        EXPECT_EQ(l[0].type, 'N');
        EXPECT_EQ(l[0].nval, 1.5);
        EXPECT_EQ(l[1].extra, "x");
        EXPECT_EQ(l[2].message, "done");
        EXPECT_EQ(l[2].parameter, "") << "a field this call does not set is blank";
        EXPECT_EQ(l[2].extra, "");
        EXPECT_EQ(l[2].type, ' ');
        EXPECT_TRUE(std::isnan(l[2].nval)) << "the value the last type named is cleared";
        EXPECT_EQ(l[3].type, 'C');
        EXPECT_EQ(l[3].cval, "v");
        EXPECT_EQ(l[3].extra, "e");
        EXPECT_EQ(l[4].message, "with message");
        EXPECT_EQ(l[5].message, std::string(256, 'L')) << "texts are cut at 256";
        EXPECT_EQ(l[5].extra, std::string(256, 'L'));
        EXPECT_EQ(l[5].cval, "");
        EXPECT_EQ(l[6].message, " lead");
        EXPECT_EQ(l[6].extra, "x") << "a shorter text over a longer one leaves blanks behind it";
        EXPECT_EQ(l[7].message, "") << "a field that began with a blank is reset too";
        EXPECT_EQ(l[7].nval, 4);
    }
}

TEST_F(MsgDs, BaseCaseAndStressModeDecideWhichLinesAreWritten) {
    build("method m; _msgds_.writeMsg('hello'); endmethod;");
    struct Case {
        double  time;       /* SimulationTime on every slot (-1: missing) */
        uint8_t stress;
        int32_t kind;       /* method type of the run */
        int32_t baseCaptain;
        uint8_t holder;     /* the compute object's base-case writer flag */
        size_t  slot0, slot1;
    };
    const Case cases[] = {
        {0, 0, 3, 3, 1, 0, 1},  /* the base case: the base-case thread only */
        {0, 0, 3, 3, 0, 0, 0},  /* a Captain that writes no base case */
        {2, 0, 3, 3, 0, 1, 1},  /* other times: every thread */
        {-1, 0, 3, 3, 0, 1, 1}, /* a missing time is not 0 */
        {0, 1, 5, 3, 0, 1, 1},  /* stress: a transformation method on the designated worker */
        {0, 1, 5, 1, 0, 0, 0},  /*         on any other worker nothing */
        {0, 1, 3, 1, 0, 1, 1},  /*         every other method everywhere */
    };
    for (const Case& c : cases) {
        gLines.clear();
        q.stressMode = c.stress;
        q.baseCaseHolder = c.holder;
        testNodeSetRanks(node, 3, c.baseCaptain);
        for (int32_t s = 0; s < kSlots; ++s)
            *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(s)) = c.time < 0 ? std::nan("") : c.time;
        for (int32_t s = 0; s < kSlots; ++s) ASSERT_EQ(runKind("m", s, c.kind), QOV_OK);
        EXPECT_EQ(linesOf(0).size(), c.slot0) << c.time << " " << int(c.stress) << " " << c.kind;
        EXPECT_EQ(linesOf(1).size(), c.slot1) << c.time << " " << int(c.stress) << " " << c.kind;
    }
    /* a line not written keeps the record number: the next written line carries it */
    gLines.clear();
    q.stressMode = 0;
    *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(0)) = 5;
    ASSERT_EQ(runNamed("m", 0), QOV_OK);
    ASSERT_EQ(linesOf(0).size(), 1u);
    EXPECT_EQ(linesOf(0)[0].record, 4) << "four lines of slot 0 were written before";
    /* without a message-line operation the calls run and nothing is written */
    gLines.clear();
    q.objMsgDsLine = nullptr;
    ASSERT_EQ(runNamed("m", 0), QOV_OK);
    EXPECT_TRUE(gLines.empty());
}

TEST_F(MsgDs, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    const Case cases[] = {
        {"_msgds_.writeMsg();", L"The writeMsg routine of the ObjMsgDs Object requires either one or two arguments."},
        {"_msgds_.writeMsg('a', 'b', 'c');", L"The writeMsg routine of the ObjMsgDs Object requires either one or two"},
        {"_msgds_.writeMsg('a', 2);", L"The second argument to the writeMsg routine of the ObjMsgDs Object, if present"},
        {"_msgds_.setParmC('a');", L"The setParmC routine of the ObjMsgDs Object requires between two and four arguments."},
        {"_msgds_.setParmN('a', 1, 'b', 'c', 'd');", L"The setParmN routine of the ObjMsgDs Object requires between two"},
        {"_msgds_.setParmN('a', 1, 2);", L"The third argument to the setParmN routine of the ObjMsgDs Object, if present"},
        {"_msgds_.setParmC('a', 'b', 'c', 4);", L"The fourth argument to the setParmC routine of the ObjMsgDs Object"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        EXPECT_EQ(count(refusedLines(std::string("method m; ") + c.body + " endmethod;"), c.line), 1u) << c.body;
    }
    /* the object exists for the pricing kinds 4 to 7 only */
    for (int32_t kind : {CMPE_KIND_PRICING, CMPE_KIND_TRANSFORM, CMPE_KIND_LOADVALUES, CMPE_KIND_STRESS,
                         CMPE_KIND_INPUT, CMPE_KIND_ROLLUP}) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, kind), QOV_OK) << kind;
        bool pricing = kind >= CMPE_KIND_PRICING && kind <= CMPE_KIND_STRESS;
        EXPECT_EQ(x->msgds != nullptr, pricing) << kind;
        EXPECT_EQ(compile("method m; _msgds_.writeMsg('a'); endmethod;") == QOV_OK, pricing) << kind;
    }
}

}  // namespace
}  // namespace rskt
