/*
** The session's display currencies: read from the first environment of
** the inheritance list (from its head, the working environment first)
** that has a display-currency table, and saved into the working one.
** Callers: the environment load (rssofli), the host risk engine by name.
*/
#include "rskeds.h"
#include "rssenv.h"

extern "C" {

int32_t rsscudr(RiskSession* s) {
    if (s == nullptr) return 0;
    for (auto* n = static_cast<InheritNode*>(s->inheritHead); n != nullptr; n = n->next)
        if (n->env != nullptr && rskedsLoadDisplayCurrencies(s, n->env) == 11) break;
    return 0;
}

int32_t rsscuds(RiskSession* s) {
    if (s == nullptr || rskedsSaveDisplayCurrencies(s) != 0) return 1;
    if (!s->loading) s->changed = 1;
    return 0;
}

}  // extern "C"
