/*
** Test helpers of the risk engine: sessions and named objects.
*/
#include "riskkit.h"

namespace qovt {

RiskKit::RiskKit(QOVHandle* h, const int64_t* objectSizes) : s(rsk_session_create(h, objectSizes)) {}

RiskKit::~RiskKit() { rsk_session_destroy(s); }

RiskObjectHeader* RiskKit::object(int32_t type, const std::string& usn) {
    auto* o = static_cast<RiskObjectHeader*>(s->pool->alloc(s->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
    if (o == nullptr) return nullptr;
    rsk_object_names(o);
    std::string upper = usn;
    // Folds ASCII letters only: "Swap_a" keeps that spelling in usn and gets "SWAP_A" in both name
    // and name2.
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    rskname(s, &o->usn, usn.data(), static_cast<int64_t>(usn.size()));
    rskname(s, &o->name, upper.data(), static_cast<int64_t>(upper.size()));
    rskname(s, &o->name2, upper.data(), static_cast<int64_t>(upper.size()));
    o->type = type;
    return o;
}

void RiskKit::changed(RiskObjectHeader* o) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, o->type, 0);
    // Compares the object, not just the name: if the name finds nothing or another object, o is
    // entered through rsksymd.
    if (rsksym(s, t, &o->name) != o) rsksymd(s, t, &o->name, o);
    else rsksymNoteChange(t, o);
}

void RiskKit::deleted(RiskObjectHeader* o) {
    RiskSymTable* t = rsp_get_rsksymtbl(s, o->type, 0);
    // The object leaves the table but is not freed here, since it still goes on the chain
    // afterwards.
    o->deleted = 1;
    rsksymf(s, t, &o->name);
    rsksymNoteChange(t, o);
}

}  // namespace qovt
