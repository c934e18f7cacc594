/*
 * Presents the synthesiser's 24 parameters to its host: fixed names and unit labels, layouts
 * chosen by group count, and display text. GetParameterText reads every current value from the
 * engine's bank and passes them to JX10Engine::Derive. Shown pitches, modes and rates therefore
 * come from the same formulas the voices use.
 */
#include "modules/dsp/JX10Synth.h"

#include <cstdio>
#include <iterator>

namespace
{
const char* const kNames[kJX10Parameters] = {
    "OSC Mix ", "OSC Tune", "OSC Fine", "Glide   ", "Glide Rate", "Glide Bend", "VCF Freq", "VCF Reso",
    "VCF Env ", "VCF LFO ", "VCF Vel ", "VCF Att ", "VCF Dec ",   "VCF Sus ",   "VCF Rel ", "ENV Att ",
    "ENV Dec ", "ENV Sus ", "ENV Rel ", "LFO Rate", "Vibrato ",   "Noise   ",   "Octave  ", "Tuning  ",
};
const char* const kLabels[kJX10Parameters] = {
    "% ", "semi ", "cent ", " ", "% ", "semi ", "% ", "% ", "% ", "% ", "% ", "% ",
    "% ", "% ",    "% ",    "% ", "% ", "% ",   "% ", "Hz ", "% ", "% ", " ", "cent ",
};
const char* const kModeNames[8] = { "POLY    ", "POLY    ", "P-LEGATO", "P-GLIDE ",
                                     "MONO    ", "MONO    ", "M-LEGATO", "M-GLIDE " };

// Non-negative entries are parameter indices. The -1 and -2 entries sit between runs of them and
// are handed on unchanged.
constexpr int kLayout5[] = { 0, 1, 2, -1, 3, 4, 5, -2, 6, 7, 8, 9, 10, -2, 11, 12, 13, 14, -2, 15, 16, 17, 18, -2,
                             19, 20, 21, 22, 23 };
constexpr int kLayout3[] = { 0, 1, 2, -1, 6, 7, 8, 9, 10, -2, 15, 16, 17, 18, -1, 11, 12, 13, 14, -2, 3, 4, 5, -1,
                             19, 20, 21, 22, 23 };
constexpr int kLayout2[] = { 0, 1, 2, -1, 6, 7, 8, 9, 10, -1, 15, 16, 17, 18, -2, 11, 12, 13, 14, -1, 3, 4, 5, -1,
                             19, 20, 21, 22, 23 };

// snprintf cuts off any text past 31 characters rather than writing beyond the buffer.
juce::String Format(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}
} // namespace

JX10Synth::JX10Synth() : BankedSynth("JX10 AM Synth", "JX10 AM Synth") {}

// Appends to layout without clearing it. Any group count other than 2, 3, 4 or 5 appends nothing.
void JX10Synth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups == 5)
        layout.insert(layout.end(), std::begin(kLayout5), std::end(kLayout5));
    else if (groups == 3 || groups == 4)
        layout.insert(layout.end(), std::begin(kLayout3), std::end(kLayout3));
    else if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
}

juce::String JX10Synth::GetParameterName(int index)
{
    // An out-of-range index falls back to the last name, "Tuning  ".
    return kNames[index >= 0 && index < kJX10Parameters - 1 ? index : kJX10Parameters - 1];
}

juce::String JX10Synth::GetParameterText(int index)
{
    if (index < 0 || index >= kJX10Parameters)
        return {};
    float values[kJX10Parameters];
    for (int i = 0; i < kJX10Parameters; ++i)
        values[i] = engine.GetBank().Get(i);
    const float v = values[index];
    // Derived at a fixed 44100 Hz, so the text does not follow the engine's current sample rate.
    const JX10Engine::Coefficients c = JX10Engine::Derive(values, 44100.0f);

    juce::String display;
    switch (index)
    {
        case 0:
        {
            char text[32];
            // Shows the two oscillators' levels in percent: v = 0.6 gives "  70:30".
            std::snprintf(text, sizeof(text), "%4.0f:%2.0f", 100.0 - 50.0 * v, 50.0 * v);
            display = text;
            break;
        }
        case 1: display = Format("%.0f", c.semitones); break;
        case 2: display = Format("%.1f", c.cents); break;
        // The mode is clamped to 0..7 before it indexes the eight names.
        case 3: display = kModeNames[c.mode < 0 ? 0 : (c.mode > 7 ? 7 : c.mode)]; break;
        case 5: display = Format("%.2f", c.glideBend); break;
        case 6: display = Format("%.1f", 100.0 * v); break;
        case 8: display = Format("%.1f", 200.0 * v - 100.0); break;
        // A velocity depth below 0.05 shows OFF instead of a number.
        case 10: display = v < 0.05f ? juce::String("   OFF  ") : Format("%.0f", 200.0 * v - 100.0); break;
        case 19: display = Format("%.3f", c.lfoHz); break;
        // Below 0.5 the value reads as pulse-width depth, so 0.2 gives "PWM  60". From 0.5 up it
        // is vibrato, so 0.8 gives a right-aligned 60.
        case 20: display = v < 0.5f ? Format("PWM %3.0f", 100.0 - 200.0 * v) : Format("%7.0f", 200.0 * v - 100.0); break;
        // Shows whole octaves: 0.3 gives int(1.47) - 2 = -1.
        case 22: display = juce::String(static_cast<int>(4.9f * v) - 2); break;
        case 23: display = Format("%.1f", 200.0 * v - 100.0); break;
        default: display = Format("%.0f", 100.0 * v); break;
    }
    return display + " " + kLabels[index];
}
