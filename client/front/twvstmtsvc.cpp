/*
** The front end's other share that has no module of its own: the grid-host
** check. Called by the statement interpreter, the common options, the
** post-parse validation, the send sequences and the exit handler.
*/
#include "twvstmtsvc.h"

#include <cstring>

#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "morvane.h"
#include "qovext.h"
#include "twvparse.h"
#include "twvslots.h"
#include "twvstore.h"

// A full match is tried first and returns without a note. Otherwise the short names decide, after
// note 3929 has named the grid host. A null status returns false with nothing written.
bool TwvCheckMachineForGridHostMatch(RGRDStr*, const QOVChar* node, int32_t len, int32_t* status) {
    if (status == nullptr) return false;
    QOVHandle* h = Exported_QOVHandle;
    if (node == nullptr || len <= 0 || h == nullptr || h->qovNameValueGet == nullptr) {
        *status = static_cast<int32_t>(0x803FC009u);
        return false;
    }
    static const QOVChar kName[] = L"OSENV.GRIDHOST";
    QOVChar host[510] = {};   /* at most 509 characters */
    // The room passed in leaves out one character, so the zero-filled buffer stays terminated; the
    // call puts the length obtained, in bytes, in the same variable.
    int64_t bytes = sizeof host - sizeof(QOVChar);
    if (h->qovNameValueGet(h, kName, static_cast<int64_t>(sizeof kName / sizeof kName[0] - 1), QOV_NV_TEXT, host,
                           &bytes) != QOV_OK ||
        bytes <= 0) {
        *status = -6;
        return false;
    }
    const auto hostLen = static_cast<int32_t>(bytes / static_cast<int64_t>(sizeof(QOVChar)));
    auto lower = [](QOVChar c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    // There is no bounds check here, so n must not exceed either name; both uses compare the two
    // lengths first.
    auto same = [&](int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (lower(node[i]) != lower(host[i])) return false;
        return true;
    };
    if (hostLen == len && same(len)) {
        *status = 0;
        return true;
    }
    // For "node7.lab" and "node7" both short lengths are 5, so the names match with status -11.
    auto shortLen = [](const QOVChar* t, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (t[i] == '.') return i;
        return n;
    };
    const int32_t a = shortLen(node, len), b = shortLen(host, hostLen);
    char narrow[510] = {};
    // This copy is for the note alone; characters outside 1 to 0x7F become '?'.
    for (int32_t i = 0; i < hostLen; ++i) narrow[i] = host[i] > 0 && host[i] < 0x80 ? static_cast<char>(host[i]) : '?';
    xpmlog(TWV_MSG_GROUP, 3929, "%d %s", static_cast<int>(hostLen), narrow);
    const bool matched = a == b && same(a);
    *status = matched ? -11 : -12;
    return matched;
}
