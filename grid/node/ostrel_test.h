/*
** The recording table of the grid node's tests: every transfer the node
** hands the launcher's table is recorded with its buffer, count and type,
** and the words a node receives are scripted. The fixtures give a table,
** a General's node with its task journal, and both roles for the steps.
*/
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/node/ostrel.h"
#include "grid/node/gridslots_test.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "client/scenario/qovportpert.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "qovtwvstat.h"
#include "testkit.h"
#include "boundhandle.h"

namespace ostreltest {

using namespace gridtest;

/* One call the layer made of the table. */
struct Call {
    std::string op; /* send, recv, bcast, allreduce, read, write */
    int32_t peer;   /* destination, source or root */
    int64_t count;  /* elements, or bytes for client calls */
    QovGridHandle type;
    uintptr_t buf; /* buffer address */
    int32_t value; /* the int32 sent or broadcast, for one-element int32 transfers */
};

/* The recording table; one per test. */
struct Recorder {
    GridFunctionSlots t{};
    std::vector<Call> calls;
    std::deque<int32_t> words; /* int32 values the node receives, in order */
    int32_t failAt = -1;       /* the n-th transfer (0-based) fails */
    std::string client;        /* bytes written to the client */
    int64_t clientRoom = -1;   /* bytes the client takes before it closes (-1: no limit) */
    int32_t transfers = 0;
    bool captainSide = false;        /* broadcasts from the General take scripted words */
    std::deque<int32_t> readInts;    /* int32 values the client sends, in order */
    std::deque<int32_t> sums;        /* the all-node sums of one int32 the node sees, in order (none: its own value) */
    std::vector<double> sentDoubles; /* every double sent, when captureDoubles */
    bool captureDoubles = false;
    std::deque<std::string> texts;      /* characters the node receives, one text a receive */
    std::vector<std::string> sentTexts; /* characters sent, one text a send */
};

inline int32_t firstInt(const void* buf, int32_t n, QovGridHandle type) {
    return type == 2 && n == 1 ? *static_cast<const int32_t*>(buf) : 0;
}
inline Recorder* rec = nullptr;

inline QovStatus outcome() { return rec->transfers++ == rec->failAt ? QOVG_S_MISMATCH : QOV_OK; }

inline QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle) {
    if (type == 5 && rec->captureDoubles)
        for (int32_t i = 0; i < n; ++i) rec->sentDoubles.push_back(static_cast<const double*>(buf)[i]);
    rec->calls.push_back({"send", dest, n, type, reinterpret_cast<uintptr_t>(buf), firstInt(buf, n, type)});
    if (type == kChar)
        rec->sentTexts.push_back(std::string(static_cast<const char*>(buf), static_cast<size_t>(n)).c_str());
    return outcome();
}

/* A receive of int32 takes the next scripted word; other data are zero-filled. */
inline QovStatus fRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle,
                       QovGridRecvStatus*) {
    rec->calls.push_back({"recv", source, n, type, reinterpret_cast<uintptr_t>(buf), 0});
    if (type == kInt32 && n == 1 && !rec->words.empty()) {
        *static_cast<int32_t*>(buf) = rec->words.front();
        rec->words.pop_front();
    }
    if (type == kChar && !rec->texts.empty()) {
        memset(buf, 'x', static_cast<size_t>(n)); /* what a sender leaves behind the text's NUL */
        memcpy(buf, rec->texts.front().c_str(), std::min(static_cast<size_t>(n), rec->texts.front().size() + 1));
        rec->texts.pop_front();
    }
    return outcome();
}

inline QovStatus fBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle) {
    rec->calls.push_back({"bcast", root, n, type, reinterpret_cast<uintptr_t>(buf), firstInt(buf, n, type)});
    if (type == kInt32 && n == 1 && (rec->captainSide || root != rec->t.generalRank) && !rec->words.empty()) {
        *static_cast<int32_t*>(buf) = rec->words.front();
        rec->words.pop_front();
    }
    return outcome();
}

inline QovStatus fAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle, QovGridHandle) {
    const void* mine = s == rec->t.inPlace ? r : s;
    rec->calls.push_back({"allreduce", s == rec->t.inPlace ? 1 : 0, n, type, reinterpret_cast<uintptr_t>(r),
                          type == kInt32 && n == 1 && mine != nullptr ? *static_cast<const int32_t*>(mine) : 0});
    if (type == kInt32 && n == 1 && !rec->sums.empty()) {
        *static_cast<int32_t*>(r) = rec->sums.front();
        rec->sums.pop_front();
    }
    return QOV_OK;
}

inline QovStatus fRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t* map, GridFunctionSlots*) {
    rec->calls.push_back({"read", map == nullptr ? 0 : 1, bytes, 0, reinterpret_cast<uintptr_t>(buf), 0});
    if (buf != nullptr) memset(buf, 0, static_cast<size_t>(bytes));
    if (bytes == 4 && map != nullptr && buf != nullptr && !rec->readInts.empty()) {
        *static_cast<int32_t*>(buf) = rec->readInts.front();
        rec->readInts.pop_front();
    }
    return outcome();
}

inline QovStatus fWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    if (rec->clientRoom >= 0 && static_cast<int64_t>(rec->client.size()) + bytes > rec->clientRoom)
        return QOVG_S_CLOSED;
    rec->client.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
    return QOV_OK;
}

/* A table of a grid with `captains` Captains. */
struct TableFixture : ::testing::Test {
    Recorder r;
    qovt::Kernel k;
    qovt::BoundHandle bound{k.h};
    void SetUp() override {
        rec = &r;
        fillSlots(r.t, 3, fSend, fRecv, fBcast, fAllreduce, fRead, fWrite);
        gridstuff = &r.t;
    }
    void TearDown() override {
        gridstuff = nullptr;
        rec = nullptr;
    }
    /* The int32 values written to the client. */
    std::vector<int32_t> clientInts() const {
        std::vector<int32_t> v(r.client.size() / 4);
        memcpy(v.data(), r.client.data(), v.size() * 4);
        return v;
    }
};

/* ------------------------------------------------------------ Sync points */

struct SyncFixture : TableFixture {
    NodeState ns{};
    GeneralNode g{};
    qovt::CaptureSink sink;
    void SetUp() override {
        TableFixture::SetUp();
        QOVJournalParams p{};
        ASSERT_EQ(k.h->qovJnlCreate(k.h, &p, L"GeneralTaskJnl", &ns.taskJnl), QOV_OK);
        ns.taskJnl->attachSink(ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        ns.captains = 3;
        g.node = &ns;
    }
    void TearDown() override {
        ns.taskJnl->destroy(ns.taskJnl);
        TableFixture::TearDown();
    }
    std::vector<qovt::Line> lines() {
        ns.taskJnl->flush(ns.taskJnl);
        return sink.lines;
    }
};

/* ------------------------------------------------------------- Steps */

struct Steps : SyncFixture {
    uint32_t imap[2] = {0x03000000, 0};
    uint32_t dmap[2] = {0x05000000, 0};
    CaptainNode c{};
    void SetUp() override {
        SyncFixture::SetUp();
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        ns.ownRank = 3;
        g.intMap = imap;
        g.doubleMap = dmap;
        c.node = &ns;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    }
    void TearDown() override {
        ns.base.pool->destroy(ns.base.pool);
        SyncFixture::TearDown();
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> v;
        for (const Call& x : r.calls) v.push_back(x.op + ":" + std::to_string(x.count));
        return v;
    }
};

}  // namespace ostreltest
