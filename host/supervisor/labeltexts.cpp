/*
** The host's texts of the result tables' column labels (groups 975 and
** 598), built from labeltexts.tsv. clientMessageText falls back to them, so
** xpmstr and xpmlog find them like the procedure's other messages.
*/
#include "supstate.h"

namespace qovs {

namespace {

constexpr MessageText kLabelTexts[] = {
#include "labeltexts.inc"
};

/* a is before b: groups descending (975, then 598), numbers ascending within a group. */
constexpr bool before(const MessageText& a, int32_t group, int32_t number) {
    return a.group != group ? a.group > group : a.number < number;
}

constexpr bool inOrder() {
    for (size_t i = 1; i < sizeof kLabelTexts / sizeof kLabelTexts[0]; ++i)
        if (!before(kLabelTexts[i - 1], kLabelTexts[i].group, kLabelTexts[i].number)) return false;
    return true;
}
static_assert(inOrder(), "labeltexts.tsv lists group 975, then 598, each ascending by number");

}  // namespace

const MessageText* labelMessageText(int32_t group, int32_t number) {
    size_t lo = 0, hi = sizeof kLabelTexts / sizeof kLabelTexts[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (before(kLabelTexts[mid], group, number)) lo = mid + 1;
        else hi = mid;
    }
    return lo < sizeof kLabelTexts / sizeof kLabelTexts[0] && kLabelTexts[lo].group == group &&
                   kLabelTexts[lo].number == number
               ? &kLabelTexts[lo]
               : nullptr;
}

}  // namespace qovs
