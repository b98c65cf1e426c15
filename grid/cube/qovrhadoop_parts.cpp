/*
** The selection of a stored cube's parts: the General's plan of which
** Captain maps which part, by a least-cost flow over the parts' holders,
** and each Captain's share of it. The run's load of stored cubes calls it.
*/
#include "grid/cube/qovrhadoop.h"

#include <algorithm>

#include "grid/cube/qovrhadoop_internal.h"
#include "qov/ext/qovegraph.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace qovrhadoop;

namespace {

// Also the dividing line when the solution is read back: an arc that costs less leads to a holder,
// any other to a spare slot, so the size plus load of a real holder has to stay below it.
constexpr int64_t kSpareCost = 10000000; /* cost of an arc to a spare slot */

}  // namespace

/* ============================================================ Part selection */

QovStatus genFindPartDistForCube(QOVJournal* journal, QovegraphExt* graph, QovgrorExt* solver,
                                 const std::vector<HdfsPartTableEntry>& table, int32_t captains, int32_t sharing,
                                 int32_t loadWeighted, int32_t* allPlaced, int32_t* used, std::vector<int64_t>* loads,
                                 std::vector<int32_t>* plan) {
    // Cleared before the argument check, so a refused call reports nothing placed. *used is zeroed
    // only on refusal; otherwise it adds up over calls, as loads does, and the caller sets its
    // start value.
    if (allPlaced != nullptr) *allPlaced = 0;
    if (graph == nullptr || solver == nullptr || allPlaced == nullptr || used == nullptr || loads == nullptr ||
        plan == nullptr || captains < 1) {
        if (used != nullptr) *used = 0;
        return QOV_S_BADARG;
    }
    const int64_t n = static_cast<int64_t>(table.size());
    // Loads are only lengthened, never cleared, because they carry the blocks given out by earlier
    // calls into this one.
    if (static_cast<int64_t>(loads->size()) < captains) loads->resize(static_cast<size_t>(captains), 0);
    // Two ints per part: the part number at 2p and its Captain at 2p + 1. Each call replaces the
    // plan of the call before.
    plan->assign(static_cast<size_t>(2 * n), -1);
    std::vector<int32_t> choice(static_cast<size_t>(n), -1);
    // Weighted, a part of 5 blocks on a Captain already loaded with 20 costs 25. Unweighted, every
    // holder costs 0 and only the spare slots are dear.
    auto cost = [&](const HdfsPartTableEntry& e, int32_t holder) {
        return loadWeighted != 0 ? static_cast<double>(e.sizeBlocks + (*loads)[static_cast<size_t>(holder)]) : 0.0;
    };
    int64_t holderArcs = 0;
    for (const HdfsPartTableEntry& e : table) holderArcs += static_cast<int64_t>(e.holders.size());
    QovegGraph* g = graph->createGraph(graph);
    QovegNetwork* net = g != nullptr ? g->createNetwork(g) : nullptr;
    QovgrSolver* s = solver->createSolver(solver, 1);
    QovStatus st = net != nullptr && s != nullptr ? QOV_OK : QOV_S_NOMEM;
    QovegArcSet* arcs = nullptr;
    if (st == QOV_OK) {
        g->setJournal(g, journal);
        s->setJournal(s, journal);
        net->setProperty(net, QOVEG_PROP_COST, 1);
        net->setProperty(net, 3, 1);
        // An upper bound on the arcs added below: each part to each of n spare slots, plus one arc
        // per listed holder. Three parts with two holders each give 9 + 6 = 15.
        net->setProperty(net, 2, n * n + holderArcs);
        arcs = net->createArcSet(net, 2 * n, n);
        if (arcs == nullptr) st = QOV_S_NOMEM;
    }
    for (int64_t p = 0; p < n && st == QOV_OK; ++p)
        for (int32_t h : table[static_cast<size_t>(p)].holders) {
            if (h < 0 || h >= captains) continue;
            // Nodes are numbered parts first, then Captains, then spare slots. With 4 parts,
            // Captain 2 is node 6.
            const int64_t a = arcs->addArc(arcs, p, n + h);
            if (a < 0 ||
                arcs->setArcProperty(arcs, a, QOVEG_PROP_COST, cost(table[static_cast<size_t>(p)], h)) != QOV_OK)
                st = QOV_S_NOMEM;
        }
    // The spare slots give the flow somewhere to put a part that its holders cannot take. With 4
    // parts and 3 Captains they are nodes 7 to 10.
    for (int64_t i = 0; i < n && st == QOV_OK; ++i)
        for (int64_t p = 0; p < n && st == QOV_OK; ++p) {
            const int64_t a = arcs->addArc(arcs, p, n + captains + i);
            if (a < 0 || arcs->setArcProperty(arcs, a, QOVEG_PROP_COST, static_cast<double>(kSpareCost)) != QOV_OK)
                st = QOV_S_NOMEM;
        }
    int64_t placed = 0;
    // An empty table skips the solver: zero placed equals zero parts, so the call succeeds with an
    // empty plan.
    if (st == QOV_OK && n > 0) {
        s->setOption(s, 100, 0);
        st = s->solve(s, arcs);
        int64_t count = 0;
        const int64_t* solution = nullptr;
        if (st == QOV_OK) st = s->result(s, QOVGR_RESULT_ARCS, &count, &solution);
        for (int64_t k = 0; st == QOV_OK && k < count; ++k) {
            double c = 0;
            int64_t from = 0, to = 0;
            if ((st = arcs->arcProperty(arcs, solution[k], QOVEG_PROP_COST, &c)) != QOV_OK ||
                (st = arcs->arcEnds(arcs, solution[k], &from, &to)) != QOV_OK)
                break;
            if (from < 0 || from >= n) continue;
            const HdfsPartTableEntry& e = table[static_cast<size_t>(from)];
            // Taking n off the node number gives back the Captain: node 6 with 4 parts is Captain
            // 2.
            if (c < static_cast<double>(kSpareCost)) {
                choice[static_cast<size_t>(from)] = static_cast<int32_t>(to - n);
                ++placed;
                continue;
            }
            // Without sharing, a single part in a spare slot fails the whole table.
            if (sharing == 0) {
                st = TWVS1_HDFS_CJOIN_BAL;
                break;
            }
            /* a spare slot: the holder of least size + load, loads as they stood before this table */
            int32_t best = -1;
            // The part's size is the same for each holder, so the smallest load decides and a tie
            // keeps the holder listed first. For 10 blocks and loads of 30 and 5, the sums 40 and
            // 15 pick the second.
            for (int32_t h : e.holders)
                if (h >= 0 && h < captains &&
                    (best < 0 || e.sizeBlocks + (*loads)[static_cast<size_t>(h)] <
                                     e.sizeBlocks + (*loads)[static_cast<size_t>(best)]))
                    best = h;
            // No holder is a known Captain. The status stays OK here, but the count of placed
            // parts falls short and the call ends in TWVS1_HDFS_CJOIN_BAL below.
            if (best < 0) break;
            choice[static_cast<size_t>(from)] = best;
            ++placed;
        }
    }
    // Failures above leave their loops by break and not by return, so that every path comes
    // through here. The solution array is not read after this point.
    if (arcs != nullptr) arcs->destroy(arcs);
    if (net != nullptr) net->destroy(net);
    if (g != nullptr) g->destroy(g);
    if (s != nullptr) s->destroy(s);
    *allPlaced = placed == n ? 1 : 0;
    // Loads, the used count and the plan are written only once the whole table is placed; a failed
    // call leaves loads and *used as they were.
    if (st != QOV_OK) return st;
    if (*allPlaced == 0) return TWVS1_HDFS_CJOIN_BAL;
    for (int64_t p = 0; p < n; ++p) {
        const int32_t c = choice[static_cast<size_t>(p)];
        int64_t& load = (*loads)[static_cast<size_t>(c)];
        // A Captain counts as used when its load leaves zero, so one loaded by an earlier table is
        // not counted again. Loads of 0 and 8 with 4 more blocks each become 4 and 12, and the
        // count grows by one.
        if (load == 0) ++*used;
        load += table[static_cast<size_t>(p)].sizeBlocks;
        (*plan)[static_cast<size_t>(2 * p)] = table[static_cast<size_t>(p)].partNumber;
        (*plan)[static_cast<size_t>(2 * p + 1)] = c;
    }
    return QOV_OK;
}

namespace {

// Sends the length in ints, then the pairs. CaptainSelectHdfsCubeFileParts makes the same two
// calls in the same order, and both sides leave out the second when the length is 0.
void bcastPlan(const std::vector<int32_t>& plan) {
    GridFunctionSlots* t = grid();
    int32_t n = static_cast<int32_t>(plan.size());
    ostrelBcastInt(&n, t->generalRank);
    std::vector<int32_t> copy = plan;
    if (n > 0) ostrel_MPI_Bcast(copy.data(), n, t->typeInt32, t->generalRank, t->commWorld);
}

/*
** The common part table of several cubes: the first cube's parts, each
** with those of its holders that hold the same part number in every other
** cube. False when a cube has no parts or a part has no common holder.
*/
bool commonTable(const std::vector<HdfsCubeInfo*>& cubes, std::vector<HdfsPartTableEntry>* out) {
    *out = cubes[0]->partTable;
    for (HdfsCubeInfo* c : cubes)
        if (c == nullptr || c->partTable.empty()) return false;
    for (HdfsPartTableEntry& e : *out) {
        std::vector<int32_t> keep;
        for (int32_t h : e.holders) {
            bool everywhere = true;
            for (size_t k = 1; k < cubes.size() && everywhere; ++k) {
                const auto& t = cubes[k]->partTable;
                auto x = std::find_if(t.begin(), t.end(),
                                      [&](const HdfsPartTableEntry& y) { return y.partNumber == e.partNumber; });
                everywhere = x != t.end() && std::find(x->holders.begin(), x->holders.end(), h) != x->holders.end();
            }
            // Holders 0, 1, 2 in the first cube, 1, 2 in the second and 2, 3 in the third leave
            // only 2.
            if (everywhere) keep.push_back(h);
        }
        if (keep.empty()) return false;
        e.holders = keep;
    }
    return true;
}

}  // namespace

// Each cube is owed exactly one broadcast, either a plan or a length of -1, since a Captain reads
// one per call. Work is planned either cube by cube or once over a common table, and the error
// path settles what is still owed.
QovStatus GeneralSelectHdfsCubeFileParts(GeneralNode* g, HdfsSelection* sel, int32_t* captainsUsed, int32_t* partsOut) {
    if (captainsUsed != nullptr) *captainsUsed = 0;
    if (partsOut != nullptr) *partsOut = 0;
    if (sel == nullptr || sel->cubes.empty() || sel->cubes[0] == nullptr) return QOV_OK;
    QOVHandle* h = Exported_QOVHandle;
    NodeState* ns = g != nullptr ? g->node : nullptr;
    QOVJournal* journal = ns != nullptr ? ns->taskJnl : sel->cubes[0]->journal;
    // The General's rank doubles as the number of Captains: at rank 4, the Captains are ranks 0 to
    // 3.
    const int32_t captains = grid()->generalRank;
    const size_t cubes = sel->cubes.size();
    // Counts the cubes whose plan has been sent; the error path starts from it.
    size_t planned = 0;
    int32_t used = 0, parts = 0;
    std::vector<int64_t> loads(static_cast<size_t>(captains), 0);
    std::vector<int32_t> plan;
    QovStatus st = QOV_OK;
    if (sel->cubes[0]->partTable.empty()) st = TWVS1_HDFS_LOAD_FAIL;
    for (HdfsCubeInfo* c : sel->cubes)
        if (st == QOV_OK && (c == nullptr || c->partCountError != 0)) st = TWVS1_HDFS_CJOIN_BAL;
    QovegraphExt* graph = nullptr;
    QovgrorExt* solver = nullptr;
    if (st == QOV_OK) {
        graph = reinterpret_cast<QovegraphExt*>(h->qovExtensionLoad(h, L"qovegraph", 9, journal, nullptr));
        solver = graph != nullptr
                     ? reinterpret_cast<QovgrorExt*>(h->qovExtensionLoad(h, L"qovgror", 7, journal, nullptr))
                     : nullptr;
        if (solver == nullptr) st = HDFS_S_NO_EXTENSION;
    }
    // Strict runs use one plan for all cubes and allow no sharing. Mode 4 also uses one plan but
    // allows sharing; the remaining modes plan each cube by itself.
    const bool strict = sel->wideLoad == 0 || sel->runType == 4 || sel->loadMode == 1;
    const bool commonSharing = !strict && sel->loadMode == 4;
    const int32_t weighted = sel->loadMode == 2 ? 1 : 0;
    std::vector<int32_t> strictList;
    if (st == QOV_OK && !strict && !commonSharing) {
        for (size_t k = 0; k < cubes && st == QOV_OK; ++k) {
            int32_t all = 0;
            // The same loads go into every call, so a later cube sees the blocks that earlier
            // cubes put on each Captain.
            st = genFindPartDistForCube(journal, graph, solver, sel->cubes[k]->partTable, captains, 1, weighted, &all,
                                        &used, &loads, &plan);
            if (st == QOV_OK) {
                bcastPlan(plan);
                parts += static_cast<int32_t>(plan.size() / 2);
                ++planned;
            }
        }
    } else if (st == QOV_OK) {
        std::vector<HdfsPartTableEntry> common;
        if (cubes == 1) common = sel->cubes[0]->partTable;
        else if (!commonTable(sel->cubes, &common)) st = TWVS1_HDFS_CJOIN_BAL;
        int32_t all = 0;
        if (st == QOV_OK)
            st = genFindPartDistForCube(journal, graph, solver, common, captains, commonSharing ? 1 : 0, weighted, &all,
                                        &used, &loads, &plan);
        if (st == QOV_OK) {
            // The common plan goes out once per cube to keep the Captains in step. Three cubes
            // with a plan of 8 ints count as 3 * 4 = 12 parts.
            for (; planned < cubes; ++planned) bcastPlan(plan);
            parts = static_cast<int32_t>(cubes * (plan.size() / 2));
        }
    }
    if (graph != nullptr) h->qovExtensionRelease(h, &graph->base);
    if (solver != nullptr) h->qovExtensionRelease(h, &solver->base);
    if (st != QOV_OK) {
        /* every Captain leaves its call for each cube not planned */
        for (; planned < cubes; ++planned) {
            // A negative length makes the Captain return an error without waiting for pairs. If
            // the second of three cubes fails, two of these are sent.
            int32_t none = -1;
            ostrelBcastInt(&none, grid()->generalRank);
        }
        return st;
    }
    // Indexed by Captain, with -1 for one that has no part in the plan; where a Captain has
    // several, the last pair stands.
    sel->partMap.assign(static_cast<size_t>(captains), -1);
    for (size_t p = 0; p + 1 < plan.size(); p += 2) sel->partMap[static_cast<size_t>(plan[p + 1])] = plan[p];
    sel->captainList.clear();
    if (!strict) {
        // Loads cover all cubes, so this lists each Captain with blocks from any of them, in rank
        // order.
        for (int32_t c = 0; c < captains; ++c)
            if (loads[static_cast<size_t>(c)] != 0) sel->captainList.push_back(c);
    } else {
        // Here the index is the part number: the plan 0, 3, 1, 2 with two Captains used gives the
        // list 3, 2.
        sel->captainList.assign(static_cast<size_t>(used), -1);
        for (size_t p = 0; p + 1 < plan.size(); p += 2)
            if (plan[p] >= 0 && plan[p] < used) sel->captainList[static_cast<size_t>(plan[p])] = plan[p + 1];
    }
    if (captainsUsed != nullptr) *captainsUsed = used;
    if (partsOut != nullptr) *partsOut = parts;
    return QOV_OK;
}

// Collective: it has to be called once for each cube the General plans, in the same order, even by
// a Captain that ends up with no parts.
QovStatus CaptainSelectHdfsCubeFileParts(CaptainNode* c, HdfsCubeInfo* info, std::vector<int32_t>* parts) {
    GridFunctionSlots* t = grid();
    if (parts != nullptr) parts->clear();
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return TWVS1_HDFS_CJOIN_BAL;
    if (n == 0) return QOV_OK;
    if (n % 2 != 0 || n > 2 * kListingMax) return TWVS1_HDFS_CJOIN_BAL;
    std::vector<int32_t> plan(static_cast<size_t>(n), -1);
    ostrel_MPI_Bcast(plan.data(), n, t->typeInt32, t->generalRank, t->commWorld);
    // The rank comes from the node, else from the cube's info. The fallback of -1 matches no pair,
    // as planned Captains are numbered from 0.
    const int32_t me = c != nullptr && c->node != nullptr ? c->node->ownRank : info != nullptr ? info->rank : -1;
    std::vector<int32_t> mine;
    for (int32_t p = 0; p + 1 < n; p += 2)
        if (plan[static_cast<size_t>(p) + 1] == me) mine.push_back(plan[static_cast<size_t>(p)]);
    if (info != nullptr) {
        // Rebuilt only when the count differs; otherwise the entries keep their other fields and
        // just the part numbers are rewritten.
        if (info->parts.size() != mine.size()) info->parts.assign(mine.size(), HdfsMappedPart{});
        for (size_t k = 0; k < mine.size(); ++k) info->parts[k].partNumber = mine[k];
    }
    if (parts != nullptr) *parts = mine;
    return QOV_OK;
}
