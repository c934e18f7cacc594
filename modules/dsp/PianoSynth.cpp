/*
 * Builds the piano synthesiser on BankedSynth with its name and description, and supplies fixed
 * parameter layouts for two and three groups.
 */
#include "modules/dsp/PianoSynth.h"

#include <iterator>

namespace
{
// Parameter indices in panel order, with the negative entries passed on as they stand; the
// two-group layout leaves out index 8.
constexpr int kLayout2[] = { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 };
constexpr int kLayout3[] = { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 };
} // namespace

PianoSynth::PianoSynth() : BankedSynth(kName, kDescription) {}

void PianoSynth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    // Entries are appended to layout. Any other group count uses Synth's own layout.
    if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
    else if (groups == 3)
        layout.insert(layout.end(), std::begin(kLayout3), std::end(kLayout3));
    else
        Synth::GetParameterLayout(groups, layout);
}
