/*
** Slice set-ups shared by the cube file tests: each binds one slice of a
** writing context to a memory file with a small fixed content, so that the
** writer's golden bytes and the loader's read-back check the same slice.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcubefile.h"

namespace cbftest {

/* Binds MKTSTATES of S = 2, m = 2, two threads of one sample each, to f and sets its details; the caller writes. */
inline void setStates(CubeFileContext* c, MemFile& f) {
    static const int32_t samples[2] = {1, 1};
    static const double base[2] = {1, 2}, t0[4] = {3, 4, 5, 6}, t1[4] = {7, 8, 9, 10};
    static const double* const threads[2] = {t0, t1};
    ASSERT_EQ(qovrcbfInitSliceWrite(c, CBF_SLICE_MKTSTATES, f.file()), QOV_OK);
    ASSERT_EQ(qovrcbfInitSampleInfo(c, samples, 2), QOV_OK);
    ASSERT_EQ(qovrcbfSetMktStatesDetails(c, 2, base, threads), QOV_OK);
}

/* Binds PARAMETERS of the given method with n = 2 to f and sets its details; the caller writes. */
inline void setParameters(CubeFileContext* c, MemFile& f, int32_t method) {
    static const double m[3] = {1, 2, 3}, v1[2] = {4, 5}, v2[2] = {6, 7};
    ASSERT_EQ(qovrcbfInitSliceWrite(c, CBF_SLICE_PARAMETERS, f.file()), QOV_OK);
    ASSERT_EQ(qovrcbfSetParametersDetails(c, method, 2, m, v1, v2, 8.0), QOV_OK);
}

/* Writes SCHEMAS to f: one schema "SC" of K = 2 (type 1 width 8, type 2 width 3) and R = 2, in pieces "C0" and "C1". */
inline void writeSchema(CubeFileContext* c, MemFile& f) {
    const int32_t widths[2] = {8, 3}, types[2] = {1, 2}, rows[1] = {2};
    const double v[2] = {1, 2};
    const uint8_t* p0[1] = {reinterpret_cast<const uint8_t*>(v)};
    const uint8_t* p1[1] = {reinterpret_cast<const uint8_t*>("abcdef")};
    CbfSchema s{};
    strncpy(s.name, "SC", 32);
    s.K = 2;
    s.R = 2;
    s.widths = widths;
    s.types = types;
    ASSERT_EQ(qovrcbfInitSliceWrite(c, CBF_SLICE_SCHEMAS, f.file()), QOV_OK);
    ASSERT_EQ(qovrcbfSetSchemaDetails(c, &s), QOV_OK);
    ASSERT_EQ(qovrcbfWriteHeader(c, DBLK_SCHEMAS), QOV_OK);
    s.current = 0;
    strcpy(s.currentName, "C0");
    s.pieceCount = 1;
    s.pieceRows = rows;
    s.pieces = p0;
    ASSERT_EQ(qovrcbfWriteRow(c, DBLK_SCHEMAS, nullptr, 0), QOV_OK);
    s.current = 1;
    strcpy(s.currentName, "C1");
    s.pieces = p1;
    ASSERT_EQ(qovrcbfWriteRow(c, DBLK_SCHEMAS, nullptr, 0), QOV_OK);
    ASSERT_EQ(qovrcbfWriteCubeFile(c, CBF_SLICE_SCHEMAS), QOV_OK);
}

/* The records of a result "R1" and its extra result "X" (which keeps horizon 2 only) for one thread of one position. */
struct OneResult {
    const int32_t one[1] = {1};
    const int32_t statement[1] = {2};
    const int32_t horizons[2] = {1, 2};
    const double d = 1, a = 2, b = 3;
    const double sv[2] = {5, 6};
    const double tv[2] = {7, 8};
    const uint8_t aa = 0xaa, bb = 0xbb, cc = 0xcc, map = 1;
    const CbfResultThread thread{&d, 1, &a, &b, &aa, &bb};
    const CbfScenarioThread st{reinterpret_cast<const uint8_t*>(tv), 2, &cc};
    CbfResultScenario sc{};
    CbfResult r{};                      /* the result */
    CbfResult x{};                      /* the extra result */

    OneResult() {
        strncpy(sc.name, "S1", 32);
        strncpy(sc.second, "S2", 32);
        sc.before = 4;
        sc.horizonCount = 2;
        sc.horizons = horizons;
        sc.values = sv;
        sc.threads = &st;
        strncpy(r.name, "R1", 32);
        r.threads = &thread;
        r.positionMap = &map;
        r.scenarios = &sc;
        x = r;
        strncpy(x.name, "X", 32);
        x.flag = 1;
    }
    OneResult(const OneResult&) = delete;
    OneResult& operator=(const OneResult&) = delete;
};

/* Writes RESULTS of o to f, after POSITIONS of one thread with one position (V = 1) bound to pos. */
inline void writeResults(CubeFileContext* c, MemFile& pos, MemFile& f, const OneResult& o) {
    ASSERT_EQ(qovrcbfInitSliceWrite(c, CBF_SLICE_POSITIONS, pos.file()), QOV_OK);
    ASSERT_EQ(qovrcbfSetPosDetails(c, 0, 0, 1, 0, nullptr, o.one), QOV_OK);
    ASSERT_EQ(qovrcbfInitPosInfo(c, o.one, 0), QOV_OK);
    ASSERT_EQ(qovrcbfSetHorStmtDetails(c, 1, o.statement), QOV_OK);
    ASSERT_EQ(qovrcbfInitSliceWrite(c, CBF_SLICE_RESULTS, f.file()), QOV_OK);
    ASSERT_EQ(qovrcbfSetResultsDetails(c, &o.r, &o.x, 1), QOV_OK);
    ASSERT_EQ(qovrcbfWriteCubeFile(c, CBF_SLICE_RESULTS), QOV_OK);
}

}  // namespace cbftest
