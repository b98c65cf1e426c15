/*
** The lockstep open of a stored table: the General's listing, the
** choice of a replica of every block on a Captain's machine, the Captains'
** files of their records, and the cube's part table from them. The run's
** stored cubes and the data-set loads open tables through it.
*/
#include "grid/cube/qovrhadoop.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "grid/cube/qovrhadoop_internal.h"
#include "qov/hdfs.h"
#include "qovjnl.h"

using namespace qovrhadoop;

/* ============================================================ Opening */

namespace {

constexpr int32_t kMessageMax = 4095; /* most bytes of a Captain's service message */

// Reduces one int over commWorld and cannot complete until the other nodes make the matching call
// with the same operation. The Captain and General halves below are therefore paired sequences:
// adding, dropping or reordering a reduction on one side shifts the pairs that follow. A failed
// reduction yields OSTREL_S_MPI as if it were the result.
int32_t allReduce(int32_t v, QovGridHandle op) {
    GridFunctionSlots* t = grid();
    int32_t out = v;
    if (ostrel_MPI_Allreduce(&v, &out, 1, t->typeInt32, op, t->commWorld) != QOV_OK)
        out = static_cast<int32_t>(OSTREL_S_MPI);
    return out;
}
// Carries statuses as well as counts. Success is 0, so a failure on one node wins over the zeros
// of the others provided it is negative when read as int32_t.
int32_t allMin(int32_t v) { return allReduce(v, grid()->opMin); }
int32_t allMax(int32_t v) { return allReduce(v, grid()->opMax); }
int32_t allSum(int32_t v) { return allReduce(v, grid()->opSum); }
int32_t asInt(QovStatus st) { return static_cast<int32_t>(st); }
// Goes through uint32_t so that a status that turned negative in asInt comes back with the same 32
// bits.
QovStatus asStatus(int32_t v) { return static_cast<QovStatus>(static_cast<uint32_t>(v)); }

// Sends the struct as raw bytes, so both ends need the same layout of HdfsBlockRecord. Its
// pointers and descriptor travel along, and recvRecord resets them.
QovStatus sendRecord(const HdfsBlockRecord& r, int32_t dest) {
    GridFunctionSlots* t = grid();
    return ostrel_MPI_Send(&r, sizeof r, t->typeByte, dest, 0, t->commWorld);
}

QovStatus recvRecord(HdfsBlockRecord* r, int32_t source) {
    GridFunctionSlots* t = grid();
    const QovStatus st = ostrel_MPI_Recv(r, sizeof *r, t->typeByte, source, 0, t->commWorld, nullptr);
    /* a record from another node: its texts end inside their fields and its local fields start empty */
    r->host[sizeof r->host - 1] = 0;
    r->file[sizeof r->file - 1] = 0;
    r->fd = -1;
    r->served = 0;
    r->mappedLength = 0;
    r->nextReplica = r->nextOnHost = r->nextInList = r->hostGroup = r->blockGroup = r->mapped = nullptr;
    return st;
}

/* Every name of a NUL-separated host-name list. */
std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size();) {
        // A last name without a NUL runs to the end of the list, because find then returns npos
        // and min cuts that to the size. The bytes a, NUL, NUL, b give the two names a and b: the
        // empty one between the NULs is passed over.
        const size_t end = std::min(list.find('\0', at), list.size());
        if (end > at) out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

/* The General's open state: its listing's record-to-host map and the Captains' host names. */
struct GeneralOpen {
    // Not owned: it points into the HdfsRootHandle given to generalOpen.
    HdfsListing* l;
    // Parallel to l->records. generalOpen starts it at -1 and fills it from the record lists of
    // the host groups. captainOf uses the value as an index, so a record passed to it has to lie
    // in a host group.
    std::vector<int32_t> hostOf; /* host group of each record */
    // Set to the General's rank: the Captains are ranks 0 to captains - 1.
    int32_t captains;
};

int32_t captainOf(const GeneralOpen& o, int32_t record) {
    return o.l->hosts[static_cast<size_t>(o.hostOf[static_cast<size_t>(record)])].captain;
}

/* Choose the replica of block group b (records newest first); false when none lies on a Captain's machine. */
bool chooseReplica(GeneralOpen& o, HdfsBlockGroup& b) {
    // The first replica with a Captain becomes the pick, and later ones must beat it. With
    // replicas listed cap1, cap0 for three blocks and no count yet, the picks are cap1 (0 against
    // 0), cap0 (0 against 1) and cap1 (1 against 1).
    int32_t pick = -1;
    for (int32_t r : b.records) {
        if (captainOf(o, r) < 0) continue;
        HdfsBlockRecord& c = o.l->records[static_cast<size_t>(r)];
        if (pick < 0) {
            pick = r;
            continue;
        }
        HdfsBlockRecord& p = o.l->records[static_cast<size_t>(pick)];
        // A preferred pick is final, however many blocks its machine already has.
        if (p.preferred != 0) break;
        const int32_t mine = o.l->hosts[static_cast<size_t>(o.hostOf[static_cast<size_t>(r)])].chosenCount;
        const int32_t theirs = o.l->hosts[static_cast<size_t>(o.hostOf[static_cast<size_t>(pick)])].chosenCount;
        // The comparison is strict, so equal counts keep the replica listed earlier. A preferred
        // replica replaces the pick even when its machine has more chosen.
        if (mine < theirs || c.preferred != 0) pick = r;
    }
    if (pick < 0) return false;
    o.l->records[static_cast<size_t>(pick)].chosen = 1;
    b.chosenHost = o.hostOf[static_cast<size_t>(pick)];
    // The count is what spreads the following blocks over the machines, so the blocks have to be
    // chosen one after another.
    ++o.l->hosts[static_cast<size_t>(b.chosenHost)].chosenCount;
    b.send = 1;
    return true;
}

/*
** A Captain reported record r missing: that replica is tried; when it was
** the chosen one, the first untried replica on a Captain's machine is
** chosen instead. False when the block has no replica left.
*/
bool reportMissing(GeneralOpen& o, const HdfsBlockRecord& r) {
    // A group is found from its records' first value: 6 leads to blocks[3], and the check below
    // then demands that the group really carries 6. A report that matches no group counts as
    // handled, so it does not end the open.
    if (r.first < 0 || r.first / 2 >= static_cast<int64_t>(o.l->blocks.size())) return true;
    HdfsBlockGroup& b = o.l->blocks[static_cast<size_t>(r.first / 2)];
    if (b.records.empty() || o.l->records[static_cast<size_t>(b.records.front())].first != r.first) return true;
    bool wasChosen = false;
    for (int32_t k : b.records) {
        HdfsBlockRecord& x = o.l->records[static_cast<size_t>(k)];
        // File name and host together identify the replica, since several replicas share one first
        // value.
        if (strcmp(x.file, r.file) != 0 || !HdfsHostEqual(x.host, r.host)) continue;
        x.state = 1;
        wasChosen = x.chosen != 0;
        x.chosen = 0;
    }
    // Losing a spare replica changes nothing while another one is still chosen. Without this test
    // the loop below could mark a second replica of the block as chosen.
    if (!wasChosen) {
        for (int32_t k : b.records)
            if (o.l->records[static_cast<size_t>(k)].chosen != 0) return true;
    }
    for (int32_t k : b.records) {
        HdfsBlockRecord& x = o.l->records[static_cast<size_t>(k)];
        // Takes the first untried replica in listing order; the balancing by chosenCount in
        // chooseReplica is not repeated here.
        if (x.state == 0 && captainOf(o, k) >= 0) {
            x.chosen = 1;
            b.chosenHost = o.hostOf[static_cast<size_t>(k)];
            b.send = 1;
            return true;
        }
    }
    return false;
}

/* The row length in the first 32 bytes of the first record's file, 0 when unknown. */
int32_t firstRowLength(const HdfsTableHandle* h) {
    if (h->records.empty()) return 0;
    int64_t size = 0;
    bool owned = false;
    const int fd = recordFile(h, h->records.front(), &size, &owned);
    if (fd < 0) return 0;
    uint8_t b[32] = {};
    // A direct record lies inside the table file, so its header is read at the record's own
    // offset. Other records have a file of their own and are read from 0.
    const ssize_t n = pread(fd, b, sizeof b, directRecord(h->records.front()) ? h->records.front().first : 0);
    if (owned) close(fd);
    int32_t len = 0;
    // Fewer than 20 bytes, or another leading text, leaves the length at 0. That is harmless in
    // the allMax of the open, where a Captain that does know the length outweighs it.
    if (n >= 20 && memcmp(b, "YXUHDAT ", 8) == 0) memcpy(&len, b + QOVH_HDFS_HDR_ROWLEN, 4);
    return len;
}

/* A Captain gets the files of its usable records: the data-node service, or the local search. Missing, or -1. */
int32_t obtainFiles(HdfsTableHandle* h) {
    // With a service port the descriptors are asked for first, and only a result of -1 turns to
    // createHDFSLinks. A plain count of missing files is returned as it is, so it leads to another
    // pass and not to the fallback.
    if (h->port > 0) {
        const int32_t m = getHadoopFds(h);
        return m != -1 ? m : createHDFSLinks(h);
    }
    int32_t missing = 0;
    for (HdfsBlockRecord& r : h->records) {
        // On a Captain, state 0 is usable, 1 is missing and not yet reported, and 2 is reported.
        // Skipping the non-zero ones keeps a replica from being counted as missing again in a
        // later pass.
        if (r.state != 0 || r.served != 0) continue;
        int64_t size = 0;
        bool owned = false;
        /* a direct-mode slot is read from the table file itself */
        const int fd = directRecord(r) ? recordFile(h, r, &size, &owned) : findFile(h->dataDirs, r.file, &size);
        if (fd >= 0) {
            // This search only proves that the file can be opened; the census and the mapping open
            // it again through the record.
            close(fd);
        } else {
            r.state = 1;
            ++missing;
        }
    }
    return missing;
}

/* The Captain half of the open: its handle with the records of its machine, or null. */
HdfsTableHandle* setupQovHdfs() {
    // Mirrors generalOpen step by step, and the numbers in the comments of both name the same
    // steps. Every early return follows an allMin whose result the General sees too, so neither
    // side is left waiting.
    GridFunctionSlots* t = grid();
    const int32_t general = t->generalRank;
    HdfsTableHandle* h = new (std::nothrow) HdfsTableHandle{};
    /* 1 and 2 */
    if (allMin(h != nullptr ? 0 : asInt(QOV_S_NOMEM)) != 0) {
        delete h;
        return nullptr;
    }
    ostrelBcastInt(&h->port, general);
    /* 3 and 4: this machine's host names */
    char name[256] = {};
    if (t->hostName == nullptr || t->hostName(name, sizeof name) != QOV_OK) name[0] = 0;
    name[sizeof name - 1] = 0;
    // The length sent includes the closing NUL, which splitNames on the General takes as a
    // separator: cap0 is sent as 5 bytes.
    const int32_t len = static_cast<int32_t>(strlen(name)) + 1;
    if (allMin(name[0] != 0 ? 0 : asInt(QOV_S_NOMEM)) != 0) {
        closeHadoop(h);
        return nullptr;
    }
    // The exchange of the name is: 0 from the General, the length back, then 0 again if the length
    // is accepted. Only after that second 0 does the name follow, matching the General, which
    // receives no name after a refusal.
    int32_t word = 0;
    ostrelRecvInt(&word, general);
    if (word == 0) {
        ostrelSendInt(len, general);
        ostrelRecvInt(&word, general);
        if (word == 0) ostrel_MPI_Send(name, len, t->typeChar, general, 0, t->commWorld);
    }
    /* 7: the General's choice */
    int32_t st = allMin(0);
    /* 8: the data directories */
    int32_t d = 0;
    if (st == 0) {
        ostrelBcastInt(&d, general);
        std::vector<char> dirs;
        // The count sizes the buffer, so it is held to kListingMax first. A refusal goes through
        // the allMin below, and the broadcast is then skipped on both sides.
        if (d >= 0 && d <= kListingMax) dirs.assign(static_cast<size_t>(d) * 256, 0);
        st = allMin(d >= 0 && d <= kListingMax ? 0 : asInt(QOV_S_NOMEM));
        if (st == 0) {
            ostrel_MPI_Bcast(dirs.data(), static_cast<int64_t>(dirs.size()), t->typeChar, general, t->commWorld);
            for (int32_t k = 0; k < d; ++k) {
                // A directory name fills a slot of 256 bytes, at most 255 of them text: the third
                // one starts at byte 512.
                const char* p = dirs.data() + 256 * static_cast<size_t>(k);
                h->dataDirs.emplace_back(p, strnlen(p, 255));
            }
        }
    }
    /* 9 to 13: passes until every block has a reachable replica */
    while (st == 0) {
        int32_t more = 0;
        // A record is announced by 1 and the list ends with 0. A Captain without records still
        // gets that 0.
        for (int32_t k = 0; k <= kListingMax && ostrelRecvInt(&more, general) == QOV_OK && more == 1; ++k) {
            HdfsBlockRecord r{};
            recvRecord(&r, general);
            /* a replica sent again in a later pass only brings the General's choice (a served one's name is its link) */
            auto known = std::find_if(h->records.begin(), h->records.end(), [&](const HdfsBlockRecord& x) {
                return x.first == r.first && strcmp(x.host, r.host) == 0;
            });
            if (known != h->records.end()) {
                known->chosen = r.chosen;
                continue;
            }
            // The General uses state for replicas already tried; here it has to start as usable,
            // or obtainFiles would skip the record.
            r.state = 0;
            h->records.insert(h->records.begin(), r);
        }
        const int32_t missing = obtainFiles(h);
        // A single -1 sends all nodes into the message exchange, including the Captains that had
        // no failure; those answer with length 0.
        if (allMin(missing) < 0) {
            int32_t ask = 0;
            // Waiting for the General's word makes the Captains report one at a time in rank
            // order.
            ostrelRecvInt(&ask, general);
            const std::string& m = h->message;
            const int32_t n = missing < 0 ? static_cast<int32_t>(std::min<size_t>(m.size(), kMessageMax)) : 0;
            ostrelSendInt(n, general);
            if (n > 0) ostrel_MPI_Send(m.data(), n, t->typeChar, general, 0, t->commWorld);
            st = asInt(TWVS1_HDFS_NO_BLK_FND);
            break;
        }
        if (allSum(missing) == 0) break;
        int32_t ask = 0;
        ostrelRecvInt(&ask, general);
        // The pointers stay valid because nothing is inserted into h->records until the next pass.
        std::vector<HdfsBlockRecord*> lost;
        for (HdfsBlockRecord& r : h->records)
            if (r.state == 1) lost.push_back(&r);
        ostrelSendInt(static_cast<int32_t>(lost.size()), general);
        for (HdfsBlockRecord* r : lost) {
            sendRecord(*r, general);
            // Marked as reported, so that the next pass counts new losses only and the sum can
            // reach 0.
            r->state = 2;
        }
        int32_t goOn = 0;
        ostrelBcastInt(&goOn, general);
        if (goOn == 0) st = asInt(TWVS1_HDFS_NO_BLK_FND);
    }
    /* 14: the agreed status and row length */
    st = allMin(st);
    // Two reductions, as at the end of generalOpen. With one fewer here, the allMax of the row
    // length would meet an allMin of the General.
    st = allMin(st);
    // The General contributes -1 and a Captain without records 0, so each node ends with the
    // largest length found, or 0 when none is known.
    h->rowLength = allMax(firstRowLength(h));
    h->current = h->records.empty() ? -1 : 0;
    h->cursor = 0;
    // The handle is given up only after the last exchange, so a failure leaves the nodes in step.
    if (st != 0) {
        closeHadoop(h);
        return nullptr;
    }
    return h;
}

/* The General half of the open over the listing in root: 0, or the status every node agreed on. */
QovStatus generalOpen(HdfsRootHandle* root, QOVJournal* journal) {
    GridFunctionSlots* t = grid();
    const int32_t general = t->generalRank;
    HdfsListing& l = root->listing;
    GeneralOpen o{&l, std::vector<int32_t>(l.records.size(), -1), general};
    // Turns the groups' lists of records around, so that the Captain of a record is found without
    // a search.
    for (size_t g = 0; g < l.hosts.size(); ++g)
        for (int32_t r : l.hosts[g].records) o.hostOf[static_cast<size_t>(r)] = static_cast<int32_t>(g);
    if (allMin(0) != 0) return OSTREL_S_MPI;
    ostrelBcastInt(&l.port, general);
    if (allMin(0) != 0) return QOV_S_NOMEM;
    /* 4: the Captains' host names */
    int32_t st = 0;
    std::vector<std::vector<std::string>> names(static_cast<size_t>(general));
    for (int32_t r = 0; r < general; ++r) {
        int32_t len = 0;
        ostrelSendInt(0, r);
        ostrelRecvInt(&len, r);
        const bool ok = len >= 1 && len <= 4096;
        // Each Captain waits for this word even when its length is refused. The failure is kept in
        // st and the loop goes on to the next rank, because the others are still waiting for their
        // turn; step 7 tells them.
        ostrelSendInt(ok ? 0 : asInt(QOV_S_NOMEM), r);
        if (!ok) {
            st = asInt(QOV_S_NOMEM);
            continue;
        }
        std::string list(static_cast<size_t>(len), '\0');
        ostrel_MPI_Recv(list.data(), len, t->typeChar, r, 0, t->commWorld, nullptr);
        names[static_cast<size_t>(r)] = splitNames(list);
    }
    /* 5: every host group's first Captain of a matching name */
    for (HdfsHostGroup& g : l.hosts) {
        g.chosenCount = 0;
        /* a direct-mode group names no host: its Captain came with the listing */
        if (g.host.empty()) continue;
        g.captain = -1;
        // The lowest rank with a matching name gets the machine. Another Captain on the same
        // machine is sent no records of this group.
        for (int32_t r = 0; r < general && g.captain < 0; ++r)
            for (const std::string& n : names[static_cast<size_t>(r)])
                if (HdfsHostEqual(g.host.c_str(), n.c_str())) {
                    g.captain = r;
                    break;
                }
    }
    /* 6: a replica of every block on a Captain's machine */
    for (HdfsBlockGroup& b : l.blocks)
        if (st == 0 && !b.records.empty() && !chooseReplica(o, b)) st = asInt(TWVS1_HDFS_NO_BLK_FND);
    st = allMin(st);
    if (st == 0) {
        int32_t d = static_cast<int32_t>(l.dataDirs.size());
        ostrelBcastInt(&d, general);
        std::vector<char> dirs(static_cast<size_t>(d) * 256, 0);
        for (int32_t k = 0; k < d; ++k) {
            const std::string& s = l.dataDirs[static_cast<size_t>(k)];
            // At most 255 bytes are copied into a zeroed slot of 256, so the Captain finds a NUL
            // after a longer name as well.
            memcpy(dirs.data() + 256 * static_cast<size_t>(k), s.data(), std::min<size_t>(s.size(), 255));
        }
        st = allMin(0);
        if (st == 0)
            ostrel_MPI_Bcast(dirs.data(), static_cast<int64_t>(dirs.size()), t->typeChar, general, t->commWorld);
    }
    /* 9 to 13: passes; each report marks one more replica tried, so they end */
    for (size_t pass = 0; st == 0; ++pass) {
        for (const HdfsBlockGroup& b : l.blocks) {
            // The mark is not cleared between passes, so a later pass sends the block's replicas
            // again. A Captain recognises them and takes over just the new choice.
            if (b.send == 0) continue;
            for (int32_t r : b.records) {
                // The spare replicas go out with the chosen one, which lets the census name every
                // Captain that holds a part. Replicas on machines without a Captain are left out.
                const int32_t c = captainOf(o, r);
                if (c < 0) continue;
                ostrelSendInt(1, c);
                sendRecord(l.records[static_cast<size_t>(r)], c);
            }
        }
        for (int32_t r = 0; r < general; ++r) ostrelSendInt(0, r);
        if (allMin(0) < 0) {
            for (int32_t r = 0; r < general; ++r) {
                int32_t n = 0;
                ostrelSendInt(0, r);
                ostrelRecvInt(&n, r);
                if (n <= 0 || n > kMessageMax) continue;
                std::string text(static_cast<size_t>(n), '\0');
                ostrel_MPI_Recv(text.data(), n, t->typeChar, r, 0, t->commWorld, nullptr);
                if (journal != nullptr) qovlMessageToJnl(journal, QOV_LVL_INFO, L"%.*hs", 0, n, text.c_str());
            }
            st = asInt(TWVS1_HDFS_NO_BLK_FND);
            break;
        }
        // Nothing newly missing on any Captain ends the passes before goOn is broadcast, and the
        // Captains leave at the same reduction.
        if (allSum(0) == 0) break;
        bool giveUp = pass > l.records.size();
        for (int32_t r = 0; r < general; ++r) {
            int32_t n = 0;
            ostrelSendInt(1, r);
            ostrelRecvInt(&n, r);
            for (int32_t k = 0; k < n && k <= kListingMax; ++k) {
                HdfsBlockRecord rec{};
                recvRecord(&rec, r);
                // After a block has run out of replicas the remaining reports are still received.
                // Stopping early would leave sent records unread and mix them into the next
                // exchange.
                if (!reportMissing(o, rec)) giveUp = true;
            }
        }
        int32_t goOn = giveUp ? 0 : 1;
        ostrelBcastInt(&goOn, general);
        if (goOn == 0) st = asInt(TWVS1_HDFS_NO_BLK_FND);
    }
    st = allMin(st);
    st = allMin(st);
    root->rowLength = allMax(-1);
    return asStatus(st);
}

}  // namespace

// The Captains and the General have to call this together. A null info returns without any
// exchange, so it must be null on all nodes or on none.
QovStatus LoadCubeFileFromHdfs(HdfsCubeInfo* info, QOVJournal* journal) {
    if (info == nullptr) return QOV_OK;
    QovStatus st = QOV_OK;
    if (info->onGeneral == 0) {
        const int32_t listed = allMin(0);
        // The second allMin pairs with the General's reduction of its final status, which it also
        // makes when the listing failed.
        if (listed != 0) return asStatus(allMin(listed));
        HdfsTableHandle* h = setupQovHdfs();
        st = asStatus(allMin(h != nullptr ? 0 : asInt(TWVS1_HDFS_LOAD_FAIL)));
        if (st != QOV_OK) {
            closeHadoop(h);
            return st;
        }
        // The earlier handle is closed only when all nodes have succeeded; until then the cube
        // keeps it.
        closeHadoop(info->handle);
        info->handle = h;
        return setHdfsCubeFileMap(info, h, journal);
    }
    /* 1 to 4: the table path and its listing */
    HdfsRootHandle* root = new (std::nothrow) HdfsRootHandle{};
    const std::string path = HdfsCubeTableName(info->cubeName);
    if (root == nullptr) st = QOV_S_NOMEM;
    else if (path.size() > static_cast<size_t>(kPathChars)) st = QOV_S_BADARG;
    else st = getBlockInfo(info->journal, path.c_str(), &root->listing);
    const QovStatus listed = asStatus(allMin(asInt(st)));
    if (listed == QOV_OK) {
        /* one part-table entry per block number of the listing */
        info->partTable.clear();
        // Groups without a record are numbers the listing left unused and get no entry. The census
        // cannot add entries, so this count is the limit for distinct part numbers.
        for (const HdfsBlockGroup& b : root->listing.blocks)
            if (!b.records.empty()) info->partTable.emplace_back();
        info->partCount = static_cast<int32_t>(info->partTable.size());
        info->partCountError = 0;
        st = generalOpen(root, journal);
    } else {
        st = listed;
    }
    const QovStatus agreed = asStatus(allMin(asInt(st)));
    if (agreed != QOV_OK) {
        termRootHadoop(root);
        return agreed;
    }
    termRootHadoop(info->root);
    info->root = root;
    return setHdfsCubeFileMap(info, nullptr, journal);
}

// The same exchange as the General's branch of LoadCubeFileFromHdfs, without the census.
// HdfsOpenTableCaptain has to run on the Captains at the same time. On success the caller owns
// *out; on failure it stays null.
QovStatus HdfsOpenTableGeneral(const char* table, QOVJournal* journal, HdfsRootHandle** out) {
    *out = nullptr;
    HdfsRootHandle* root = new (std::nothrow) HdfsRootHandle{};
    QovStatus st = QOV_OK;
    if (root == nullptr) st = QOV_S_NOMEM;
    else if (table == nullptr || table[0] == 0 || strlen(table) > static_cast<size_t>(kPathChars)) st = QOV_S_BADARG;
    else st = getBlockInfo(journal, table, &root->listing);
    /* a table that lists no block is not in the store */
    if (st == QOV_OK && root->listing.records.empty()) st = TWVS1_HDFS_NO_BLK_FND;
    const QovStatus listed = asStatus(allMin(asInt(st)));
    st = listed == QOV_OK ? generalOpen(root, journal) : listed;
    const QovStatus agreed = asStatus(allMin(asInt(st)));
    if (agreed != QOV_OK) {
        termRootHadoop(root);
        return agreed;
    }
    *out = root;
    return QOV_OK;
}

// Counterpart of HdfsOpenTableGeneral. A Captain whose own setup worked still closes its handle
// when another node failed, so the nodes all have the table open or none has.
QovStatus HdfsOpenTableCaptain(HdfsTableHandle** out) {
    *out = nullptr;
    const int32_t listed = allMin(0);
    if (listed != 0) return asStatus(allMin(listed));
    HdfsTableHandle* h = setupQovHdfs();
    const QovStatus st = asStatus(allMin(h != nullptr ? 0 : asInt(TWVS1_HDFS_LOAD_FAIL)));
    if (st != QOV_OK) {
        closeHadoop(h);
        return st;
    }
    *out = h;
    return QOV_OK;
}

// The census: a Captain sends a part number and a file size for each usable replica and ends with
// -1, while the General drains the Captains in rank order into partTable.
QovStatus setHdfsCubeFileMap(HdfsCubeInfo* info, HdfsTableHandle* handle, QOVJournal* journal) {
    if (info == nullptr) return QOV_OK;
    GridFunctionSlots* t = grid();
    const int32_t general = t->generalRank;
    if (info->onGeneral == 0) {
        int32_t served = 0;
        if (handle != nullptr) {
            for (const HdfsBlockRecord& r : handle->records) {
                if (r.served != 0) ++served;
                if (r.state != 0) continue;
                int64_t size = 0;
                bool owned = false;
                const int fd = recordFile(handle, r, &size, &owned);
                if (fd < 0) continue;
                uint8_t b[kHeaderRead];
                const ssize_t n = pread(fd, b, sizeof b, 0);
                if (owned) close(fd);
                const int32_t part = storedPartIn(b, n);
                // A negative number must not be sent, because the General would take it for the
                // end of this Captain's list.
                if (part < 0) continue;
                const uint64_t bytes = static_cast<uint64_t>(size);
                ostrelSendInt(part, general);
                ostrel_MPI_Send(&bytes, 1, t->typeUint64, general, 0, t->commWorld);
            }
        }
        ostrelSendInt(-1, general);
        // On a Captain this is the number of records served by the data-node service, not the
        // number of its parts.
        info->partCount = served;
        return QOV_OK;
    }
    uint64_t largest = 0;
    for (int32_t r = 0; r < general; ++r) {
        for (int32_t k = 0; k <= kListingMax; ++k) {
            int32_t part = -1;
            if (ostrelRecvInt(&part, r) != QOV_OK || part < 0) break;
            uint64_t bytes = 0;
            ostrel_MPI_Recv(&bytes, 1, t->typeUint64, r, 0, t->commWorld, nullptr);
            // An entry already holding the part is looked for first and a free one, marked -1,
            // second. The other order would spread one part with two holders over two entries.
            auto e = std::find_if(info->partTable.begin(), info->partTable.end(),
                                  [&](const HdfsPartTableEntry& x) { return x.partNumber == part; });
            if (e == info->partTable.end())
                e = std::find_if(info->partTable.begin(), info->partTable.end(),
                                 [](const HdfsPartTableEntry& x) { return x.partNumber == -1; });
            if (e == info->partTable.end()) {
                journalStatus(journal != nullptr ? journal : info->journal, QOV_LVL_ERROR, TWVS1_HDFS_PARTCNT_ERR);
                info->partCountError = 1;
                // The size was already received, so going on to the next report keeps the exchange
                // in step. The open itself still succeeds and the flag carries the error.
                continue;
            }
            e->partNumber = part;
            /* several Captains of one machine may report one part: the holder list grows */
            if (std::find(e->holders.begin(), e->holders.end(), r) == e->holders.end()) e->holders.push_back(r);
            // Rounds up to whole MiB: 2097152 bytes give 2, and 2097153 give 3.
            const int64_t blocks = static_cast<int64_t>((bytes + (1u << 20) - 1) >> 20);
            e->sizeBlocks =
                static_cast<int32_t>(std::max<int64_t>(e->sizeBlocks, std::min<int64_t>(blocks, INT32_MAX)));
            largest = std::max(largest, bytes);
        }
    }
    // The cap at half of INT64_MAX leaves room for rounding up without overflow.
    info->blockRoundedSize = RoundSizeUpToBlockSize(static_cast<int64_t>(std::min<uint64_t>(largest, INT64_MAX / 2)));
    return QOV_OK;
}
