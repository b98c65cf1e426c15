/*
** A record for a second environment beside the open one (rssenvu): an
** existing environment located for reading, or a new one resolved for
** writing with any former environment of that name deleted. The record is
** not made the session's working or permanent environment. Callers: the
** host risk engine by exported name.
*/
#include <cstring>

#include "rskmlog.h"
#include "rssenv.h"
#include "zoutfil.h"

extern "C" {

int32_t rssenvLocated(RiskSession* s, const NameValue* ref, EnvLocation* loc, int32_t skipCheck, EnvironmentRecord** out) {
    *out = nullptr;
    if (locate_env_read(s, ref, loc, 1, 1) != 0) return 1;
    NameValue label{256, loc->labelLen, loc->label};
    NameValue outPath{1024, loc->outputPath.length, loc->outputPath.buf};
    if (!loc->exists || rssenvi2(s, out, loc->memberPath.buf, loc->libPathLen, loc->libref, loc->name, loc->nameLen,
                                 &label, &outPath, 0, skipCheck, 1, 0, loc->store) != 0) {
        if (loc->store != nullptr) rskedsClose(loc->store);
        *out = nullptr;
        return 1;
    }
    return 0;
}

int32_t rssenvu(RiskSession* s, const NameValue* ref, EnvironmentRecord** out, int32_t mode) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr) return 1;
    const int32_t rl = ref != nullptr && ref->text != nullptr ? static_cast<int32_t>(ref->length) : 0;
    EnvironmentRecord* r = nullptr;
    if (mode == 1) {
        EnvLocation loc;
        if (rssenvLocated(s, ref, &loc, 0, &r) != 0) return 1;
        std::memcpy(r->settings, loc.settings, sizeof r->settings);
    } else {
        char libref[9] = "        ";
        NameRecord member{};
        char path[ZOUTFIL_PATH_MAX];
        int32_t libLen = 0;
        if (rssenvWriteRef(s, ref, libref, &member, path, &libLen) != 0) return 1;
        if (EnvironmentRecord* open = rssenvs(s, libref, member.text, member.length)) {
            if (open->useCount > 0 || open == s->working || open == s->permanent) {
                rskmlog(&s->msgContext, 598, 3856, rl, rl > 0 ? ref->text : "");
                return 1;
            }
        }
        if (rssenvi2(s, &r, path, libLen, libref, member.text, member.length, nullptr, nullptr, 0, 0, 1, 0, nullptr) != 0)
            return 1;
        /* a former environment of that name goes, with the replace warning */
        if (r->store != nullptr) {
            rskedsClose(r->store);
            r->store = nullptr;
        }
        rssenvz(s, path, libLen, member.text, member.length, nullptr, 1, 0);
    }
    *out = r;
    return 0;
}

}  // extern "C"
