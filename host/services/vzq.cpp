/*
** The metadata module's least form: repositories of objects kept in one
** store file of ours, "vzqobj" queries, and the default connection with its
** table of operations (the formats are described in qov/vzq.h). It stands
** in for a metadata server, which does not exist here. Callers: the
** environment's registration and its removal, the registration of output
** tables.
*/
#include "qov/vzq.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qov/fmod.h"

namespace {

struct Attribute {
    std::string name;            /* attribute name */
    std::string value;           /* its value */
};

struct Object {
    std::string id;              /* "<repository>.<8 hex digits>" */
    std::string parent;          /* parent's identifier, empty for a root */
    std::string assoc;           /* the parent's association that holds it */
    std::string type;            /* object type */
    std::string name;            /* object name */
    std::vector<Attribute> attrs;
};

/* Object target associated with object id in association assoc. */
struct Link {
    std::string id;
    std::string assoc;
    std::string target;
};

struct Repository {
    std::string id;              /* "R" + 7 digits */
    std::string name;
};

struct Store {
    int64_t next = 1;            /* next object (and repository) number */
    std::vector<Repository> repos;
    std::vector<Object> objects;
    std::vector<Link> links;
};

struct Config {
    bool set = false;
    std::string storePath;
    std::string identity;
    std::string platform;
};

std::mutex gLock;                /* guards gConfig and every store change */
Config gConfig;

/* ---- store file ---- */

void putField(std::string& out, const std::string& f) {
    out += ' ';
    out += std::to_string(f.size());
    out += ':';
    out += f;
}

/* One record: its kind letter, its counted fields and the line end. */
void putRecord(std::string& out, char kind, std::initializer_list<std::string> fields) {
    out += kind;
    for (const std::string& f : fields) putField(out, f);
    out += '\n';
}

/* Read one counted field at *at; false when the text is not one. */
bool getField(const std::string& in, size_t* at, std::string* f) {
    size_t i = *at;
    if (i >= in.size() || in[i] != ' ') return false;
    ++i;
    size_t n = 0, digits = 0;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9' && digits < 10) {
        n = n * 10 + static_cast<size_t>(in[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i >= in.size() || in[i] != ':' || in.size() - (i + 1) < n) return false;
    f->assign(in, i + 1, n);
    *at = i + 1 + n;
    return true;
}

/* Load the store (a missing file is an empty store); false when the file is not a store. */
bool loadStore(const std::string& path, Store* s) {
    *s = Store{};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return true;
    std::string in;
    char buf[8192];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) in.append(buf, got);
    const bool readOk = std::ferror(f) == 0;
    std::fclose(f);
    if (!readOk || in.compare(0, 5, "VZQ1\n") != 0) return false;
    size_t at = 5;
    std::unordered_map<std::string, size_t> byId;
    while (at < in.size()) {
        const char kind = in[at++];
        std::string a, b, c, d, e;
        bool ok = true;
        if (kind == 'N') {
            ok = getField(in, &at, &a);
            if (ok) s->next = std::strtoll(a.c_str(), nullptr, 10);
        } else if (kind == 'R') {
            ok = getField(in, &at, &a) && getField(in, &at, &b);
            if (ok) s->repos.push_back({a, b});
        } else if (kind == 'O') {
            ok = getField(in, &at, &a) && getField(in, &at, &b) && getField(in, &at, &c) && getField(in, &at, &d) &&
                 getField(in, &at, &e);
            if (ok) {
                byId[a] = s->objects.size();
                s->objects.push_back({a, b, c, d, e, {}});
            }
        } else if (kind == 'L') {
            ok = getField(in, &at, &a) && getField(in, &at, &b) && getField(in, &at, &c);
            if (ok) s->links.push_back({a, b, c});
        } else if (kind == 'A') {
            ok = getField(in, &at, &a) && getField(in, &at, &b) && getField(in, &at, &c);
            auto it = byId.find(a);
            ok = ok && it != byId.end();
            if (ok) s->objects[it->second].attrs.push_back({b, c});
        } else {
            ok = false;
        }
        if (!ok || at >= in.size() || in[at] != '\n') return false;
        ++at;
    }
    return true;
}

/* Write the store through a temporary file renamed over it; false on failure (the old file stays). */
bool saveStore(const std::string& path, const Store& s) {
    std::string out = "VZQ1\n";
    putRecord(out, 'N', {std::to_string(s.next)});
    for (const Repository& r : s.repos) putRecord(out, 'R', {r.id, r.name});
    for (const Object& o : s.objects) {
        putRecord(out, 'O', {o.id, o.parent, o.assoc, o.type, o.name});
        for (const Attribute& a : o.attrs) putRecord(out, 'A', {o.id, a.name, a.value});
    }
    for (const Link& l : s.links) putRecord(out, 'L', {l.id, l.assoc, l.target});
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

Object* findObject(Store& s, const std::string& id) {
    for (Object& o : s.objects)
        if (o.id == id) return &o;
    return nullptr;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameText(const std::string& a, const std::string& b, bool fold) {
    if (!fold) return a == b;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

const std::string* attributeOf(const Object& o, const std::string& name, bool fold = false) {
    if (sameText(name, "Name", fold)) return &o.name;
    for (const Attribute& a : o.attrs)
        if (sameText(a.name, name, fold)) return &a.value;
    return nullptr;
}

/* ---- queries ---- */

enum CondKind : uint8_t { kAttr, kParent, kHolds };

struct Cond {
    CondKind kind;               /* attribute equality, the parent's association, or an association that holds */
    std::string name;            /* attribute or association */
    std::string value;           /* compared value (attribute) */
    int32_t step;                /* the parent's or the held object's step */
};

struct Step {
    std::string type;
    std::vector<Cond> conds;
    bool fold = false;           /* path form: names and values without regard to letter case */
};

constexpr int32_t kMaxDepth = 32;    /* nested steps */
constexpr size_t kMaxConds = 32;     /* conditions of one step */

struct Parser {
    const char* p;
    const char* end;
    std::vector<Step> steps;
};

bool identChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool ident(Parser& q, std::string* out) {
    const char* start = q.p;
    while (q.p < q.end && identChar(*q.p)) ++q.p;
    if (q.p == start) return false;
    out->assign(start, static_cast<size_t>(q.p - start));
    return true;
}

bool take(Parser& q, char c) {
    if (q.p >= q.end || *q.p != c) return false;
    ++q.p;
    return true;
}

bool quoted(Parser& q, std::string* out) {
    if (!take(q, '\'')) return false;
    out->clear();
    while (q.p < q.end) {
        if (*q.p == '\'') {
            if (q.p + 1 < q.end && q.p[1] == '\'') {
                out->push_back('\'');
                q.p += 2;
                continue;
            }
            ++q.p;
            return true;
        }
        out->push_back(*q.p++);
    }
    return false;
}

/* Parse one step; its index, or -1 when the text does not parse. */
int32_t parseStep(Parser& q, int32_t depth) {
    if (depth > kMaxDepth) return -1;
    Step st;
    if (!ident(q, &st.type) || !take(q, '[')) return -1;
    if (!take(q, ']')) {
        for (;;) {
            Cond c{kAttr, {}, {}, -1};
            if (take(q, '@')) {
                if (!ident(q, &c.name) || !take(q, '=') || !quoted(q, &c.value)) return -1;
            } else if (take(q, '^')) {
                c.kind = kParent;
                if (!ident(q, &c.name) || !take(q, ':')) return -1;
                c.step = parseStep(q, depth + 1);
                if (c.step < 0) return -1;
            } else {
                return -1;
            }
            if (st.conds.size() >= kMaxConds) return -1;
            st.conds.push_back(std::move(c));
            if (take(q, ']')) break;
            if (!take(q, ',')) return -1;
        }
    }
    q.steps.push_back(std::move(st));
    return static_cast<int32_t>(q.steps.size()) - 1;
}

int32_t parsePred(Parser& q, Step& st, int32_t depth);

/* Path form: hop { "/" hop }, the first hop's condition appended to st; false when the text does not parse. */
bool parseHops(Parser& q, Step& st, int32_t depth) {
    if (depth > kMaxDepth || st.conds.size() >= kMaxConds) return false;
    Cond c{kHolds, {}, {}, -1};
    Step held;
    held.fold = true;
    if (!ident(q, &c.name) || !take(q, '/') || !ident(q, &held.type)) return false;
    while (take(q, '['))
        if (parsePred(q, held, depth + 1) < 0 || !take(q, ']')) return false;
    if (take(q, '/') && !parseHops(q, held, depth + 1)) return false;
    q.steps.push_back(std::move(held));
    c.step = static_cast<int32_t>(q.steps.size()) - 1;
    st.conds.push_back(std::move(c));
    return true;
}

/* Path form: one predicate appended to st; 0, or -1 when the text does not parse. */
int32_t parsePred(Parser& q, Step& st, int32_t depth) {
    if (depth > kMaxDepth || st.conds.size() >= kMaxConds) return -1;
    if (take(q, '@')) {
        Cond c{kAttr, {}, {}, -1};
        if (!ident(q, &c.name) || !take(q, '=') || !quoted(q, &c.value)) return -1;
        st.conds.push_back(std::move(c));
        return 0;
    }
    return parseHops(q, st, depth) ? 0 : -1;
}

/* Path form after "vzqobj:": TYPE "?" ...; the top step's index, or -1. */
int32_t parsePathQuery(Parser& q) {
    Step st;
    st.fold = true;
    if (!ident(q, &st.type) || !take(q, '?')) return -1;
    if (take(q, '*')) {
        while (take(q, '['))
            if (parsePred(q, st, 1) < 0 || !take(q, ']')) return -1;
    } else {
        Cond c{kAttr, {}, {}, -1};
        if (!take(q, '@') || !ident(q, &c.name) || !take(q, '=') || !quoted(q, &c.value)) return -1;
        st.conds.push_back(std::move(c));
    }
    q.steps.push_back(std::move(st));
    return static_cast<int32_t>(q.steps.size()) - 1;
}

/* True when the query text is of the path form (TYPE then "?"). */
bool pathForm(const char* p, const char* end) {
    while (p < end && identChar(*p)) ++p;
    return p < end && *p == '?';
}

bool matches(Store& s, const Object& o, const std::vector<Step>& steps, int32_t at, int32_t depth) {
    if (depth > kMaxDepth) return false;
    const Step& st = steps[static_cast<size_t>(at)];
    if (o.type != st.type) return false;
    for (const Cond& c : st.conds) {
        if (c.kind == kAttr) {
            const std::string* v = attributeOf(o, c.name, st.fold);
            if (v == nullptr || !sameText(*v, c.value, st.fold)) return false;
            continue;
        }
        if (c.kind == kHolds) {
            bool found = false;
            for (size_t i = 0; i < s.objects.size() && !found; ++i) {
                const Object& h = s.objects[i];
                found = h.parent == o.id && sameText(h.assoc, c.name, true) && matches(s, h, steps, c.step, depth + 1);
            }
            for (size_t i = 0; i < s.links.size() && !found; ++i) {
                const Link& l = s.links[i];
                if (l.id != o.id || !sameText(l.assoc, c.name, true)) continue;
                const Object* h = findObject(s, l.target);
                found = h != nullptr && matches(s, *h, steps, c.step, depth + 1);
            }
            if (!found) return false;
            continue;
        }
        if (o.assoc != c.name || o.parent.empty()) return false;
        const Object* parent = findObject(s, o.parent);
        if (parent == nullptr || !matches(s, *parent, steps, c.step, depth + 1)) return false;
    }
    return true;
}

/* ---- the connection ---- */

struct Connection {
    VzqConnection base;          /* ops first */
    std::string storePath;
    std::string identity;
    std::string platform;
};

Connection* conn(VzqConnection* c) { return reinterpret_cast<Connection*>(c); }

int32_t copyOut(const std::string& text, char* out, int32_t cap, int32_t* len) {
    if (out == nullptr || cap <= 0 || text.size() >= static_cast<size_t>(cap)) return VZQ_S_ARGUMENT;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (len != nullptr) *len = static_cast<int32_t>(text.size());
    return 0;
}

int32_t opIdentity(VzqConnection* c, char* out, int32_t cap, int32_t* len) {
    return copyOut(conn(c)->identity, out, cap, len);
}

int32_t opPlatform(VzqConnection* c, char* out, int32_t cap, int32_t* len) {
    return copyOut(conn(c)->platform, out, cap, len);
}

int32_t opFindRepository(VzqConnection* c, const char* name, int32_t nameLen, char* id) {
    if (name == nullptr || nameLen <= 0 || id == nullptr) return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    const std::string want(name, static_cast<size_t>(nameLen));
    for (const Repository& r : s.repos)
        if (r.name == want) return copyOut(r.id, id, VZQ_ID_MAX, nullptr);
    return VZQ_S_NONE;
}

int32_t opGetObjects(VzqConnection* c, const char* repoId, const char* query, int32_t queryLen, int32_t max,
                     VzqResultList** out) {
    if (out == nullptr) return VZQ_S_ARGUMENT;
    *out = nullptr;
    if (repoId == nullptr || query == nullptr || queryLen <= 0 || queryLen > VZQ_QUERY_MAX) return VZQ_S_ARGUMENT;
    static constexpr char kScheme[] = "vzqobj:";
    if (queryLen < 7 || std::memcmp(query, kScheme, 7) != 0) return VZQ_S_BADQUERY;
    Parser q{query + 7, query + queryLen, {}};
    const int32_t top = pathForm(q.p, q.end) ? parsePathQuery(q) : parseStep(q, 0);
    if (top < 0 || q.p != q.end) return VZQ_S_BADQUERY;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    auto* list = new (std::nothrow) VzqResultList{};
    if (list == nullptr) return VZQ_S_STORE;
    const std::string prefix = std::string(repoId) + ".";
    const int32_t limit = max > 0 && max < VZQ_MAX_OBJECTS ? max : VZQ_MAX_OBJECTS;
    for (const Object& o : s.objects) {
        if (list->count >= limit) break;
        if (o.id.compare(0, prefix.size(), prefix) != 0 || !matches(s, o, q.steps, top, 0)) continue;
        std::snprintf(list->ids[list->count++], VZQ_ID_MAX, "%s", o.id.c_str());
    }
    if (list->count == 0) {
        delete list;
        return VZQ_S_NONE;
    }
    *out = list;
    return 0;
}

int32_t opSetAttribute(VzqConnection* c, const char* id, const char* attribute, const char* value, int32_t valueLen) {
    if (id == nullptr || attribute == nullptr || attribute[0] == '\0' || std::strcmp(attribute, "Name") == 0 ||
        valueLen < 0 || (value == nullptr && valueLen > 0))
        return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    Object* o = findObject(s, id);
    if (o == nullptr) return VZQ_S_NONE;
    const std::string v(value != nullptr ? value : "", static_cast<size_t>(valueLen));
    bool set = false;
    for (Attribute& a : o->attrs)
        if (a.name == attribute) {
            a.value = v;
            set = true;
        }
    if (!set) o->attrs.push_back({attribute, v});
    return saveStore(conn(c)->storePath, s) ? 0 : VZQ_S_STORE;
}

/* Make an object (parent null or empty: a root of repository repoId). */
int32_t makeObject(const std::string& path, const std::string& repoId, const char* parent, const char* assoc,
                   const char* type, const char* name, int32_t nameLen, char* newId) {
    if (type == nullptr || type[0] == '\0' || name == nullptr || nameLen <= 0) return VZQ_S_ARGUMENT;
    Store s;
    if (!loadStore(path, &s)) return VZQ_S_STORE;
    std::string repo = repoId;
    if (parent != nullptr && parent[0] != '\0') {
        const Object* p = findObject(s, parent);
        if (p == nullptr || assoc == nullptr || assoc[0] == '\0') return VZQ_S_NONE;
        repo = p->id.substr(0, p->id.find('.'));
    }
    char id[VZQ_ID_MAX];
    std::snprintf(id, sizeof id, "%s.%08llX", repo.c_str(), static_cast<unsigned long long>(s.next++));
    s.objects.push_back({id, parent != nullptr ? parent : "", parent != nullptr && parent[0] != '\0' ? assoc : "", type,
                         std::string(name, static_cast<size_t>(nameLen)), {}});
    if (!saveStore(path, s)) return VZQ_S_STORE;
    if (newId != nullptr) std::snprintf(newId, VZQ_ID_MAX, "%s", id);
    return 0;
}

int32_t opCreateObject(VzqConnection* c, const char* parent, const char* assoc, const char* type, const char* name,
                       int32_t nameLen, char* newId) {
    if (parent == nullptr || parent[0] == '\0') return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    return makeObject(conn(c)->storePath, "", parent, assoc, type, name, nameLen, newId);
}

int32_t opDeleteObject(VzqConnection* c, const char* id) {
    if (id == nullptr) return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    if (findObject(s, id) == nullptr) return VZQ_S_NONE;
    /* the object and, pass by pass, every object whose parent is already marked */
    std::vector<bool> gone(s.objects.size(), false);
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < s.objects.size(); ++i) at[s.objects[i].id] = i;
    gone[at[id]] = true;
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < s.objects.size(); ++i) {
            if (gone[i] || s.objects[i].parent.empty()) continue;
            auto p = at.find(s.objects[i].parent);
            if (p != at.end() && gone[p->second]) gone[i] = more = true;
        }
    }
    std::vector<Link> links;
    for (Link& l : s.links) {
        auto from = at.find(l.id), to = at.find(l.target);
        if ((from == at.end() || !gone[from->second]) && (to == at.end() || !gone[to->second]))
            links.push_back(std::move(l));
    }
    s.links = std::move(links);
    std::vector<Object> kept;
    for (size_t i = 0; i < s.objects.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(s.objects[i]));
    s.objects = std::move(kept);
    return saveStore(conn(c)->storePath, s) ? 0 : VZQ_S_STORE;
}

void opFreeList(VzqConnection*, VzqResultList* list) { delete list; }

void opRelease(VzqConnection* c) { delete conn(c); }

bool knownRepository(const Store& s, const char* repoId) {
    for (const Repository& r : s.repos)
        if (r.id == repoId) return true;
    return false;
}

int32_t opCreateRoot(VzqConnection* c, const char* repoId, const char* type, const char* name, int32_t nameLen,
                     char* newId) {
    if (repoId == nullptr || repoId[0] == '\0') return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    if (!knownRepository(s, repoId)) return VZQ_S_NONE;
    return makeObject(conn(c)->storePath, repoId, nullptr, nullptr, type, name, nameLen, newId);
}

int32_t opAssociate(VzqConnection* c, const char* id, const char* assoc, const char* target) {
    if (id == nullptr || target == nullptr || assoc == nullptr || assoc[0] == '\0') return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    if (findObject(s, id) == nullptr || findObject(s, target) == nullptr) return VZQ_S_NONE;
    s.links.push_back({id, assoc, target});
    return saveStore(conn(c)->storePath, s) ? 0 : VZQ_S_STORE;
}

int32_t opGetAttribute(VzqConnection* c, const char* id, const char* attribute, char* out, int32_t cap, int32_t* len) {
    if (id == nullptr || attribute == nullptr) return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    Store s;
    if (!loadStore(conn(c)->storePath, &s)) return VZQ_S_STORE;
    const Object* o = findObject(s, id);
    const std::string* v = o != nullptr ? attributeOf(*o, attribute) : nullptr;
    if (v == nullptr) return VZQ_S_NONE;
    return copyOut(*v, out, cap, len);
}

constexpr VzqOps kOps = {opIdentity,     opFindRepository, opGetObjects, opSetAttribute, opCreateObject,
                         opDeleteObject, opFreeList,       opRelease,    opPlatform,     opCreateRoot,
                         opAssociate,    opGetAttribute};

}  // namespace

extern "C" {

int32_t vzqConfigure(const VzqConfig* config) {
    std::lock_guard<std::mutex> g(gLock);
    if (config == nullptr) {
        gConfig = Config{};
        return 0;
    }
    if (config->storePath == nullptr || config->storePath[0] == '\0' || config->identity == nullptr ||
        config->platformComponent == nullptr)
        return VZQ_S_ARGUMENT;
    gConfig = Config{true, config->storePath, config->identity, config->platformComponent};
    return 0;
}

int32_t vzqdefc(VzqConnection** out) {
    if (out == nullptr) return VZQ_S_ARGUMENT;
    *out = nullptr;
    if (wiisinstalled(VZQ_MODULE_ID) == 0) return VZQ_S_NOTINSTALLED;
    std::lock_guard<std::mutex> g(gLock);
    if (!gConfig.set) return VZQ_S_NOTINSTALLED;
    Store s;
    if (!loadStore(gConfig.storePath, &s)) return VZQ_S_STORE;
    auto* c = new (std::nothrow) Connection{{&kOps}, gConfig.storePath, gConfig.identity, gConfig.platform};
    if (c == nullptr) return VZQ_S_STORE;
    *out = &c->base;
    return 0;
}

int32_t vzqAddRepository(const char* name, int32_t nameLen, char* id) {
    if (name == nullptr || nameLen <= 0) return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    if (!gConfig.set) return VZQ_S_NOTINSTALLED;
    Store s;
    if (!loadStore(gConfig.storePath, &s)) return VZQ_S_STORE;
    char rid[VZQ_ID_MAX];
    std::snprintf(rid, sizeof rid, "R%07lld", static_cast<long long>(s.next++));
    s.repos.push_back({rid, std::string(name, static_cast<size_t>(nameLen))});
    if (!saveStore(gConfig.storePath, s)) return VZQ_S_STORE;
    if (id != nullptr) std::snprintf(id, VZQ_ID_MAX, "%s", rid);
    return 0;
}

int32_t vzqAddRoot(const char* repoId, const char* type, const char* name, int32_t nameLen, char* newId) {
    if (repoId == nullptr || repoId[0] == '\0') return VZQ_S_ARGUMENT;
    std::lock_guard<std::mutex> g(gLock);
    if (!gConfig.set) return VZQ_S_NOTINSTALLED;
    Store s;
    if (!loadStore(gConfig.storePath, &s)) return VZQ_S_STORE;
    if (!knownRepository(s, repoId)) return VZQ_S_NONE;
    return makeObject(gConfig.storePath, repoId, nullptr, nullptr, type, name, nameLen, newId);
}

int32_t vzqQuote(const char* value, int32_t len, char* out, int32_t cap) {
    if (out == nullptr || cap < 3 || len < 0 || (value == nullptr && len > 0)) return -1;
    int32_t n = 0;
    out[n++] = '\'';
    for (int32_t i = 0; i < len; ++i) {
        const int32_t need = value[i] == '\'' ? 2 : 1;
        if (n + need + 2 > cap) return -1;
        out[n++] = value[i];
        if (need == 2) out[n++] = '\'';
    }
    out[n++] = '\'';
    out[n] = '\0';
    return n;
}

}  // extern "C"
