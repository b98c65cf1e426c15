/*
** Small cubes for the tests of the code that reads cube files: a context on
** a kernel, slices written by the cube writer into memory files, and a
** reading context with those slices loaded, partition by partition.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/query/qovrskccvars.h"
#include "testkit.h"

namespace cbftest {

typedef std::vector<uint8_t> Bytes;

/* A cube-file context of T threads on a kernel, for writing or reading. */
struct CubeCtxOn {
    QOVHandle* h = nullptr;
    QOVJournal* jnl = nullptr;
    CubeFileContext* c = nullptr;
    CubeCtxOn(QOVHandle* kernel, int32_t T, int32_t write, int32_t baseCells = 0, int32_t X = -1) : h(kernel) {
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"cube", &jnl);
        EXPECT_EQ(qovrcbfInitCubeFiles(h, jnl, 0, T, baseCells, X, CBF_FORMAT_VERSION, 0, 0, write, 0, &c), QOV_OK);
    }
    ~CubeCtxOn() {
        qovrdbReleaseCubeFiles(&c);
        if (jnl != nullptr) jnl->destroy(jnl);
    }
    CubeCtxOn(const CubeCtxOn&) = delete;
    CubeCtxOn& operator=(const CubeCtxOn&) = delete;
};

/*
** A per-position PRICES slice of N positions and T threads: thread i has
** lengths[i] values per row, value k of row r of thread i is value(i, r, k).
*/
template <class F>
Bytes pricesSlice(QOVHandle* h, int32_t N, const std::vector<int32_t>& lengths, F value, const uint8_t* missing = nullptr,
                  const uint8_t* collateral = nullptr) {
    const int32_t T = static_cast<int32_t>(lengths.size());
    CubeCtxOn w(h, T, 1);
    MemFile f;
    std::vector<std::vector<double>> rows(static_cast<size_t>(T));
    std::vector<CbfRowOffsetSize> table(static_cast<size_t>(T));
    std::vector<CbfPriceSource> src(static_cast<size_t>(T));
    uint64_t before = 0;
    for (int32_t i = 0; i < T; ++i) {
        const int32_t L = lengths[static_cast<size_t>(i)];
        auto& r = rows[static_cast<size_t>(i)];
        for (int32_t p = 0; p < N; ++p)
            for (int32_t k = 0; k < L; ++k) r.push_back(value(i, p, k));
        r.push_back(0);
        table[static_cast<size_t>(i)] = {before, L, 0, 0, 0};
        src[static_cast<size_t>(i)] = {1, 0, nullptr, r.data(), nullptr, -1};
        before += static_cast<uint64_t>(L);
    }
    const std::vector<uint8_t> zeros(static_cast<size_t>(N) + 1, 0);
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
    EXPECT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(w.c, N, table.data(), missing != nullptr ? missing : zeros.data(),
                                                     collateral != nullptr ? collateral : zeros.data(), src.data()),
              QOV_OK);
    EXPECT_EQ(qovrcbfWriteHeader(w.c, DBLK_PRICES), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PRICES), QOV_OK);
    return f.bytes;
}

/*
** A LEVELS slice of K class variables: the price-row level keys (columns
** of R1 rows), the position level keys (R2 rows), the class-variable
** values of each variable (count x width bytes), and empty mitigation and
** counterparty blocks, as a node of T pricing threads writes it.
*/
inline Bytes levelsSlice(QOVHandle* h, int32_t R1, const std::vector<int32_t>& first, int32_t R2,
                         const std::vector<int32_t>& second, const std::vector<ClassVarValues>& values, int32_t T = 1) {
    CubeCtxOn w(h, T, 1);
    MemFile f;
    const int32_t K = static_cast<int32_t>(values.size());
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
    for (const std::vector<int32_t>* keys : {&first, &second}) {
        if (!keys->empty()) {
            EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, keys->data(), 4 * static_cast<int64_t>(keys->size())), QOV_OK);
        }
    }
    EXPECT_EQ(qovrcbfSetLevKeyDetails(w.c, R1, R2, K), QOV_OK);
    const ClassVarMap vars{K, 0, values.data()};
    EXPECT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
    EXPECT_EQ(qovrcbfSetMitigationDetails(w.c, 0, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
    EXPECT_EQ(qovrcbfSetCptysDetails(w.c, 0, 0, 0, nullptr, nullptr, 0, 0, 0.0, nullptr), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
    return f.bytes;
}

/*
** Loads n partitions of PRICES images of 3 positions and two threads of 2
** and 1 values (pricesSlice(h, 3, {2, 1}, ...)) from two image lists into
** two reading contexts and checks that every partition's records agree;
** the first value of thread 0 of each partition of a.
*/
inline std::vector<double> samePrices(QOVHandle* h, int32_t n, const CbfImage* a, const CbfImage* b) {
    std::vector<double> first;
    CubeCtxOn x(h, 2, 0), y(h, 2, 0);
    const int32_t counts[2] = {2, 1};
    EXPECT_EQ(qovrcbfInitSlice(x.c, CBF_SLICE_PRICES, n, a), QOV_OK);
    EXPECT_EQ(qovrcbfInitSlice(y.c, CBF_SLICE_PRICES, n, b), QOV_OK);
    EXPECT_EQ(qovrcbfLoadPriceDBlk(x.c, counts, 0, 0, 3, 0), QOV_OK);
    EXPECT_EQ(qovrcbfLoadPriceDBlk(y.c, counts, 0, 0, 3, 0), QOV_OK);
    for (int32_t p = 0; p < n; ++p) {
        QovStatus sa = 1, sb = 1;
        const CbfPricesRec* u = qovrcbfGetPrices(x.c, p, &sa);
        const CbfPricesRec* v = qovrcbfGetPrices(y.c, p, &sb);
        EXPECT_EQ(sa, QOV_OK);
        EXPECT_EQ(sb, QOV_OK);
        if (u == nullptr || v == nullptr) return {};
        EXPECT_EQ(u->N, v->N);
        EXPECT_EQ(u->entries[1].offset, v->entries[1].offset);
        EXPECT_EQ(memcmp(u->threadValues[0], v->threadValues[0], 6 * sizeof(double)), 0);
        EXPECT_EQ(memcmp(u->threadValues[1], v->threadValues[1], 3 * sizeof(double)), 0);
        double d = 0;
        memcpy(&d, u->threadValues[0], sizeof d);
        first.push_back(d);
    }
    return first;
}

}  // namespace cbftest
