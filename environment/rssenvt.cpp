/*
** The temporary environment a session falls back to: "TEMP___" in the
** library _RISKTMP, made anew with the former one and its output directory
** deleted (rssenvt). Callers: the host risk engine by exported name when
** an open or create fails outside an import.
*/
#include <cstring>

#include "qov/sup.h"
#include "rskmlog.h"
#include "rssenv.h"

namespace {

constexpr char kTmp[9] = "_RISKTMP";
constexpr char kName[] = "TEMP___";
constexpr char kLabel[] = "Temporary environment";

}  // namespace

extern "C" {

int32_t rssenvTemporary(RiskSession* s) {
    if (s == nullptr) return 1;
    LibraryNode* lib = rskpthGetLib2(s, nullptr, kTmp, 1);
    EnvironmentRecord* r = nullptr;
    NameValue label{static_cast<int64_t>(sizeof kLabel - 1), static_cast<int64_t>(sizeof kLabel - 1),
                    const_cast<char*>(kLabel)};
    if (lib == nullptr || lib->text == nullptr || lib->textLength <= 0 ||
        rssenvi(s, &r, lib->text, static_cast<int32_t>(lib->textLength), kTmp, kName, 7, &label, nullptr, 1, 1) != 0) {
        rskmlog(&s->msgContext, 598, 3049);
        return 1;
    }
    r->outputGiven = 0;
    std::memcpy(r->settings + 64, s->sessionDefaults, sizeof s->sessionDefaults);
    if (r->store != nullptr) {
        rskedsClose(r->store);
        r->store = nullptr;
    }
    rssenvz(s, lib->text, static_cast<int32_t>(lib->textLength), kName, 7, &r->outputDir, 0, 1);
    /* the variable list again as the variable table holds it: nothing a failed load left half-listed */
    if (!s->hostMode && rskvar1(s) == 0) rskvar0(s);
    if (s->permanent != nullptr && s->permanent->store != nullptr) {
        rskedsClose(s->permanent->store);
        s->permanent->store = nullptr;
    }
    s->permanent = nullptr;
    s->working = r;
    r->labelLen = static_cast<int16_t>(sizeof kLabel - 1);
    std::memcpy(r->label, kLabel, sizeof kLabel - 1);
    return 0;
}

void rssenvt(RiskSession* s) {
    if (rssenvTemporary(s) != 0) xexit(1012, 0);
}

}  // extern "C"
