/*
 * Builds the factory patch files of the guitar or the bass instrument from two constant recipe
 * tables, and hands them to the factory-file installer. BuildFactoryPatches picks a table by
 * instrument code and turns each recipe into XML text with BuildText. BuildText writes the global
 * playing values and the module names, and gets each named module's saved state from the caller's
 * FactoryStateMaker by slot and kind number. InstallFactoryPatches then passes the names and texts
 * to InstallFactoryFiles with the ".opatch" extension. The tables are constant, so the same states
 * always give the same texts.
 */
#include "app/FactoryPatches.h"

#include "app/FactoryFiles.h"
#include "app/PatchFormat.h"

#include <juce_data_structures/juce_data_structures.h>

#include <iterator>
#include <string_view>

using namespace patchformat;

namespace
{
// kCabinetA serves only as the guitar amp cabinet, kCabinetB only as a guitar reverb cabinet, and
// kCabinetC as both the bass amp cabinet and the bass reverb cabinet; each is written by name
// alone.
constexpr const char* kCabinetA = "Cabinet 5 (1_7208130393260858084)";
constexpr const char* kCabinetB = "Cabinet 5 (1_1801053456648607582)";
constexpr const char* kCabinetC = "Cabinet 1 (1_1801053456648607582)";

// Chooses which tuning masks BuildText writes: kGuitarTuning writes tuning-guitar only,
// kBassTuning writes tuning-bass only, kGuitarAndBassTunings writes both, and kNoTuning writes
// neither.
enum Tunings
{
    kNoTuning,
    kGuitarTuning,
    kGuitarAndBassTunings,
    kBassTuning
};

// One factory patch; "" is an empty slot.
struct PatchRecipe
{
    // Also becomes the FactoryPatchText name handed to the installer; BuildText matches "Poly
    // Tuner" by this value.
    const char* name;
    // Written to midimachine1 to midimachine4 in order, with their states asked for at slots 3 to
    // 6.
    const char* machines[4];
    // Only the name is kept; BuildText always writes an empty tool-state.
    const char* tool;
    const char* instrument;
    int program; // of the instrument; -1 keeps its first
    const char* instrumentEffect;
    const char* stompEffect;
    const char* amp;
    const char* ampEffect;
    const char* ampCabinet;
    const char* masterEffect;
    const char* reverbCabinet;
    // True adds a module named "Reverb" whose state comes from slot 27; false writes an empty
    // reverb name and an empty state.
    bool reverb;
    int polyphony;
    // Always written, zero included; the Monolegato recipes and some bass recipes set a glide time
    // here.
    int legato;
    int pitchBends; // -1: no entry
    int afterTouch;
    float noiseGate; // below 0: no entry
    // Always written, even when zero.
    int masterSync;
    Tunings tunings;
    // A nonzero number goes into a midilearn group as instrument-gain-cc.
    int learnedInstrumentGainCc; // 0: no MIDI learn
    // True writes master-wet 0.5; false writes no entry at all.
    bool masterWet;
    // The output stage's levels: the dry chain and the amp chain (chain 3);
    // the second chain is silent and the master gain 1. Chosen so that the
    // loudest of the carried recordings peaks near -4 dBFS in every patch.
    float instrumentGain;
    float ampGain;
    // An empty text still gets a description entry; only null leaves the entry out.
    const char* description; // null: no entry
};

// Module names used in the recipes; BuildText hands every non-empty name, with its slot, to the
// state maker.
constexpr const char* kDx = "DX10 FM Synth";
constexpr const char* kJx = "JX10 AM Synth";
constexpr const char* kPiano = "MDA Piano";
constexpr const char* kEPiano = "MDA E-Piano";
constexpr const char* kDd = "DudarErar";
constexpr const char* kSus = "Sustain";
constexpr const char* kTr = "Transposer";
// Modules this system does not have: the patches name them all the same,
// without a state, so that a system that has them plays them.
constexpr const char* kKeys = "Keyboard";
constexpr const char* kFlanger = "Flanger";
constexpr const char* kDelay = "Delay";
constexpr const char* kChorus = "Chorus";
constexpr const char* kTube = "Tube Amp";
constexpr const char* kKs9 = "KS9 Screamer";
constexpr const char* kDirect = "Direct";
constexpr const char* kHeq = "Grav Harmonic EQ";
constexpr const char* kAddBass = "Add Bass Note";

// clang-format off
const PatchRecipe kGuitarPatches[] = {
    { "Space Blues", { kSus, "", "", "" }, kKeys, kDx, 6, kFlanger, kDd, kDelay, kChorus, kCabinetA, kDelay, "", true, 6, 0, -1, 0, 0.15f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Thunder Pad 1", { kSus, "", "", "" }, kKeys, kDx, 6, kDd, kDd, "", kChorus, kCabinetA, kDelay, "", true, 6, 0, -1, 0, -1.0f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, nullptr },
    { "Thunder Pad 2", { kSus, "", "", "" }, kKeys, kDx, 0, kDd, kDd, "", kChorus, kCabinetA, kDelay, "", true, 6, 0, -1, 0, 0.15f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Acoustic Piano", { kSus, kTr, "", "" }, "", kPiano, -1, "", "", "", "", "", "", "", true, 6, 0, -1, 0, 0.17f, 20, kGuitarTuning, 0, false, 0.51f, 0.86f,
      "Built-in Piano.\n\nUse spacebar on your keyboard to engage the Sustain. Generally spacebar toggle MIDI CC64, just like a real sustain pedal. If you have a MIDI controller or pedal, you can use that of course.\n\nThe Transposer can also  be  controlled via MIDI CC.\n" },
    { "Bluesy Ambient Pad", { kSus, "", "", "" }, kKeys, kJx, 3, kDd, kDd, kTube, kDelay, kCabinetA, kDelay, "", true, 6, 0, -1, 0, -1.0f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, nullptr },
    { "Classic Fusion", { kSus, "", "", "" }, kKeys, kEPiano, -1, kDd, kDd, kDelay, kChorus, "", kDelay, "", true, 6, 0, -1, 0, 0.15f, 0, kGuitarTuning, 0, false, 0.57f, 0.96f, "" },
    { "Classic Organ", { kSus, "", kTr, "" }, "Poly Tuner", kJx, 28, kDd, kDd, kDelay, kChorus, kCabinetA, kFlanger, "", true, 6, 0, -1, 0, 0.15f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Double Lead", { kSus, kTr, "", "" }, "Poly Tuner", kJx, 7, kDd, kDd, kTube, "", kCabinetA, kDelay, "", true, 6, 0, 2, 0, 0.15f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f,
      "The monophonic tracking can be used to extract the most prominent melody and solo lines from your playing. Even when a chord is strummed the monophonic tracking select roots and fifths and accented tones!\n\nHere a synth is played monophonically for ambience behind the guitar.\n" },
    { "Drawbar Rock", { kSus, "", "", "" }, "", kJx, 30, kDd, kDd, kKs9, kTube, "", kDelay, kCabinetB, true, 6, 0, 0, 0, 0.09f, 20, kGuitarTuning, 0, false, 0.31f, 0.46f,
      "Fun is garanteed with this patch.\n\nPlay a chord, and while the organ is sounding, hit spacebar on your keyboard. Now the SUSTAIN module puts the Organ on hold and you can guitar solo all over it.\n\nPress spacebar again to release the organ. And repeat, next chord..." },
    { "DX Bass & Lead", { "", "", kTr, "" }, kKeys, kDx, 14, kDd, kDd, kChorus, "", kCabinetA, kChorus, "", true, 6, 0, -1, 1, -1.0f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Electric Piano Duett", { kSus, "", "", "" }, kKeys, kEPiano, -1, "", kDd, "", "", kCabinetA, kDelay, "", true, 6, 0, -1, 0, -1.0f, 10, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Strum, I'll Sing for You", { kTr, "", "", "" }, kKeys, kJx, 6, "", kDd, "", "", "", "", "", true, 6, 0, -1, 0, 0.15f, 9, kGuitarTuning, 0, false, 0.57f, 0.96f,
      "A monophonic singing JX10 synth over your chords.\n\nThe synth is in monophonic glide mode which means it will only play the last midi note played.\n\nThis gives a fun effect while strumming, as it sing melodies on the fly. \n\nWhen playing fingerpicking patterns, the melody will be exactly the pattern you play." },
    { "Poly Tuner", { "", "", "", "" }, "Poly Tuner", kPiano, -1, "", "", kDirect, "", "", "", "", false, 6, 0, -1, 0, -1.0f, 0, kNoTuning, 0, false, 0.42f, 0.71f, nullptr },
    { "External MIDI Output", { "", "", "", "MIDI Output" }, "", "", -1, "", "", "", "", "", "", "", false, 6, 0, -1, 0, -1.0f, 0, kNoTuning, 0, false, 0.42f, 0.71f,
      "This patch will send MIDI to a Virtual MIDI output. Garageband and will pick up your notes automatically. Other DAWs and Synths establish a MIDI connection that you can select here." },
    { "Rhodes", { kSus, kTr, "", "" }, kKeys, kEPiano, -1, "", "", "", "", "", "", "", true, 6, 0, -1, 0, -1.0f, 0, kNoTuning, 0, false, 0.51f, 0.86f, "The built-in Rhodes instrument." },
    { "Funky DX Duett", { kTr, "", "", "" }, kKeys, kDx, 8, kDd, kDd, kChorus, "", kCabinetA, kChorus, "", true, 6, 0, -1, 1, -1.0f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Groovy Organ", { "", "", kSus, "" }, kKeys, kJx, 29, kDd, "", kDd, "", "", "", kCabinetB, true, 6, 0, -1, 0, -1.0f, 0, kGuitarTuning, 0, false, 0.31f, 0.46f, "" },
    { "Jazzrock Duett", { kSus, "", "", "" }, kKeys, kDx, 2, kDd, kDd, kTube, kChorus, kCabinetA, kDelay, "", true, 6, 0, 0, 0, -1.0f, 1, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Monolegato Bass", { kTr, "", "", "" }, kKeys, kJx, 15, kDd, kDd, "", "", kCabinetA, kFlanger, "", true, 1, 50, 2, 0, -1.0f, 1, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Monolegato Lead", { kTr, "", "", "" }, kKeys, kJx, 9, kDd, kDd, "", "", kCabinetA, kDelay, "", true, 1, 50, 2, 0, -1.0f, 1, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Monolegato Space Lead", { kTr, "", "", "" }, kKeys, kJx, 5, kDd, kDd, "", "", kCabinetA, kDelay, "", true, 1, 250, 2, 0, -1.0f, 1, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Monolegato Spooky Lead", { kTr, "MIDI Output", "", "" }, kKeys, kJx, 38, kDd, kDd, "", "", kCabinetA, kDelay, "", true, 1, 100, 2, 0, -1.0f, 1, kGuitarTuning, 0, false, 0.37f, 0.63f, "" },
    { "Reggae FM", { kSus, "", "", "" }, kKeys, kDx, 5, kDd, kDd, kDelay, kFlanger, kCabinetA, kDelay, "", true, 6, 0, -1, 0, -1.0f, 0, kGuitarTuning, 0, false, 0.37f, 0.63f, nullptr },
};

// Same layout as kGuitarPatches, chosen for instrument code 20. For these patches BuildText writes
// neither a velocity-gate nor a master-mix-type.
const PatchRecipe kBassPatches[] = {
    { "Bassline Playalong", { "Bassline", kAddBass, "", "" }, kKeys, kJx, 26, kFlanger, kKs9, kDelay, "", kCabinetC, "", "", true, 1, 0, 0, 0, 0.11f, 20, kGuitarAndBassTunings, 0, true, 0.31f, 0.50f,
      "The BASSLINE module automatically holds low bass notes notes that are played hard.\n\nNow you can play synth over the bass.\n\nTo avoid accidental change of synth bassnotes, you can adjust the Bass Velocity treshold.\n\nThe BASSLINE has options to also control manually with a pedal or spacebar." },
    { "Canon in D", { "", kTr, "Arpeggiator", "" }, "Chord Wheel", kDx, 7, "", "", kDirect, "", "", "", "", true, 1, 0, -1, 0, 0.4f, 0, kBassTuning, 0, false, 0.51f, 0.86f,
      "Canon in D.\n\nRepeat these notes:\nD, A, B, F#, G, D, G, A\n\nAs you can see E / Dorian keeps all notes within D Major on the Chord Wheel, thus the Canon is in fact in D Major." },
    { "Bass Jazz", { "", kTr, "", "" }, "", kJx, 32, "", kHeq, "", "", "", kTube, kCabinetC, true, 1, 0, -1, 0, 0.21f, 0, kGuitarAndBassTunings, 22, false, 0.31f, 0.40f,
      "The GRAV HARMONIC EQ is use to attenuate the tonal harmonics of the bass guitar leaving mostly transiets from the bass.\n\nThis leaves good room for synths. Here the JX10 synth produce a Trumpet like sound." },
    { "Weeping", { kSus, kTr, kAddBass, "" }, kKeys, kJx, 24, "", "", "", kChorus, kCabinetC, "", "", true, 1, 250, 0, 0, 0.24f, 0, kGuitarAndBassTunings, 0, false, 0.31f, 0.50f,
      "Legato can make most synths glide from one tone to the next. Here we get a weeping voice from the JX10 and let it glide slowly." },
    { "Bass Synth", { kSus, kTr, kAddBass, "" }, "Poly Tuner", kJx, 15, "", "", "", kChorus, kCabinetC, "", "", true, 1, 0, 0, 0, 0.24f, 0, kGuitarAndBassTunings, 0, false, 0.31f, 0.50f, "Classic synth." },
    { "Sub bass", { kSus, kTr, "", "" }, "MIDI Monitor", kJx, 18, "", "", kDirect, "", "", "", kCabinetC, true, 1, 0, 0, 0, 0.24f, 0, kGuitarAndBassTunings, 0, false, 0.31f, 0.40f,
      "Boost your bass guitar with another bass an octave below. " },
    { "Drawbar Bass", { "", "", kSus, "" }, "", kJx, 28, "", kHeq, "", "", "", kTube, kCabinetC, true, 1, 0, -1, 0, 0.21f, 0, kGuitarAndBassTunings, 22, false, 0.31f, 0.40f,
      "The GRAV HARMONIC EQ is used to attenuate the tonal harmonics of the bass guitar leaving mostly transiets from the bass.\n\nThis leaves good room for synths. Here the JX10 synth produce a Organ sound.\n\nControl the sustain pedal using spacebar or a foot controller to hold the organ." },
    { "Glide Synth", { "", kTr, kAddBass, "" }, "", kJx, 6, kDelay, "", kTube, "", kCabinetC, "", "", true, 1, 0, 0, 0, 0.2f, 0, kGuitarAndBassTunings, 64, false, 0.31f, 0.50f,
      "Another bass synth with a glide/legato feel." },
    { "Grav Feedback", { "", "", "", "" }, "", "", -1, "", kHeq, kKs9, "", "", kDelay, "", true, 1, 0, -1, 0, 0.15f, 20, kGuitarAndBassTunings, 0, false, 0.51f, 0.86f,
      "GRAV HARMONIC EQ can be used to fundamentally change the tone of your bass guitar. In contrast toother EQs, this one follow the harmonics of the sounding note.\n\nThe Attack knob delays the  start of the filter: so the sound gradualy changes. Here we boost harmonics 3 and 4 after 350 ms, to simulate amp feedback.\n\nTIP: try your bass guitars tone knob with this effect!" },
    { "Fretless Synth", { kSus, kTr, kAddBass, "" }, "Poly Tuner", kJx, 23, "", "", "", "", "", "", "", true, 1, 100, 0, 0, 0.24f, 0, kGuitarAndBassTunings, 0, false, 0.51f, 0.86f, "Bombastic synth.\n\n" },
    { "Percussive", { kSus, "Arpeggiator", kTr, "" }, "Chord Wheel", kDx, 3, "", "", kDirect, "", "", "", "", true, 1, 0, 0, 0, 0.24f, 0, kGuitarAndBassTunings, 0, false, 0.51f, 0.86f,
      "The ARPEGGIATOR is set to play notes in C Major here. Change it to your key.\n\nUse spacebar or a pedal to toggle sustain." },
    { "Pianoman", { kSus, "Arpeggiator", kTr, "" }, "Chord Wheel", kPiano, -1, "", "", kDirect, "", "", "", "", true, 1, 0, 0, 0, 0.24f, 0, kGuitarAndBassTunings, 0, false, 0.51f, 0.86f,
      "The ARPEGGIATOR and CHORD WHEEL is set to play notes in G Major here. Change it to your key.\n\nUse spacebar or a pedal to toggle sustain." },
};
// clang-format on

constexpr std::int64_t kGuitarTuningMask = 71005507584;
// Both masks are written whole as 64-bit entries, and nothing in this file changes them.
constexpr std::int64_t kBassTuningMask = 33825;

// Turns one recipe into patch XML. It fills a "patch" ValueTree in a fixed order: global values,
// MIDI machines, tool, six plugin slots, cabinets, reverb. It then prints the tree as UTF-8 text
// wrapped at 60 columns. `index` is the recipe's table position and only shapes the velocity
// values.
juce::String BuildText(const PatchRecipe& recipe, bool guitar, int index, const FactoryStateMaker& stateOf)
{
    juce::ValueTree state("patch");
    if (recipe.description != nullptr)
        WritePatchValue(state, "description", recipe.description);

    // Global playing parameters. The levels are ours: a small deterministic
    // spread per patch around even settings.
    const double spread = static_cast<double>(index % 5) / 4.0; // 0 .. 1
    WritePatchValueInt(state, "polyphony", recipe.polyphony);
    // Only guitar recipes get a velocity gate, and the one named "Poly Tuner" is left out by its
    // name, so renaming that recipe would give it a gate.
    if (guitar && std::string_view(recipe.name) != "Poly Tuner")
        WritePatchValueDouble(state, "velocity-gate", 0.18 + 0.19 * spread);
    // Example, index 7: 7 % 5 = 2, so spread is 0.5. That gives velocity-gain 0.625 and
    // velocity-curve 0.75, and for a guitar patch velocity-gate 0.18 + 0.095 = 0.275. Indices 4,
    // 9, 14 and so on reach spread 1.
    WritePatchValueDouble(state, "velocity-gain", 0.5 + 0.25 * spread);
    WritePatchValueDouble(state, "velocity-tone", 0.54);
    WritePatchValueDouble(state, "velocity-curve", 0.5 + 0.5 * spread);
    // A negative pitchBends writes no entry, while pitch-bend-range is written as 2 for every
    // patch.
    if (recipe.pitchBends >= 0)
        WritePatchValueInt(state, "pitch-bends", recipe.pitchBends);
    WritePatchValueInt(state, "pitch-bend-range", 2);
    WritePatchValueInt(state, "legato", recipe.legato);
    WritePatchValueInt(state, "after-touch", recipe.afterTouch);
    WritePatchValueDouble(state, "instrument-gain", static_cast<double>(recipe.instrumentGain));
    WritePatchValueDouble(state, "amp-gain", static_cast<double>(recipe.ampGain));
    // Only guitar patches carry master-mix-type; master-mix 0 and master-gain 1 are written for
    // both instruments.
    if (guitar)
        WritePatchValueInt(state, "master-mix-type", 0);
    WritePatchValueDouble(state, "master-mix", 0.0);
    WritePatchValueInt(state, "master-sync", recipe.masterSync);
    WritePatchValueDouble(state, "master-gain", 1.0);
    // A negative noise gate, such as the -1.0f in many recipes, writes no entry.
    if (recipe.noiseGate >= 0.0f)
        WritePatchValueDouble(state, "noise-gate", static_cast<double>(recipe.noiseGate));
    if (recipe.masterWet)
        WritePatchValueDouble(state, "master-wet", 0.5);
    if (recipe.tunings == kGuitarTuning || recipe.tunings == kGuitarAndBassTunings)
        WritePatchValueInt64(state, "tuning-guitar", kGuitarTuningMask);
    if (recipe.tunings == kBassTuning || recipe.tunings == kGuitarAndBassTunings)
        WritePatchValueInt64(state, "tuning-bass", kBassTuningMask);
    // A zero CC means no MIDI learn; otherwise the CC goes into a midilearn group that is got or
    // added under the patch.
    if (recipe.learnedInstrumentGainCc != 0)
    {
        juce::ValueTree group = GetOrAddGroup(state, "midilearn");
        WritePatchValueInt(group, "instrument-gain-cc", recipe.learnedInstrumentGainCc);
    }

    // Calls stateOf only for a non-empty name; an empty slot gets empty state text without asking
    // the caller.
    auto stateText = [&](int slot, int kind, const char* name, int program) {
        return *name != 0 ? stateOf(slot, kind, name, program) : juce::String();
    };

    for (int i = 0; i < 4; ++i)
    {
        // Keys run midimachine1 to midimachine4 while the state slots run 3 to 6. Each machine is
        // asked for with kind 2 and program -1.
        const juce::String key = "midimachine" + juce::String(i + 1);
        WritePatchValue(state, key, recipe.machines[i]);
        WritePatchValue(state, key + "-state", stateText(3 + i, 2, recipe.machines[i], -1));
    }
    // The tool's settings are not kept.
    WritePatchValue(state, "tool", recipe.tool);
    WritePatchValue(state, "tool-state", {});

    // A plugin slot: its patch key, the slot and kind handed to the state maker, the module name,
    // and the program to select.
    struct Module
    {
        const char* key;
        int slot;
        int kind;
        const char* name;
        int program;
    };
    // Only the instrument passes a program and uses kind 0; the five effect slots use kind 1 and
    // program -1, which keeps their first program.
    const Module modules[] = {
        { "instrument", 8, 0, recipe.instrument, recipe.program }, { "instrument-effect", 9, 1, recipe.instrumentEffect, -1 },
        { "stomp-effect", 20, 1, recipe.stompEffect, -1 },        { "amp", 21, 1, recipe.amp, -1 },
        { "amp-effect", 22, 1, recipe.ampEffect, -1 },           { "master-effect", 24, 1, recipe.masterEffect, -1 },
    };
    for (const Module& m : modules)
    {
        // Each module writes its name, then its state under the key plus "-state", both through
        // WritePluginNameAndState.
        WritePluginNameAndState(state, m.key, m.name, true);
        WritePluginNameAndState(state, juce::String(m.key) + "-state", stateText(m.slot, m.kind, m.name, m.program),
                                true);
    }
    // Cabinets keep no state in a patch: the name says everything.
    WritePatchValue(state, "amp-cabinet", recipe.ampCabinet);
    WritePatchValue(state, "reverb-cabinet", recipe.reverbCabinet);
    // With reverb off, the name and the state are both empty; with it on, the module is named
    // "Reverb" and its state is asked for at slot 27, kind 4.
    WritePatchValue(state, "reverb", recipe.reverb ? "Reverb" : "");
    WritePatchValue(state, "reverb-state", recipe.reverb ? stateText(27, 4, "Reverb", -1) : juce::String());

    // The tree becomes an XML element; the UTF-8 encoding and the 60-column wrap only shape how
    // that element is printed.
    const std::unique_ptr<juce::XmlElement> xml = state.createXml();
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    return xml->toString(format);
}
} // namespace

// Returns the patches in table order, each named after its recipe. Codes other than 10 (guitar)
// and 20 (bass) give an empty vector without calling stateOf.
std::vector<FactoryPatchText> BuildFactoryPatches(int instrumentCode, const FactoryStateMaker& stateOf)
{
    std::vector<FactoryPatchText> patches;
    const bool guitar = instrumentCode == 10;
    if (!guitar && instrumentCode != 20)
        return patches;
    const PatchRecipe* specs = guitar ? kGuitarPatches : kBassPatches;
    const int count = guitar ? static_cast<int>(std::size(kGuitarPatches)) : static_cast<int>(std::size(kBassPatches));
    for (int index = 0; index < count; ++index)
        patches.push_back({ specs[index].name, BuildText(specs[index], guitar, index, stateOf) });
    return patches;
}

// Turns each patch's name and text into UTF-8 FactoryFile entries, in the same order, and returns
// whatever InstallFactoryFiles reports for them.
FactoryInstall InstallFactoryPatches(const juce::File& folder, const std::vector<FactoryPatchText>& patches)
{
    std::vector<FactoryFile> files;
    files.reserve(patches.size());
    for (const FactoryPatchText& patch : patches)
        files.push_back({ patch.name.toRawUTF8(), patch.text.toRawUTF8() });
    return InstallFactoryFiles(folder, files, ".opatch");
}
