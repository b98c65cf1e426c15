/*
** Fixture of the Captain's cube set-up tests (ostrelcube*_test.cpp): a
** scripted General that the Captain's broadcasts, receives and all-reduces
** meet, one Captain with its pool and journal, and the POSITIONS slices and
** files its mapped loading reads.
*/
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using namespace gridtest;

/*
** The scripted General: every broadcast and receive of the Captain takes
** its bytes, in order, from one stream; each transfer is recorded as
** "op type count" (and an all-reduce with the value voted).
*/
struct General {
    GridFunctionSlots t{};
    std::vector<uint8_t> stream;
    size_t at = 0;
    std::vector<std::string> ops;
    std::vector<uint8_t> sent; /* what the Captain sent, in order */
    int32_t voted = 0;
    int32_t others = 0; /* non-zero: what the other Captains vote in a maximum all-reduce */

    void i32(int32_t v) { put(&v, 4); }
    void i32s(std::initializer_list<int32_t> v) {
        for (int32_t x : v) i32(x);
    }
    void f64(double v) { put(&v, 8); }
    void chars(const std::string& s, size_t n) {
        std::string b = s;
        b.resize(n, ' ');
        put(b.data(), n);
    }
    void put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        stream.insert(stream.end(), b, b + n);
    }
};
General* gen = nullptr;

size_t elementSize(QovGridHandle type) { return type == kInt32 ? 4 : type == kInt64 || type == kDouble ? 8 : 1; }

std::string typeName(QovGridHandle type) {
    switch (type) {
        case kInt32: return "int32";
        case kDouble: return "double";
        case kChar: return "char";
        default: return "byte";
    }
}

QovStatus take(const char* op, void* buf, int32_t n, QovGridHandle type) {
    gen->ops.push_back(std::string(op) + " " + typeName(type) + " " + std::to_string(n));
    const size_t bytes = static_cast<size_t>(n) * elementSize(type);
    if (gen->at + bytes > gen->stream.size()) return QOVG_S_MISMATCH;
    if (buf != nullptr) memcpy(buf, gen->stream.data() + gen->at, bytes);
    gen->at += bytes;
    return QOV_OK;
}

QovStatus fBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    return take("bcast", buf, n, type);
}
QovStatus fRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    return take("recv", buf, n, type);
}
QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle) {
    gen->ops.push_back("send " + typeName(type) + " " + std::to_string(n));
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    if (b != nullptr && n > 0) gen->sent.insert(gen->sent.end(), b, b + static_cast<size_t>(n) * elementSize(type));
    return QOV_OK;
}
QovStatus fHostName(char* buf, int32_t cap) {
    snprintf(buf, static_cast<size_t>(cap), "node7");
    return QOV_OK;
}
QovStatus fAllreduce(const void*, void* r, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) {
    int32_t* v = static_cast<int32_t*>(r);
    gen->voted = *v;
    if (gen->others != 0 && gen->others > *v) *v = gen->others;
    gen->ops.push_back("allreduce");
    return QOV_OK;
}

/* One Captain (rank 0 of a grid whose General is rank 1) with its pool and journal. */
struct CubeSetup : ::testing::Test {
    General g;
    qovt::Kernel k;
    NodeState ns{};
    CaptainNode c{};
    CubeRecord cubeRecords[3]{}; /* as many as the most cubes of a case */
    CubeRecord& cube0 = cubeRecords[0];
    int32_t active[1] = {1};

    void SetUp() override {
        gen = &g;
        Exported_QOVHandle = k.h;
        fillSlots(g.t, 1, fSend, fRecv, fBcast, fAllreduce, nullptr, nullptr);
        g.t.hostName = fHostName;
        gridstuff = &g.t;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        ns.taskJnl = k.h->defaultJournal;
        ns.ownRank = 0;
        ns.captains = 1;
        ns.generalRank = 1;
        ns.horizons = 1;
        ns.cubes = &cube0;
        ns.options.threadsPerNode = 2;
        ns.options.runType = OSTREL_TASK_QUERY;
        c.node = &ns;
        c.isActive = 1;
        c.activeMap = active;
    }
    void TearDown() override {
        CaptainCubesRelease(&c);
        CaptainComputeDestroy(&c);
        ns.base.pool->destroy(ns.base.pool);
        gridstuff = nullptr;
        Exported_QOVHandle = nullptr;
        gen = nullptr;
    }
    /* The journal's lines so far. */
    std::vector<std::wstring> lines() {
        ns.taskJnl->flush(ns.taskJnl);
        std::vector<std::wstring> v;
        for (const qovt::Line& l : k.captured.lines) v.push_back(l.text);
        return v;
    }
    bool logged(const wchar_t* part) {
        for (const std::wstring& l : lines())
            if (l.find(part) != std::wstring::npos) return true;
        return false;
    }
};

/*
** A POSITIONS slice of T threads (the rows split evenly, the first threads one
** more): rows of 4 bytes; without scenCfBlock the slice ends after its
** POSITIONS block, as a Captain dealt no positions writes it.
*/
std::vector<uint8_t> positionsSlice(QOVHandle* h, const std::vector<std::string>& rows, int32_t T = 1,
                                    const CbfScenCfObject* scenCf = nullptr, bool scenCfBlock = true) {
    QOVJournalParams jp{};
    QOVJournal* j = nullptr;
    h->qovJnlCreate(h, &jp, L"cube", &j);
    CubeFileContext* w = nullptr;
    EXPECT_EQ(qovrcbfInitCubeFiles(h, j, 0, T, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &w), QOV_OK);
    cbftest::MemFile f;
    const int32_t R = static_cast<int32_t>(rows.size());
    std::vector<int32_t> counts;
    for (int32_t t = 0; t < T; ++t) counts.push_back(R / T + (t < R % T ? 1 : 0));
    EXPECT_EQ(qovrcbfInitSliceWrite(w, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
    for (const std::string& r : rows) EXPECT_EQ(qovrcbfWriteRow(w, DBLK_POSITIONS, r.data(), 4), QOV_OK);
    EXPECT_EQ(qovrcbfSetPosDetails(w, 4, 4, R, 0, nullptr, counts.data()), QOV_OK);
    if (scenCfBlock) {
        EXPECT_EQ(qovrcbfSetScenCfDetails(w, scenCf != nullptr ? 1 : 0, scenCf), QOV_OK);
    }
    EXPECT_EQ(qovrcbfWriteCubeFile(w, CBF_SLICE_POSITIONS), QOV_OK);
    qovrdbReleaseCubeFiles(&w);
    j->destroy(j);
    return f.bytes;
}

/* A file of the test's own under /tmp, removed at the end. */
struct TempFile {
    std::string path;
    TempFile(const std::string& stem, const std::vector<uint8_t>& bytes) {
        path = "/tmp/i43-" + stem + "-" + std::to_string(getpid());
        FILE* f = fopen(path.c_str(), "wb");
        if (f != nullptr) {
            if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
};

struct Loading : CubeSetup {
    static constexpr int32_t kPositions = 5, kStates = 7;
    std::vector<std::unique_ptr<TempFile>> files;
    static double stateValue(int32_t p, int32_t s) { return 100.0 * (p + 1) + s; }
    QueryCubes* loadQueryCube(int32_t T, const std::vector<uint8_t>* levels = nullptr,
                              const std::vector<uint8_t>* states = nullptr);
    void unloadQueryCube();
    /*
    ** Step 16 of one cube with the given positions, results and level-map
    ** paths on the Captain who (the fixture's own when null), then the frame
    ** of step 40's journals.
    */
    void cubeInfo(const std::string& pos, const std::string& result, const std::string& levmap = "", int32_t T = 1,
                  const std::string& params = "", CaptainNode* who = nullptr) {
        CaptainNode* cap = who != nullptr ? who : &c;
        cap->node->options.threadsPerNode = T;
        ASSERT_EQ(CaptainComputeCreate(cap), QOV_OK);
        g.f64(0);
        g.f64(0);
        for (int32_t x = 0; x < 12; ++x) {
            if (x == 11) g.i32(0);
            g.chars(x == 5 ? pos : x == 6 ? result : x == 0 ? levmap : x == 8 ? params : "", CUBE_TEXT_BYTES);
        }
        ASSERT_EQ(CaptainReceiveCubeInfo(cap), QOV_OK);
        g.ops.clear();
        g.put("g", 1); /* the journals' go byte */
        g.put("a", 1); /* and their acknowledgement */
    }
};

}  // namespace
