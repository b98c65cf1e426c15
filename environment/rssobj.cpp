/*
** The object index: catalogue member types by object type, display names
** of the types, member names made valid or generated, and the objects
** registered from catalogue members; objects defined in the working
** environment, marked as stored there and freed. Callers: the environment load
** (rssoflo), the host risk engine.
*/
#include <cstdio>
#include <cstring>

#include "cmpxml.h"
#include "qov/fmod.h"
#include "qov/sup.h"
#include "rskmeth.h"
#include "rskmlog.h"
#include "rssenv.h"
#include "rssobj.h"

namespace {

constexpr int32_t kTable = 598;
constexpr char kPrefix[] = "_RSKOBJ_";
constexpr int32_t kPrefixLen = 8;
constexpr int32_t kVariable = 12;
constexpr int32_t kMethodType = 24;   /* a method's type among the display names */
constexpr int32_t kParameterMatrix = 21;
constexpr int32_t kTransitionMatrix = 28;
constexpr int32_t kOutput = 41;

/* The free list an object of type comes from. */
int32_t groupOfType(int32_t type) {
    switch (type) {
        case kVariable: return RSK_FREE_VARIABLES;
        case RSK_TYPE_INSTRUMENT: return RSK_FREE_INSTRUMENTS;
        case RSK_TYPE_CPTY_TYPE: case RSK_TYPE_MIT_TYPE: return RSK_FREE_TYPES;
        case RSK_TYPE_CPTY_DATA: case RSK_TYPE_MIT_DATA: return RSK_FREE_DATA;
        default: return RSK_FREE_OTHERS;
    }
}

/* Message (table, number) of an object type's display name; number 0 when the type has none. */
struct TypeText {
    int32_t table;
    int32_t number;
};
constexpr TypeText kTypeTexts[47] = {
    {0, 0},      {598, 3723}, {598, 3722}, {0, 0},      {598, 3718}, {0, 0},      {598, 3719}, {0, 0},
    {874, 1226}, {598, 3704}, {598, 3711}, {598, 3720}, {598, 3702}, {598, 3708}, {0, 0},      {0, 0},
    {0, 0},      {598, 3713}, {598, 3714}, {0, 0},      {0, 0},      {598, 3716}, {0, 0},      {598, 3717},
    {598, 3715}, {0, 0},      {598, 3729}, {598, 3733}, {598, 3725}, {598, 3730}, {598, 3705}, {598, 3734},
    {598, 3721}, {598, 3721}, {598, 3706}, {598, 3727}, {598, 3728}, {598, 3709}, {598, 3710}, {598, 3700},
    {598, 3712}, {598, 3701}, {0, 0},      {598, 3737}, {598, 3738}, {598, 3739}, {598, 3740},
};

/* The host's member-name rule: 1 to 32 letters, digits, '_' or '.', not beginning with a digit. */
bool memberNameAccepted(const char* t, int32_t n) {
    if (t == nullptr || n < 1 || n > 32 || (t[0] >= '0' && t[0] <= '9')) return false;
    for (int32_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return false;
    }
    return true;
}

/* The number a "_RSKOBJ_<n>" name carries, or -1. */
int64_t generatedNumber(const char* t, int64_t n) {
    if (t == nullptr || n <= kPrefixLen || std::memcmp(t, kPrefix, kPrefixLen) != 0) return -1;
    int32_t len = static_cast<int32_t>(n - kPrefixLen);
    while (len > 0 && t[kPrefixLen + len - 1] == ' ') --len;
    if (len > 24) len = 24;
    const double v = wzrlchr(t + kPrefixLen, len);
    return v >= 0 && v < 9.0e15 && v == static_cast<double>(static_cast<int64_t>(v)) ? static_cast<int64_t>(v) : -1;
}

/* Object types whose in-memory objects the host frees by a routine of their own. */
/* The host engine's free routine of each object type that has an in-memory object of its own. */
using FreeRoutine = int32_t (*)(RiskSession*, void*);
struct TypeFree {
    int32_t type;
    FreeRoutine free;
};
constexpr TypeFree kFreeRoutines[] = {
    {9, rskposf},          {10, rskwhrf},      {13, rskdatf},         {17, rskrepf},    {18, rsktgdf},
    {21, rskpmxf},         {23, rsktsgf},      {26, rskcptytypef},    {27, rskmittypef}, {28, rsktmxf},
    {29, rskcptydatasetf}, {30, rskprjf},      {31, rskmitdatasetf},  {34, rskanlf},    {35, rskagmf},
    {36, rsksecurf},       {37, rskccsf},      {38, rskprsf},         {39, rsktdff},    {40, rskidsf},
    {41, rskoutf},         {43, rskcopulaf},   {44, rskdmsrf},        {45, rskscencff}, {46, rskdriverf},
    {RSK_TYPE_METHOD, rsktrnf},
};

FreeRoutine freeRoutineOf(int32_t type) {
    for (const TypeFree& f : kFreeRoutines)
        if (f.type == type) return f.free;
    return nullptr;
}

bool sameName(const NameValue& a, const NameValue& b) {
    if (a.length != b.length || a.text == nullptr || b.text == nullptr) return false;
    for (int64_t i = 0; i < a.length; ++i) {
        const char x = a.text[i] >= 'a' && a.text[i] <= 'z' ? static_cast<char>(a.text[i] - 32) : a.text[i];
        const char y = b.text[i] >= 'a' && b.text[i] <= 'z' ? static_cast<char>(b.text[i] - 32) : b.text[i];
        if (x != y) return false;
    }
    return true;
}

/* Whether a variable of table lists o among its array elements. */
bool varInArray(RiskSymTable* table, const RiskObjectHeader* o) {
    const void* cursor = nullptr;
    for (RiskObjectHeader* a = rsksymNext(table, &cursor); cursor != nullptr; a = rsksymNext(table, &cursor)) {
        if (a == nullptr || a == o) continue;
        for (const RiskNameNode* e = reinterpret_cast<const RiskVariable*>(a)->elements; e != nullptr; e = e->next)
            if (sameName(e->name, o->name)) return true;
    }
    return false;
}

/* The catalogue whose members are an environment's: the permanent environment's for the working one. */
const EnvironmentRecord* memberHome(const RiskSession* s, const EnvironmentRecord* e) {
    return e != nullptr && e == s->working && s->permanent != nullptr ? s->permanent : e;
}

/* "key.member.type" (type without trailing blanks) into q (SL_QUALIFIED_MAX + 1 bytes); its length, or 0 when too long. */
int32_t qualifiedMember(const EnvironmentRecord* e, const NameValue& member, const char* memtype, char* q) {
    int32_t tl = 8;
    while (tl > 0 && memtype[tl - 1] == ' ') --tl;
    const int n = std::snprintf(q, SL_QUALIFIED_MAX + 1, "%.*s.%.*s.%.*s", e->symKeyLen, e->symKey,
                                static_cast<int>(member.length), member.text, tl, memtype);
    return n > 0 && n <= SL_QUALIFIED_MAX ? n : 0;
}

/* What rssofiq answers for o as it stands: o once its object is loaded, else null. */
RiskObjectHeader* held(RiskObjectHeader* o) { return o->loadState == RSK_LOAD_COMPLETE ? o : nullptr; }

/* Take o out of a list of the session (head, tail and count kept right). */
void unlink(RiskObjectList* list, RiskObjectHeader* o) {
    RiskObjectHeader* prev = nullptr;
    for (RiskObjectHeader* at = list->head; at != nullptr; prev = at, at = at->next) {
        if (at != o) continue;
        if (prev != nullptr) prev->next = at->next;
        else list->head = at->next;
        if (list->tail == at) list->tail = prev;
        --list->count;
        at->next = nullptr;
        return;
    }
}

/* The session's method compiler record with the environment's entries, made without opening a pass; null when it cannot be made. */
CmpRecord* sessionCompiler(RiskSession* s) {
    if (rskcmpg(s, 0) == nullptr && rskcmpnew(s) != 0) return nullptr;
    auto* r = static_cast<CmpRecord*>(rskcmpg(s, 0));
    if (r != nullptr && r->entries == nullptr) r->entries = rskcompEntries();
    return r;
}

/*
** A freed method out of its catalogue and out of the engine (rsktrndel).
** A method of the working environment is saved into the permanent
** environment's catalogue, so it leaves that one too; a compilation of the
** session's compiler record that checked it no longer has it as its context.
*/
int32_t deleteMethod(RiskSession* s, CmpRecord* compiler, RiskObjectHeader* o) {
    if (RskMethodState* st = rskmState(compiler); st != nullptr)
        for (RskMethod* m = st->methods; m != nullptr; m = m->next)
            if (m->symbolContext == o) m->symbolContext = nullptr;
    EnvironmentRecord* own = o->env != nullptr ? o->env : s->working;
    o->env = own;
    if (rsktrndel(s, o) != 0) return 1;
    EnvironmentRecord* perm = s->permanent;
    if (own == s->working && perm != nullptr && perm != own &&
        (std::memcmp(perm->libref, own->libref, 8) != 0 || perm->nameLen != own->nameLen ||
         std::memcmp(perm->name, own->name, static_cast<size_t>(own->nameLen)) != 0)) {
        o->env = perm;
        const int32_t rc = rsktrndel(s, o);
        o->env = own;
        if (rc != 0) return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

const char RSKCATENTRIES[RSK_CAT_ENTRIES][9] = {
    "CMPSUB  ", "EIS     ", "FUNDCL  ", "MODEL   ", "MODPARMS", "MODPUT  ", "MODSPEC ", "MODSRC  ", "RISK1   ",
    "RISK10  ", "RISK11  ", "RISK12  ", "RISK13  ", "RISK14  ", "RISK15  ", "RISK16  ", "RISK17  ", "RISK18  ",
    "RISK19  ", "RISK2   ", "RISK20  ", "RISK21  ", "RISK22  ", "RISK23  ", "RISK24  ", "RISK25  ", "RISK26  ",
    "RISK27  ", "RISK28  ", "RISK29  ", "RISK3   ", "RISK30  ", "RISK31  ", "RISK32  ", "RISK4   ", "RISK41  ",
    "RISK42  ", "RISK5   ", "RISK6   ", "RISK7   ", "RISK8   ", "RISK9   ", "SOURCE  ", "TCOPULA ",
};

int32_t rssobfx(const char* memberType) {
    if (memberType == nullptr) return -1;
    char up[8];
    for (int i = 0; i < 8; ++i) {
        char c = memberType[i] == '\0' ? ' ' : memberType[i];
        up[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        if (memberType[i] == '\0')
            for (int k = i + 1; k < 8; ++k) up[k] = ' ';
        if (memberType[i] == '\0') break;
    }
    int32_t lo = 0, hi = RSK_CAT_ENTRIES - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const int c = std::memcmp(up, RSKCATENTRIES[mid], 8);
        if (c == 0) return mid;
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

int32_t rssobex(RiskSession*, int32_t type, char* out) {
    if (out == nullptr) return 1;
    if (type < 0 || type >= RSK_CAT_ENTRIES) {
        std::memset(out, ' ', 8);
        return 1;
    }
    std::memcpy(out, RSKCATENTRIES[type], 8);
    return 0;
}

int32_t rssobds(RiskSession* s, int32_t type, char* out) {
    const RskMsgContext* ctx = s != nullptr ? &s->msgContext : nullptr;
    const char* text = nullptr;
    int64_t len = 0;
    if (type < 1 || type > 46 || kTypeTexts[type].number == 0 ||
        rskkread(ctx, kTypeTexts[type].table, kTypeTexts[type].number, &text, &len) != 0 || text == nullptr) {
        rskmlog(ctx, kTable, 3100, type);
        return -1;
    }
    const int32_t n = len < 40 ? static_cast<int32_t>(len) : 40;
    if (out != nullptr) std::memcpy(out, text, static_cast<size_t>(n));
    return n;
}

void rssofNoteEntryNumber(EnvironmentRecord* env, const NameValue* entryName) {
    if (env == nullptr || entryName == nullptr) return;
    const int64_t g = generatedNumber(entryName->text, entryName->length);
    if (g > env->highestGenerated) env->highestGenerated = g;
}

/*
** Generated names stay unique through the environment's highest number
** alone: every entry name the environment holds raised it when the entry
** was made, so the next number names no entry.
*/
int32_t rssof_createEntryName(RiskSession*, RssNameRecord* rec, EnvironmentRecord* env) {
    if (rec == nullptr) return 1;
    if (rec->length > kPrefixLen && rec->text != nullptr && std::memcmp(rec->text, kPrefix, kPrefixLen) == 0) return 0;
    if (memberNameAccepted(rec->text, rec->length)) {
        if (rec->text != rec->buf) {
            std::memcpy(rec->buf, rec->text, static_cast<size_t>(rec->length));
            rec->text = rec->buf;
        }
        for (int32_t i = 0; i < rec->length; ++i)
            if (rec->buf[i] == '.') rec->buf[i] = '_';
        return 0;
    }
    if (env == nullptr) return 1;
    std::memset(rec->buf, ' ', sizeof rec->buf);
    rec->text = rec->buf;
    ++env->highestGenerated;
    char tmp[40];
    const int n = std::snprintf(tmp, sizeof tmp, "%s%lld", kPrefix, static_cast<long long>(env->highestGenerated));
    const int32_t len = n < 32 ? n : 32;
    std::memcpy(rec->buf, tmp, static_cast<size_t>(len));
    rec->length = len;
    return 0;
}

int32_t rskof_rskobjf_init(RiskSession* s, EnvironmentRecord* env, RiskObjectHeader** entry, RiskSymTable* table,
                           int32_t type, const NameValue* name, const NameValue* entryName, int32_t,
                           int32_t origin) {
    if (s == nullptr || entry == nullptr || name == nullptr || name->length <= 0) return 1;
    RiskObjectHeader* o = *entry;
    if (o == nullptr) {
        o = rskedsTakeObject(s, groupOfType(type));
        if (o == nullptr) return 1;
        rsk_object_names(o);
    }
    const NameValue* entryText = entryName != nullptr && entryName->length > 0 ? entryName : name;
    rskname(s, &o->usn, name->text, name->length);
    rskname(s, &o->name, name->text, name->length);
    rskname(s, &o->name2, entryText->text, entryText->length);
    o->env = env != nullptr ? env : s->working;
    o->type = type;
    o->listIndex = rskedsDsNumFromObjtype(type);
    o->deleted = 0;
    o->origin = origin;
    rssofNoteEntryNumber(o->env, &o->name2);
    *entry = o;
    if (table == nullptr) return 0;
    const bool kept = type == kVariable || type == RSK_TYPE_INSTRUMENT;
    return (kept ? rsksymd_obj(s, table, &o->name, o, 0, 0) : rsksymd(s, table, &o->name, o)) >= 2 ? 1 : 0;
}

int32_t rssof_addobjf(RiskSession* s, RiskSymTable* table, const NameValue* name, const NameValue* entryName,
                      EnvironmentRecord* env, int32_t working, const RiskProperties* props, int32_t type,
                      RiskObjectHeader** out) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || table == nullptr || name == nullptr || name->length <= 0) return 1;
    const NameValue* entry = entryName != nullptr && entryName->length > 0 ? entryName : name;
    RiskObjectHeader* o = rsksym(s, table, name);
    if (o != nullptr) {
        rskname(s, &o->name2, entry->text, entry->length);
        if (o->env != env && o->loadState == RSK_LOAD_COMPLETE) o->loadState = RSK_LOAD_HEADER;
    } else {
        if (rskof_rskobjf_init(s, env, &o, table, type, name, entry, 10, working ? RSK_ORIGIN_OWN : RSK_ORIGIN_OTHER) != 0)
            return 1;
    }
    rssofNoteEntryNumber(env, &o->name2);
    o->env = env;
    o->type = type;
    o->origin = working ? RSK_ORIGIN_OWN : RSK_ORIGIN_OTHER;
    if (props != nullptr && props->label.length > 0) rssptyd(s, &o->props, &props->label, nullptr, nullptr);
    if (out != nullptr) *out = o;
    return 0;
}

int32_t rssofid(RiskSession* s, RiskObjectHeader** out, const NameValue* name, const NameValue* description,
                const NameValue* second, int32_t type) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr || name == nullptr || name->text == nullptr || name->length <= 0 ||
        name->length > RSK_NAME_MAX || s->working == nullptr)
        return 1;
    RiskSymTable* table = rsp_get_rsksymtbl(s, type, 1);
    if (table == nullptr) {
        rskmlog(&s->msgContext, kTable, 3100, type);
        return 1;
    }
    EnvironmentRecord* work = s->working;
    RiskObjectHeader* o = rsksym(s, table, name);
    if (o != nullptr) {
        rskname(s, &o->name, name->text, name->length);
        if (!(o->env == work && o->name2.length > 0)) rskname(s, &o->name2, name->text, name->length);
        if (o->origin == RSK_ORIGIN_OTHER) o->origin = RSK_ORIGIN_OVER;
        o->env = work;
        if (rsksymd(s, table, &o->name, o) != 0) return 1;
    } else {
        o = nullptr;
        if (rskof_rskobjf_init(s, work, &o, table, type, name, nullptr, 10, RSK_ORIGIN_OWN) != 0) return 1;
    }
    rssofNoteEntryNumber(work, &o->name2);
    /* the properties anew: the texts given, modified now */
    o->props.label.length = 0;
    o->props.longLabel.length = 0;
    o->props.flags = 0;
    const RssPropUpdate now{RSK_PROP_PROCESSED, wzdttme()};
    if (rssptyd(s, &o->props, description, second, &now) != 0) return 1;
    if (!s->loading) s->changed = 1;
    *out = o;
    if (s->audit && !s->loading && !s->loading2) {
        char desc[48];
        const int32_t dl = rssobds(s, type == RSK_TYPE_METHOD ? kMethodType : type, desc);
        rskadtp(s, kTable, 3905, s->auditUserLen, s->auditUser, dl > 0 ? dl : 0, dl > 0 ? desc : "",
                static_cast<int32_t>(o->name.length), o->name.text);
    }
    return 0;
}

int32_t rssofis(RiskSession* s, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr || s->working == nullptr) return 1;
    o->loadState = RSK_LOAD_COMPLETE;
    const bool catalogueType = rskedsDsNumFromObjtype(o->type) == -1 && o->type != RSK_TYPE_METHOD;
    if (catalogueType) {
        s->changed = 1;
        if (o->env != s->working) {
            o->env = s->working;
            o->origin = RSK_ORIGIN_OVER;
        }
        return 0;
    }
    if (s->importActive) {
        /* this host keeps one set of symbol tables: the table of the object's type in it */
        RiskSymTable* t = rsp_get_rsksymtbl(s, o->type, 1);
        if (t == nullptr || rsksymd_obj(s, t, &o->name, o, 0, 0) >= 2) return 1;
    }
    s->changed = 1;
    return 0;
}

int32_t rssoflf(RiskSession* s, const char* libref, const char* envName, int32_t envNameLen, const char* member,
                int32_t memberLen, const char* memberType) {
    if (s == nullptr || libref == nullptr || envName == nullptr || member == nullptr || memberType == nullptr ||
        envNameLen <= 0 || envNameLen > 32 || memberLen <= 0 || memberLen > 32)
        return 1;
    XoCatalog* c = nullptr;
    if (xlopen(libref, envName, envNameLen, 2, &c) != XO_OK || c == nullptr) return 1;
    const XoStatus del = xlmdel(c, member, memberLen, memberType);
    const XoStatus closed = xlclose(c);
    return del == XO_OK && closed == XO_OK ? 0 : 1;
}

int32_t rssofmla(RiskSession* s, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr) return 1;
    if (rskedsDsNumFromObjtype(o->type) != -1 || o->type == RSK_TYPE_METHOD) return 0;
    rskmlog(&s->msgContext, kTable, 3100, o->type);
    return 1;
}

int32_t rssofml(RiskSession* s, RiskObjectHeader* o) { return rssofmla(s, o); }

int32_t rssofif(RiskSession* s, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr) return 1;
    const int32_t nl = static_cast<int32_t>(o->name.length);
    /* Step 1: what another environment owns stays. */
    if (o->origin == RSK_ORIGIN_OTHER) {
        rskmlog(&s->msgContext, kTable, 3102, nl, o->name.text);
        return 1;
    }
    /* a method leaves its catalogue through the session's method compiler: without one nothing is freed */
    CmpRecord* compiler = nullptr;
    if (o->type == RSK_TYPE_METHOD && (compiler = sessionCompiler(s)) == nullptr) {
        rsslog(s, "%1zThe method %.*s is not freed: the session has no method compiler to delete it with.", nl,
               o->name.text);
        return 1;
    }
    RiskSymTable* table = rsp_get_rsksymtbl(s, o->type, 0);
    /* Step 3: a variable still in use as an array's element is kept. */
    if (o->type == kVariable && table != nullptr && varInArray(table, o)) {
        rskmlog(&s->msgContext, 670, 1057, nl, o->name.text);
        return 0;
    }
    /* Step 2: the in-memory object, through its type's free routine. */
    if (o->payload != nullptr) {
        if (FreeRoutine f = freeRoutineOf(o->type); f != nullptr) f(s, o->payload);
        else rskmlog(&s->msgContext, kTable, 3100, o->type);
    }
    o->payload = nullptr;
    if (o->type == kVariable) {
        rskvafc(s, reinterpret_cast<RiskVariable*>(o));
        std::memset(s->freedChanges, 1, sizeof s->freedChanges);
    } else if (o->type == RSK_TYPE_INSTRUMENT) {
        rskclsc(s, reinterpret_cast<RiskInstrument*>(o));
        s->freedChanges[1] = 1;
    } else if (o->type == RSK_TYPE_PORTFOLIO) {
        rsktrad(s, o);
    } else if (o->type == kOutput) {
        rskoutx(s, o);
    }
    /* Step 4: a matrix's variable of the same name goes with it. */
    if (o->type == kParameterMatrix || o->type == kTransitionMatrix) {
        RiskSymTable* vt = rsp_get_rsksymtbl(s, kVariable, 0);
        if (RiskObjectHeader* v = rsksym(s, vt, &o->name)) {
            rsksymf(s, vt, &v->name);
            unlink(&s->variables, v);
        }
    }
    if (table == nullptr) {
        rskmlog(&s->msgContext, kTable, 3100, o->type);
        return 1;
    }
    const bool catalogueType = rskedsDsNumFromObjtype(o->type) == -1;
    /* Step 5: a catalogue object's member goes at once; a table object's rows go with the next save. */
    if (o->type == RSK_TYPE_METHOD) {
        if (deleteMethod(s, compiler, o) != 0) return 1;
    } else if (catalogueType && o->type != 4 && o->type != 6) {
        char memtype[8];
        /* the working environment's members live in its permanent environment's catalogue, as the load reads them */
        const EnvironmentRecord* e = o->env != nullptr ? o->env : s->working;
        if (e != nullptr && e == s->working && s->permanent != nullptr) e = s->permanent;
        const NameValue& entry = o->name2.length > 0 ? o->name2 : o->name;
        if (e == nullptr || rssobex(s, o->type, memtype) != 0 ||
            rssoflf(s, e->libref, e->name, e->nameLen, entry.text, static_cast<int32_t>(entry.length), memtype) != 0)
            return 1;
    }
    /* Step 6: out of its table and the session's lists; a table object noted for the save. */
    rsksymf(s, table, &o->name);
    if (o->type == kVariable) unlink(&s->variables, o);
    else if (o->type == RSK_TYPE_INSTRUMENT) unlink(&s->instruments, o);
    if (!catalogueType) {
        o->deleted = 1;
        rsksymNoteChange(table, o);
    }
    s->changed = 1;
    return 0;
}


/* ---- the host list and format module, catalogue members, loading on first use ---- */

FmComponent* rssFormatModule(RiskSession* s) {
    if (s == nullptr) return nullptr;
    if (s->formatModule != nullptr) return static_cast<FmComponent*>(s->formatModule);
    /* a module already bound in this task (by the method compiler's formats) serves as it is */
    FmComponent* fm = fmcomgt();
    if (fm == nullptr) {
        const FmNameRecord risk{4, {'R', 'I', 'S', 'K'}};
        if (fminit("N", "N", 0, 0, 0, 0, 1279, &risk, 0, nullptr) != 0 || (fm = fmcomgt()) == nullptr) xexit(1008, 0);
    }
    s->formatModule = fm;
    return fm;
}

int32_t rssoflr(FmComponent* fm, XoCatalog* library, SlList* list, const NameValue* entryName, const char* memberType) {
    if (fm == nullptr || library == nullptr || list == nullptr || entryName == nullptr || entryName->text == nullptr ||
        entryName->length <= 0 || entryName->length > 32 || memberType == nullptr)
        return 1;
    if (slcount(list) > 0) slclear(list);
    XoCatEntry* e = nullptr;
    if (xlmopen(library, entryName->text, static_cast<int32_t>(entryName->length), memberType, 1, &e) != XO_OK ||
        e == nullptr)
        return 1;
    int64_t size = 0;
    XoMemberAttr attr{};
    XoStatus st = xlminfo(e, &size, &attr);
    if (st == XO_OK && size < 0) st = XO_S_CORRUPT;
    if (st == XO_OK && static_cast<uint64_t>(size) > fm->readBufferSize) {
        fm->flags |= FM_FLAG_REALLOC;
        if (fm->readPool == nullptr) fm->readPool = xmpoolc(16384, 16384, 6);
        void* grown = fm->readPool != nullptr
                          ? xmrealc(fm->readPool, fm->readBuffer, fm->readBufferSize, static_cast<uint64_t>(size), 0)
                          : nullptr;
        fm->flags &= ~FM_FLAG_REALLOC;
        if (grown == nullptr) {
            st = XO_S_NOMEM;
        } else {
            fm->readBuffer = grown;
            fm->readBufferSize = static_cast<uint64_t>(size);
        }
    }
    if (st == XO_OK) st = afrdlst(e, list, fm->readBuffer, size);
    xlmclose(e, 1, nullptr);
    return static_cast<int32_t>(st);
}

int32_t rssoflw(FmComponent* fm, XoCatalog* library, SlList* list, const NameValue* entryName, const char* memberType,
                const XoMemberAttr* attr) {
    if (fm == nullptr || library == nullptr || list == nullptr || entryName == nullptr || entryName->text == nullptr ||
        entryName->length <= 0 || entryName->length > 32 || memberType == nullptr)
        return 1;
    const int32_t nl = static_cast<int32_t>(entryName->length);
    const bool existed = xlmfind(library, entryName->text, nl, memberType) == XO_OK;
    XoMemberAttr own{};
    if (attr == nullptr && existed) {
        XoCatEntry* r = nullptr;
        int64_t size = 0;
        if (xlmopen(library, entryName->text, nl, memberType, 1, &r) == XO_OK && r != nullptr) {
            if (xlminfo(r, &size, &own) != XO_OK) own = XoMemberAttr{};
            xlmclose(r, 1, nullptr);
        }
        attr = &own;
    }
    XoCatEntry* e = nullptr;
    if (xlmopen(library, entryName->text, nl, memberType, 2, &e) != XO_OK || e == nullptr) return 1;
    XoStatus st = afwrlst(e, list);
    const XoStatus closed = xlmclose(e, st == XO_OK ? 1 : 0, attr);
    if (st == XO_OK) st = closed;
    if (st != XO_OK && !existed) xlmdel(library, entryName->text, nl, memberType);
    return static_cast<int32_t>(st);
}

int32_t rssofil(RiskSession* s, RiskObjectHeader* o, SlList* list) {
    if (s == nullptr || o == nullptr || list == nullptr || o->env == nullptr) return 1;
    const bool catalogModel = cmpxml_getGlobalOption() == 1;
    char memtype[8];
    rssobex(s, o->type, memtype);
    const NameValue& member = o->name2.length > 0 ? o->name2 : o->name;
    const EnvironmentRecord* home = memberHome(s, o->env);
    int32_t rc = 1;
    if (home->library != nullptr) {
        rc = rssoflr(rssFormatModule(s), home->library, list, &member, memtype);
    } else {
        char q[SL_QUALIFIED_MAX + 1];
        const int32_t n = qualifiedMember(home, member, memtype, q);
        rc = n > 0 ? static_cast<int32_t>(slofile(SL_FILE_READ, q, n, list, nullptr)) : 1;
    }
    if (rc == 0) return 0;
    if (o->type == RSK_TYPE_METHOD && !catalogModel) return 0;
    rskmlog(&s->msgContext, kTable, 3104, static_cast<int32_t>(o->name.length), o->name.text);
    return 1;
}

int32_t rssofiq_base(RiskSession* s, RiskObjectHeader** out, RiskObjectHeader* o, SlList* list, FmComponent*, int32_t type) {
    if (out != nullptr) *out = o;
    if (s == nullptr || o == nullptr) return 1;
    if (rskedsDsNumFromObjtype(type) != -1) {
        if (o->loadState == RSK_LOAD_COMPLETE) return 0;
        return rskedsLoadRiskObject(s, o) == 0 ? 0 : 1;
    }
    if (type == RSK_TYPE_METHOD) return rsstrns(s, list, nullptr, nullptr, nullptr, o) == 0 ? 0 : 1;
    rskmlog(&s->msgContext, kTable, 3100, type);
    return 1;
}

RiskObjectHeader* rssofiq(RiskSession* s, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr) return nullptr;
    if (o->loadState == RSK_LOAD_COMPLETE) return o;
    const bool catalogueType = rskedsDsNumFromObjtype(o->type) == -1 && o->type != RSK_TYPE_METHOD;
    SlList* list = nullptr;
    FmComponent* fm = nullptr;
    if (s->mergeMode == 1 || catalogueType) {
        fm = rssFormatModule(s);
        if (slnewl(&list) != 0 || list == nullptr) {
            rskmlog(&s->msgContext, kTable, 113, 11, "LOAD_OBJECT");
            return held(o);
        }
        const NameValue& member = o->name2.length > 0 ? o->name2 : o->name;
        if (memberNameAccepted(member.text, static_cast<int32_t>(member.length)) && rssofil(s, o, list) != 0) {
            sldel(list);
            return held(o);
        }
    }
    const int32_t rc = rssofiq_base(s, nullptr, o, list, fm, o->type);
    if (list != nullptr) {
        if (rc == 0) rssptya(s, &o->props, list);
        sldel(list);
    }
    return held(o);
}

}  // extern "C"
