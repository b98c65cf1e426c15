/*
** Cube manifests written: the six- or eight-column table that says which
** node holds which file of a cube (CUBEIDX, RANKIDX, FILEIDX, NODE,
** PATHNAME, FILENAME and, when the run has schemas, SCHEMANAME and
** LOGCUBEIDX), one row per file of every node record and a closing row
** naming the head node. The cube information report writes it; the cube
** update reads it back (twvmanifest.cpp).
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/grid/twvschema.h"
#include "qov/tables.h"
#include "twvcireport.h"

namespace {

// FILEIDX tells the kinds of file apart by range: 1 and up for a record's own files, 1000 to 1002
// for its stored files, 2000 and up for schema files.
constexpr int32_t kHdfsFirst = 1000;
constexpr int32_t kSchemaFirst = 2000;

// Fields are padded with blanks and get no terminator; longer text is cut at the width without a
// note. A null text is allowed as long as its length is 0.
void blankFill(char* field, int32_t width, const char* text, int32_t length) {
    std::memset(field, ' ', static_cast<size_t>(width));
    if (length > width) length = width;
    if (length > 0) std::memcpy(field, text, static_cast<size_t>(length));
}

int32_t textLength(const char* text, int32_t cap) {
    return static_cast<int32_t>(strnlen(text, static_cast<size_t>(cap)));
}

// A path that starts with a blank counts as absent, just like an empty one.
bool filled(const char* path) { return path[0] != '\0' && path[0] != ' '; }

void numberColumn(XoVarList* vars, const char* name, double* place) {
    XoVarDesc d;
    xvnamei(&d);
    d.name = name;
    d.nameLen = static_cast<int32_t>(std::strlen(name));
    d.type = XO_NUMERIC;
    d.length = 8;
    d.format = "F";
    d.formatLen = 1;
    d.formatWidth = 9;
    d.formatDecimals = 0;
    xvputd(vars, &d, 0, place, 0, 0, 0);
}

void textColumn(XoVarList* vars, const char* name, char* place, int32_t length) {
    XoVarDesc d;
    xvnamei(&d);
    d.name = name;
    d.nameLen = static_cast<int32_t>(std::strlen(name));
    d.type = XO_CHAR;
    d.length = length;
    d.charLength = length;
    xvputd(vars, &d, 0, place, 0, 0, 0);
}

// The values come from the fields bound in TwvSetupManifestDS, so each column must be set before
// the call; one left alone repeats its value from the row before.
void writeRow(TwvManifestOut& m) {
    xyvput(m.vars, nullptr);
    const XoStatus st = m.table->write(&m.row);
    m.table->status = st;
    if (st != XO_OK || m.table->reportFlags == 2) xofprc(&m.row, st, 4);
}

/* One file row: the path split after its last separator; a path without one gives no row. */
void writeManifestRow(TwvManifestOut& m, int32_t index, const char* path) {
    const int32_t n = textLength(path, TWV_PATH_BYTES);
    int32_t at = -1;
    for (int32_t i = 0; i < n; ++i)
        if (path[i] == '/' || path[i] == '\\') at = i;
    if (at < 0) return;
    m.index = index;
    // The separator stays with the directory, so PATHNAME and FILENAME joined give the path again:
    // "/d0/c_price" has at = 3 and splits into "/d0/" and "c_price".
    blankFill(m.path, sizeof m.path, path, at + 1);
    blankFill(m.file, sizeof m.file, path + at + 1, n - at - 1);
    writeRow(m);
}

/* LOGCUBEIDX of a schema's row written for logical cube e. */
double schemaLogCube(const TwvSchemaEntry& s, int32_t e) {
    if (s.cube < 0) return -1;
    if (s.cube >= 1) return s.cube + 1;
    return e;
}

/* The rows of one record: its files, its stored files, and on a worker node the schemas' files. */
void writeManifestRowsOneMachine(RGRDStr* state, TwvManifestOut& m, const TwvCubeMachine& r, int32_t node, int32_t e) {
    blankFill(m.node, sizeof m.node, r.machine, textLength(r.machine, TWV_PATH_BYTES));
    blankFill(m.schema, sizeof m.schema, nullptr, 0);
    m.logCube = std::nan("");
    // FILEIDX is one above the array index: files[1] is written as 2.
    for (int32_t k = 0; k < TWV_NODE_FILES; ++k)
        if (filled(r.files[k])) writeManifestRow(m, k + 1, r.files[k]);
    // The mark governs the initial and secondary files only; the states file below is written
    // whenever its path is filled.
    if (r.hdfsMark > 0) {
        if (filled(r.hdfsInitial)) writeManifestRow(m, kHdfsFirst, r.hdfsInitial);
        if (filled(r.hdfsSecondary)) writeManifestRow(m, kHdfsFirst + 1, r.hdfsSecondary);
    }
    if (filled(r.hdfsStates)) writeManifestRow(m, kHdfsFirst + 2, r.hdfsStates);
    // The head node comes in as -1 and has no schema rows. A node's schema files are shared by its
    // logical cubes, so they are written with logical cube 0 alone and not repeated for the
    // others.
    if (node < 0 || m.schemas == 0 || e != 0) return;
    int32_t position = 0;
    // The position also advances over schemas that are skipped, since the number must name the
    // place in the list: the fourth schema is 2003 even if the first three have no file here.
    for (auto* s = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); s != nullptr; s = s->next, ++position) {
        if (s->nodeFiles == nullptr || node >= s->nodeFileCount) continue;
        // nodeFiles is one block of equal slots, one per node, so the node number times the slot
        // size finds the path.
        const char* file = s->nodeFiles + static_cast<int64_t>(node) * TWV_SCHEMA_NODE_FILE_BYTES;
        if (!filled(file)) continue;
        blankFill(m.schema, sizeof m.schema, s->name, textLength(s->name, sizeof s->name));
        m.logCube = schemaLogCube(*s, e);
        writeManifestRow(m, kSchemaFirst + position, file);
    }
    blankFill(m.schema, sizeof m.schema, nullptr, 0);
    m.logCube = std::nan("");
}

}  // namespace

// Must succeed before TwvWriteManifestRows. The columns are bound to the addresses of out's own
// fields, so out has to stay where it is until the last row is written. Returns 1 on failure.
int32_t TwvSetupManifestDS(RGRDStr*, TwvManifestOut* out, int32_t schemas) {
    if (out == nullptr || out->table == nullptr) return 1;
    out->schemas = schemas != 0 ? 1 : 0;
    XoVarList* vars = nullptr;
    // The count announced here must match the columns described below, eight with schemas and six
    // without.
    const XoStatus st = xvputi(out->table, out->schemas != 0 ? 8 : 6, 33, &vars);
    if (st != XO_OK || vars == nullptr) {
        xprrlog(st);
        return 1;
    }
    numberColumn(vars, "CUBEIDX", &out->cube);
    numberColumn(vars, "RANKIDX", &out->rank);
    numberColumn(vars, "FILEIDX", &out->index);
    textColumn(vars, "NODE", out->node, sizeof out->node);
    textColumn(vars, "PATHNAME", out->path, sizeof out->path);
    textColumn(vars, "FILENAME", out->file, sizeof out->file);
    if (out->schemas != 0) {
        textColumn(vars, "SCHEMANAME", out->schema, sizeof out->schema);
        numberColumn(vars, "LOGCUBEIDX", &out->logCube);
    }
    const XoStatus end = xvpute(vars);
    if (end != XO_OK) {
        xvputt(vars);
        xprrlog(end);
        return 1;
    }
    out->vars = vars;
    out->row = XoRow{};
    out->row.table = out->table;
    return 0;
}

// One call writes either the head node's rows and the closing row (head not 0) or the workers'
// rows for one logical cube. Records lie node by node, perNode to a node, with the head node after
// the workers: with 3 workers and 2 cubes per node its records are 6 and 7.
int32_t TwvWriteManifestRows(RGRDStr* state, TwvManifestOut* out, const TwvCubeMachine* records, int32_t perNode,
                             int32_t workers, int32_t cube, int32_t head) {
    if (out == nullptr || out->table == nullptr || out->vars == nullptr) return 1;
    if (records == nullptr || workers < 0) return 0;
    TwvManifestOut& m = *out;
    const int32_t k = perNode > 0 ? perNode : 1;
    if (head != 0) {
        for (int32_t c = 0; c < k; ++c) {
            // CUBEIDX is 0 for a cube that stands alone and counts from 1 when a node holds
            // several.
            m.cube = k == 1 ? 0 : c + 1;
            m.rank = workers;
            writeManifestRowsOneMachine(state, m, records[static_cast<int64_t>(workers) * k + c], -1, c);
        }
        const TwvCubeMachine& root = records[static_cast<int64_t>(workers) * k];
        m.cube = 0;
        m.rank = workers;
        // The closing row has FILEIDX 0 and blank paths. It goes straight to writeRow because
        // writeManifestRow drops a path without a separator.
        m.index = 0;
        blankFill(m.node, sizeof m.node, root.machine, textLength(root.machine, TWV_PATH_BYTES));
        blankFill(m.path, sizeof m.path, nullptr, 0);
        blankFill(m.file, sizeof m.file, nullptr, 0);
        blankFill(m.schema, sizeof m.schema, nullptr, 0);
        m.logCube = std::nan("");
        writeRow(m);
        return 0;
    }
    // With several cubes per node and none chosen, no rows are written and the call still
    // succeeds.
    if (cube < 0 && k > 1) return 0;
    const int32_t c = cube < 0 ? 0 : cube;
    for (int32_t i = 0; i < workers; ++i) {
        m.cube = cube < 0 ? 0 : cube + 1;
        m.rank = i;
        // For cube 1 of 2, worker 1 takes record 1 * 2 + 1 = 3 and is written with CUBEIDX 2 and
        // RANKIDX 1.
        writeManifestRowsOneMachine(state, m, records[static_cast<int64_t>(i) * k + c], i, c);
    }
    return 0;
}
