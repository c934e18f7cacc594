/*
 * Gives the electric piano its catalogue name and description through BankedSynth, and a parameter
 * layout chosen by the group count.
 */
#include "modules/dsp/EPianoSynth.h"

#include <iterator>

namespace
{
// The two-group layout leaves out parameter 8; the other lists all twelve.
constexpr int kLayout2[] = { 0, 1, -1, 2, 3, -1, 4, -1, 5, -2, 6, -1, 7, -1, 9, 10, -1, 11 };
constexpr int kLayoutOther[] = { 0, 1, -1, 6, 7, -2, 2, 3, -1, 4, 5, -2, 9, 10, -1, 11, -1, 8 };
} // namespace

EPianoSynth::EPianoSynth() : BankedSynth(kName, kDescription) {}

void EPianoSynth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
    else
        layout.insert(layout.end(), std::begin(kLayoutOther), std::end(kLayoutOther));
}
