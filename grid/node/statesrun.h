/*
** The client's side of a states-only PRICE run (run flags 0x1000) for the
** tests and the benchmark: the opening, steps 7, 8, 1, 19, 2, 23, 20, the
** state-generation steps of the method (history rows, the client's
** covariance matrix or the client's states), step 32, and the states sent
** back after 8804; the nodes' market-state slices read back from the work
** path.
*/
#pragma once

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "grid/node/emptyprice.h"

namespace ostrelt {

/* What a states-only run holds. */
struct StatesRun {
    int32_t method = 6;                          /* state-generation method */
    bool clientMatrix = false;                   /* run flags 0x200: the client sends the covariance */
    bool optionStates = false;                   /* options byte 56: the states come with the options */
    int32_t threads = 1;                         /* pricing threads per node */
    int32_t factors = 4;                         /* risk factors */
    int32_t states = 5;                          /* market states */
    std::vector<double> horizons = {1, 2};       /* horizon values (days alike) */
    std::vector<std::vector<double>> history;    /* history rows of method 6 or 10 */
    std::vector<double> matrix;                  /* client covariance, lower triangle by rows */
    bool describe = false;                       /* step 23 sends the 2 + n state descriptions */
    std::string workPath;                        /* options' work path ("" none) */
    int32_t changeMode = 0;                      /* step 18's first word */
    /* step 18 record lengths in bytes instead of 8 V (empty: all right); a length <= 0 ends */
    std::vector<int32_t> stateLengths;
    int32_t historyLength = 0;                   /* steps 3 and 22: the second row's length (0: right) */
    std::string model = "model text";            /* step 22: the Monte Carlo model */
    int32_t modelLength = -1;                    /* step 22: the length sent (-1: the model's) */
    int64_t seed = 4711;
    bool notes = false;                          /* timing notes in the journals ("GENERIC" off) */
    /* step 7's environment store ("": the delta-normal store for method 10, else the empty runs') */
    std::string image;
};

/*
** The environment image of the delta-normal runs: the empty runs' store
** whose project's analysis is a delta-normal one with epsilon 0.1, a
** horizon lower bound of 1e-4 and no horizon date, kept as a file.
*/
inline std::string deltaNormalRunImage() {
    std::ifstream in(OSTREL_TEST_DATA "/deltanormal.store", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* The states the client read back after 8804. */
struct StatesBack {
    bool got = false;                            /* 8804 came */
    int32_t baseBytes = -1;                      /* length of the base record */
    std::vector<double> base;
    std::vector<std::vector<double>> records;    /* one per record, in the order sent */
    int32_t recordBytes = 0;                     /* length of the last record */
};

/* Values of client state s at horizon h (V values): 1000 s + 10 h + k + 1. */
inline std::vector<double> clientState(int32_t s, int32_t h, int32_t V) {
    std::vector<double> v(static_cast<size_t>(V));
    for (int32_t k = 0; k < V; ++k) v[static_cast<size_t>(k)] = 1000.0 * s + 10.0 * h + k + 1;
    return v;
}

/* The base row of step 20: state 0, horizon 0, then 100 (k + 1). */
inline std::vector<double> baseRow(int32_t n) {
    std::vector<double> v(static_cast<size_t>(n) + 2, 0.0);
    for (int32_t k = 0; k < n; ++k) v[static_cast<size_t>(k) + 2] = 100.0 * (k + 1);
    return v;
}

inline std::vector<double> doublesOf(const std::string& bytes) {
    std::vector<double> v(bytes.size() / 8);
    if (!v.empty()) memcpy(v.data(), bytes.data(), v.size() * 8);
    return v;
}

/* Script the run for a grid of `captains` Captains; the states come back in out. */
inline void runStatesOnly(ScriptedClient& c, int32_t captains, bool grid, const StatesRun& r, StatesBack* out) {
    const int32_t n = r.factors, H = static_cast<int32_t>(r.horizons.size());
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_PRICE;
    o.marketRowWidth = n + 2;
    o.historyRows = static_cast<int32_t>(r.history.size());
    o.threadsPerNode = r.threads;
    o.runFlags = (r.notes ? 0u : OSTREL_RUN_GENERIC) | OSTREL_RUN_STATES_ONLY | OSTREL_RUN_SIMSTATE_OUT |
                 (r.clientMatrix ? OSTREL_RUN_COVARIANCE : 0);
    o.marketVarCount = r.describe ? n + 2 : 0;
    o.userStates = r.optionStates ? 1 : 0;
    o.seed = r.seed;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    o.filesPrefixLength = static_cast<int32_t>(r.workPath.size());
    memcpy(o.filesPrefix, r.workPath.data(), r.workPath.size());
    AnalysisItems a;
    a.stateMethod = r.method;
    a.riskFactors = n;
    a.states = r.states;
    if (!runOpening(c, captains, grid, o, EmptyPriceVariant{}, a)) return;
    c.note("step 7");
    c.writeText(!r.image.empty() ? r.image : r.method == 10 ? deltaNormalRunImage() : emptyRunImage());
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 8 user files */
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(H);                                   /* 1 horizons */
    for (double h : r.horizons) c.writeInt(static_cast<int32_t>(h));
    for (double h : r.horizons) c.writeDouble(h);
    c.writeInt(0);                                   /* 19 output variables */
    c.writeInt(0);                                   /*    computed roll-up units */
    if (!r.optionStates) {                           /* 23 state descriptions */
        c.writeInt(o.marketVarCount);
        for (int32_t i = 0; i < o.marketVarCount; ++i) {
            const int32_t attr[5] = {8, 8 * i, 0, 0, 0};
            const std::string name = i == 0 ? "_DATE_" : i == 1 ? "_HORIZON_" : "RF" + std::to_string(i - 1);
            c.writeNameInfo(name.c_str(), 1, attr);
        }
    }
    const std::vector<double> base = baseRow(n);     /* 20 base row */
    c.writeInt(static_cast<int32_t>(base.size() * 8));
    c.writeBytes(base.data(), static_cast<int64_t>(base.size() * 8));
    const bool onGrid = !r.optionStates && r.method != 1;
    if (r.optionStates || r.method == 8 || r.method == 9) {
        c.note("step 18");
        c.writeInt(r.changeMode);
        const int32_t V = r.optionStates ? n + 2 : n;
        int32_t k = 0;
        bool ended = false;
        for (int32_t s = 0; s < r.states && !ended; ++s)
            for (int32_t h = 0; h < H && !ended; ++h, ++k) {
                const int32_t len = k < static_cast<int32_t>(r.stateLengths.size()) ? r.stateLengths[static_cast<size_t>(k)] : 8 * V;
                c.writeInt(len);
                if (len <= 0) {
                    ended = true;
                    break;
                }
                std::vector<double> v = clientState(s, h, V);
                v.resize(static_cast<size_t>(len / 8), 7.0);
                c.writeBytes(v.data(), len);
            }
        if (!ended) c.writeInt(0);
        if (!r.stateLengths.empty() && r.stateLengths != std::vector<int32_t>(r.stateLengths.size(), 8 * V)) {
            c.note("end of the run");
            return;                                  /* every node stops: nothing more comes */
        }
    } else if (r.method == 7) {
        c.note("step 22");
        const int32_t L = r.modelLength >= 0 ? r.modelLength : static_cast<int32_t>(r.model.size());
        c.writeInt(L);
        if (L > 0) {
            c.writeBytes(r.model.data(), L);
            c.writeInt(1);                           /* one extra variable */
            const int32_t attr[5] = {8, 8 * (n + 2), 0, 0, 0};
            c.writeNameInfo("VOL", 1, attr);
            for (size_t k = 0; k < r.history.size(); ++k) {
                const int32_t len = k == 1 && r.historyLength != 0 ? r.historyLength : 8 * (n + 2);
                c.writeInt(len);
                std::vector<double> row = {static_cast<double>(k)};
                row.insert(row.end(), r.history[k].begin(), r.history[k].end());
                row.push_back(0.5);
                row.resize(static_cast<size_t>(len / 8), 0.0);
                c.writeBytes(row.data(), len);
            }
            c.writeInt(0);
        }
        c.expectJournal();
        const bool refused = L < 1 || r.historyLength != 0;
        c.expectWord(refused ? OSTREL_W_FAILED : OSTREL_W_OK);
        if (refused) {
            c.note("end of the run");
            return;
        }
    } else if ((r.method == 6 || r.method == 10) && r.clientMatrix) {
        c.note("step 24");
        c.writeInt(n * (n + 1) / 2);
        for (int32_t row = n - 1; row >= 0; --row) {  /* rows in reverse order */
            c.writeInt(row);
            c.writeBytes(r.matrix.data() + row * (row + 1) / 2, (row + 1) * 8);
        }
        c.writeInt(-1);
    } else if (r.method == 6 || r.method == 10) {
        c.note("step 3");
        for (size_t k = 0; k < r.history.size(); ++k) {
            const int32_t len = k == 1 && r.historyLength != 0 ? r.historyLength : 8 * n;
            c.writeInt(len);
            std::vector<double> row = r.history[k];
            row.resize(static_cast<size_t>(len / 8), 0.0);
            c.writeBytes(row.data(), len);
        }
        c.writeInt(0);
        if (r.historyLength != 0) {
            c.note("end of the run");
            return;
        }
    }
    if (onGrid) {
        c.note("step 32");
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    }
    c.note("states back");
    if (c.expectWord(OSTREL_W_STATES) != OSTREL_W_STATES) return;
    out->got = true;
    out->baseBytes = c.expectInt("base record");
    out->base = doublesOf(c.expectBytes(out->baseBytes, "base"));
    for (int32_t k = 0; k < 100000 && c.ok(); ++k) {
        const int32_t len = c.readRawInt();
        if (len == 0 || !c.ok()) break;
        out->recordBytes = len;
        out->records.push_back(doublesOf(c.readRawBytes(len)));
    }
    c.note("records " + std::to_string(out->records.size()) + " of " + std::to_string(out->recordBytes) + " bytes");
    c.note("end of the run");
    c.expectJournal();
}

/* One state record of a market-state slice. */
struct SliceState {
    int32_t node;                                /* the Captain whose slice holds it */
    std::vector<double> values;                  /* the record */
};

/*
** The market-state slices in dir (files ending "_mktsts"): every record by
** (state number, horizon value); the base records by node. Removes the
** files after reading them.
*/
inline std::map<std::pair<int32_t, int32_t>, SliceState> readStateSlices(const std::string& dir,
                                                                         std::vector<std::vector<double>>* bases) {
    std::map<std::pair<int32_t, int32_t>, SliceState> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "_mktsts") == 0) files.push_back(dir + "/" + name);
    }
    closedir(d);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        /* doubles per state, states + 1, two zeros; the base state; then every thread's states */
        int32_t head[4] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        const int32_t S = head[0], U = head[1];
        std::vector<double> base(static_cast<size_t>(S > 0 ? S : 0));
        in.read(reinterpret_cast<char*>(base.data()), static_cast<std::streamsize>(base.size() * 8));
        if (bases != nullptr) bases->push_back(base);
        const int32_t node = atoi(f.substr(f.find("_C") + 2, 6).c_str());
        for (int32_t k = 1; k < U && in; ++k) {
            std::vector<double> rec(static_cast<size_t>(S));
            in.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(S * 8));
            if (in) out[{static_cast<int32_t>(rec[0]), static_cast<int32_t>(rec[1])}] = SliceState{node, rec};
        }
        unlink(f.c_str());
    }
    return out;
}

}  // namespace ostrelt
