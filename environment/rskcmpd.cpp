/*
** The method compiler bridge: the method compile state of a compilation
** (made, renewed and ended for the host compiler record), whether a method
** is defined, the block section names, and the declaration of names a
** method uses but does not declare. The host method compiler calls these
** through the entries of rskcompEntries.
*/
#include <cctype>
#include <cstring>

#include "qovext.h"
#include "rskmeth.h"
#include "rskmlog.h"
#include "rskpars.h"
#include "qov/sup.h"

namespace {

constexpr char kSections[RSKM_SECTIONS][10] = {"INIT", "INST_INIT", "MAIN", "INST_TERM", "TERM", "AGE_INDEX"};

const RskMsgContext* ctx(const RiskSession* s) { return s != nullptr ? &s->msgContext : nullptr; }

}  // namespace

extern "C" {

const char* rskcompn(int32_t section) {
    return section >= 0 && section < RSKM_SECTIONS ? kSections[section] : "UNDEFINED";
}

RskMethodState* rskcompi(CmpRecord* r, RiskSession* session, QovsHostPool* pool, CmpErrorFn error,
                         CmpActionFn chained, int32_t option, int32_t integer) {
    RskMethodState* st = rskmState(r);
    QovsHostPool* hostPool = nullptr;
    QOVPool* kpool = nullptr;
    int32_t owns = 0, created = 0;
    if (st != nullptr) {
        /* renewed: every method and block record of the compilation before goes */
        hostPool = st->hostPool;
        kpool = st->pool;
        owns = st->ownsPool;
        created = st->compilerCreated;
        kpool->clear(kpool);
    } else {
        hostPool = pool;
        if (hostPool == nullptr) {
            hostPool = xmpoolc(16384, 16384, 6);
            if (hostPool == nullptr) { rskmlog(ctx(session), RSKM_GROUP, 3000); return nullptr; }
            owns = 1;
        }
        st = static_cast<RskMethodState*>(hostPool->alloc(hostPool, sizeof(RskMethodState), 0));
        QOVHandle* k = Exported_QOVHandle;
        QOVPoolParams pp{};
        kpool = st != nullptr && k != nullptr ? k->qovPoolCreate(k, &pp, L"nolmarc", nullptr) : nullptr;
        if (kpool == nullptr) {
            rskmlog(ctx(session), RSKM_GROUP, 3001);
            if (owns) xmpoold(hostPool);
            return nullptr;
        }
    }
    std::memset(st, 0, sizeof *st);
    st->hostPool = hostPool;
    st->ownsPool = owns;
    st->pool = kpool;
    st->intArg = integer;
    st->riskSession = session != nullptr ? 1 : 0;
    st->flag1 = 1;
    st->option = option;
    st->flag2 = 1;
    st->compilerCreated = created;
    if (r == nullptr) {
        r = static_cast<CmpRecord*>(hostPool->alloc(hostPool, sizeof(CmpRecord), 0));
        if (r == nullptr) {
            rskmlog(ctx(session), RSKM_GROUP, 3002);
            kpool->destroy(kpool);
            if (owns) xmpoold(hostPool);
            return nullptr;
        }
        CmpInitParams ip{&r->returnCode, &r->errorStatus, session != nullptr ? cmpErrCallback : error, r};
        if (cmpinit(r, &ip, 1) != 0 || cmppy(r) != 0) {
            rskmlog(ctx(session), RSKM_GROUP, 3003);
            cmprelease(r);
            kpool->destroy(kpool);
            if (owns) xmpoold(hostPool);
            return nullptr;
        }
        st->mark = 2;
        st->compilerCreated = 1;
        r->compilerCreated = 1;
    }
    r->methodState = st;
    if (r->entries == nullptr) r->entries = rskcompEntries();
    st->compiler = r;
    st->chained = chained;
    st->session = session;
    st->compilerFlag = 1;
    return st;
}

void rskcompe(CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr) return;
    r->methodState = nullptr;
    st->pool->destroy(st->pool);
    QovsHostPool* hostPool = st->hostPool;
    int32_t owns = st->ownsPool;
    if (st->compilerCreated) cmprelease(r);
    if (owns) xmpoold(hostPool);
}

int32_t rskcompm(CmpRecord* r, const char* name, int32_t length) {
    RskMethod* m = find_method(rskmState(r), name, length);
    return m != nullptr && m->defined ? 1 : 0;
}

CmpSymbol* rskcmpd(const char* name, int32_t length, char type1, char type2, CmpRecord* r) {
    if (name == nullptr || r == nullptr) return nullptr;
    if (length < 0) length = static_cast<int32_t>(std::strlen(name));
    if (CmpSymbol* known = cmpsyms(r, name, length)) return known;
    return cmpsymd(r, name, length, type1, type2);
}

const CmpEnvEntries* rskcompEntries(void) {
    static const CmpEnvEntries kEntries = {
        rskpars, rskcust, method_endcheck, handle_liblist, copy_methods, convert_methods, delete_method, rskcmpd,
    };
    return &kEntries;
}

void cmpErrCallback(CmpErrorContext* error, void*, void* context) {
    auto* r = static_cast<CmpRecord*>(context);
    if (r == nullptr || rskmState(r) == nullptr || r->itemTable == nullptr || r->currentItem <= 0) return;
    const CmpItem& item = r->itemTable[r->currentItem - 1];
    char kind[11];
    kindName(item.kind, kind, sizeof kind);
    int32_t line = error != nullptr ? static_cast<int32_t>(error->position / 256) : 0;
    int32_t code = error != nullptr ? error->code : 0;
    const char* text = error != nullptr ? error->text : nullptr;
    if (code > 0 && text != nullptr) {
        xpslog("%1zStatus 0x%08X: the %s method %.*s: %s", RSKM_S_ERRTEXT, kind, item.nameLength, item.methodName, text);
    } else if (code == 0 && line > item.firstLine && line <= item.lastLine) {
        xpslog("%1zStatus 0x%08X: line %d of the %s method %.*s.", RSKM_S_ERRLINE, line - item.firstLine, kind,
               item.nameLength, item.methodName);
    } else {
        xpslog("%1zStatus 0x%08X: the %s method %.*s.", RSKM_S_ERROR, kind, item.nameLength, item.methodName);
    }
}

}  // extern "C"
