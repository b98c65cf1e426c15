/*
** Checks of a pricing run that kept its positions in its work files (run
** flag DISTRIBUTE_POS), for the tests: the step-13 records name files that
** exist with their sizes; the POSITIONS rows of all Captains are the
** client's rows, each kept once with its row number; every position is
** priced in each of its states by the methods (value); the LEVELS slice holds one
** level key per priced position, INSTTYPE's level of that key naming the
** position's type; the mitigation rows each Captain kept. The prices found
** are handed back, one per position and state, so that runs in other
** modes can be compared with them.
*/
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "grid/cube/cbfread_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/node/pricingrun.h"

namespace ostrelt {

/* What the checks found: prices[k * (states + 1) + s], the base case at s = states; kept mitigation rows per Captain. */
struct KeptRun {
    std::vector<double> prices;
    std::vector<int32_t> mitRows;
    std::vector<std::string> mitBytes;   /* per Captain its kept mitigation rows, one after the other */
};

/*
** Run r set up to keep 1,000 positions with 50 mitigation rows of type COLL
** (the mitigation store's method takes each row's amount off its
** exposure), INSTTYPE its class variable, in the given mode.
*/
inline void keptMitigationRun(PricingRun* r, uint32_t modeFlags, int32_t group, const char* groupBy) {
    r->positions = 1000;
    r->announced = 1000;
    r->mitigation = true;
    r->mitRows = 50;
    r->mitNames = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
    r->mitRowLength = r->mitRowBytes = 32;
    r->mitType = "COLL";
    r->modeFlags = modeFlags;
    r->positionGroup = group;
    r->groupBy = groupBy;
    r->classByType = true;
    r->extraRunFlags = OSTREL_RUN_DISTRIBUTE_POS;
}

/* The price of position k of such a run: row m (amount m) lowers its exposure, position 2 (m / 2), by m (1 + rate). */
inline std::function<double(int32_t, const std::vector<double>&)> mitigatedValue(const PricingRun& r) {
    const int32_t rows = r.mitRows;
    return [rows](int32_t k, const std::vector<double>& state) {
        double v = pricedValue(k, state);
        for (int32_t m = 0; m < rows; ++m)
            if (2 * (m / 2) == k) v -= m * (1 + state[2]);
        return v;
    };
}

/* The LEVELS slice of one Captain: its level keys of INSTTYPE (one per priced row), its INSTTYPE values, its mitigation rows. */
inline std::string readLevels(QOVHandle* h, const std::string& path, int32_t threads, std::vector<int32_t>* keys,
                              std::vector<std::string>* values, int32_t* kept, int32_t* mitRows, std::string* mitBytes) {
    const std::string bytes = readFile(path);
    if (bytes.empty()) return "no LEVELS slice in " + path;
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    if (h->qovJnlCreate(h, &jp, L"levels", &jnl) != QOV_OK) return "no journal";
    CubeFileContext* cube = nullptr;
    std::string why;
    const CbfImage image{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    const int32_t widths[1] = {5};   /* INSTTYPE */
    QovStatus st = qovrcbfInitCubeFiles(h, jnl, 3, threads, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &cube);
    if (st == QOV_OK) st = qovrcbfInitSlice(cube, CBF_SLICE_LEVELS, 1, &image);
    if (st == QOV_OK) st = qovrcbfLoadLevKeyDBlk(cube, 1);
    if (st == QOV_OK) st = qovrcbfLoadCCRezuDBlk(cube, 1, widths);
    /* a slice without mitigation rows has no block for them (not available: 0x84BFFAA8) */
    if (st == QOV_OK && (st = qovrcbfLoadMitigationsDBlk(cube)) == 0x84BFFAA8u) st = QOV_OK;
    if (st != QOV_OK) {
        char code[16];
        snprintf(code, sizeof code, "%08X", st);
        why = "the LEVELS slice of " + path + " does not load: " + code;
    } else {
        const CbfLevelKeysRec* lk = qovrcbfGetLevelKeys(cube, 0, &st);
        const CbfMitigationRec none{};
        const CbfMitigationRec* m = qovrcbfIsDBlkLoaded(cube, DBLK_MITIGATION) ? qovrcbfGetMitigations(cube, &st) : &none;
        int32_t n = 0, width = 0;
        const uint8_t* v = nullptr;
        qovrcbfGetCcRezuByVari(cube, 0, &n, &v, &width);
        if (lk == nullptr || m == nullptr) {
            why = "no level keys or mitigation block in " + path;
        } else {
            keys->resize(static_cast<size_t>(lk->R1));
            if (lk->R1 > 0) memcpy(keys->data(), lk->first, 4 * static_cast<size_t>(lk->R1));
            for (int32_t i = 0; i < n; ++i)
                values->push_back(std::string(reinterpret_cast<const char*>(v) + i * width, static_cast<size_t>(width)));
            *kept = lk->R2;
            *mitRows = m->M;
            if (m->M > 0 && m->Z > 0 && m->rows != nullptr)
                mitBytes->assign(reinterpret_cast<const char*>(m->rows), static_cast<size_t>(m->M) * static_cast<size_t>(m->Z));
        }
    }
    qovrdbReleaseCubeFiles(&cube);
    jnl->destroy(jnl);
    return why;
}

/*
** A record of every node (the General's and each Captain's), and every
** file a record names there at its recorded size: "" or the first fault.
*/
inline std::string checkRecordedFiles(const std::vector<NodeFiles>& files, int32_t captains) {
    if (files.size() != static_cast<size_t>(captains + 1)) return "not every node's record";
    for (const NodeFiles& f : files)
        for (size_t k = 0; k < f.names.size(); ++k) {
            if (f.names[k].empty()) continue;
            struct stat sb {};
            if (stat(f.names[k].c_str(), &sb) != 0) return "the record names " + f.names[k] + ", which does not exist";
            if (static_cast<uint64_t>(sb.st_size) != f.sizes[k]) return f.names[k] + " is not of its recorded size";
        }
    return "";
}

/*
** The kept run r on `captains` Captains (files: their step-13 records and the
** General's). "" when everything holds, else the first fault. The run has
** INSTTYPE as its class variable and INSTID after the fixed amount.
*/
inline std::string checkKept(QOVHandle* h, const std::vector<NodeFiles>& files, int32_t captains, const PricingRun& r,
                             KeptRun* out, const std::function<double(int32_t, const std::vector<double>&)>& value,
                             bool priced) {
    const bool byPosition = !priced || (r.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    const int32_t N = r.positions, S1 = r.states + 1;
    out->prices.assign(static_cast<size_t>(N) * static_cast<size_t>(S1), std::numeric_limits<double>::quiet_NaN());
    out->mitRows.clear();
    out->mitBytes.clear();
    std::vector<int32_t> times(static_cast<size_t>(N) * static_cast<size_t>(S1), 0), kept(static_cast<size_t>(N), 0);
    if (const std::string fault = checkRecordedFiles(files, captains); !fault.empty()) return fault;
    int32_t firstState = 0;
    for (int32_t cap = 0; cap < captains; ++cap) {
        const std::string who = "Captain " + std::to_string(cap) + ": ";
        const NodeFiles& f = files[static_cast<size_t>(cap)];
        /* the POSITIONS rows: the client's row bytes, then the row number */
        const cbftest::PositionsSlice pos = cbftest::positionsOf(readFile(f.names[5]), r.threads);
        if (!pos.ok) return who + "the POSITIONS slice does not add up";
        const int32_t rowBytes = static_cast<int32_t>(sizeof(PricedRow)) + 8;
        if (pos.Z < rowBytes + 8) return who + "POSITIONS rows of " + std::to_string(pos.Z) + " bytes";
        std::vector<int32_t> order;
        for (int32_t i = 0; i < pos.R; ++i) {
            const char* row = pos.rows.data() + static_cast<size_t>(i) * static_cast<size_t>(pos.Z);
            int32_t number = 0;
            memcpy(&number, row + pos.Z - 8, 4);
            if (number < 1 || number > N) return who + "a kept row numbered " + std::to_string(number);
            const int32_t k = number - 1;
            const PricedRow want = pricedRow(k);
            if (memcmp(row, &want, sizeof want) != 0 || memcmp(row + sizeof want, mitPositionId(k).data(), 8) != 0)
                return who + "kept row " + std::to_string(number) + " is not the client's";
            ++kept[static_cast<size_t>(k)];
            order.push_back(k);
        }
        /* the prices: by state every position over this Captain's share of the states, by position its kept rows over all */
        const std::string bytes = priced ? readFile(f.names[1]) : std::string();
        const int32_t n = priced ? cbftest::intAt(bytes, 0) : pos.R;
        if (n != (byPosition ? pos.R : N)) return who + "priced " + std::to_string(n) + " positions";
        if (n == 0) continue;
        if (priced) {
            const ThreadPrices p = threadPrices(bytes, n, r.threads);
            const int32_t S = p.S;
            const std::vector<int32_t>& share = p.share;
            const std::vector<int64_t>& L = p.L;
            const cbftest::PricesSlice& slice = p.slice;
            if (!slice.ok) return who + "the price file does not add up";
            if (byPosition) firstState = 0;
            int32_t state = firstState;
            for (int32_t t = 0; t < r.threads; ++t) {
                const std::vector<double>& v = slice.threads[static_cast<size_t>(t)];
                const int64_t l = L[static_cast<size_t>(t)];
                const int32_t mine = share[static_cast<size_t>(t)];
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t k = byPosition ? order[static_cast<size_t>(i)] : i;
                    for (int64_t j = 0; j < l - 1; ++j) {
                        const bool isBase = j == mine;
                        const int32_t s = isBase ? r.states : state + static_cast<int32_t>(j);
                        /* by state every Captain prices the base case: the first one's is counted, the others' compared */
                        if (isBase && !byPosition && cap > 0) {
                            const double want = value(k, pricingBase()), got = v[static_cast<size_t>(i * l + j)];
                            if (!(std::fabs(got - want) <= 1e-9 * (1 + std::fabs(want))))
                                return who + "the base case of position " + std::to_string(k) + " is " + std::to_string(got);
                            continue;
                        }
                        if (s > r.states) return who + "a state beyond the run's";
                        const size_t at = static_cast<size_t>(k) * static_cast<size_t>(S1) + static_cast<size_t>(s);
                        out->prices[at] = v[static_cast<size_t>(i * l + j)];
                        ++times[at];
                    }
                }
                state += mine;
            }
            if (!byPosition) firstState += S;
        }
        /* the LEVELS slice: a key per priced row, its INSTTYPE level naming the row's type */
        std::vector<int32_t> keys;
        std::vector<std::string> types;
        int32_t keptRows = -1, mits = -1;
        std::string mitBytes;
        const std::string why = readLevels(h, f.names[0], r.threads, &keys, &types, &keptRows, &mits, &mitBytes);
        if (!why.empty()) return who + why;
        if (static_cast<int32_t>(keys.size()) != n) return who + std::to_string(keys.size()) + " level keys";
        if (keptRows != pos.R) return who + "LEVELS counts " + std::to_string(keptRows) + " kept rows";
        if (types.size() != 2u) return who + std::to_string(types.size()) + " INSTTYPE levels";
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = byPosition ? order[static_cast<size_t>(i)] : i;
            const int32_t level = keys[static_cast<size_t>(i)];
            if (level < 0 || level >= 2 || types[static_cast<size_t>(level)] != std::string(pricedRow(k).type, 5))
                return who + "the level key of row " + std::to_string(k + 1) + " is not its type: level " +
                       std::to_string(level) + " of " + (types.empty() ? "" : types[0] + "|" + types.back());
        }
        /* by position a mitigation row stays with its exposure */
        for (size_t at = 0; byPosition && r.mitRowLength > 0 && at + 8 <= mitBytes.size(); at += static_cast<size_t>(r.mitRowLength)) {
            bool here = false;
            for (int32_t k : order) here = here || memcmp(mitPositionId(k).data(), mitBytes.data() + at, 8) == 0;
            if (!here) return who + "a mitigation row is kept without its exposure " + mitBytes.substr(at, 8);
        }
        out->mitRows.push_back(mits);
        out->mitBytes.push_back(mitBytes);
    }
    if (!byPosition && firstState != r.states) return "the Captains hold " + std::to_string(firstState) + " states";
    for (int32_t k = 0; k < N; ++k) {
        if (kept[static_cast<size_t>(k)] != 1)
            return "row " + std::to_string(k + 1) + " kept " + std::to_string(kept[static_cast<size_t>(k)]) + " times";
        if (!priced) continue;
        for (int32_t s = 0; s < S1; ++s) {
            const size_t at = static_cast<size_t>(k) * static_cast<size_t>(S1) + static_cast<size_t>(s);
            if (times[at] != 1)
                return "position " + std::to_string(k) + " state " + std::to_string(s) + " priced " +
                       std::to_string(times[at]) + " times";
            const double want = value(k, s == r.states ? pricingBase() : pricingState(s));
            /* written so that a missing value (a NaN) fails too */
            if (!(std::fabs(out->prices[at] - want) <= 1e-9 * (1 + std::fabs(want))))
                return "position " + std::to_string(k) + " state " + std::to_string(s) + ": " +
                       std::to_string(out->prices[at]) + " instead of " + std::to_string(want);
        }
    }
    return "";
}

/* A priced kept run: every check above, the prices by value. */
inline std::string checkKeptRun(QOVHandle* h, const std::vector<NodeFiles>& files, int32_t captains, const PricingRun& r,
                                KeptRun* out,
                                const std::function<double(int32_t, const std::vector<double>&)>& value = pricedValue) {
    return checkKept(h, files, captains, r, out, value, true);
}

/* A kept portfolio (DISTRIBUTE): the files, the POSITIONS rows, the LEVELS slice and its mitigation rows; no prices. */
inline std::string checkKeptPortfolio(QOVHandle* h, const std::vector<NodeFiles>& files, int32_t captains,
                                      const PricingRun& r, KeptRun* out) {
    return checkKept(h, files, captains, r, out, pricedValue, false);
}

/* The client's position rows in step 12: each its length, the priced row and its id; then the two section ends. */
inline void writePositionRows(ScriptedClient& c, int32_t positions, int32_t rowBytes) {
    for (int32_t k = 0; k < positions; ++k) {
        const PricedRow row = pricedRow(k);
        c.writeInt(rowBytes);
        c.writeBytes(&row, sizeof row);
        c.writeBytes(mitPositionId(k).data(), 8);
    }
    c.writeInt(0);
    c.writeInt(0);
}

/*
** Script a DISTRIBUTE run of r for `captains` Captains (grid: not one
** process), without input methods: the portfolio's rows (pricedRow and
** INSTID, INSTTYPE its class variable) and, with r.mitigation, its
** mitigation rows kept in the work files; files gets every node's
** step-13 record. Stops at the first word that is not 8806.
*/
inline void runDistribute(ScriptedClient& c, int32_t captains, bool grid, const PricingRun& r, std::vector<NodeFiles>* files) {
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_DISTRIBUTE;
    o.marketRowWidth = 2;
    o.threadsPerNode = r.threads;
    o.runFlags = OSTREL_RUN_GENERIC | r.extraRunFlags;
    o.mitCount = !r.mitigation ? 0 : r.mitCount >= 0 ? r.mitCount : r.mitRows;
    o.positionGroup = r.positionGroup;
    o.seed = -1;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    o.filesPrefixLength = static_cast<int32_t>(r.workPath.size());
    memcpy(o.filesPrefix, r.workPath.data(), std::min(r.workPath.size(), sizeof o.filesPrefix));
    EmptyPriceVariant v;
    v.runType = OSTREL_TASK_DISTRIBUTE;
    v.announced = r.announced;
    v.slotFirst = r.slotFirst;
    v.slotLast = r.slotLast;
    if (!runOpening(c, captains, grid, o, v)) return;
    c.writeInt(0);                                   /* 10 scenario cash-flow objects */
    c.note("step 7");
    c.writeText(r.image);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 8 user files */
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 5");
    if (r.mitigation) {                              /*    the mitigation variables, the row length, their vote */
        c.writeInt(static_cast<int32_t>(r.mitNames.size()));
        for (size_t i = 0; i < r.mitNames.size(); ++i) {
            const int32_t attr[5] = {8, 8 * static_cast<int32_t>(i), 0, 0, -1};
            c.writeNameInfo(r.mitNames[i].c_str(), i == 2 ? 1 : 0, attr);
        }
        c.writeInt(r.mitRowLength);
        c.expectJournal();
        if (c.expectInt("word") != OSTREL_W_OK) return;
        const int32_t words = static_cast<int32_t>(r.mitNames.size());
        c.writeInt(words);                           /*    the rows: their type map, each row, 0 */
        for (int32_t i = 0; i < words; ++i) c.writeInt(static_cast<int32_t>(i == 2 ? 0x05000001u : 0x06000008u));
        c.writeInt(0);
        for (int32_t k = 0; k < r.mitRows; ++k) {
            const MitRowOf row = mitigationRow(k, r.mitType);
            c.writeInt(r.mitRowBytes);
            c.writeBytes(&row, r.mitRowBytes);
        }
        c.writeInt(0);
    }
    const char* names[4] = {"INSTTYPE", "NOTIONAL", "FIXED", "INSTID"};
    const uint8_t kinds[4] = {0, 1, 1, 0};
    const int32_t lengths[4] = {5, 8, 8, 8}, offsets[4] = {0, 8, 16, 24};
    c.writeInt(4);
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t attr[5] = {lengths[i], offsets[i], 0, i == 0 ? kClassVarMark : 0, 0};
        c.writeNameInfo(names[i], kinds[i], attr);
    }
    c.writeInt(static_cast<int32_t>(r.groupBy.size()));   /* the group-by variable */
    if (!r.groupBy.empty()) c.writeBytes(r.groupBy.data(), static_cast<int64_t>(r.groupBy.size()));
    c.writeInt(0);                                   /*    its setting */
    c.writeInt(0);                                   /*    no output variables */
    c.note("step 12");
    if (c.expectInt("word") != OSTREL_W_OK) return;  /*    the opening sync */
    c.writeInt(0);                                   /*    rows read raw: a map of its end word */
    c.writeInt(0);
    c.writeInt(0);                                   /*    no second section map */
    const int32_t rowBytes = static_cast<int32_t>(sizeof(PricedRow)) + 8;
    c.writeInt(rowBytes);
    writePositionRows(c, r.positions, rowBytes);
    c.expectJournal();
    c.note("step 11");
    c.writeInt(0);                                   /*    no scenario cash-flow objects */
    c.writeInt(0);
    c.note("step 13");
    std::vector<NodeFiles> got = readFileRecords(c, captains, false);
    if (files != nullptr) *files = got;
    c.expectInt("INSTTYPE levels");                  /*    the class variable's level count */
    c.expectJournal();
}

/*
** Value row k of a LOAD_VALUES run of `states` states: INSTID P0000000 + k
** (the kept position's INSTID when id is given), then for the base case
** and each state s its VALUE and DELTA, the value 1000 k + 10 s + 1 (the
** base case s = 0) and the delta its tenth.
*/
inline std::vector<uint8_t> valueRow(int32_t k, int32_t states, const std::string& id = "") {
    std::vector<uint8_t> row(8 + 16 * static_cast<size_t>(states + 1), 0);
    char name[16];
    snprintf(name, sizeof name, "P%07d", k % 10000000);
    memcpy(row.data(), id.empty() ? name : id.data(), 8);
    for (int32_t s = 0; s <= states; ++s) {
        const double v[2] = {1000.0 * k + 10.0 * s + 1, (1000.0 * k + 10.0 * s + 1) / 10};
        memcpy(row.data() + 8 + 16 * static_cast<size_t>(s), v, 16);
    }
    return row;
}

/*
** Value row k of a run whose rows name their instrument type: INSTID
** P0000000 + k, INSTTYPE BOND, then for the base case and each state s its
** VALUE and DELTA as valueRow gives them and a third value, RECOVERY, that
** feeds no output variable: a quarter of VALUE.
*/
inline std::vector<uint8_t> typedValueRow(int32_t k, int32_t states) {
    std::vector<uint8_t> row(16 + 24 * static_cast<size_t>(states + 1), 0);
    char name[16];
    snprintf(name, sizeof name, "P%07d", k % 10000000);
    memcpy(row.data(), name, 8);
    memcpy(row.data() + 8, "BOND    ", 8);
    for (int32_t s = 0; s <= states; ++s) {
        const double value = 1000.0 * k + 10.0 * s + 1;
        const double v[3] = {value, value / 10, value / 4};
        memcpy(row.data() + 16 + 24 * static_cast<size_t>(s), v, 24);
    }
    return row;
}

/* What a scripted LOAD_VALUES run holds. */
struct LoadRun {
    int32_t states = 6;
    int32_t rows = 100;               /* value rows P0000000, P0000001, ... when no position is kept */
    int32_t positions = 0;            /* kept positions (DISTRIBUTE_POS): pricedRow k with INSTID mitPositionId(k) */
    std::vector<int32_t> order;       /* with kept positions: the positions whose value rows come, in this order */
    int32_t mitRows = 0;              /* mitigation rows mitigationRow(m, "COLL") before the positions */
    uint32_t modeFlags = 0;           /* OSTREL_MODE_BY_POSITIONS: loaded by position */
    std::string valuesCsv;            /* without kept positions: the value rows of this row fixture instead (its leading
                                         character columns the K bytes), rows their number */
    bool typed = false;               /* without kept positions: the rows of typedValueRow (INSTTYPE, RECOVERY) */
    int32_t leadingBytes = -1;        /* K as the client sends it, when not the rows' own */
};

/*
** Script a LOAD_VALUES run for `captains` Captains (grid: not one process):
** by state unless r.modeFlags says otherwise, the value rows (valueRow) of
** r.states states, work files at workPath. With kept positions the client
** sends the positions (INSTTYPE their class variable) and the value rows of
** r.order, and reads the class variable's level count at the end; with
** mitigation rows, their descriptions and rows come first in step 5. files
** gets every node's step-13 record. Stops at the first word that is not 8806.
*/
inline void runLoadValues(ScriptedClient& c, int32_t captains, bool grid, const LoadRun& r, const std::string& workPath,
                          const std::string& image, std::vector<NodeFiles>* files) {
    const bool kept = r.positions > 0;
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_LOAD_VALUES;
    o.marketRowWidth = 2;
    o.threadsPerNode = 2;
    o.runFlags = OSTREL_RUN_GENERIC | (kept ? OSTREL_RUN_DISTRIBUTE_POS : 0u);
    o.modeFlags = r.modeFlags | OSTREL_MODE_LOAD_VALUES;   /* the client marks every LOAD_VALUES run so */
    o.mitCount = r.mitRows;
    o.seed = -1;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    o.filesPrefixLength = static_cast<int32_t>(workPath.size());
    memcpy(o.filesPrefix, workPath.data(), std::min(workPath.size(), sizeof o.filesPrefix));
    EmptyPriceVariant v;
    v.runType = OSTREL_TASK_LOAD_VALUES;
    v.announced = kept ? r.positions : r.rows;
    AnalysisItems a;
    a.states = r.states;
    if (!runOpening(c, captains, grid, o, v, a)) return;
    c.note("step 7");
    c.writeText(image);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 1 horizons */
    c.writeInt(2);                                   /* 19 output variables */
    const int32_t value[5] = {8, 0, 0, 0x8000001, 0}, delta[5] = {8, 8, 0, 0x8000000, 0};
    c.writeNameInfo("_VALUE_", 1, value);
    c.writeNameInfo("DELTA", 1, delta);
    c.writeInt(0);                                   /*    no names */
    c.writeInt(0);                                   /*    no records */
    c.writeInt(0);                                   /*    computed roll-up units */
    c.writeInt(0);                                   /* 41 parameter-matrix tables */
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 5");
    if (r.mitRows > 0) {                             /*    the mitigation variables, the row length, their vote */
        const char* names[4] = {"EXPOSUREID", "MITIGANTID", "AMOUNT", "MITIGATIONTYPE"};
        c.writeInt(4);
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t attr[5] = {8, 8 * i, 0, 0, -1};
            c.writeNameInfo(names[i], i == 2 ? 1 : 0, attr);
        }
        c.writeInt(static_cast<int32_t>(sizeof(MitRowOf)));
        c.expectJournal();
        if (c.expectInt("word") != OSTREL_W_OK) return;
        c.writeInt(4);                               /*    the rows: their type map, each row, 0 */
        for (int32_t i = 0; i < 4; ++i) c.writeInt(static_cast<int32_t>(i == 2 ? 0x05000001u : 0x06000008u));
        c.writeInt(0);
        for (int32_t m = 0; m < r.mitRows; ++m) {
            const MitRowOf row = mitigationRow(m, "COLL");
            c.writeInt(static_cast<int32_t>(sizeof row));
            c.writeBytes(&row, sizeof row);
        }
        c.writeInt(0);
    }
    if (kept) {
        const char* names[4] = {"INSTTYPE", "NOTIONAL", "FIXED", "INSTID"};
        const uint8_t kinds[4] = {0, 1, 1, 0};
        const int32_t lengths[4] = {5, 8, 8, 8}, offsets[4] = {0, 8, 16, 24};
        c.writeInt(4);
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t attr[5] = {lengths[i], offsets[i], 0, i == 0 ? kClassVarMark : 0, 0};
            c.writeNameInfo(names[i], kinds[i], attr);
        }
    } else {
        const int32_t id[5] = {8, 0, 0, 0, 0};
        c.writeInt(1);
        c.writeNameInfo("INSTID", 0, id);
    }
    c.writeInt(0);                                   /* no group-by variable */
    c.writeInt(0);
    const int32_t at = r.typed ? 8 : 0; /* typed rows: INSTTYPE behind INSTID, RECOVERY behind DELTA */
    const int32_t vid[5] = {8, 0, 0, 0, -1}, vt[5] = {8, 8, 0, 0, -1}, vv[5] = {8, 8 + at, 0, 0, 0},
                  vd[5] = {8, 16 + at, 0, 0, 0}, vr[5] = {8, 24 + at, 0, 0, 0};
    c.writeInt(r.typed ? 5 : 3); /* the VALUE descriptions */
    c.writeNameInfo("INSTID", 0, vid);
    if (r.typed) c.writeNameInfo("INSTTYPE", 0, vt);
    c.writeNameInfo("VALUE", 1, vv);
    c.writeNameInfo("DELTA", 1, vd);
    if (r.typed) c.writeNameInfo("RECOVERY", 1, vr);
    c.expectJournal();
    if (c.expectInt("word") != OSTREL_W_OK) return;
    c.expectJournal();
    if (c.expectInt("word") != OSTREL_W_OK) return;
    c.note("step 30");
    c.writeInt(0);                                   /* no schemas */
    c.writeInt(-2);                                  /*    no foreign keys needed */
    c.note("step 12");
    if (c.expectInt("word") != OSTREL_W_OK) return;  /* the pass's opening sync */
    c.writeInt(0);                                   /* position rows read raw: a map of its end word */
    c.writeInt(0);
    c.writeInt(0);                                   /* the value rows' leading part read raw */
    const int32_t rowBytes = static_cast<int32_t>(sizeof(PricedRow)) + 8;
    c.writeInt(kept ? rowBytes : 0);                 /* the longest position row */
    if (kept) writePositionRows(c, r.positions, rowBytes);
    std::vector<std::vector<uint8_t>> values;
    int32_t B = static_cast<int32_t>(valueRow(0, r.states).size()), K = 8;
    if (r.typed) {
        for (int32_t k = 0; k < r.rows; ++k) values.push_back(typedValueRow(k, r.states));
        B = static_cast<int32_t>(typedValueRow(0, r.states).size());
        K = 16;
    } else if (!r.valuesCsv.empty()) {
        const CsvRows fixture = readCsvRows(r.valuesCsv);
        if (!fixture.ok()) {
            c.stop(fixture.error);
            return;
        }
        values = fixture.rows(0);
        B = fixture.sections[0].rowBytes;
        K = fixture.sections[0].leadingChars();
    } else if (kept) {
        for (int32_t k : r.order) values.push_back(valueRow(k, r.states, mitPositionId(k)));
    } else {
        for (int32_t k = 0; k < r.rows; ++k) values.push_back(valueRow(k, r.states));
    }
    c.writeInt(B);                                   /* B: INSTID, then the base case and each state */
    if (r.leadingBytes >= 0) K = r.leadingBytes;
    c.writeInt(K);                                   /* K */
    for (const std::vector<uint8_t>& row : values) {
        c.writeInt(B);
        c.writeBytes(row.data(), B);
    }
    c.writeInt(0);
    if (c.expectInt("word") != OSTREL_W_OK) return;  /* the pass's closing sync */
    c.expectJournal();
    c.note("step 13");
    std::vector<NodeFiles> got = readFileRecords(c, captains, false);
    if (files != nullptr) *files = got;
    if (kept) c.expectInt("INSTTYPE levels");        /* the class variable's level count */
    c.expectJournal();
}

/* The run of `rows` value rows by state without kept positions or mitigation rows. */
inline void runLoadValues(ScriptedClient& c, int32_t captains, bool grid, int32_t states, int32_t rows,
                          const std::string& workPath, const std::string& image, std::vector<NodeFiles>* files) {
    LoadRun r;
    r.states = states;
    r.rows = rows;
    runLoadValues(c, captains, grid, r, workPath, image, files);
}

/*
** The price files of a LOAD_VALUES run on `captains` Captains of two
** pricing threads: Captain c holds the loaded rows rowsOf(c) (each row's
** key, in the order they came) over its share of the `states` states (by
** state: the Captains share them; by position each holds every state),
** VALUE and DELTA each, the last thread also the base case; want(key, s, x)
** is value x (0 VALUE, 1 DELTA) in state s (0 the base case). Every state of
** every key of `keys` is held once over the Captains. "" or the first fault.
*/
inline std::string checkValueFiles(const std::vector<NodeFiles>& files, int32_t captains, int32_t states, bool byPosition,
                                   const std::function<std::vector<int32_t>(int32_t)>& rowsOf,
                                   const std::function<double(int32_t, int32_t, int32_t)>& want,
                                   const std::vector<int32_t>& keys) {
    constexpr int32_t V = 2, T = 2;
    int32_t top = 0;
    for (int32_t k : keys) top = std::max(top, k + 1);
    std::vector<int32_t> seen(static_cast<size_t>(top) * static_cast<size_t>(states), 0);
    int32_t first = 0;
    for (int32_t cap = 0; cap < captains; ++cap) {
        const std::string who = "Captain " + std::to_string(cap) + ": ";
        if (cap >= static_cast<int32_t>(files.size()) || files[static_cast<size_t>(cap)].names.size() < 2)
            return who + "no file record";
        const std::vector<int32_t> rows = rowsOf(cap);
        const std::string bytes = readFile(files[static_cast<size_t>(cap)].names[1]);
        const int32_t N = cbftest::intAt(bytes, 0);
        if (N != static_cast<int32_t>(rows.size())) return who + "holds " + std::to_string(N) + " rows";
        if (N == 0) continue;
        const size_t head = 8 + 2 * ((static_cast<size_t>(N) + 7) / 8 * 8);
        const int64_t doubles = bytes.size() > head ? static_cast<int64_t>((bytes.size() - head) / 8) : 0;
        /* per row S states, the base case and a closing value on each thread, each V values */
        const int32_t S = static_cast<int32_t>(doubles / N / V) - 1 - T;
        if (S < 0) return who + "a price file that does not add up";
        std::vector<int64_t> L;
        std::vector<int32_t> share;
        for (int32_t t = 0; t < T; ++t) {
            share.push_back(S / T + (t < S % T ? 1 : 0));
            L.push_back(V * (share.back() + (t == T - 1 ? 2 : 1)));
        }
        const cbftest::PricesSlice slice = cbftest::pricesOf(bytes, L);
        if (!slice.ok) return who + "the price file does not add up";
        /* this Captain's first state: by state the states of the Captains before it */
        if (byPosition) first = 0;
        int32_t state = first;
        for (int32_t t = 0; t < T; ++t) {
            const std::vector<double>& v = slice.threads[static_cast<size_t>(t)];
            const int64_t l = L[static_cast<size_t>(t)];
            for (int32_t i = 0; i < N; ++i) {
                const int32_t k = rows[static_cast<size_t>(i)];
                for (int32_t j = 0; j <= share[static_cast<size_t>(t)] - (t == T - 1 ? 0 : 1); ++j) {
                    const bool base = j == share[static_cast<size_t>(t)];
                    const int32_t s = base ? 0 : state + j + 1;   /* states from 1; the base case is 0 */
                    if (s > states) return who + "a state beyond the run's";
                    for (int32_t x = 0; x < V; ++x) {
                        const double got = v[static_cast<size_t>(i * l + V * j + x)], w = want(k, s, x);
                        /* written so that a missing value (a NaN) fails too */
                        if (!(std::fabs(got - w) <= 1e-9 * (1 + std::fabs(w))))
                            return who + "row " + std::to_string(k) + " state " + std::to_string(s) + " value " +
                                   std::to_string(x) + " holds " + std::to_string(got) + " instead of " + std::to_string(w);
                    }
                    if (!base && k >= 0 && k < top) ++seen[static_cast<size_t>(k) * static_cast<size_t>(states) + static_cast<size_t>(s - 1)];
                }
            }
            state += share[static_cast<size_t>(t)];
        }
        first = state;
    }
    for (int32_t k : keys)
        for (int32_t s = 0; s < states; ++s)
            if (const int32_t n = seen[static_cast<size_t>(k) * static_cast<size_t>(states) + static_cast<size_t>(s)]; n != 1)
                return "row " + std::to_string(k) + " state " + std::to_string(s + 1) + " held " + std::to_string(n) + " times";
    return "";
}

/* The value the value rows give row k: 1000 k + 10 s + 1 (VALUE) and its tenth (DELTA). */
inline double loadedValue(int32_t k, int32_t s, int32_t x) {
    const double value = 1000.0 * k + 10.0 * s + 1;
    return x == 0 ? value : value / 10;
}

/* The price files of a LOAD_VALUES run by state of `rows` value rows without kept positions. */
inline std::string checkLoadedValues(const std::vector<NodeFiles>& files, int32_t captains, int32_t states, int32_t rows) {
    std::vector<int32_t> all;
    for (int32_t k = 0; k < rows; ++k) all.push_back(k);
    return checkValueFiles(files, captains, states, false, [&](int32_t) { return all; }, loadedValue, all);
}

/*
** The work files of a LOAD_VALUES run r with kept positions on `captains`
** Captains: the step-13 records name files that exist with their sizes;
** the POSITIONS rows of all Captains are the client's rows, each kept once;
** each Captain's price file holds its loaded rows (by state every
** row of r.order, by position those of its kept positions, in the order they
** came), VALUE less the amounts of the mitigation rows whose exposure and
** collateral both came with values, DELTA as loaded; its LEVELS slice holds
** a level key per loaded row naming the row's type and mitKept[c]
** mitigation rows. "" or the first fault.
*/
inline std::string checkLoadedKept(QOVHandle* h, const std::vector<NodeFiles>& files, int32_t captains, const LoadRun& r,
                                   const std::vector<int32_t>& mitKept) {
    const bool byPosition = (r.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    if (const std::string fault = checkRecordedFiles(files, captains); !fault.empty()) return fault;
    std::vector<bool> loaded(static_cast<size_t>(r.positions), false);
    for (int32_t k : r.order) loaded[static_cast<size_t>(k)] = true;
    /* row m (amount m) mitigates position 2 (m / 2) with collateral 2 m + 1, when both were loaded */
    std::vector<double> less(static_cast<size_t>(r.positions), 0.0);
    for (int32_t m = 0; m < r.mitRows; ++m) {
        const int32_t e = 2 * (m / 2), x = 2 * m + 1;
        if (x < r.positions && loaded[static_cast<size_t>(e)] && loaded[static_cast<size_t>(x)]) less[static_cast<size_t>(e)] += m;
    }
    std::vector<int32_t> kept(static_cast<size_t>(r.positions), 0);
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(captains));
    for (int32_t cap = 0; cap < captains; ++cap) {
        const std::string who = "Captain " + std::to_string(cap) + ": ";
        const NodeFiles& f = files[static_cast<size_t>(cap)];
        if (f.names.size() < 6) return who + "no file record";
        const cbftest::PositionsSlice pos = cbftest::positionsOf(readFile(f.names[5]), 2);
        if (!pos.ok) return who + "the POSITIONS slice does not add up";
        const int32_t rowBytes = static_cast<int32_t>(sizeof(PricedRow)) + 8;
        if (pos.Z < rowBytes + 8) return who + "POSITIONS rows of " + std::to_string(pos.Z) + " bytes";
        std::vector<bool> here(static_cast<size_t>(r.positions), false);
        for (int32_t i = 0; i < pos.R; ++i) {
            const char* row = pos.rows.data() + static_cast<size_t>(i) * static_cast<size_t>(pos.Z);
            int32_t number = 0;
            memcpy(&number, row + pos.Z - 8, 4);
            if (number < 1 || number > r.positions) return who + "a kept row numbered " + std::to_string(number);
            const int32_t k = number - 1;
            const PricedRow want = pricedRow(k);
            if (memcmp(row, &want, sizeof want) != 0 || memcmp(row + sizeof want, mitPositionId(k).data(), 8) != 0)
                return who + "kept row " + std::to_string(number) + " is not the client's";
            ++kept[static_cast<size_t>(k)];
            here[static_cast<size_t>(k)] = true;
        }
        for (int32_t k : r.order)
            if (!byPosition || here[static_cast<size_t>(k)]) rows[static_cast<size_t>(cap)].push_back(k);
        /* the LEVELS slice: a key per loaded row, its INSTTYPE level naming the row's type; the mitigation rows */
        std::vector<int32_t> keys;
        std::vector<std::string> types;
        int32_t keptRows = -1, mits = -1;
        std::string mitBytes;
        const std::string why = readLevels(h, f.names[0], 2, &keys, &types, &keptRows, &mits, &mitBytes);
        if (!why.empty()) return who + why;
        const std::vector<int32_t>& mine = rows[static_cast<size_t>(cap)];
        if (keys.size() != mine.size()) return who + std::to_string(keys.size()) + " level keys";
        for (size_t i = 0; i < mine.size(); ++i) {
            const int32_t level = keys[i];
            if (level < 0 || level >= static_cast<int32_t>(types.size()) ||
                types[static_cast<size_t>(level)] != std::string(pricedRow(mine[i]).type, 5))
                return who + "the level key of loaded row " + std::to_string(i) + " is not its position's type";
        }
        if (cap < static_cast<int32_t>(mitKept.size()) && mits != mitKept[static_cast<size_t>(cap)])
            return who + "keeps " + std::to_string(mits) + " mitigation rows";
    }
    for (int32_t k = 0; k < r.positions; ++k)
        if (kept[static_cast<size_t>(k)] != 1)
            return "row " + std::to_string(k + 1) + " kept " + std::to_string(kept[static_cast<size_t>(k)]) + " times";
    const auto want = [&](int32_t k, int32_t s, int32_t x) { return loadedValue(k, s, x) - (x == 0 ? less[static_cast<size_t>(k)] : 0.0); };
    return checkValueFiles(files, captains, r.states, byPosition, [&](int32_t cap) { return rows[static_cast<size_t>(cap)]; },
                           want, r.order);
}

}  // namespace ostrelt
