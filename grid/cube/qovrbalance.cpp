/*
** Rebalancing stored cubes: the destination and source choice of the
** General, the copy of each cube that needs it into its alternate table
** through commands to the Captains, and the Captains' side, which copies
** parts inside a machine or sends them to another Captain in blocks of
** one row width. The REBALANCE run's step calls it.
*/
#include "grid/cube/qovrbalance.h"

#include <algorithm>
#include <cstring>

#include "grid/control/ostreltypes.h"
#include "qovjnl.h"

namespace {

// Moves the parts of stored cubes so that each part number has the same node in all cubes and no
// node has two. The General plans first: prepare sorts the part tables, chooseDestinations gives
// each part a node, and chooseSources finds who delivers it. It then drives the Captains with
// integer commands, cube by cube, and they answer from the loop in CaptainRebalanceHdfsCube. Both
// sides are blocking message partners, so the sends, receives and SyncStatus calls of one side
// must keep the order and number of the other's. The new tables are kept only when the closing
// vote of all nodes succeeds.
constexpr int32_t kPartLimit = 65535;       /* part numbers a sorted part table takes */
constexpr int32_t kFailed = -1;

GridFunctionSlots* grid() { return ostrelTable(); }

void note(QOVJournal* j, int32_t level, QovStatus st) {
    if (j != nullptr) qovlStatusToJnl(j, level, st);
}

bool holds(const HdfsPartTableEntry& e, int32_t node) {
    return std::find(e.holders.begin(), e.holders.end(), node) != e.holders.end();
}

void sendI64(int64_t v, int32_t dest) {
    GridFunctionSlots* t = grid();
    ostrel_MPI_Send(&v, 1, t->typeInt64, dest, 0, t->commWorld);
}

// A failed receive gives -1, which no part size can be; receivePart refuses a negative size on
// that ground.
int64_t recvI64(int32_t source) {
    GridFunctionSlots* t = grid();
    int64_t v = 0;
    if (ostrel_MPI_Recv(&v, 1, t->typeInt64, source, 0, t->commWorld, nullptr) != QOV_OK) return -1;
    return v;
}

// The mark moves to the present after each message, so a message gives the time since the one
// before it and not since the start.
void timing(GeneralNode* g, bool on, const char* what, int64_t* mark) {
    GridFunctionSlots* t = grid();
    if (!on || t->clockMs == nullptr) return;
    const int64_t now = t->clockMs();
    qovlMessageToJnl(g->node->taskJnl, QOV_LVL_INFO, L"RSKTIMER-General: %hs took %.3f seconds.", 0, what,
                     static_cast<double>(now - *mark) / 1000.0);
    *mark = now;
}

/*
** Preparation: node usability, and for every cube its part table sorted by
** part number, all with the first cube's part numbers. False (journalled)
** when the cubes do not fit together or the nodes are too few.
*/
bool prepare(QOVJournal* j, const std::vector<HdfsCubeEntry*>& cubes, int32_t N, const int32_t* nodeList,
             RebalancePlan* plan) {
    plan->nodes = N;
    // An entry is 0 for a node that may take a part and -1 for one that may not. A null node list
    // leaves all N nodes usable.
    plan->usable.assign(static_cast<size_t>(std::max(N, 0)), 0);
    int32_t usable = N;
    if (nodeList != nullptr)
        for (int32_t i = 0; i < N; ++i)
            if (nodeList[i] < 0) {
                plan->usable[static_cast<size_t>(i)] = -1;
                --usable;
            }
    plan->cubes = static_cast<int32_t>(cubes.size());
    if (cubes.empty()) return false;
    for (size_t c = 0; c < cubes.size(); ++c) {
        if (cubes[c] == nullptr || cubes[c]->info == nullptr) return false;
        const std::vector<HdfsPartTableEntry>& table = cubes[c]->info->partTable;
        const int32_t P = static_cast<int32_t>(table.size());
        if (c == 0) {
            // The first cube sets the number of parts; the others must match it, since one
            // destination list serves them all.
            plan->parts = P;
        } else if (P != plan->parts) {
            note(j, QOV_LVL_ERROR, TWVS1_REB_NPART_ERR);
            return false;
        }
        // A node takes one part at most, so fewer usable nodes than parts can never work out: 5
        // parts on 6 nodes, two of them barred, leaves 4 and fails here.
        if (usable < P) {
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_REB_NODECNT_ERR, P, usable);
            return false;
        }
        std::vector<HdfsPartTableEntry> sorted;
        // Sorts by taking the smallest number above the last one taken. Numbers that are negative,
        // repeated or not below kPartLimit are never taken, so the search runs dry before P
        // entries: a table with parts 4, 0, 4 yields 0 and 4, then fails. This way out writes no
        // message; the caller journals its own.
        int32_t last = -1;
        while (static_cast<int32_t>(sorted.size()) < P) {
            const HdfsPartTableEntry* next = nullptr;
            for (const HdfsPartTableEntry& e : table)
                if (e.partNumber > last && e.partNumber < kPartLimit && (next == nullptr || e.partNumber < next->partNumber))
                    next = &e;
            if (next == nullptr) return false;
            sorted.push_back(*next);
            last = next->partNumber;
        }
        // Equal part numbers at each position let the later steps use one index k for the same
        // part in all cubes.
        for (int32_t k = 0; c > 0 && k < P; ++k)
            if (sorted[static_cast<size_t>(k)].partNumber != plan->sorted[0][static_cast<size_t>(k)].partNumber) return false;
        plan->sorted.push_back(std::move(sorted));
    }
    return true;
}

/* A destination for every part number: a free usable node that holds it in all cubes but r of them at most. */
bool chooseDestinations(RebalancePlan* p) {
    const int32_t Q = p->cubes, P = p->parts, N = p->nodes;
    // One row of P entries per cube, so part k of cube c is at c * P + k; with 4 parts, part 1 of
    // cube 2 is entry 9.
    p->copies.assign(static_cast<size_t>(Q) * static_cast<size_t>(P), CopyPlanEntry{0, -1, -1, 1});
    for (int32_t c = 0; c < Q; ++c)
        for (int32_t k = 0; k < P; ++k) p->copies[static_cast<size_t>(c * P + k)].part = k;
    p->destinations.assign(static_cast<size_t>(N), -1);
    std::vector<bool> placed(static_cast<size_t>(P), false);
    auto entry = [&](int32_t c, int32_t k) -> CopyPlanEntry& { return p->copies[static_cast<size_t>(c * P + k)]; };
    // The allowed number of missing copies grows from 0 to Q, so parts that can stay where they
    // are get their nodes before parts that have to move. With one cube, part 0 on nodes 0 and 1
    // and part 1 on node 0, round 0 gives node 0 to part 0; part 1 then gets node 1 in round 1 and
    // has to be copied.
    for (int32_t r = 0; r <= Q; ++r) {
        for (int32_t k = 0; k < P; ++k) {
            if (placed[static_cast<size_t>(k)]) continue;
            for (int32_t i = 0; i < N; ++i) {
                if (p->usable[static_cast<size_t>(i)] < 0 || p->destinations[static_cast<size_t>(i)] != -1) continue;
                bool orphan = false;
                int32_t m = 0;
                for (int32_t c = 0; c < Q; ++c) {
                    const HdfsPartTableEntry& e = p->sorted[static_cast<size_t>(c)][static_cast<size_t>(k)];
                    // A part that has no holder in one of the cubes cannot be copied from
                    // anywhere. It stays unplaced in each round, and the function returns false.
                    if (e.holders.empty()) orphan = true;
                    if (!holds(e, i)) ++m;
                }
                if (orphan || m > r) continue;
                // The destination is the same in every cube. State 0 means nothing to do, state 1
                // that a copy is needed; the source of a moving part is left to chooseSources.
                for (int32_t c = 0; c < Q; ++c) {
                    CopyPlanEntry& x = entry(c, k);
                    x.destination = i;
                    x.source = m == 0 ? i : -1;
                    x.state = m == 0 ? 0 : 1;
                }
                if (m > 0) p->moving = true;
                // The part number, which is never negative, also marks the node as taken for the
                // parts that follow.
                p->destinations[static_cast<size_t>(i)] = p->sorted[0][static_cast<size_t>(k)].partNumber;
                placed[static_cast<size_t>(k)] = true;
                break;
            }
        }
    }
    return std::all_of(placed.begin(), placed.end(), [](bool b) { return b; });
}

/* A source for every part of every cube that moves: the destination itself when it holds a copy, else a free holder. */
bool chooseSources(RebalancePlan* p) {
    const int32_t Q = p->cubes, P = p->parts, N = p->nodes;
    // This runs only when something moves, and it replaces the states set before. Parts that stay
    // get state 2, a copy inside the machine, because the new table has to hold them too. Each
    // cube with parts is thus written anew, even one whose own parts are all in place.
    for (int32_t c = 0; c < Q; ++c)
        for (int32_t k = 0; k < P; ++k) {
            CopyPlanEntry& x = p->copies[static_cast<size_t>(c * P + k)];
            const bool local = holds(p->sorted[static_cast<size_t>(c)][static_cast<size_t>(k)], x.destination);
            x.source = local ? x.destination : -1;
            x.state = local ? 2 : 1;
        }
    for (int32_t c = 0; c < Q; ++c) {
        // Busy nodes keep a pass to transfers that can run side by side. Nodes with a local copy
        // count as busy in the first pass only, since the marks are cleared after each pass.
        std::vector<bool> settled(static_cast<size_t>(P), false), busy(static_cast<size_t>(N), false);
        for (int32_t k = 0; k < P; ++k) {
            const CopyPlanEntry& x = p->copies[static_cast<size_t>(c * P + k)];
            if (x.state == 2 || x.state == 0) settled[static_cast<size_t>(k)] = true;
            if (x.state == 2 && x.destination >= 0 && x.destination < N) busy[static_cast<size_t>(x.destination)] = true;
        }
        // P passes are enough. With clear marks a pass settles at least one open part that has a
        // holder in range; the first pass may settle none, but only if local copies hold nodes,
        // and those parts are settled already.
        for (int32_t pass = 0; pass < P; ++pass) {
            for (int32_t k = 0; k < P; ++k) {
                CopyPlanEntry& x = p->copies[static_cast<size_t>(c * P + k)];
                if (settled[static_cast<size_t>(k)] || x.destination < 0 || x.destination >= N ||
                    busy[static_cast<size_t>(x.destination)])
                    continue;
                for (int32_t h : p->sorted[static_cast<size_t>(c)][static_cast<size_t>(k)].holders) {
                    // Only the range and the busy mark are tested here, so a node barred as a
                    // destination can still deliver a part it holds.
                    if (h < 0 || h >= N || busy[static_cast<size_t>(h)]) continue;
                    x.source = h;
                    busy[static_cast<size_t>(h)] = busy[static_cast<size_t>(x.destination)] = true;
                    settled[static_cast<size_t>(k)] = true;
                    break;
                }
            }
            std::fill(busy.begin(), busy.end(), false);
        }
        if (!std::all_of(settled.begin(), settled.end(), [](bool b) { return b; })) return false;
    }
    return true;
}

// The General has the highest rank, so the ranks below it are the Captains.
void sendAll(int32_t command) {
    for (int32_t r = 0; r < grid()->generalRank; ++r) ostrelSendInt(command, r);
}

}  // namespace

/* ============================================================ The General */

QovStatus GeneralCopyCubeToHdfs(GeneralNode* g, const std::vector<HdfsCubeEntry*>& cubes, int32_t c,
                                const RebalancePlan& plan, std::vector<CopyPlanEntry>* copyPlan, std::string* newName) {
    // The caller passes its plan.copies as copyPlan too, so the state changes made here show in
    // the plan as well. From plan itself only the part count and the sorted tables are read.
    NodeState* ns = g->node;
    GridFunctionSlots* t = grid();
    const int32_t captains = t->generalRank, P = plan.parts;
    HdfsCubeEntry* e = c >= 0 && c < static_cast<int32_t>(cubes.size()) ? cubes[static_cast<size_t>(c)] : nullptr;
    QovStatus st = e != nullptr && e->info != nullptr ? QOV_OK : QOV_S_BADARG;
    bool finished = false;
    HdfsCubeInfo* fresh = nullptr;
    HdfsWriteRequest req;
    HdfsPieceState ps;
    char name[HDFS_NAME_BYTES] = {};
    if (st == QOV_OK) {
        // A cube has two table names and current tells which is in use; the copy goes to the other
        // one, so the table in use stays readable until the end.
        memcpy(name, e->names[1 - (e->current != 0 ? 1 : 0)], HDFS_NAME_BYTES);
        name[HDFS_NAME_BYTES - 1] = 0;
        st = InitCubeForHdfs(ns->base.pool, ns->taskJnl, 1, t->generalRank, -1, name, &fresh, 0);
        if (st == QOV_OK && fresh == nullptr) st = QOV_S_BADARG;
        if (st == QOV_OK) st = getHdfsCubeVarList(fresh);
        if (st == QOV_OK) {
            st = setupHdfsCubeDataWrite(fresh, nullptr, 0, &fresh->columns, 0, &req, &ps, ns->hdfsCopies, 1);
            if (st != QOV_OK) note(ns->taskJnl, QOV_LVL_ERROR, TWVS1_REB_DINIT_ERR);
        }
    }
    /* 2: every Captain opens its piece of the new table */
    if (st == QOV_OK) {
        const HdfsCubeInfo* old = e->info;
        // The sends match the receives of openCube one for one. After a refusal the loop still
        // goes on to the remaining Captains, so they are all asked before the outcome is judged.
        for (int32_t r = 0; r < captains; ++r) {
            ostrelSendInt(REB_CMD_OPEN, r);
            ostrelSendInt(c, r);
            ostrel_MPI_Send(name, HDFS_NAME_BYTES, t->typeChar, r, 0, t->commWorld);
            ostrelSendInt(old->rowWidth, r);
            sendI64(old->blockRoundedSize, r);
            ostrelSendInt(ns->hdfsCopies, r);
            // The reply starts as a failure, so a receive that brings nothing is not taken for
            // consent.
            int32_t reply = kFailed;
            ostrelRecvInt(&reply, r);
            if (reply != 0) st = QOV_S_BADARG;
        }
        if (st != QOV_OK) note(ns->taskJnl, QOV_LVL_ERROR, TWVS1_REB_WINIT_ERR);
    }
    /* 3: copy passes between free nodes, the replies of a pass collected in part order */
    for (bool started = st == QOV_OK; started && st == QOV_OK;) {
        started = false;
        std::vector<bool> busy(static_cast<size_t>(captains), false);
        auto free = [&](int32_t n) { return n >= 0 && n < captains && !busy[static_cast<size_t>(n)]; };
        for (int32_t k = 0; k < P; ++k) {
            CopyPlanEntry& x = (*copyPlan)[static_cast<size_t>(c * P + k)];
            if ((x.state != 1 && x.state != 2) || !free(x.source) || !free(x.destination)) continue;
            const int32_t part = plan.sorted[static_cast<size_t>(c)][static_cast<size_t>(k)].partNumber;
            if (x.state == 1) {
                if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, TWVS1_REB_COPY_INFO, c, k, x.source, x.destination);
                ostrelSendInt(REB_CMD_SEND, x.source);
                ostrelSendInt(part, x.source);
                ostrelSendInt(x.destination, x.source);
                ostrelSendInt(REB_CMD_RECEIVE, x.destination);
                ostrelSendInt(part, x.destination);
                ostrelSendInt(x.source, x.destination);
            } else {
                ostrelSendInt(REB_CMD_LOCAL, x.source);
                ostrelSendInt(part, x.source);
            }
            // A Captain handles one command at a time and blocks in it. Marking both ends gives it
            // one transfer per pass, so two transfers cannot wait for each other.
            busy[static_cast<size_t>(x.source)] = busy[static_cast<size_t>(x.destination)] = true;
            x.state = 3;
            started = true;
        }
        for (int32_t k = 0; k < P; ++k) {
            CopyPlanEntry& x = (*copyPlan)[static_cast<size_t>(c * P + k)];
            if (x.state != 3) continue;
            int32_t a = kFailed, b = 0;
            ostrelRecvInt(&a, x.source);
            // A local copy has one Captain at work and gives one reply; waiting for a second would
            // block the General.
            if (x.destination != x.source) ostrelRecvInt(&b, x.destination);
            x.state = 0;
            if (a != 0 || b != 0) st = QOV_S_BADARG;
        }
        if (st != QOV_OK) note(ns->taskJnl, QOV_LVL_ERROR, TWVS1_REB_COPIES_ERR);
    }
    /* 4: every Captain ends its piece, the pieces are joined */
    if (st == QOV_OK) {
        sendAll(REB_CMD_FINISH);
        finished = true;
        // The flush, the join and the last check are each followed by a SyncStatus, three in all,
        // as in finishCube. Leaving one out on either side would pair the wrong steps.
        const QovStatus flushed = SyncStatus(1, writeHDFSDataBuf(fresh, &req, &ps, nullptr, 0));
        const QovStatus joined = SyncStatus(1, termHDFSData(&req, fresh, &ps, flushed));
        termRootHadoop(e->info->root);
        e->info->root = nullptr;
        ReleaseHdfsCube(&fresh);
        // The last vote comes after the old table has been let go on each side. Only then does the
        // caller get the name, so an empty name means that no finished table exists.
        st = SyncStatus(1, joined);
        if (st == QOV_OK) *newName = name;
    }
    ReleaseHdfsCube(&fresh);
    if (st != QOV_OK) {
        // The Captains take this value for an unknown command and go on waiting without a reply,
        // so the General must expect none. After the finish command they have already ended the
        // cube, and nothing is sent.
        if (!finished) sendAll(kFailed);
        note(ns->taskJnl, QOV_LVL_ERROR, TWVS1_REB_COPY_ERR);
    }
    return st;
}

void GeneralRebalanceDeleteCubeFiles(GeneralNode* g, const std::vector<HdfsCubeEntry*>& cubes,
                                     const std::vector<std::string>& names) {
    for (size_t c = 0; c < cubes.size() && c < names.size(); ++c) {
        HdfsCubeEntry* e = cubes[c];
        // An empty name stands for a cube that got no new table, so there is nothing to delete for
        // it.
        if (names[c].empty() || e == nullptr || e->info == nullptr) continue;
        GeneralDeleteCubeFromHdfs(g, e->formatVersion, names[c].c_str(), 1, e->statesName);
    }
}

QovStatus GeneralRebalanceHdfsCube(GeneralNode* g, const std::vector<HdfsCubeEntry*>& cubes, int32_t N,
                                   const int32_t* nodeList, std::vector<std::string>* newNames,
                                   std::vector<std::string>* oldNames, int32_t* copied) {
    NodeState* ns = g->node;
    QOVJournal* j = ns->taskJnl;
    GridFunctionSlots* t = grid();
    *copied = 0;
    // Both lists keep one entry per cube. Entries stay empty for cubes that were not copied, and
    // for all cubes when the run fails.
    newNames->assign(cubes.size(), std::string());
    oldNames->assign(cubes.size(), std::string());
    /* the caller took the Captains' entry vote (the one CaptainRebalanceHdfsCube takes first) */
    const bool timed = (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
    int64_t mark = timed && t->clockMs != nullptr ? t->clockMs() : 0;
    RebalancePlan plan;
    QovStatus st = QOV_OK;
    if (nodeList == nullptr) N = t->generalRank;
    // The range of N is tested first, so prepare never sees a negative count or more nodes than
    // there are Captains.
    if (N < 0 || N > t->generalRank || !prepare(j, cubes, N, nodeList, &plan)) {
        note(j, QOV_LVL_ERROR, TWVS1_REB_RINIT_ERR);
        st = QOV_S_BADARG;
    }
    if (st == QOV_OK) {
        bool ok = chooseDestinations(&plan);
        if (!ok) note(j, QOV_LVL_ERROR, TWVS1_REB_PART_ERR);
        // When each part already has a node that holds it in all cubes, no source is looked for,
        // no cube is copied, and the run goes straight to the closing vote.
        if (ok && plan.moving) ok = chooseSources(&plan);
        if (!ok) {
            note(j, QOV_LVL_ERROR, TWVS1_REB_PAIR_ERR);
            st = QOV_S_BADARG;
        }
        timing(g, timed, "Completed findOptNodeToPartList", &mark);
    }
    std::vector<std::string> made(cubes.size());
    // The first cube that fails ends the loop; tables finished before it stay noted in made for
    // the clean-up.
    for (int32_t c = 0; st == QOV_OK && plan.moving && c < plan.cubes; ++c) {
        bool moves = false;
        for (int32_t k = 0; k < plan.parts; ++k) {
            const int32_t s = plan.copies[static_cast<size_t>(c * plan.parts + k)].state;
            if (s == 1 || s == 2) moves = true;
        }
        if (!moves) continue;
        st = GeneralCopyCubeToHdfs(g, cubes, c, plan, &plan.copies, &made[static_cast<size_t>(c)]);
        if (st != QOV_OK) note(j, QOV_LVL_ERROR, TWVS1_REB_COPIES_ERR);
        else ++*copied;
    }
    /* 5: the end, in step on every node */
    sendAll(REB_CMD_END);
    const int32_t sum = ostrelCapAndGenSync(t->generalRank, static_cast<int32_t>(st));
    timing(g, timed, "Completed node partition copies", &mark);
    // One failing node spoils the run for all: the cubes must keep a common placement, so tables
    // that were already finished are deleted as well.
    if (sum != 0) {
        GeneralRebalanceDeleteCubeFiles(g, cubes, made);
        *copied = 0;
        note(j, QOV_LVL_ERROR, TWVS1_REB_GRID_ERR);
        return st != QOV_OK ? st : QOV_S_BADARG;
    }
    // The old tables are not touched here; the caller gets old and new names side by side, at the
    // index of the cube.
    for (size_t c = 0; c < cubes.size(); ++c)
        if (!made[c].empty()) {
            (*newNames)[c] = made[c];
            (*oldNames)[c] = cubes[c]->info->cubeName;
        }
    return QOV_OK;
}

/* ============================================================ A Captain */

namespace {

/* A Captain's state between the General's commands. */
struct CaptainCopy {
    CaptainNode* c = nullptr;
    const std::vector<HdfsCubeEntry*>* cubes = nullptr;
    // Remembers a failure across commands, so that later parts are refused and the closing vote
    // reports it. finishCube replaces it with the status agreed by all nodes.
    QovStatus I = QOV_OK;
    HdfsCubeInfo* fresh = nullptr;
    int32_t cube = -1;
    bool mappedOld = false;
    HdfsWriteRequest req;
    HdfsPieceState ps;
    QOVJournal* journal() const { return c->node->taskJnl; }
    HdfsCubeInfo* old() const {
        // The index arrives by message and is -1 between cubes, so it is checked before use;
        // callers have to expect null.
        if (cube < 0 || cube >= static_cast<int32_t>(cubes->size())) return nullptr;
        const HdfsCubeEntry* e = (*cubes)[static_cast<size_t>(cube)];
        return e != nullptr ? e->info : nullptr;
    }
};

/* The old table's part mapped into slot 0 of its record: its bytes and size, or null. */
const uint8_t* mapPart(CaptainCopy* s, int32_t part, int64_t* size) {
    *size = 0;
    HdfsCubeInfo* old = s->old();
    if (old == nullptr) return nullptr;
    if (old->parts.empty()) old->parts.resize(1);
    // Slot 0 is used again for each part. The number is set before the mapping and compared after
    // it, so a slot that ended up with another part is not taken for this one.
    old->parts[0].partNumber = part;
    if (MapCubeFileFromHdfs(old, part, 0) != QOV_OK || old->parts[0].base == nullptr ||
        old->parts[0].partNumber != part)
        return nullptr;
    // Tells finishCube that the old table's handle was used and has to be closed.
    s->mappedOld = true;
    *size = old->parts[0].mappedLength;
    return old->parts[0].base;
}

int32_t openCube(CaptainCopy* s) {
    GridFunctionSlots* t = grid();
    NodeState* ns = s->c->node;
    const int32_t general = t->generalRank;
    int32_t cube = -1, width = 0, copies = 0;
    char name[HDFS_NAME_BYTES] = {};
    // All fields are received before anything can fail; otherwise the rest of them would be read
    // as the next commands.
    ostrelRecvInt(&cube, general);
    ostrel_MPI_Recv(name, HDFS_NAME_BYTES, t->typeChar, general, 0, t->commWorld, nullptr);
    name[HDFS_NAME_BYTES - 1] = 0;
    ostrelRecvInt(&width, general);
    const int64_t size = recvI64(general);
    ostrelRecvInt(&copies, general);
    /* a piece left open by an earlier cube whose copy failed is given up (its script drops it) */
    CloseHdfsChannel(s->ps.channel);
    // Starting from a blank state also drops the pointer to the channel just closed, so that it is
    // not closed a second time later.
    s->ps = HdfsPieceState{};
    ReleaseHdfsCube(&s->fresh);
    s->cube = cube;
    s->mappedOld = false;
    QovStatus st = InitCubeForHdfs(ns->base.pool, s->journal(), 0, ns->ownRank, -1, name, &s->fresh, 0);
    if (st == QOV_OK && s->fresh == nullptr) st = QOV_S_BADARG;
    if (st == QOV_OK) {
        // The measures come from the old table by way of the General. They have to be in place
        // before the write is set up, and receivePart later takes its block size from rowWidth.
        s->fresh->blockRoundedSize = size;
        s->fresh->rowWidth = width;
        s->fresh->blockSize = width;
        st = getHdfsCubeVarList(s->fresh);
    }
    if (st != QOV_OK) note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_WINIT_ERR);
    if (st == QOV_OK)
        st = setupHdfsCubeDataWrite(s->fresh, nullptr, size, &s->fresh->columns, width, &s->req, &s->ps, copies, 1);
    if (st != QOV_OK) s->I = st;
    return st == QOV_OK ? 0 : kFailed;
}

int32_t localCopy(CaptainCopy* s) {
    int32_t part = -1;
    // The part number is taken off the line before the checks, so that a refusal leaves the next
    // command readable.
    ostrelRecvInt(&part, grid()->generalRank);
    if (s->fresh == nullptr || s->I != QOV_OK) {
        note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_LCOPY_ERR);
        return kFailed;
    }
    if (s->old() == nullptr) return kFailed;
    int64_t size = 0;
    const uint8_t* data = mapPart(s, part, &size);
    QovStatus st = data != nullptr ? QOV_OK : TWVS1_HCUBE_LOAD;
    if (st == QOV_OK) {
        // The slot names the part and its full size before the write; the whole part then goes out
        // in a single call.
        s->fresh->slot.partNumber = part;
        s->fresh->slot.size = size;
        st = writeHDFSData(&s->req, &s->ps, s->fresh, size, data, size, s->journal());
    }
    if (st != QOV_OK) {
        note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_LCOPY_ERR);
        s->I = st;
        return kFailed;
    }
    return 0;
}

int32_t sendPart(CaptainCopy* s) {
    GridFunctionSlots* t = grid();
    int32_t part = -1, dest = -1;
    ostrelRecvInt(&part, t->generalRank);
    ostrelRecvInt(&dest, t->generalRank);
    if (dest < 0 || dest >= t->generalRank || dest == s->c->node->ownRank) {
        note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_SEND_ERR);
        return kFailed;
    }
    int64_t size = 0;
    const uint8_t* data = s->old() != nullptr ? mapPart(s, part, &size) : nullptr;
    if (s->old() != nullptr && data == nullptr) note(s->journal(), QOV_LVL_ERROR, TWVS1_HCUBE_LOAD);
    const int32_t width = s->old() != nullptr ? s->old()->rowWidth : 0;
    // The destination waits for a size in any case, so a part that could not be mapped is
    // announced with 0 and the failure is reported to the General instead.
    sendI64(data != nullptr ? size : 0, dest);
    int32_t ready = kFailed;
    ostrelRecvInt(&ready, dest);
    bool ok = ready == 0 && data != nullptr && s->I == QOV_OK && width > 0;
    if (ready == 0) {
        int64_t at = 0;
        // Only whole rows are sent. A part of 2500 bytes at a width of 1000 goes out as two
        // blocks; at stops at 2000, which is not the size, and the part fails. The receiver may
        // still answer 0 then, but the General counts a failure from either end.
        for (; ok && size - at >= width; at += width) {
            ostrelSendInt(width, dest);
            ostrel_MPI_Send(data + at, width, t->typeByte, dest, 0, t->commWorld);
        }
        if (ok && at != size) {
            note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_SIZE_ERR);
            ok = false;
        }
        // Once the receiver is ready it reads lengths until it gets one below 1, so this zero has
        // to follow on failure too, and its final answer has to be collected.
        ostrelSendInt(0, dest);
        int32_t last = kFailed;
        ostrelRecvInt(&last, dest);
        if (last != 0) ok = false;
    }
    if (!ok) {
        note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_SEND_ERR);
        return kFailed;
    }
    return 0;
}

int32_t receivePart(CaptainCopy* s) {
    GridFunctionSlots* t = grid();
    int32_t part = -1, source = -1;
    ostrelRecvInt(&part, t->generalRank);
    ostrelRecvInt(&source, t->generalRank);
    if (source < 0 || source >= t->generalRank || source == s->c->node->ownRank) {
        note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_RCV_ERR);
        return kFailed;
    }
    const int64_t size = recvI64(source);
    // Without an opened table nothing can be written, and the failure is kept for the closing
    // vote.
    if (s->fresh == nullptr && s->I == QOV_OK) s->I = QOV_S_BADARG;
    const int32_t width = s->fresh != nullptr ? s->fresh->rowWidth : 0;
    bool ready = s->fresh != nullptr && width > 0 && s->I == QOV_OK && size >= 0;
    std::vector<uint8_t> buffer;
    if (ready) {
        buffer.assign(static_cast<size_t>(width), 0);
        s->fresh->fill = 0;
        s->fresh->slot.size = size;
    }
    // This answer decides for both ends: on a refusal the sender sends no blocks and no closing
    // zero, and no final answer is exchanged.
    ostrelSendInt(ready ? 0 : kFailed, source);
    bool ok = ready;
    if (ready) {
        s->fresh->slot.partNumber = part;
        QovStatus written = QOV_OK;
        int64_t total = 0;
        for (;;) {
            int32_t L = 0;
            if (ostrelRecvInt(&L, source) != QOV_OK || L < 1) break;
            /* a block larger than a row or past the announced size ends the transfer: nothing more is taken */
            if (L > width || total + L > size) {
                ok = false;
                break;
            }
            ostrel_MPI_Recv(buffer.data(), L, t->typeByte, source, 0, t->commWorld, nullptr);
            total += L;
            // After a failed write the blocks are still received but no longer written, because
            // the sender would otherwise stay blocked in its next send.
            if (written == QOV_OK) written = writeHDFSData(&s->req, &s->ps, s->fresh, size, buffer.data(), L, s->journal());
        }
        if (written != QOV_OK) {
            s->I = written;
            ok = false;
        }
        if (!ok) note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_RCV_ERR);
        ostrelSendInt(ok ? 0 : kFailed, source);
    }
    // A broken part makes the whole new table useless, so the failure is remembered and later
    // parts are refused.
    if (!ok && s->I == QOV_OK) s->I = QOV_S_BADARG;
    return ok ? 0 : kFailed;
}

void finishCube(CaptainCopy* s) {
    QovStatus flushed = QOV_OK;
    if (s->fresh != nullptr) {
        s->fresh->fill = 0;
        flushed = writeHDFSDataBuf(s->fresh, &s->req, &s->ps, nullptr, 0);
    }
    flushed = SyncStatus(0, flushed);
    HdfsCubeInfo stand{};
    HdfsCubeInfo* info = s->fresh != nullptr ? s->fresh : &stand;
    const QovStatus a = SyncStatus(0, termHDFSData(&s->req, info, &s->ps, flushed));
    if (a != QOV_OK) note(s->journal(), QOV_LVL_ERROR, TWVS1_REB_CLOSE_ERR);
    HdfsCubeInfo* old = s->old();
    // The old table is closed only if a part of it was mapped. The parts go with the handle, as
    // their addresses belong to the mapping.
    if (old != nullptr && s->mappedOld) {
        closeHadoop(old->handle);
        old->handle = nullptr;
        old->parts.clear();
    }
    ReleaseHdfsCube(&s->fresh);
    s->I = SyncStatus(0, a);
    s->cube = -1;
    s->mappedOld = false;
}

}  // namespace

QovStatus CaptainRebalanceHdfsCube(CaptainNode* c, const std::vector<HdfsCubeEntry*>& cubes) {
    GridFunctionSlots* t = grid();
    // The entry vote, whose other half the General's caller takes. If a node reports failure
    // there, no commands will follow, so the loop must not be entered.
    if (ostrelCapAndGenSync(c->node->ownRank, 0) != 0) return QOV_S_BADARG;
    CaptainCopy s;
    s.c = c;
    s.cubes = &cubes;
    /* every command of the General is one step; the General ends with command 1 on every way out */
    for (;;) {
        int32_t command = kFailed;
        // A failed receive is treated as the end command, so a lost General does not leave the
        // Captain looping.
        if (ostrelRecvInt(&command, t->generalRank) != QOV_OK) command = REB_CMD_END;
        int32_t reply = 0;
        switch (command) {
            case REB_CMD_OPEN: reply = openCube(&s); break;
            case REB_CMD_LOCAL: reply = localCopy(&s); break;
            case REB_CMD_SEND: reply = sendPart(&s); break;
            case REB_CMD_RECEIVE: reply = receivePart(&s); break;
            // No reply is sent here: finishCube has already shared its outcome through the votes,
            // and another message would be taken for the answer to a later command.
            case REB_CMD_FINISH: finishCube(&s); continue;
            case REB_CMD_END: {
                // A piece may still be open here when a copy failed before the finish command; it
                // is given up before the last vote.
                CloseHdfsChannel(s.ps.channel);
                s.ps.channel = nullptr;
                ReleaseHdfsCube(&s.fresh);
                const int32_t sum = ostrelCapAndGenSync(c->node->ownRank, static_cast<int32_t>(s.I));
                // The Captain's own failure comes first; one that succeeded itself still returns
                // an error when another node failed.
                return sum != 0 ? (s.I != QOV_OK ? s.I : QOV_S_BADARG) : QOV_OK;
            }
            default: continue;
        }
        ostrelSendInt(reply, t->generalRank);
    }
}
