/*
** The check of a list of names against the valid ones, as the UI defaults
** and the session lists use it.
*/
#include "twvgui.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpostparse.h"

// Looks up each name in the valid list by case-folded comparison, logs each miss as it is met, and
// returns how many matched, counting repeats; a null entry is looked up as an empty name.
int32_t TwvValidateListNames(RGRDStr* state, int32_t count, char** names, int32_t validCount,
                             const char* const* validNames, int32_t unknownNote, int32_t validNote, int32_t listNote,
                             int32_t compact) {
    int32_t known = 0;
    for (int32_t i = 0; names != nullptr && i < count; ++i) {
        const char* name = names[i] != nullptr ? names[i] : "";
        const auto len = static_cast<int32_t>(std::strlen(name));
        bool found = false;
        for (int32_t k = 0; k < validCount && !found; ++k)
            found = validNames[k] != nullptr &&
                    twvSameNameFold(validNames[k], static_cast<int32_t>(std::strlen(validNames[k])), name, len);
        if (!found) {
            xpmlog(TWV_MSG_GROUP, unknownNote, "%s", name);
            continue;
        }
        // known never passes i, so no unread entry is overwritten: A, X, B with X unknown becomes
        // A, B, B and returns 2, the slots past that keeping their old pointers.
        if (compact != 0) names[known] = names[i];
        ++known;
    }
    // Also true for a null names with a positive count, which logs the valid names and returns 0.
    if (known < count) {
        char text[TWV_JOIN_BYTES];
        TwvJoinSortedNames(state, validNames, validCount, text);
        xpmlog(TWV_MSG_GROUP, validNote, nullptr);
        xpmlog(TWV_MSG_GROUP, listNote, "%s", text);
    }
    return known;
}
