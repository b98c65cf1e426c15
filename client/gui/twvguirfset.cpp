/*
** RFHISTORYDATASET: the GUI names the directory and the table of the
** risk-factor history; the directory becomes library "_RFHIST_" and the
** next RFHISTORY reloads from the table, the cached histories dropped.
** Only an existing directory and a plain member name are taken.
*/
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvinputds.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "twvgui.h"
#include "twvguiposrf.h"
#include "twvguirfhist.h"

namespace {

constexpr int32_t kMaxPath = 1024;
constexpr int32_t kMaxTable = 256;
constexpr int32_t kMaxMember = 32;
constexpr int64_t kPiece = 1024;
constexpr char kLibrary[] = "_RFHIST_";
constexpr uint32_t kMissingLibrary = 0x3808u;
constexpr uint32_t kCodeMask = 0x803FFFFFu;
constexpr QovStatus kNoMemory = static_cast<QovStatus>(0x803FC002u);

/* A short text of at most cap bytes into keep (NUL-terminated); a longer one is read in pieces and dropped. */
int32_t readText(QovitcpSocket* s, char* keep, int32_t cap, int32_t* length, bool* tooLong) {
    int16_t len = 0;
    if (twvGuiGetI16(s, &len) != 0) return TWV_GUI_SOCKET_FAILED;
    const int32_t n = len > 0 ? len : 0;
    *length = n;
    if (n > cap) {
        *tooLong = true;
        for (int64_t at = 0; at < n; at += kPiece)
            if (twvGuiGetKeep(s, nullptr, 0, n - at < kPiece ? n - at : kPiece) != 0) return TWV_GUI_SOCKET_FAILED;
        xpmlog(TWV_MSG_GROUP, 415, "%d %d", n, cap);
        return 0;
    }
    if (n > 0 && twvGuiGet(s, keep, n) != 0) return TWV_GUI_SOCKET_FAILED;
    keep[n] = '\0';
    return 0;
}

/* A member name the host takes: a letter or underscore, then letters, digits and underscores, at most 32. */
bool memberName(const char* p, int32_t n) {
    if (n < 1 || n > kMaxMember) return false;
    for (int32_t i = 0; i < n; ++i) {
        const char c = p[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool directory(const char* path) {
    struct stat st {};
    return path[0] != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The named table made the history table; 0, or 0x803FC002 without memory (2131). */
int32_t assign(RGRDStr* state, QovitcpSocket* s, const char* path, int32_t pathLength, const char* table,
               int32_t tableLength) {
    TwvRfHistory* h = twvGuiRfHistory(state);
    char* copy = twvPoolArray<char>(state, pathLength + 1);
    if (h == nullptr || copy == nullptr) {
        twvPoolFree(state, copy);
        xpmlog(TWV_MSG_GROUP, 2131, nullptr);
        return kNoMemory;
    }
    std::memcpy(copy, path, static_cast<size_t>(pathLength));
    const bool named = directory(copy) && memberName(table, tableLength);
    /* the library of an earlier table is given back first: replacing it would be reported as a failure */
    if (named) xhldas2(kLibrary);
    const XoStatus code = named ? xhlasn2(kLibrary, "        ", copy, pathLength, 0, nullptr) : XO_S_MISSING;
    if (code < 0 || (static_cast<uint32_t>(code) & kCodeMask) == kMissingLibrary) {
        if (named) xprrlog(static_cast<QovStatus>(code));
        xpmlog(TWV_MSG_GROUP, 2132, "%.*s %.*s", static_cast<int>(pathLength), path, static_cast<int>(tableLength),
               table);
        twvPoolFree(state, copy);
        h->unavailable = 1;
        return 0;
    }
    TwvCloseInputDataset(&h->table);
    twvPoolFree(state, h->table.path);
    h->table = InputTableRef{};
    std::memcpy(h->table.libref, kLibrary, 8);
    std::memset(h->table.engine, ' ', 8);
    std::memcpy(h->table.member, table, static_cast<size_t>(tableLength));
    h->table.path = copy;
    h->tableSet = 1;
    h->reloadRequested = 1;
    h->unavailable = 0;
    twvGuiRfHistoryClear(state, h);
    if (s == nullptr)
        xpslog("processRFHistoryDataSet: Libname _RFHIST_ created for '%.*s/%.*s'.", static_cast<int>(pathLength), path,
               static_cast<int>(tableLength), table);
    return 0;
}

}  // namespace

int32_t processRFHistoryDataSet(RGRDStr* state, QovitcpSocket* s, const char* path, int32_t pathLength,
                                const char* table, int32_t tableLength) {
    if (s == nullptr) {
        if (path == nullptr || table == nullptr || pathLength < 0 || pathLength > kMaxPath || tableLength < 0 ||
            tableLength > kMaxTable) {
            xpmlog(TWV_MSG_GROUP, 415, "%d %d", pathLength, kMaxPath);
            return 0;
        }
        return assign(state, s, path, pathLength, table, tableLength);
    }
    char dir[kMaxPath + 1], name[kMaxTable + 1];
    int32_t dirLength = 0, nameLength = 0;
    bool tooLong = false;
    if (readText(s, dir, kMaxPath, &dirLength, &tooLong) != 0 ||
        readText(s, name, kMaxTable, &nameLength, &tooLong) != 0 || twvGuiAck(s) != 0)
        return TWV_GUI_SOCKET_FAILED;
    if (tooLong) return 0;
    return assign(state, s, dir, dirLength, name, nameLength);
}
