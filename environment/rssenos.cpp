/*
** Changing the keep-libraries option of an environment with an immediate
** save (rssenos): the option row of its working copy rewritten with the new
** KEEP_LIB_FLG and merged into the permanent tables, with a backup of
** them taken first when asked for. Callers: the host risk engine by
** exported name.
*/
#include <cstring>
#include <initializer_list>

#include "qov/tables.h"

#include "rskmlog.h"
#include "rssenv.h"

namespace {

constexpr int32_t kOptionSys = 101;   /* JQX_ENV_ITEM_OPTION_SYS */
constexpr int32_t kInherit = 98;      /* JQX_ENVIRONMENT_INHERIT */
constexpr int32_t kKeepLibAt = 81;    /* KEEP_LIB_FLG, one character */
constexpr int32_t kRowMax = 4096;

/* Remove kind index's table from store e (a table that is not there is fine); false when it stays. */
bool dropTable(EDS* e, int32_t index) {
    if (!rskedsExistsDS(e, index)) return true;
    const char* name = rskedsGetDSInfo(index)->tableName;
    XoOpenBlock b{};
    std::memcpy(b.libref, e->libref, 8);
    const size_t n = std::strlen(name);
    b.memberLen = static_cast<int16_t>(n);
    std::memcpy(b.member, name, n);
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = XO_MODE_READ;
    b.limit = -1;
    b.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &b) != XO_OK || t == nullptr) return false;
    return xoclose(t, 1) == XO_OK;
}

/* The option row (the working copy's, else the permanent one's) written into the working copy with the flag. */
int32_t setKeepLib(EDS* work, EDS* perm, int32_t keep) {
    uint8_t row[kRowMax];
    int32_t len = 0;
    for (EDS* from : {work, perm}) {
        if (len > 0 || from == nullptr || !rskedsExistsDS(from, kOptionSys)) continue;
        KindTable* t = rskedsOpenDS(from, kOptionSys, KT_READONLY);
        if (t != nullptr && rskedsReadDS(t) == 0 && t->kind->rowLength > 0 && t->kind->rowLength <= kRowMax) {
            len = static_cast<int32_t>(t->kind->rowLength);
            std::memcpy(row, t->row, static_cast<size_t>(len));
        }
        rskedsCloseDS(t);
    }
    if (len <= kKeepLibAt) return 1;
    row[kKeepLibAt] = keep != 0 ? '1' : '0';
    /* the working copy's table made anew holds the one row */
    if (!dropTable(work, kOptionSys)) return 1;
    KindTable* t = rskedsOpenDS(work, kOptionSys, KT_CREATE);
    if (t == nullptr) return 1;
    rskedsResetDS(t);
    std::memcpy(t->row, row, static_cast<size_t>(len));
    const int32_t rc = rskedsDefAdd(t, nullptr);
    const int32_t closed = rskedsCloseDS(t);
    return rc != 0 ? rc : closed;
}

}  // namespace

extern "C" {

int32_t rssenos(RiskSession* s, const NameValue* ref, int32_t type, int32_t backup, int32_t keepLib) {
    if (s == nullptr) return 1;
    const int32_t rl = ref != nullptr && ref->text != nullptr ? static_cast<int32_t>(ref->length) : 0;
    const char* rt = rl > 0 ? ref->text : "";
    EnvLocation loc;
    EnvironmentRecord* perm = nullptr;
    if (rssenvLocated(s, ref, &loc, 1, &perm) != 0) {
        rskmlog(&s->msgContext, 598, 3087, rl, rt);
        return 1;
    }
    NameValue label{256, loc.labelLen, loc.label};
    if (perm->store == nullptr) perm->store = rskedsOpen(s, perm->libref, perm, nullptr, 0, 0);
    if (type == RSSENV_REGISTER) perm->registration = 1;
    else if (type == RSSENV_NOREGISTER) perm->registration = 0;
    if (s->hostMode) perm->registration = 0;
    s->permanent = perm;
    /* the working record in _RISKCUR, stamped from the permanent environment */
    const char kCur[9] = "_RISKCUR";
    LibraryNode* cur = rskpthGetLib2(s, nullptr, kCur, 0);
    EnvironmentRecord* work = nullptr;
    NameValue permOut{1024, perm->outputDir.length, perm->outputDir.buf};
    if (cur == nullptr || cur->text == nullptr ||
        rssenvi(s, &work, cur->text, static_cast<int32_t>(cur->textLength), kCur, perm->name, perm->nameLen, &label,
                &permOut, 1, loc.exists) != 0 ||
        (work->store == nullptr && (work->store = rskedsOpen(s, kCur, work, nullptr, 0, 1)) == nullptr) ||
        perm->store == nullptr || rskedsBeginWorkingCopy(s, perm, work, 0) != 0) {
        rskmlog(&s->msgContext, 598, 3087, rl, rt);
        if (perm->store != nullptr) rskedsClose(perm->store);
        perm->store = nullptr;
        return 1;
    }
    RssBackup saved{};
    int32_t rc = 0;
    if (backup && rskedsExistsDS(perm->store, kInherit) && rssenvBackup(s, perm, &saved) != 0) rc = 1;
    if (rc == 0 && (setKeepLib(work->store, perm->store, keepLib) != 0 || rskedsSave(s, perm->store, work->store) != 0)) {
        rssenvRestore(s, perm, &saved);
        rc = 1;
    }
    if (rc == 0 && type == RSSENV_REGISTER && rssenvStoredCounter(perm->store) < 2.0) saveEnvOMR(s, perm);
    if (rc == 0) s->changed = 0;
    rskedsClose(work->store);
    work->store = nullptr;
    rskedsClose(perm->store);
    perm->store = nullptr;
    return rc;
}

}  // extern "C"
