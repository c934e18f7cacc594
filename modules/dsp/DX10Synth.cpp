/*
 * Names the engine's synth and, for the panel, picks one of three parameter orders by group count;
 * each table lists every parameter index 0 to 15 once, with -1 and -2 markers between runs.
 */
#include "modules/dsp/DX10Synth.h"

#include <iterator>

namespace
{
constexpr int kLayout3[] = { 0, 1, 2, -1, 3, 4, -2, 5, 6, 7, 8, 9, -1, 14, -2, 13, 10, 15, -1, 11, 12 };
constexpr int kLayout2[] = { 0, 1, 2, -1, 3, 4, -1, 13, 10, 15, -2, 14, -1, 5, 6, 7, 8, 9, -1, 11, 12 };
constexpr int kLayoutOther[] = { 0, 1, 2, -1, 3, 4, -2, 5, 6, 7, 8, 9, -2, 14, -1, 13, 10, 15, -2, 11, 12 };
} // namespace

DX10Synth::DX10Synth() : BankedSynth("DX10 FM Synth", "DX10 FM Synth") {}

void DX10Synth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    // Group counts other than 2 or 3 take kLayoutOther; the entries are appended after whatever
    // layout already holds.
    if (groups == 3)
        layout.insert(layout.end(), std::begin(kLayout3), std::end(kLayout3));
    else if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
    else
        layout.insert(layout.end(), std::begin(kLayoutOther), std::end(kLayoutOther));
}
