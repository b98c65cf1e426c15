/*
** qovegraph, the host's graph extension: graphs, networks with numbered
** properties and arc sets whose arcs keep their insertion order and
** numbered properties. Registered as a built-in extension by the loader;
** layout in qov/ext/qovegraph.h. The solver qovgror reads the arc sets.
*/
#include "qov/ext/qovegraph.h"

#include <map>
#include <new>
#include <vector>

#include "hostutil.h"

namespace {

// One arc. Its properties are sparse: a number that was not set takes no space and reads as 0.
struct Arc {
    int64_t from;
    int64_t to;
    std::map<int32_t, double> properties;
};

// Callers hold the address of pub, and arcSet() casts it back, so pub must stay the first member.
// An arc's number is its index in arcs; arcs are not removed, so numbers stay valid as long as the
// set.
struct ArcSet {
    QovegArcSet pub;
    std::vector<Arc> arcs;
};

struct Network {
    QovegNetwork pub;
    // Property 2 is the expected number of arcs, which createArcSet reads.
    std::map<int32_t, int64_t> properties;
};

struct Graph {
    QovegGraph pub;
    // Borrowed: destroyGraph does not release it.
    QOVJournal* journal = nullptr;
};

ArcSet* arcSet(QovegArcSet* a) { return reinterpret_cast<ArcSet*>(a); }

// Returns the number of the new arc, from 0 up, or -1 on failure. Node numbers need only be
// non-negative, and a repeated pair becomes a second arc with its own number.
int64_t addArc(QovegArcSet* a, int64_t from, int64_t to) {
    if (a == nullptr || from < 0 || to < 0) return -1;
    // Growing the vector can throw; the exception is turned into -1 here, and the set stays as it
    // was.
    try {
        arcSet(a)->arcs.push_back(Arc{from, to, {}});
    } catch (...) {
        return -1;
    }
    return static_cast<int64_t>(arcSet(a)->arcs.size()) - 1;
}

QovStatus setArcProperty(QovegArcSet* a, int64_t arc, int32_t property, double value) {
    if (a == nullptr || arc < 0 || arc >= static_cast<int64_t>(arcSet(a)->arcs.size())) return QOV_S_BADARG;
    // Setting a property again replaces its value.
    arcSet(a)->arcs[static_cast<size_t>(arc)].properties[property] = value;
    return QOV_OK;
}

QovStatus arcProperty(QovegArcSet* a, int64_t arc, int32_t property, double* out) {
    if (a == nullptr || out == nullptr || arc < 0 || arc >= static_cast<int64_t>(arcSet(a)->arcs.size()))
        return QOV_S_BADARG;
    // Uses find because operator[] would add an entry on a mere read. A property that was not set
    // gives 0.0 with QOV_OK, so a caller cannot tell it from a stored zero.
    const auto& p = arcSet(a)->arcs[static_cast<size_t>(arc)].properties;
    auto it = p.find(property);
    *out = it != p.end() ? it->second : 0.0;
    return QOV_OK;
}

// Both ends are written or neither is, since all checks come first.
QovStatus arcEnds(QovegArcSet* a, int64_t arc, int64_t* from, int64_t* to) {
    if (a == nullptr || from == nullptr || to == nullptr || arc < 0 ||
        arc >= static_cast<int64_t>(arcSet(a)->arcs.size()))
        return QOV_S_BADARG;
    *from = arcSet(a)->arcs[static_cast<size_t>(arc)].from;
    *to = arcSet(a)->arcs[static_cast<size_t>(arc)].to;
    return QOV_OK;
}

int64_t arcCount(QovegArcSet* a) { return a == nullptr ? 0 : static_cast<int64_t>(arcSet(a)->arcs.size()); }

void destroyArcSet(QovegArcSet* a) { delete arcSet(a); }

// A property affects the arc sets created after it, because createArcSet reads it once.
QovStatus setProperty(QovegNetwork* n, int32_t property, int64_t value) {
    if (n == nullptr) return QOV_S_BADARG;
    reinterpret_cast<Network*>(n)->properties[property] = value;
    return QOV_OK;
}

// The set keeps no pointer to its network, so the two can be destroyed in either order, each
// through its own destroy.
QovegArcSet* createArcSet(QovegNetwork* n, int64_t sources, int64_t fanout) {
    if (n == nullptr) return nullptr;
    ArcSet* a = new (std::nothrow) ArcSet{};
    if (a == nullptr) return nullptr;
    const Network* net = reinterpret_cast<Network*>(n);
    auto expected = net->properties.find(2);
    // Without property 2 the estimate is sources times fanout: 100 sources with a fanout of 50
    // reserve room for 5000 arcs.
    const int64_t hint = expected != net->properties.end() ? expected->second : sources * fanout;
    // The estimate is no limit, as the vector grows past it. Zero, negative and very large values,
    // from 16777216 up, reserve nothing.
    if (hint > 0 && hint < (1 << 24)) a->arcs.reserve(static_cast<size_t>(hint));
    a->pub.tag = QOVEG_ARCSET_TAG;
    a->pub.addArc = addArc;
    a->pub.setArcProperty = setArcProperty;
    a->pub.arcProperty = arcProperty;
    a->pub.arcEnds = arcEnds;
    a->pub.arcCount = arcCount;
    a->pub.destroy = destroyArcSet;
    return &a->pub;
}

void destroyNetwork(QovegNetwork* n) { delete reinterpret_cast<Network*>(n); }

// The graph keeps no record of its networks, so destroying the graph does not destroy them; the
// caller must do that for each.
QovegNetwork* createNetwork(QovegGraph* g) {
    if (g == nullptr) return nullptr;
    Network* n = new (std::nothrow) Network{};
    if (n == nullptr) return nullptr;
    n->pub.tag = QOVEG_NETWORK_TAG;
    n->pub.setProperty = setProperty;
    n->pub.createArcSet = createArcSet;
    n->pub.destroy = destroyNetwork;
    return &n->pub;
}

void setJournal(QovegGraph* g, QOVJournal* j) {
    if (g != nullptr) reinterpret_cast<Graph*>(g)->journal = j;
}

void destroyGraph(QovegGraph* g) { delete reinterpret_cast<Graph*>(g); }

// Members are zeroed by the initialiser, so the journal stays null until setJournal is called.
QovegGraph* createGraph(QovegraphExt*) {
    Graph* g = new (std::nothrow) Graph{};
    if (g == nullptr) return nullptr;
    g->pub.tag = QOVEG_GRAPH_TAG;
    g->pub.setJournal = setJournal;
    g->pub.createNetwork = createNetwork;
    g->pub.destroy = destroyGraph;
    return &g->pub;
}

}  // namespace

/* The factory of the built-in "qovegraph": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovegraph_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    // The record is allocated at the full size of QovegraphExt, and the loader receives its base
    // part.
    auto* x = reinterpret_cast<QovegraphExt*>(qovh_ext_record_new(h, j, L"QovEgraph Pool", sizeof(QovegraphExt)));
    if (x == nullptr) return nullptr;
    x->createGraph = createGraph;
    return &x->base;
}
