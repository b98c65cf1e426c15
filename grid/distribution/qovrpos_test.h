/*
** Shared fixture of the position tests: a scripted grid around one Captain
** (the words and rows it receives, what it sends), the pricing program the
** pass runs, and PosReceive, one Captain of three with two pricing threads.
** The receive, pass, delta and step-13 tests include it.
*/
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "testkit.h"

namespace qovrpostest {

enum : QovGridHandle { kInt32 = 2, kChar = 4, kByte = 5 };
inline constexpr QovGridHandle kWorld = 0x10;

/* A scripted grid around one Captain: the words and rows it receives, what it sends. */
struct Chain {
    GridFunctionSlots t{};
    std::deque<int32_t> words;             /* int32 received, in order */
    std::deque<std::vector<uint8_t>> rows; /* rows received, in order */
    std::vector<std::string> sends;        /* "peer:count:type" of every send */
    std::vector<int32_t> intsOut;          /* the value of every int32 sent, in order */
    int32_t acksIn = 0;                    /* one-byte receives (acknowledgements, go bytes) */
    std::atomic<int32_t> rowsTaken{0};     /* scripted rows received so far, read by pricing threads */
    void reset() {
        words.clear();
        rows.clear();
        sends.clear();
        intsOut.clear();
        acksIn = 0;
        rowsTaken.store(0);
    }
};
inline Chain* chain = nullptr;

inline QovStatus cSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1) chain->intsOut.push_back(*static_cast<const int32_t*>(buf));
    chain->sends.push_back(std::to_string(dest) + ":" + std::to_string(n) + ":" + std::to_string(type));
    return QOV_OK;
}

inline QovStatus cRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    if (type == kInt32 && n == 1) {
        *static_cast<int32_t*>(buf) = chain->words.empty() ? 0 : chain->words.front();
        if (!chain->words.empty()) chain->words.pop_front();
    } else if (type == kChar && n == 1) {
        ++chain->acksIn;
    } else if (!chain->rows.empty()) {
        /* the scripted block is exactly what the receive takes */
        memcpy(buf, chain->rows.front().data(), chain->rows.front().size());
        chain->rows.pop_front();
        chain->rowsTaken.fetch_add(1, std::memory_order_release);
    }
    return QOV_OK;
}

/* Broadcasts of int32 take the next word; a reduction over this one node is a copy. */
inline QovStatus cBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1 && !chain->words.empty()) {
        *static_cast<int32_t*>(buf) = chain->words.front();
        chain->words.pop_front();
    }
    return QOV_OK;
}
inline QovStatus cAllreduce(const void* s, void* r, int32_t n, QovGridHandle, QovGridHandle, QovGridHandle) {
    if (s != ostrelTable()->inPlace) memcpy(r, s, static_cast<size_t>(n) * 4);
    return QOV_OK;
}
inline QovStatus cReduce(const void* s, void* r, int32_t n, QovGridHandle, QovGridHandle, int32_t, QovGridHandle) {
    if (s != ostrelTable()->inPlace) memcpy(r, s, static_cast<size_t>(n) * 4);
    return QOV_OK;
}
/*
** A gather over the three Captains of which this node is the only one: an
** int32 answer is each Captain's (they agree), a byte record is this
** node's in the first place and zeros (nothing to say) in the others.
*/
inline QovStatus cAllgather(const void* s, int32_t n, QovGridHandle type, void* r, int32_t, QovGridHandle,
                            QovGridHandle) {
    const size_t bytes = static_cast<size_t>(n) * (type == kInt32 ? 4 : 1);
    for (size_t k = 0; k < 3; ++k) {
        if (type == kInt32 || k == 0) memcpy(static_cast<char*>(r) + k * bytes, s, bytes);
        else memset(static_cast<char*>(r) + k * bytes, 0, bytes);
    }
    return QOV_OK;
}
inline const char kInPlace = 0;

/* The pricing program of the pass's tests: "Value = Holding" from the row's first 8 bytes. */
inline progtest::Program* gPosProgram = nullptr;
inline double gFailHolding = -1; /* the main block of a row of this holding fails */

inline MethodSpec* findPrice(void**, CmpExecutor*, int32_t, char* name, int32_t* mc, int32_t* reps) {
    std::snprintf(name, 33, "%s", "price");
    *mc = *reps = 0;
    return gPosProgram->price;
}

/* The runtime's method run on the thread's slot, failing for the row of gFailHolding. */
inline QovStatus runOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    auto* dm = static_cast<DvxMethod*>(progtest::compiledOf(m));
    if (gPosProgram->api->nativeCode(dm, block) < 0) return QOV_OK;
    double holding = 0;
    memcpy(&holding, t->positionRow, 8);
    if (block == DVX_BLOCK_MAIN && holding == gFailHolding) return QOV_S_FAILED;
    return gPosProgram->api->run(t->exec, dm, block);
}

/* One Captain of three (ranks 0..2, the General 3), two pricing threads, five states from 10. */
struct PosReceive : ::testing::Test {
    qovt::Kernel k;
    std::unique_ptr<progtest::Program> program;
    Chain ch;
    NodeState ns{};
    CaptainNode c{};
    int32_t active[3] = {1, 1, 1};
    std::unique_ptr<cbftest::MemFile> posFile; /* the POSITIONS slice of the last receive */
    QovrskMethodRun run = runOnSlot;           /* the method run the pass's compute object is given */
    QOVHandle* savedHandle = nullptr;          /* the process's handle before this kernel's */
    void SetUp() override {
        chain = &ch;
        savedHandle = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        ch.t.generalRank = 3;
        ch.t.typeInt32 = kInt32;
        ch.t.typeChar = kChar;
        ch.t.commWorld = kWorld;
        ch.t.send = cSend;
        ch.t.recv = cRecv;
        ch.t.bcast = cBcast;
        ch.t.allreduce = cAllreduce;
        ch.t.reduce = cReduce;
        ch.t.allgather = cAllgather;
        ch.t.typeByte = kByte;
        ch.t.inPlace = &kInPlace;
        ch.t.backEnd = QOVG_BACKEND_MPI;
        gridstuff = &ch.t;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        ns.captains = 3;
        ns.activeCount = 3;
        ns.generalRank = 3;
        ns.groupOffset = -1;
        ns.options.threadsPerNode = 2;
        ns.options.positionGroup = 3;
        ns.options.runType = OSTREL_TASK_PRICE;
        c.node = &ns;
        c.isActive = 1;
        c.activeMap = active;
        program = std::make_unique<progtest::Program>(k.h, 2, "Value = Holding;");
        ASSERT_TRUE(program->ok);
        gPosProgram = program.get();
        gFailHolding = -1;
        program->findMethod(findPrice);
        ns.compiler = program->dvx;
    }
    void TearDown() override {
        closeWorkFiles(&ns, false);
        CaptainComputeDestroy(&c);
        ns.compiler = nullptr;
        program.reset();
        gPosProgram = nullptr;
        ns.base.pool->destroy(ns.base.pool);
        gridstuff = nullptr;
        chain = nullptr;
        Exported_QOVHandle = savedHandle;
    }
    /* The pass's compute object over states from first, with the pricing program attached. */
    QovStatus compute(int32_t states, int32_t first) {
        QovStatus st = CaptainPassCompute(&c, states, first);
        if (st == QOV_OK) st = qovrskPricingProgram(computeOf(&c), program->loader, &program->x, nullptr, run);
        return st;
    }
    /* A fresh directory from the mkdtemp template, the node's work files put in it; "" when it cannot be made. */
    std::string workDir(std::string tmpl) {
        if (mkdtemp(tmpl.data()) == nullptr) return "";
        const std::string prefix = tmpl + "/";
        memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
        ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
        return tmpl;
    }
    /* Row k of 16 bytes as it arrives: the holding 100 + k, row number k at byte 8, the section byte at 12. */
    static std::vector<uint8_t> row16(int32_t k) {
        std::vector<uint8_t> row(16, 0);
        const double data = 100 + k;
        memcpy(row.data(), &data, 8);
        memcpy(row.data() + 8, &k, 4);
        return row;
    }
    /* n rows of 16 bytes as they arrive (row16), then the end word. */
    void script(int32_t n) {
        for (int32_t k = 1; k <= n; ++k) {
            ch.words.push_back(16);
            ch.rows.push_back(row16(k));
        }
        ch.words.push_back(0);
    }
    /* The General's words of a pass: opening verdict, buffer size, n rows and end word, the two closing verdicts. */
    void passScript(int32_t n, int32_t lastVerdict = OSTREL_W_OK) {
        ch.words = {OSTREL_W_OK, 24};
        script(n);
        ch.words.push_back(OSTREL_W_OK);
        ch.words.push_back(lastVerdict);
    }
    QovStatus receive(int32_t rank, bool byPosition, int32_t* count, int32_t* kept, bool withProgram = true,
                      bool baseCells = false, int32_t states = 5, int32_t first = 10) {
        ns.ownRank = rank;
        ns.allStates = byPosition ? 1 : 0;
        EXPECT_EQ(withProgram ? compute(states, first) : CaptainPassCompute(&c, states, first), QOV_OK);
        if (baseCells) computeOf(&c)->shape.baseCells = 1;
        EXPECT_EQ(InitCubeFile(computeOf(&c), 0, 1), QOV_OK);
        posFile = std::make_unique<cbftest::MemFile>();
        EXPECT_EQ(qovrcbfInitSliceWrite(cube(), CBF_SLICE_POSITIONS, posFile->file()), QOV_OK);
        LevKey keys{};
        int32_t scratch[1] = {0};
        /* into base cells through one scratch key, whose positions are priced one task each */
        if (baseCells) LevKeyIterInit(&keys, 1, 1, scratch, nullptr, 0);
        else LevKeyIterInit(&keys, 0, 0, nullptr, &c.pricer->keys, 0);
        return ReceiveNormalPositions(&c, 24, count, cube(), &keys, kept);
    }
    CubeFileContext* cube() { return cubeFileOf(computeOf(&c), 0); }
    /* The POSITIONS block: header A, Z, R; R rows of Z bytes; L twice; T counts; T first rows. */
    const uint8_t* positionRows(int32_t* rows, int32_t* rowLength) const {
        const uint8_t* b = posFile->bytes.data();
        memcpy(rowLength, b + 4, 4);
        memcpy(rows, b + 8, 4);
        return b + 16;
    }
    int32_t sendsTo(int32_t peer, int32_t n, QovGridHandle type) const {
        const std::string key = std::to_string(peer) + ":" + std::to_string(n) + ":" + std::to_string(type);
        return static_cast<int32_t>(std::count(ch.sends.begin(), ch.sends.end(), key));
    }
};

}  // namespace qovrpostest
