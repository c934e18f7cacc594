/*
 * Holds the single table of global parameter rows, and the lookups by id, patch key and MIDI-learn
 * key, which scan it in row order. Every GlobalParameters constructed rewrites row 0's noise-gate
 * default, so the most recent one decides it.
 */
#include "app/GlobalParameters.h"

namespace
{
// Mutable only in the noise gate's default, which the first controller sets
// for the instrument it was made for.
std::array<GlobalParameterSpec, GlobalParameters::kRowCount> table { {
    { 0, "noise gate", 0.15f, 0, 1 },
    { 1, "polyphony", 6.0f, 1, 6 },
    { 15, "tuning", 0.0f, 0, 0 },
    { 2, "velocity gate", 0.3f, 0, 1 },
    { 3, "velocity gain", 0.5f, 0, 1 },
    { 4, "velocity tone", 0.66f, 0, 1 },
    { 5, "velocity curve", 0.0f, -2, 2 },
    { 6, "pitch bends", 0.0f, 0, 1 },
    { 7, "pitch bend range", 2.0f, 1, 12 },
    { 9, "legato", 0.0f, 0, 1000 },
    { 8, "after touch", 0.0f, 0, 1 },
    { 10, "instrument gain", 1.0f, 0, 2 },
    { 11, "amp gain", 1.0f, 0, 2 },
    { 16, "master mix type", 0.0f, 0, 2 },
    { 12, "master mix", 0.5f, 0, 1 },
    { 13, "master sync", 0.0f, 0, 20 },
    { 14, "master gain", 1.0f, 0, 2 },
} };
} // namespace

const std::array<GlobalParameterSpec, GlobalParameters::kRowCount>& GlobalParameters::Table()
{
    return table;
}

GlobalParameters::GlobalParameters(bool bass) : noiseGateDefault(bass ? 0.4f : 0.15f)
{
    table[0].defaultValue = noiseGateDefault;
}

bool GlobalParameters::SetLearnTarget(int id)
{
    // kNoLearnTarget (18) already lies inside 0 to 19, so the test accepts exactly 0 to 19; -1 or
    // 20 return false and leave the target as it was.
    if (id != kNoLearnTarget && (id < 0 || id >= kLearnTargetLimit))
        return false;
    learnTarget.store(id, std::memory_order_release);
    return true;
}

const juce::String& GlobalParameterName(int id)
{
    // Built once, on the first call, from the row names, which the constructor never changes, so
    // the returned references stay valid.
    static const auto names = [] {
        std::array<juce::String, GlobalParameters::kRowCount> result;
        for (size_t i = 0; i < result.size(); ++i)
            result[i] = table[i].name;
        return result;
    }();
    static const juce::String undefined("Undefined");
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].id == id)
            return names[i];
    return undefined;
}

const GlobalParameterSpec* FindGlobalParameterByKey(const juce::String& key)
{
    // Compares case-sensitively with each name after blanks become dashes, so "master-gain" finds
    // "master gain".
    for (const GlobalParameterSpec& row : table)
        if (GlobalParameterKey(row.name) == key)
            return &row;
    return nullptr;
}

juce::String GlobalParameterKey(const juce::String& name)
{
    return name.replaceCharacter(' ', '-');
}

juce::String SettingCcKey(const juce::String& name)
{
    // For example, "Master Gain" becomes "master-gain-cc", whereas GlobalParameterKey keeps the
    // case.
    return name.replaceCharacter(' ', '-').toLowerCase() + "-cc";
}
