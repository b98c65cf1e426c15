/*
** Registration of output tables with the metadata server: the record, the
** library and table names of an in-memory server table, the repository
** connection, the library check, the column description and the object
** graph (PhysicalTable, its Columns and Extensions). Values pasted into a
** query have every quote doubled, so a name stays one value. Called
** through TwvRegisterTable.
*/
#include "twvvzq.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/gui/twvgui.h"
#include "morvane.h"
#include "qov/rskpds.h"
#include "qov/sup.h"
#include "support/qovtsconn.h"
#include "twvparse.h"

namespace {

constexpr QovStatus kBad = QOV_S_BADARG;
constexpr char kUsageVersion[] = "1000000";
constexpr int32_t kOptionMax = 128;     /* METAREPOSITORY */
constexpr int32_t kMaxObjects = 128;  /* objects one query hands back (its flags 128) */

int32_t textLen(const char* s) { return s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

void poolFree(QOVPool* pool, void* block) {
    if (block != nullptr) pool->free(pool, block);
}

/* A NUL-terminated pool copy of n bytes of text; null when memory runs out. */
char* copyText(QOVPool* pool, const char* text, int32_t n) {
    auto* out = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (out != nullptr && n > 0) std::memcpy(out, text, static_cast<size_t>(n));
    return out;
}

/* A narrow pool copy of a wide kernel text of n characters (names are single-byte); null on failure. */
char* narrowCopy(QOVPool* pool, const QOVChar* text, int32_t n) {
    if (text == nullptr || n < 0) return nullptr;
    auto* out = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        if (text[i] < 1 || text[i] > 0xFF) {
            pool->free(pool, out);
            return nullptr;
        }
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

/* Give back the buffers the connection information took from its pool. */
void releaseInfo(QOVTSConnectInfo* info) {
    for (QOVChar* b : {info->libref, info->opt1003, info->member, info->path, info->encodingName, info->clientText})
        poolFree(info->pool, b);
}

void freeDescription(TwvVzqTable** holder) {
    TwvVzqTable* d = *holder;
    if (d == nullptr) return;
    for (TwvVzqColumn* c = d->first; c != nullptr;) {
        TwvVzqColumn* next = c->next;
        poolFree(d->pool, c->name);
        poolFree(d->pool, c->label);
        poolFree(d->pool, c->format);
        poolFree(d->pool, c);
        c = next;
    }
    poolFree(d->pool, d);
    *holder = nullptr;
}

/* The objects query selects, pasting the quoted values into pattern's "%s" places in order. */
int32_t queryObjects(TwvVzqReg* reg, const char* pattern, const char* v1, int32_t n1, const char* v2, int32_t n2,
                     VzqResultList** out) {
    *out = nullptr;
    char q1[VZQ_QUERY_MAX], q2[VZQ_QUERY_MAX], text[VZQ_QUERY_MAX];
    if (vzqQuote(v1, n1, q1, sizeof q1) < 0) return VZQ_S_ARGUMENT;
    if (v2 != nullptr && vzqQuote(v2, n2, q2, sizeof q2) < 0) return VZQ_S_ARGUMENT;
    const int n = v2 != nullptr ? std::snprintf(text, sizeof text, pattern, q1, q2)
                                : std::snprintf(text, sizeof text, pattern, q1);
    if (n < 0 || n >= static_cast<int>(sizeof text)) return VZQ_S_ARGUMENT;
    VzqConnection* c = reg->client;
    return c->ops->getObjects(c, reg->repo, text, n, kMaxObjects, out);
}

void freeList(TwvVzqReg* reg, VzqResultList* list) {
    if (list != nullptr) reg->client->ops->freeList(reg->client, list);
}

/* YXUFormat of a column. */
void columnFormat(const TwvVzqColumn& c, char* out, size_t cap) {
    const auto len = static_cast<int32_t>(c.length);
    if (c.format == nullptr || c.formatLen == 0) {
        if (c.type == 0) std::snprintf(out, cap, "$%d.", len);
        else std::snprintf(out, cap, "BEST%d.", 12);
        return;
    }
    const char* f = c.format;
    const int32_t n = c.formatLen;
    auto is = [&](const char* name) { return twvSameNameFold(f, n, name, textLen(name)); };
    if (is("NLDATE") || is("NLDATM")) std::snprintf(out, cap, "%.*s.", n, f);
    else if (is("NLNUM")) std::snprintf(out, cap, "F%d.%d", c.formatWidth, c.formatDecimals);
    else if (is("F") && c.formatDecimals != 0) std::snprintf(out, cap, "F%d.%d", c.formatWidth, c.formatDecimals);
    else if (is("F")) std::snprintf(out, cap, "F%d.", c.formatWidth);
    else if (is("D")) std::snprintf(out, cap, "D%d.", c.formatWidth);
    else if (is("$")) std::snprintf(out, cap, "%.*s%d.", n, f, len);
    else if (is("BEST")) std::snprintf(out, cap, "%.*s%d.", n, f, c.formatWidth);
    else {
        xpmlog(TWV_MSG_GROUP, 746, "%.*s", n, f);
        std::snprintf(out, cap, "%.*s", n, f);
    }
}

struct Attr {
    const char* name;
    const char* value;
    int32_t len;
};

/* Set attrs on object id in order; the failing attribute's index, or -1. */
int32_t setAttrs(VzqConnection* c, const char* id, const Attr* attrs, int32_t count, int32_t* status) {
    for (int32_t i = 0; i < count; ++i) {
        *status = c->ops->setAttribute(c, id, attrs[i].name, attrs[i].value, attrs[i].len);
        if (*status != 0) return i;
    }
    return -1;
}

/* Make an object in association assoc of parent and set its attributes; 0 or the failing operation's status. */
int32_t madeWith(TwvVzqReg* reg, const char* parent, const char* assoc, const char* type, const char* name,
                 int32_t nameLen, const Attr* attrs, int32_t count) {
    VzqConnection* c = reg->client;
    char id[VZQ_ID_MAX];
    int32_t st = c->ops->createObject(c, parent, assoc, type, name, nameLen, id);
    if (st != 0) {
        xpmlog(TWV_MSG_GROUP, 744, "%s %s", assoc, reg->tableName);
        return st;
    }
    const int32_t failed = setAttrs(c, id, attrs, count, &st);
    if (failed >= 0) xpmlog(TWV_MSG_GROUP, 745, "%s %s", attrs[failed].name, reg->tableName);
    return st;
}

/* The table's PhysicalTable with its Columns, the Extensions when asked, and its two associations. */
int32_t registerPhysicalTable(TwvVzqReg* reg, const char* schema, const char* tree, int32_t extensions) {
    VzqConnection* c = reg->client;
    const char* name = reg->tableName;
    const int32_t nameLen = reg->tableNameLen;
    char table[VZQ_ID_MAX];
    int32_t st = c->ops->createRoot(c, reg->repo, "PhysicalTable", name, nameLen, table);
    if (st != 0) {
        xpmlog(TWV_MSG_GROUP, 741, "%s", name);
        return st;
    }
    char lower[64] = {};
    for (int32_t i = 0; i < nameLen && i < 63; ++i) lower[i] = lowerAscii(name[i]);
    const Attr tableAttrs[] = {{"UsageVersion", kUsageVersion, 7},
                               {"IsDBMSView", "", 0},
                               {"PublicType", "Table", 5},
                               {"YXUTableName", name, nameLen},
                               {"TableName", lower, textLen(lower)}};
    const int32_t failed = setAttrs(c, table, tableAttrs, 5, &st);
    if (failed >= 0) {
        xpmlog(TWV_MSG_GROUP, 742, "%s %s", tableAttrs[failed].name, name);
        return st;
    }
    if ((st = c->ops->associate(c, table, "TablePackage", schema)) != 0) {
        xpmlog(TWV_MSG_GROUP, 743, "%s %s", "TablePackage", name);
        return st;
    }
    if (reg->table == nullptr || reg->table->first == nullptr) return 1;
    int32_t classBytes = 0;
    for (const TwvVzqColumn* col = reg->table->first; col != nullptr; col = col->next) {
        char length[24], format[80];
        const int32_t ll = std::snprintf(length, sizeof length, "%lld", static_cast<long long>(col->length));
        columnFormat(*col, format, sizeof format);
        const char* role = col->classFlag != 0 ? "CLASS" : "_DEFAULT_";
        const char* type = col->type == 0 ? "C" : "N";
        const Attr colAttrs[] = {{"UsageVersion", kUsageVersion, 7}, {"ColumnLength", length, ll},
                                 {"ColumnName", col->name, col->nameLen}, {"Desc", col->name, col->nameLen},
                                 {"PublicType", "Column", 6},       {"YXUColumnLength", length, ll},
                                 {"YXUColumnName", col->name, col->nameLen}, {"SummaryRole", role, textLen(role)},
                                 {"YXUColumnType", type, 1},        {"YXUFormat", format, textLen(format)}};
        if ((st = madeWith(reg, table, "Columns", "Column", col->name, col->nameLen, colAttrs, 10)) != 0) return st;
        if (col->classFlag != 0) classBytes += col->nameLen + 1;
    }
    if (extensions != 0) {
        const Attr handler[] = {{"Value", TWV_VZQ_PREAGG_HANDLER, textLen(TWV_VZQ_PREAGG_HANDLER)},
                                {"UsageVersion", kUsageVersion, 7}};
        st = madeWith(reg, table, "Extensions", "Extension", TWV_VZQ_ACTION_HANDLER, textLen(TWV_VZQ_ACTION_HANDLER),
                      handler, 2);
        if (st != 0) return st;
        if (classBytes > 0) {
            auto* names = static_cast<char*>(reg->pool->alloc(reg->pool, static_cast<uint64_t>(classBytes) + 1, 0));
            if (names == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
            int32_t n = 0;
            for (const TwvVzqColumn* col = reg->table->first; col != nullptr; col = col->next) {
                if (col->classFlag == 0) continue;
                if (n > 0) names[n++] = ' ';
                std::memcpy(names + n, col->name, static_cast<size_t>(col->nameLen));
                n += col->nameLen;
            }
            const Attr classAttrs[] = {{"Value", names, n}, {"UsageVersion", kUsageVersion, 7}};
            st = madeWith(reg, table, "Extensions", "Extension", "classvars", 9, classAttrs, 2);
            reg->pool->free(reg->pool, names);
            if (st != 0) return st;
        }
    }
    if ((st = c->ops->associate(c, table, "Trees", tree)) != 0) {
        xpmlog(TWV_MSG_GROUP, 743, "%s %s", "Trees", name);
        return st;
    }
    return 0;
}

/* True when column name (n bytes) is a class variable of the run's selection. */
bool isClassVariable(const RGRDStr* state, const char* name, int32_t n) {
    const RgrdClassVars& cv = state->classVars;
    if (cv.crossVars == nullptr) return false;
    if (state->taskKind == TWV_TASK_REGISTER) {
        for (int32_t i = cv.crossCount - 1; i >= 0; --i) {
            const TwvCrossClassVar* v = cv.crossVars[i];
            if (v != nullptr && twvSameNameFold(name, n, v->name, v->nameLength)) return true;
        }
        return false;
    }
    for (int32_t i = 0; i < cv.selectedCount; ++i) {
        const int32_t k = cv.selection != nullptr ? cv.selection[i] : i;
        if (k < 0 || k >= cv.crossCount) continue;
        const TwvCrossClassVar* v = cv.crossVars[k];
        if (v != nullptr && twvSameNameFold(name, n, v->name, v->nameLength)) return true;
    }
    return false;
}

}  // namespace

QovStatus TwvVzqInitialize(QOVPool* pool, TwvVzqReg** out) {
    if (pool == nullptr || out == nullptr || *out != nullptr) return kBad;
    auto* reg = static_cast<TwvVzqReg*>(pool->alloc(pool, sizeof(TwvVzqReg), QOV_ALLOC_ZERO));
    if (reg == nullptr) {
        xpmlog(TWV_MSG_GROUP, 735, nullptr);
        return QOV_S_NOMEM;
    }
    reg->pool = pool;
    *out = reg;
    return 0;
}

QovStatus TwvVzqSetupLibraryAndTable(TwvVzqReg* reg, XoTable* t) {
    if (reg == nullptr || t == nullptr) return kBad;
    QOVTSConnectInfo info{};
    info.pool = reg->pool;
    const bool inMemory = GetTheQOVTSConnectInfo(t, &info) == 1 && info.engineCode == QOVTS_ENGINE_LASR;
    QovStatus st = kBad;
    if (inMemory) {
        poolFree(reg->pool, reg->libref);
        poolFree(reg->pool, reg->tableName);
        reg->libref = narrowCopy(reg->pool, info.libref, info.librefLen);
        reg->tableName = narrowCopy(reg->pool, info.member, info.memberLen);
        st = 0;
        if (reg->libref == nullptr || reg->tableName == nullptr) {
            poolFree(reg->pool, reg->libref);
            poolFree(reg->pool, reg->tableName);
            reg->libref = reg->tableName = nullptr;
            st = QOV_S_NOMEM;
        }
        reg->librefLen = textLen(reg->libref);
        reg->tableNameLen = textLen(reg->tableName);
    }
    releaseInfo(&info);
    return st;
}

QovStatus TwvVzqGetRepository(TwvVzqReg* reg) {
    if (reg == nullptr) return kBad;
    if (reg->client != nullptr && reg->repoLen > 0) return 0;
    int32_t server = 0;
    if (xoptbgt("METASERVER", -1, &server) != QOV_OK || server == 0) {
        xpmlog(TWV_MSG_GROUP, 749, nullptr);
        return kBad;
    }
    const char* repo = nullptr;
    int64_t repoLen = 0;
    const bool named = xoptcgt("METAREPOSITORY", -1, &repo, &repoLen) == QOV_OK && repo != nullptr && repoLen > 0 &&
                       repoLen <= kOptionMax;
    if (!named || wiinstl(VZQ_MODULE_ID, VZQ_MODULE_NAME, VZQ_MODULE_VERSION) != 0 || vzqdefc(&reg->client) != 0) {
        reg->client = nullptr;
        xpmlog(TWV_MSG_GROUP, 734, nullptr);
        xpmlog(TWV_MSG_GROUP, 734, nullptr);
        return kBad;
    }
    if (reg->client->ops->findRepository(reg->client, repo, static_cast<int32_t>(repoLen), reg->repo) != 0) {
        xpmlog(TWV_MSG_GROUP, 734, nullptr);
        reg->client->ops->release(reg->client);
        reg->client = nullptr;
        reg->repo[0] = '\0';
        xpmlog(TWV_MSG_GROUP, 734, nullptr);
        return kBad;
    }
    reg->repoLen = textLen(reg->repo);
    return 0;
}

QovStatus TwvVzqGetLibrary(TwvVzqReg* reg) {
    if (reg == nullptr || reg->client == nullptr || reg->repoLen == 0 || reg->libref == nullptr) return kBad;
    VzqResultList* found = nullptr;
    const int32_t st =
        queryObjects(reg, "vzqobj:YXULibrary?@libref=%s", reg->libref, reg->librefLen, nullptr, 0, &found);
    freeList(reg, found);
    if (st != 0) {
        xpmlog(TWV_MSG_GROUP, 736, "%s", reg->libref);
        return kBad;
    }
    return 0;
}

QovStatus TwvVzqSetupVariableList(RGRDStr* state, TwvVzqReg* reg, XoTable* t) {
    if (reg == nullptr || t == nullptr) return kBad;
    freeDescription(&reg->table);
    XoTableInfo ti{};
    if (xoinfo(t, XO_INFO_TABLE, &ti) != XO_OK) return kBad;
    QOVPool* pool = reg->pool;
    auto* d = static_cast<TwvVzqTable*>(pool->alloc(pool, sizeof(TwvVzqTable), QOV_ALLOC_ZERO));
    if (d == nullptr) return QOV_S_NOMEM;
    d->pool = pool;
    d->count = ti.nvars;
    reg->table = d;
    TwvVzqColumn* last = nullptr;
    for (int32_t v = 1; v <= ti.nvars; ++v) {
        XoVarDesc vd{};
        if (xvname(t, v, &vd) != XO_OK) {
            freeDescription(&reg->table);
            return kBad;
        }
        auto* c = static_cast<TwvVzqColumn*>(pool->alloc(pool, sizeof(TwvVzqColumn), QOV_ALLOC_ZERO));
        if (c == nullptr) {
            freeDescription(&reg->table);
            return QOV_S_NOMEM;
        }
        (last != nullptr ? last->next : d->first) = c;
        last = c;
        c->type = vd.type == XO_CHAR ? 0 : 1;
        c->length = vd.length;
        if (c->type == 1) {
            c->formatWidth = vd.formatWidth > 0 ? vd.formatWidth : 0;
            c->formatDecimals = vd.formatDecimals > 0 ? vd.formatDecimals : 0;
        }
        c->name = copyText(pool, vd.name, vd.nameLen);
        c->nameLen = vd.nameLen;
        c->label = copyText(pool, vd.label, vd.label != nullptr ? vd.labelLen : 0);
        c->labelLen = vd.label != nullptr ? vd.labelLen : 0;
        c->formatLen = vd.format != nullptr ? vd.formatLen : 0;
        c->format = c->formatLen > 0 ? copyText(pool, vd.format, c->formatLen) : nullptr;
        if (c->name == nullptr || c->label == nullptr || (c->formatLen > 0 && c->format == nullptr)) {
            freeDescription(&reg->table);
            return QOV_S_NOMEM;
        }
        c->classFlag = isClassVariable(state, c->name, c->nameLen) ? 1 : 0;
    }
    return 0;
}

QovStatus TwvVzqRegisterTable(TwvVzqReg* reg, int32_t extensions) {
    if (reg == nullptr || reg->table == nullptr || reg->client == nullptr || reg->repoLen == 0 ||
        reg->libref == nullptr || reg->tableName == nullptr)
        return kBad;
    for (int32_t i = 0; i < reg->tableNameLen; ++i) reg->tableName[i] = lowerAscii(reg->tableName[i]);
    for (int32_t i = 0; i < reg->librefLen; ++i) reg->libref[i] = lowerAscii(reg->libref[i]);
    VzqConnection* c = reg->client;
    const char* lib = reg->libref;
    const char* name = reg->tableName;
    VzqResultList *old = nullptr, *schemas = nullptr, *trees = nullptr;
    QovStatus st = 0;
    if (queryObjects(reg,
                     "vzqobj:PhysicalTable?*[@Name=%s][TablePackage/DatabaseSchema/UsedByPackages/YXULibrary"
                     "[@Libref=%s]]",
                     name, reg->tableNameLen, lib, reg->librefLen, &old) == 0 &&
        c->ops->deleteObject(c, old->ids[0]) != 0) {
        xpmlog(TWV_MSG_GROUP, 737, "%s %s", lib, name);
        st = kBad;
    }
    if (st == 0 && queryObjects(reg, "vzqobj:DatabaseSchema?*[UsedByPackages/YXULibrary[@libref=%s]]", lib,
                                reg->librefLen, nullptr, 0, &schemas) != 0) {
        xpmlog(TWV_MSG_GROUP, 738, "%s", lib);
        st = kBad;
    }
    if (st == 0 && queryObjects(reg, "vzqobj:Tree?*[Members/YXULibrary[@libref=%s]]", lib, reg->librefLen, nullptr,
                                0, &trees) != 0) {
        xpmlog(TWV_MSG_GROUP, 740, "%s", lib);
        st = kBad;
    }
    if (st == 0) {
        if (registerPhysicalTable(reg, schemas->ids[0], trees->ids[0], extensions) != 0) {
            xpmlog(TWV_MSG_GROUP, 751, "%s %s", name, lib);
            st = kBad;
        } else {
            xpmlog(TWV_MSG_GROUP, 750, "%s %s", name, lib);
        }
    }
    freeList(reg, old);
    freeList(reg, schemas);
    freeList(reg, trees);
    return st;
}

QovStatus TwvVzqRelease(TwvVzqReg** holder) {
    if (holder == nullptr || *holder == nullptr) return kBad;
    TwvVzqReg* reg = *holder;
    if (reg->client != nullptr) reg->client->ops->release(reg->client);
    reg->client = nullptr;
    reg->repoLen = 0;
    freeDescription(&reg->table);
    poolFree(reg->pool, reg->libref);
    poolFree(reg->pool, reg->tableName);
    poolFree(reg->pool, reg);
    *holder = nullptr;
    return 0;
}
