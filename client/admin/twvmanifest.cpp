/*
** Cube manifests read back: a host table that says which node holds which
** file of a cube, in its two layouts (NODE and PATHNAME; or CUBEIDX,
** RANKIDX, FILEIDX, NODE, PATHNAME, FILENAME and, with schemas,
** SCHEMANAME and LOGCUBEIDX), read into the cube's node records and the
** files of its schemas before the descriptor is written again. Called by
** the cube update and the repair of a cube.
*/
#include <strings.h>

#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"
#include "qov/tables.h"
#include "twvadmin.h"

namespace {

constexpr int32_t kMalformed = 438;
constexpr int32_t kNoRecords = 445;
constexpr int32_t kComponentMax = 30;
constexpr int32_t kHdfsFirst = 1000;
constexpr int32_t kSchemaFirst = 2000;
constexpr int32_t kPathMax = 2 * TWV_PATH_BYTES;

/* The words of the file kinds of a node record, in slot order. */
constexpr const char* kKindWords[TWV_NODE_FILES] = {"levmap", "price", "mstore", "dstore", "mktsts",
                                                    "pos",    "sens",  "bench",  "params"};

/* The paths one node's rows gave, waiting to be committed to its record. */
struct Collected {
    char node[TWV_PATH_BYTES];
    char files[TWV_NODE_FILES][TWV_PATH_BYTES];
    char hdfs[3][TWV_PATH_BYTES];
    bool any;
};

/* One column of the table: its place in the row and its width; absent: offset -1. */
struct Column {
    int32_t offset;
    int32_t length;
    bool numeric;
};

struct Manifest {
    RGRDStr* state;
    XoTable* table;
    TwvCubeMachine* records;
    int32_t recordCount;          /* (w + 1) x k */
    int32_t perNode;              /* k: the logical cubes */
    int32_t workers;              /* w */
    Column node, path, file, cube, rank, index, schema, logCube;
};

bool find(XoTable* t, const char* name, Column* c) {
    *c = Column{-1, 0, false};
    int32_t num = 0;
    XoVarDesc d{};
    if (xvfind(t, name, static_cast<int32_t>(std::strlen(name)), &num, 0) != XO_OK || xvname(t, num, &d) != XO_OK)
        return false;
    *c = Column{d.offset, d.length, d.type == XO_NUMERIC};
    return true;
}

/* A character column's text without its trailing blanks into out (cap bytes with the NUL); false when it does not fit. */
bool textOf(const uint8_t* row, const Column& c, char* out, int32_t cap) {
    out[0] = '\0';
    if (c.offset < 0 || c.numeric) return c.offset < 0;
    int32_t n = c.length;
    while (n > 0 && (row[c.offset + n - 1] == ' ' || row[c.offset + n - 1] == '\0')) --n;
    if (n >= cap) return false;
    std::memcpy(out, row + c.offset, static_cast<size_t>(n));
    out[n] = '\0';
    return true;
}

/* A numeric column's value as an integer; missing (or no such column) gives dflt. */
int32_t numberOf(const uint8_t* row, const Column& c, int32_t dflt) {
    if (c.offset < 0 || !c.numeric) return dflt;
    double v = 0;
    std::memcpy(&v, row + c.offset, 8);
    if (std::isnan(v) || v < -1e9 || v > 1e9) return dflt;
    return static_cast<int32_t>(v);
}

void copyPath(char* to, const char* from) {
    const size_t n = strnlen(from, TWV_PATH_BYTES - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

/* Commit what one node's rows gave to its record: the name when it differs, each path given. */
void commit(Collected& c, TwvCubeMachine& r) {
    if (c.node[0] != '\0' && std::strncmp(c.node, r.machine, TWV_PATH_BYTES) != 0) copyPath(r.machine, c.node);
    for (int32_t k = 0; k < TWV_NODE_FILES; ++k)
        if (c.files[k][0] != '\0') copyPath(r.files[k], c.files[k]);
    char* hdfs[3] = {r.hdfsInitial, r.hdfsSecondary, r.hdfsStates};
    for (int32_t k = 0; k < 3; ++k)
        if (c.hdfs[k][0] != '\0') copyPath(hdfs[k], c.hdfs[k]);
    c = Collected{};
}

bool malformed(const char* what) {
    xpmlog(TWV_MSG_GROUP, kMalformed, "%s", what);
    return false;
}

/* Where the file name of path starts: after its last '/' or '\'; -1 when it has neither. */
int32_t fileNameStart(const char* path) {
    int32_t at = -1;
    for (int32_t i = 0; path[i] != '\0'; ++i)
        if (path[i] == '/' || path[i] == '\\') at = i;
    return at < 0 ? -1 : at + 1;
}

bool digits(const char* p, int32_t n) {
    if (n <= 0) return false;
    for (int32_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

/*
** A version-1 file name read from its end: the kind word, the identifier
** (a number) and the node letter with the node number, joined by '_'. The
** kind's slot and the node number; false after 438.
*/
bool parseFileName(const char* name, int32_t* kind, int64_t* nodeNumber) {
    const int32_t len = static_cast<int32_t>(std::strlen(name));
    int32_t ends[3] = {len, 0, 0};
    int32_t starts[3] = {0, 0, 0};
    int32_t at = len;
    for (int32_t part = 0; part < 3; ++part) {
        int32_t s = at;
        while (s > 0 && name[s - 1] != '_') --s;
        if ((part < 2 && s == 0) || at - s <= 0 || at - s > kComponentMax) return malformed(name);
        starts[part] = s;
        ends[part] = at;
        at = s - 1;
    }
    const char* word = name + starts[0];
    const int32_t wordLen = ends[0] - starts[0];
    *kind = -1;
    for (int32_t k = 0; k < TWV_NODE_FILES; ++k)
        if (static_cast<int32_t>(std::strlen(kKindWords[k])) == wordLen && std::strncmp(word, kKindWords[k], static_cast<size_t>(wordLen)) == 0)
            *kind = k;
    if (*kind < 0) return malformed(name);
    if (!digits(name + starts[1], ends[1] - starts[1])) return malformed(name);
    const char* node = name + starts[2];
    const int32_t nodeLen = ends[2] - starts[2];
    if (nodeLen < 2 || (node[0] != 'C' && node[0] != 'G') || !digits(node + 1, nodeLen - 1)) return malformed(name);
    int64_t n = 0;
    for (int32_t i = 1; i < nodeLen; ++i) n = n * 10 + (node[i] - '0');
    *nodeNumber = n;
    return true;
}

/* The next row of the table; null at its end (false in *failed on a read error). */
const uint8_t* nextRow(XoTable* t, bool* failed) {
    XoRow r{};
    r.table = t;
    r.op = XO_OP_NEXT;
    const XoStatus st = t->read(&r);
    if (st == XO_OK && r.buffer != nullptr) return r.buffer;
    if (st != XO_S_EOF) {
        xprrlog(static_cast<QovStatus>(st));
        *failed = true;
    }
    return nullptr;
}

/* Version 1: NODE and PATHNAME, records taken in order, a new one each time the node number changes. */
bool readVersion1(Manifest& m) {
    if (!find(m.table, "NODE", &m.node) || !find(m.table, "PATHNAME", &m.path) || m.node.numeric || m.path.numeric)
        return malformed("NODE PATHNAME");
    Collected c{};
    int32_t next = 0;
    int64_t current = -1;
    bool failed = false;
    for (const uint8_t* row = nextRow(m.table, &failed); row != nullptr; row = nextRow(m.table, &failed)) {
        char node[TWV_PATH_BYTES];
        char path[kPathMax];
        if (!textOf(row, m.node, node, sizeof node) || !textOf(row, m.path, path, TWV_PATH_BYTES))
            return malformed("PATHNAME");
        const int32_t at = fileNameStart(path);
        if (at < 0) continue;
        int32_t kind = 0;
        int64_t number = 0;
        if (!parseFileName(path + at, &kind, &number)) return false;
        if (number != current && c.any) {
            if (next >= m.recordCount) return malformed(node);
            commit(c, m.records[next++]);
        }
        current = number;
        copyPath(c.node, node);
        copyPath(c.files[kind], path);
        c.any = true;
    }
    if (failed) return false;
    if (c.any) {
        if (next >= m.recordCount) return malformed(c.node);
        commit(c, m.records[next]);
    }
    return true;
}

/* The schema a row names: by its name and logical cube. */
TwvSchemaEntry* schemaOf(RGRDStr* state, const char* name, int32_t logCube) {
    const size_t n = std::strlen(name);
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) {
        if (strnlen(e->name, sizeof e->name) != n || strncasecmp(e->name, name, n) != 0) continue;
        const int32_t want = e->cube < 0 ? -1 : e->cube >= 1 ? e->cube + 1 : 0;
        if (logCube == -2 || logCube == want || (e->cube == 0 && logCube >= 0)) return e;
    }
    return nullptr;
}

/* A schema file row: the file of schema name on node rank; false after its message. */
bool takeSchemaFile(Manifest& m, const char* name, int32_t logCube, int32_t rank, const char* path) {
    TwvSchemaEntry* e = schemaOf(m.state, name, logCube);
    if (e == nullptr || rank < 0 || rank >= m.workers) return malformed(name);
    if (e->nodeFiles == nullptr && TwvAllocSchemaFileInfo(m.state->procPool, m.workers, e) != 0) return false;
    if (rank >= e->nodeFileCount || std::strlen(path) >= static_cast<size_t>(TWV_SCHEMA_NODE_FILE_BYTES))
        return malformed(path);
    char* to = e->nodeFiles + static_cast<int64_t>(rank) * TWV_SCHEMA_NODE_FILE_BYTES;
    std::memset(to, 0, TWV_SCHEMA_NODE_FILE_BYTES);
    std::memcpy(to, path, std::strlen(path));
    /* the nodes keep the schema's files now: the descriptor records them */
    e->mode = 1;
    return true;
}

/* Version 2: the record of each row by its node and logical cube, the file by its index. */
bool readVersion2(Manifest& m, bool withSchemas) {
    const bool found = find(m.table, "CUBEIDX", &m.cube) && find(m.table, "RANKIDX", &m.rank) &&
                       find(m.table, "FILEIDX", &m.index) && find(m.table, "NODE", &m.node) &&
                       find(m.table, "PATHNAME", &m.path) && find(m.table, "FILENAME", &m.file);
    if (!found || !m.cube.numeric || !m.rank.numeric || !m.index.numeric || m.node.numeric || m.path.numeric ||
        m.file.numeric)
        return malformed("CUBEIDX RANKIDX FILEIDX NODE PATHNAME FILENAME");
    if (withSchemas && (!find(m.table, "SCHEMANAME", &m.schema) || !find(m.table, "LOGCUBEIDX", &m.logCube)))
        return malformed("SCHEMANAME LOGCUBEIDX");
    Collected c{};
    int32_t currentRecord = -1;
    bool failed = false;
    for (const uint8_t* row = nextRow(m.table, &failed); row != nullptr; row = nextRow(m.table, &failed)) {
        const int32_t cube = numberOf(row, m.cube, -2);
        const int32_t rank = numberOf(row, m.rank, -1);
        const int32_t index = numberOf(row, m.index, 0);
        char node[TWV_PATH_BYTES];
        char dir[TWV_PATH_BYTES];
        char name[TWV_PATH_BYTES];
        if (!textOf(row, m.node, node, sizeof node) || !textOf(row, m.path, dir, sizeof dir) ||
            !textOf(row, m.file, name, sizeof name))
            return malformed("PATHNAME FILENAME");
        char path[kPathMax];
        std::memcpy(path, dir, std::strlen(dir) + 1);
        std::strncat(path, name, sizeof path - std::strlen(path) - 1);
        if (withSchemas && index >= kSchemaFirst) {
            char schema[33];
            if (!textOf(row, m.schema, schema, sizeof schema)) return malformed("SCHEMANAME");
            if (!takeSchemaFile(m, schema, numberOf(row, m.logCube, -2), rank, path)) return false;
            continue;
        }
        /* the closing row names the head node under CUBEIDX 0, whatever the cube's logical cubes: all its records */
        if (index <= 0 && rank == m.workers) {
            if (c.any && currentRecord >= 0) commit(c, m.records[currentRecord]);
            currentRecord = -1;
            for (int32_t l = 0; l < m.perNode && node[0] != '\0'; ++l) {
                const int32_t record = rank * m.perNode + l;
                if (record < m.recordCount) copyPath(m.records[record].machine, node);
            }
            continue;
        }
        const int32_t logical = m.perNode == 1 ? 0 : cube - 1;
        if (rank < 0 || rank > m.workers || logical < 0 || logical >= m.perNode || (m.perNode == 1 && cube > 1))
            return malformed(node);
        const int32_t record = rank * m.perNode + logical;
        if (record >= m.recordCount) return malformed(node);
        if (record != currentRecord && c.any) commit(c, m.records[currentRecord]);
        currentRecord = record;
        if (index <= 0) continue;   /* the closing row */
        if (std::strlen(path) >= static_cast<size_t>(TWV_PATH_BYTES)) return malformed(path);
        copyPath(c.node, node);
        c.any = true;
        if (index >= kHdfsFirst && index < kHdfsFirst + 3) {
            copyPath(c.hdfs[index - kHdfsFirst], path);
        } else if (index <= TWV_NODE_FILES) {
            copyPath(c.files[index - 1], path);
        } else {
            return malformed(path);
        }
    }
    if (failed) return false;
    if (c.any && currentRecord >= 0) commit(c, m.records[currentRecord]);
    return true;
}

}  // namespace

int32_t TwvReadManifest(RGRDStr* state, void* list, int32_t) {
    TwvGridClient& g = state->gridClient;
    auto* records = static_cast<TwvCubeMachine*>(list);
    if (records == nullptr || g.cubeMachineCount <= 0 || state->procPool == nullptr) {
        xpmlog(TWV_MSG_GROUP, kNoRecords, nullptr);
        return 1;
    }
    const QovpTableRef* ref = state->outputRequests.manifest.ref;
    if (ref == nullptr) return 1;
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    const XoStatus opened = xoopen(&t, &ob);
    if (opened != XO_OK || t == nullptr) {
        xprrlog(static_cast<QovStatus>(opened));
        return 1;
    }
    Manifest m{};
    m.state = state;
    m.table = t;
    m.records = records;
    m.recordCount = g.cubeMachineCount;
    m.perNode = g.subCubeCount > 0 ? g.subCubeCount : 1;
    m.workers = m.recordCount / m.perNode - 1;
    int32_t columns = 0;
    const XoStatus st = xvallvr(t, &columns);
    bool ok = false;
    if (st != XO_OK) {
        xprrlog(static_cast<QovStatus>(st));
    } else if (columns == 2) {
        ok = readVersion1(m);
    } else if (columns == 6 || columns == 8) {
        ok = readVersion2(m, columns == 8);
    }
    xoclose(t, 0);
    return ok ? 0 : 1;
}
