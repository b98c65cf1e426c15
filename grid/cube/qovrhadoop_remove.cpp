/*
** The removal of tables from the store and of the pieces of a failed
** write: the script's removal request, the names it may remove, the end of
** a write, and the General's removal of a stored cube. The store, the
** clean-up and the rebalance call it.
*/
#include "grid/cube/qovrhadoop.h"

#include <algorithm>
#include <cstring>

#include "grid/cube/qovrhadoop_internal.h"
#include "qovjnl.h"

using namespace qovrhadoop;

/* ============================================================ Removing */

namespace {

/* The script's removal of names (request 3): the larger reply code, or -1 when a write failed. */
int32_t removeRequest(HadoopCommChannel* ch, const std::vector<std::string>& names, QOVJournal* journal) {
    // The request number and the protocol version go out first and have a reply of their own. The
    // value -1 is kept for a broken channel, so callers can tell a lost script from one that
    // answered with a failure code.
    if (!writeI32(ch, 3) || !writeI32(ch, kVersion)) return -1;
    // This first code is not acted on at once. The names are still sent and the second reply is
    // read, and the two codes are judged together at the end.
    const int32_t a = GetRCAndMessages(ch, ch->pool, journal);
    // The body is the count, then each name as a length with its bytes, then a closing 0. Once a
    // write fails, ok stops the later ones.
    bool ok = writeI32(ch, static_cast<int32_t>(names.size()));
    for (const std::string& n : names) ok = ok && writeText(ch, n.data(), static_cast<int32_t>(n.size()));
    ok = ok && writeI32(ch, 0);
    if (!ok) return -1;
    const int32_t b = GetRCAndMessages(ch, ch->pool, journal);
    // The larger code wins, and a result other than 0 is raised to at least 1. Codes 0 and 4 give
    // 4, while -3 and -5 give 1, so that two negative codes are not mistaken for the -1 of a
    // failed write.
    return std::max(a, b) != 0 ? std::max(std::max(a, b), 1) : 0;
}

// True when the ten characters just before end are digits and the one before them is an
// underscore. For "/a_0123456789.yxurdat" end is 13, the underscore is at 2 and the digits fill 3
// to 12. Eleven digits in a row fail, because a digit then stands where the underscore must be.
bool tenDigitsBefore(const std::string& s, size_t end) {
    // The length test comes first because end is unsigned: end - 11 would wrap round for a shorter
    // name.
    if (end < 11 || s[end - 11] != '_') return false;
    for (size_t i = end - 10; i < end; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Walks the name from slash to slash and refuses a component that is exactly two dots: "/a/../b"
// fails, "/a/..b" passes.
bool noDotDot(const std::string& s) {
    size_t at = 0;
    // The bound includes s.size() so that the last component, which may be empty, is looked at
    // too; at then becomes size + 1 and the loop ends.
    while (at <= s.size()) {
        size_t end = s.find('/', at);
        if (end == std::string::npos) end = s.size();
        if (s.compare(at, end - at, "..") == 0 && end - at == 2) return false;
        at = end + 1;
    }
    return true;
}

/* A piece name a script gave back: a clean absolute name of the store. */
bool pieceNameOk(const std::string& s) {
    // A name must have 1 to 1023 bytes, begin with a slash and hold no two-dot component, control
    // character or double slash. deleteBlocks applies this to names it receives from the workers
    // before it hands them to the removal script.
    if (s.empty() || s[0] != '/' || s.size() > 1023 || !noDotDot(s)) return false;
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
    // would count as control characters.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return s.find("//") == std::string::npos;
}

}  // namespace

// Two shapes may be removed: ten digits after an underscore followed by ".yxurdat", or the same
// digits followed by "st". So "/c/x_0000012345.yxurdat" and "/c/x_0000012345st" pass and
// "/c/x.yxurdat" does not. The length bound is a name slot plus 8, the length of the longer
// ending.
bool HdfsDroppableName(const char* name) {
    if (name == nullptr) return false;
    const std::string s = name;
    if (!noDotDot(s) || s.size() >= HDFS_NAME_BYTES + 8) return false;
    const std::string table = ".yxurdat";
    // A name with the table ending is decided here and does not go on to the "st" test. The size
    // comparison keeps the subtraction from wrapping.
    if (s.size() > table.size() && s.compare(s.size() - table.size(), table.size(), table) == 0)
        return tenDigitsBefore(s, s.size() - table.size());
    return s.size() > 2 && s.compare(s.size() - 2, 2, "st") == 0 && tenDigitsBefore(s, s.size() - 2);
}

// Removes one table over a channel of its own. An empty or null name counts as done, and a name of
// the wrong shape is refused before a script is started. The journal receives that refusal; the
// script's own messages are not journaled, since removeRequest gets a null journal.
QovStatus DropTable(const char* name, QOVPool* /*pool*/, QOVJournal* journal) {
    if (name == nullptr || name[0] == 0) return QOV_OK;
    if (!HdfsDroppableName(name)) {
        if (journal != nullptr)
            qovlMessageToJnl(journal, QOV_LVL_ERROR,
                             L"The table '%hs' is not a stored cube's table; it is not removed.", 0, name);
        return QOV_S_BADARG;
    }
    QovStatus st = QOV_OK;
    // Passing the General's rank makes SetupSocket start the name-node script, whichever process
    // calls.
    HadoopCommChannel* ch = SetupSocket(&st, generalRank());
    if (ch == nullptr || st != QOV_OK) return TWVS1_HDFS_SOCKET_FAIL;
    const int32_t rc = removeRequest(ch, {name}, nullptr);
    CloseHdfsChannel(ch);
    return rc < 0 ? TWVS1_HDFS_SOCKET_FAIL : rc != 0 ? HDFS_S_DROP_FAILED : QOV_OK;
}

// Removes the pieces that the workers have written, with one request from the General. It begins
// with a reduction over commWorld, so every rank has to call it, including those without a piece.
// The status of the removal is known to the General alone; a worker returns QOV_OK after the
// exchange, and termHDFSData shares the result afterwards.
QovStatus deleteBlocks(HdfsCubeInfo* info, HdfsPieceState* ps) {
    GridFunctionSlots* t = grid();
    const bool general = info == nullptr ? t->generalRank == 0 : info->onGeneral != 0;
    int32_t mine = general || ps == nullptr ? 0 : static_cast<int32_t>(ps->pieceName.size()), most = 0;
    ostrel_MPI_Allreduce(&mine, &most, 1, t->typeInt32, t->opMax, t->commWorld);
    // No rank holds a piece, so no names are exchanged and no script is started.
    if (most == 0) {
        if (ps != nullptr) closePiece(ps);
        return QOV_OK;
    }
    QovStatus st = SyncStatus(general, QOV_OK);
    std::vector<std::string> names;
    if (st == QOV_OK && general) {
        // The General sends each worker its own rank as a turn signal; the worker answers with the
        // length and, if that is above 0, the name. Both branches must keep this order, or one
        // side waits for a message that does not come.
        for (int32_t r = 0; r < t->generalRank; ++r) {
            ostrelSendInt(r, r);
            int32_t n = 0;
            ostrelRecvInt(&n, r);
            if (n <= 0) continue;
            // The length is cut to the maximum all ranks agreed on, so a received count cannot
            // make the buffer larger than that.
            std::string name(static_cast<size_t>(std::min(n, most)), '\0');
            ostrel_MPI_Recv(name.data(), static_cast<int64_t>(name.size()), t->typeChar, r, 0, t->commWorld, nullptr);
            if (pieceNameOk(name)) {
                names.push_back(name);
            } else if (info != nullptr && info->journal != nullptr) {
                qovlMessageToJnl(info->journal, QOV_LVL_ERROR, L"The piece name '%hs' of worker %d is refused.", 0,
                                 name.c_str(), r);
                st = QOV_S_BADARG;
            }
        }
        if (!names.empty()) {
            QovStatus open = QOV_OK;
            // A channel opened here is kept in ps and closed by closePiece below. A channel in own
            // belongs to this block; when own stays null, CloseHdfsChannel does nothing.
            if (ps != nullptr && ps->channel == nullptr) ps->channel = SetupSocket(&open, t->generalRank);
            HadoopCommChannel* ch = ps != nullptr ? ps->channel : nullptr;
            HadoopCommChannel* own = nullptr;
            if (ch == nullptr) ch = own = SetupSocket(&open, t->generalRank);
            const int32_t rc = ch == nullptr ? -1 : removeRequest(ch, names, info != nullptr ? info->journal : nullptr);
            CloseHdfsChannel(own);
            if (rc < 0) st = TWVS1_HDFS_SOCKET_FAIL;
            else if (rc != 0) st = TWVS1_HDFS_BLKDEL_FAIL;
        }
    } else if (st == QOV_OK) {
        int32_t r = 0;
        ostrelRecvInt(&r, t->generalRank);
        ostrelSendInt(mine, t->generalRank);
        if (mine > 0) ostrel_MPI_Send(ps->pieceName.data(), mine, t->typeChar, t->generalRank, 0, t->commWorld);
    }
    if (ps != nullptr) closePiece(ps);
    return st;
}

// Ends a write on all ranks: the General has the pieces joined into the table, or the pieces are
// removed. TWVS1_HDFS_DN_NO_RES still leads to the join, and because s is returned at the end the
// caller learns of it and can drop the incomplete table.
QovStatus termHDFSData(HdfsWriteRequest* req, HdfsCubeInfo* info, HdfsPieceState* ps, QovStatus s) {
    if (req == nullptr || ps == nullptr || info == nullptr) return QOV_OK;
    GridFunctionSlots* t = grid();
    const bool general = info->onGeneral != 0;
    if (s != QOV_OK && s != TWVS1_HDFS_DN_NO_RES) {
        const QovStatus d = deleteBlocks(info, ps);
        const QovStatus v = SyncStatus(general, static_cast<int32_t>(d) < 0 ? d : QOV_OK);
        closePiece(ps);
        return v != QOV_OK ? v : s;
    }
    /* 3: the longest piece name, and the General's script */
    int32_t mine = general ? 0 : static_cast<int32_t>(ps->pieceName.size()), most = 0;
    // Unlike in deleteBlocks, the maximum is needed by the General alone, so a plain reduce is
    // enough; on a worker, most stays 0 and is not used.
    ostrel_MPI_Reduce(&mine, &most, 1, t->typeInt32, t->opMax, t->generalRank, t->commWorld);
    QovStatus st = QOV_OK;
    if (general && ps->channel == nullptr) {
        ps->channel = SetupSocket(&st, t->generalRank);
        if (ps->channel == nullptr) st = QOV_S_BADARG;
    }
    st = SyncStatus(general, st);
    if (st == QOV_OK) {
        if (general) {
            /* 4 and 5: the pieces in rank order, then the join */
            struct Part {
                std::string name;
                int32_t y;
            };
            std::vector<Part> parts;
            for (int32_t r = 0; r < t->generalRank; ++r) {
                ostrelSendInt(r, r);
                int32_t n = 0, y = 0;
                ostrelRecvInt(&n, r);
                // The piece word comes before the length is tested, because a worker sends both
                // numbers even when it has no piece.
                ostrelRecvInt(&y, r);
                if (n <= 0) continue;
                std::string name(static_cast<size_t>(std::min(n, most)), '\0');
                ostrel_MPI_Recv(name.data(), static_cast<int64_t>(name.size()), t->typeChar, r, 0, t->commWorld,
                                nullptr);
                parts.push_back({name, y});
            }
            HadoopCommChannel* ch = ps->channel;
            ch->journal = info->journal;
            bool ok = writeI32(ch, 9) && writeI32(ch, kVersion);
            const int32_t a = ok ? GetRCAndMessages(ch, ch->pool, info->journal) : 1;
            ok = ok && writeText(ch, req->table.data(), static_cast<int32_t>(req->table.size())) && writeI32(ch, 0) &&
                 writeI32(ch, req->reserved) && writeI32(ch, req->copies) &&
                 writeI32(ch, static_cast<int32_t>(parts.size()));
            for (const Part& p : parts)
                ok = ok && writeText(ch, p.name.data(), static_cast<int32_t>(p.name.size())) && writeI32(ch, p.y);
            const int32_t b = ok ? GetRCAndMessages(ch, ch->pool, info->journal) : 1;
            // The write failure is tested first: a and b can be 1 merely because ok was false,
            // which would otherwise be reported as a failed join.
            if (!ok) st = TWVS1_HDFS_SOCKET_FAIL;
            else if (std::max(a, b) != 0) st = TWVS1_HDFS_CONCAT_FAIL;
        } else {
            int32_t r = 0;
            ostrelRecvInt(&r, t->generalRank);
            ostrelSendInt(mine, t->generalRank);
            ostrelSendInt(ps->pieceWord, t->generalRank);
            if (mine > 0) ostrel_MPI_Send(ps->pieceName.data(), mine, t->typeChar, t->generalRank, 0, t->commWorld);
        }
    }
    /* 6 and 7 */
    if (general) closePiece(ps);
    // The General's outcome must reach the workers before the test below, since deleteBlocks works
    // only when all ranks enter it.
    const QovStatus c = SyncStatus(general, st);
    QovStatus v = QOV_OK;
    if (c != QOV_OK) {
        const QovStatus d = deleteBlocks(info, ps);
        // The lower number is kept: a clean-up status of -2 does not replace a join status of -5.
        v = static_cast<int32_t>(d) < static_cast<int32_t>(c) ? d : c;
    }
    closePiece(ps);
    const QovStatus r = SyncStatus(general, v);
    return r != QOV_OK ? r : s;
}

// Removes the cube's table and, unless keepStates is set, its states table. The returned status is
// that of the cube's table; the result of the second removal is not looked at.
QovStatus GeneralDeleteCubeFromHdfs(GeneralNode* g, int32_t version, const char* base, int32_t keepStates,
                                    char* statesName) {
    NodeState* ns = g->node;
    const int64_t start = clockMs();
    HdfsCubeInfo* info = nullptr;
    const QovStatus init = InitCubeForHdfs(ns->base.pool, ns->taskJnl, 1, grid()->generalRank, -1, base, &info, 0);
    if (init != QOV_OK) return init;
    if (info == nullptr) return QOV_OK;
    const QovStatus st = DropTable(HdfsCubeTableName(base).c_str(), ns->base.pool, ns->taskJnl);
    if (keepStates == 0 && statesName != nullptr && statesName[0] != 0) {
        // Below version 39 the states name is worked out again from the cube's name and written
        // over the caller's buffer, which must therefore hold HDFS_NAME_BYTES bytes. From 39 on
        // the given name is used as it is.
        if (version < 39) GetStatesNameFromCubeName(info->cubeName, statesName, HDFS_NAME_BYTES);
        DropTable(statesName, ns->base.pool, ns->taskJnl);
    }
    ReleaseHdfsCube(&info);
    if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, TWVS1_HDFS_CDEL_TIME, static_cast<int32_t>(clockMs() - start));
    return st;
}
