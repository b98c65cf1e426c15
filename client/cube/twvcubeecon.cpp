/*
** ECONDATA, the reference to the economic-data table of a cube: whether it
** was open, its library reference and engine, the table name, and the
** library's options (without their credential value) and path. A later run
** without a table of its own takes the stored one and opens it again.
** Called through TwvReadWriteObject.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/grid/twvinputds.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr char kKey[] = "EconomicData";
constexpr int32_t kOptionsMax = 4096;
constexpr int32_t kPathMax = 4096;
constexpr char kBlanks[9] = "        ";

int32_t boundedLength(const char* p, int32_t cap) {
    return p != nullptr ? static_cast<int32_t>(strnlen(p, static_cast<size_t>(cap))) : 0;
}

/* The pool copy of a stored text, or null for an empty one. */
char* nonEmpty(char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

}  // namespace

/*
** Writing: nothing for a run without an economic-data table. Reading: only
** into a run that has none of its own; the reference is then opened again
** (a REPAIR keeps it unopened).
*/
int32_t twvCubeEconDataObject(RGRDStr* state, int32_t mode) {
    InputTableRef& ref = state->inputTable.ref;
    if (mode == TWV_CUBEOBJ_WRITE) {
        if (ref.member[0] == '\0') return 0;
        TwvCubeItem it = twvCubeKindItem(state, kKey, kKey, mode, false);
        if (it.item == nullptr) return 1;
        it.i32(ref.present);
        it.put(ref.libref[0] != '\0' ? ref.libref : kBlanks, 8);
        it.put(ref.engine[0] != '\0' ? ref.engine : kBlanks, 8);
        it.text(ref.member, boundedLength(ref.member, sizeof ref.member - 1));
        /* a library's options are kept without their credential value */
        char options[kOptionsMax];
        it.text(options, twvCubeWithoutCredentials(ref.options, options, sizeof options));
        it.text(ref.path, boundedLength(ref.path, kPathMax));
        twvCubeItemClose(it);
        return 0;
    }
    /* a table the run gives itself takes precedence */
    if (ref.table != nullptr || ref.stmtRef != nullptr || ref.member[0] != '\0') return 0;
    TwvCubeItem it = twvCubeKindItem(state, kKey, "ECONDATA", mode, true);
    if (it.item == nullptr) return 0;
    int32_t open = 0;
    int32_t len = 0;
    char libref[8], engine[8];
    char member[sizeof ref.member];
    char* options = nullptr;
    char* path = nullptr;
    if (!it.getI32(&open) || !it.get(libref, 8) || !it.get(engine, 8) ||
        !twvCubeGetText(it, member, static_cast<int32_t>(sizeof member), &len, "ECONDATA") || len < 0 ||
        !twvCubeGetPoolText(it, &options, &len, "ECONDATA") || !twvCubeGetPoolText(it, &path, &len, "ECONDATA"))
        twvCubeRefuse(state, "ECONDATA");
    twvCubeItemClose(it);
    if (member[0] == '\0') return 0;
    ref = InputTableRef{};
    std::memcpy(ref.libref, libref, 8);
    std::memcpy(ref.engine, engine, 8);
    std::memcpy(ref.member, member, sizeof ref.member);
    ref.options = nonEmpty(options);
    ref.path = nonEmpty(path);
    ref.present = 1;
    ref.allowDirect = 1;
    if (state->taskKind != TWV_TASK_REPAIR) TwvOpenInputDsForLoad(state, &ref);
    return 0;
}
