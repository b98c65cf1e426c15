/*
** The language processor of code submission: run environments (token
** streams) that take submitted text, check it against the statement shapes
** the session-program interpreter knows, and run it. Called by the support
** library's submission context.
*/
#include <algorithm>
#include <new>

#include "supstate.h"

namespace qovs {

QovStatus checkSubmitted(Session* s, const std::string& text);

/* One run environment. */
struct RunEnv {
    // The lookup in ownEnv goes by address and does not read this tag, so a matching tag alone
    // does not make a pointer acceptable.
    uint32_t tag;             /* 'rnev' */
    std::string name;         /* token-stream name ("CMPSUBM") */
    int32_t lineLen;          /* longest line accepted */
    bool initialised = false; /* xalinit ran, xalterm not yet */
    // Loading more text with xalbufs takes this back, so that xalproc runs only text that xalstup
    // has checked as a whole.
    bool setUp = false;       /* xalstup accepted the text */
    int32_t completion = 1;   /* 1 not run, 0 ran, -1 a statement failed */
    std::string text;         /* loaded text */
};

}  // namespace qovs

using namespace qovs;

namespace {

/* The run environment behind p when it is one of the session's. */
RunEnv* ownEnv(void* p) {
    Session* s = current();
    if (s == nullptr || p == nullptr) return nullptr;
    // The pointer is only compared with the session's list, not read through, so a deleted or
    // foreign pointer gives null. The list must hold live environments alone, which xytrdel keeps
    // by erasing before it deletes.
    auto it = std::find(s->runEnvs.begin(), s->runEnvs.end(), static_cast<RunEnv*>(p));
    return it == s->runEnvs.end() ? nullptr : *it;
}

}  // namespace

extern "C" QovStatus xytrcrt(int32_t kind, QovsTask* task, const char* name, int64_t nameLen,
                             int32_t lineLen, void** runEnv) {
    Session* s = current();
    if (runEnv == nullptr) return QOV_S_BADARG;
    *runEnv = nullptr;
    std::string n;
    if (s == nullptr || !takeText(name, nameLen, &n) || lineLen < 1 || lineLen > 32767) {
        return QOV_S_BADARG;
    }
    while (!n.empty() && n.back() == ' ') n.pop_back();
    auto* e = new (std::nothrow) RunEnv;
    if (e == nullptr) return QOV_S_NOMEM;
    e->tag = 0x76656e72u;
    e->name = n;
    e->lineLen = lineLen;
    s->runEnvs.push_back(e);
    *runEnv = e;
    return QOV_OK;
}

extern "C" QovStatus xalinit(void* runEnv) {
    RunEnv* e = ownEnv(runEnv);
    if (e == nullptr) return QOV_S_BADARG;
    if (e->initialised) return QOVS_S_INITIALISED;
    e->initialised = true;
    return QOV_OK;
}

extern "C" QovStatus xalbufs(void* runEnv, const char* text, int64_t len) {
    RunEnv* e = ownEnv(runEnv);
    std::string t;
    if (e == nullptr || !takeText(text, len, &t)) return QOV_S_BADARG;
    if (!e->initialised) return QOVS_S_ORDER;
    size_t start = 0;
    while (start <= t.size()) {
        size_t nl = t.find('\n', start);
        size_t lineLen = (nl == std::string::npos ? t.size() : nl) - start;
        // The length leaves out the newline and is checked before anything is stored, so a refused
        // call leaves e->text as it was. With a limit of 3, "ab\ncdef" passes its first line (2)
        // and is refused at the second (4).
        if (lineLen > static_cast<size_t>(e->lineLen)) return QOVS_S_LINELONG;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (t.find('\0') != std::string::npos) return QOV_S_BADARG;
    e->text += t;
    // A closing newline keeps the end of one call and the start of the next from joining into a
    // line longer than the limit.
    if (!e->text.empty() && e->text.back() != '\n') e->text += '\n';
    e->setUp = false;
    return QOV_OK;
}

extern "C" QovStatus xalstup(void* runEnv) {
    RunEnv* e = ownEnv(runEnv);
    if (e == nullptr) return QOV_S_BADARG;
    if (!e->initialised) return QOVS_S_ORDER;
    QovStatus rc = checkSubmitted(current(), e->text);
    e->setUp = rc == QOV_OK;
    e->completion = 1;
    if (rc != QOV_OK) e->text.clear();   /* a refused text is not kept half-loaded */
    return rc;
}

// Mode 1 hands back the environment it replaces and mode 0 does not, so a caller can switch in
// with 1 and restore with 0. Mode 0 also takes null, which leaves no environment current.
extern "C" QovStatus vtrcset(int32_t mode, void* runEnv, void** previous) {
    Session* s = current();
    if (s == nullptr || (runEnv != nullptr && ownEnv(runEnv) == nullptr)) return QOV_S_BADARG;
    if (mode == 1) {
        if (previous == nullptr || runEnv == nullptr) return QOV_S_BADARG;
        *previous = s->currentRunEnv;
    } else if (mode != 0) {
        return QOV_S_BADARG;
    }
    s->currentRunEnv = runEnv;
    return QOV_OK;
}

// The status tells only whether the run could start: a failed statement still returns QOV_OK and
// shows as completion -1 through xalstat. Text and setUp are dropped after either outcome, so
// another run without xalstup gives QOVS_S_ORDER.
extern "C" QovStatus xalproc(void* runEnv) {
    Session* s = current();
    RunEnv* e = ownEnv(runEnv);
    if (e == nullptr) return QOV_S_BADARG;
    if (!e->initialised || !e->setUp || s->currentRunEnv != runEnv) return QOVS_S_ORDER;
    s->submitting = true;
    QovStatus rc = runSubmitted(s, e->text);
    s->submitting = false;
    e->completion = rc == QOV_OK ? 0 : -1;
    e->text.clear();
    e->setUp = false;
    return QOV_OK;
}

extern "C" QovStatus xalstat(void* runEnv, int32_t* completion) {
    RunEnv* e = ownEnv(runEnv);
    if (e == nullptr || completion == nullptr) return QOV_S_BADARG;
    *completion = e->completion;
    return QOV_OK;
}

extern "C" QovStatus xalterm(void* runEnv) {
    RunEnv* e = ownEnv(runEnv);
    if (e == nullptr) return QOV_S_BADARG;
    if (!e->initialised) return QOVS_S_ORDER;
    // The completion code is left alone, so xalstat still answers afterwards, and xalinit can
    // start the same environment again.
    e->initialised = false;
    e->setUp = false;
    e->text.clear();
    return QOV_OK;
}

extern "C" QovStatus xytrdel(void* runEnv) {
    Session* s = current();
    RunEnv* e = ownEnv(runEnv);
    if (e == nullptr) return QOV_S_BADARG;
    // The session must let go of e before it is deleted, or a later vtrcset in mode 1 would hand
    // out a dead pointer.
    if (s->currentRunEnv == e) s->currentRunEnv = nullptr;
    s->runEnvs.erase(std::find(s->runEnvs.begin(), s->runEnvs.end(), e));
    delete e;
    return QOV_OK;
}
