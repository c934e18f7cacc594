#pragma once

// `--load SLOT=NAME` of the command-line tools: a processor to load into a
// player slot by its display name, the slots that may take one with the
// names each takes, and the catalogue kind a load searches. The patch
// loader names a patch's module that these rows would not put into its
// slot (PatchModuleOutOfPlace).

#include "app/PluginCatalogue.h"
#include "engine/CadenzPlayer.h"
#include "modules/host/BuiltInProcessorFactory.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

struct SlotLoad
{
    int slot = 0;
    juce::String name;
};

// Reads "SLOT=NAME" with a slot number of at most two digits; false when
// the text is not of that form.
inline bool ParseSlotLoad(const juce::String& text, SlotLoad& load)
{
    const juce::String slot = text.upToFirstOccurrenceOf("=", false, false);
    if (!text.contains("=") || slot.isEmpty() || slot.length() > 2 || !slot.containsOnly("0123456789")
        || slot.getIntValue() >= CadenzPlayer::kSlotCount)
        return false;
    load.slot = slot.getIntValue();
    load.name = text.fromFirstOccurrenceOf("=", false, false);
    return true;
}

// The names `--load` takes, slot by slot: the one list that `--help`
// prints, that the refusal of a slot names and that the README's table
// shows (a test holds the README to it).

// What a chain module does to the audio when it is alone in a chain (the
// first slot of chain 1, with `--audio`): a test holds the player to it.
enum class ChainAudio
{
    kNotInChains, // a tracker, MIDI machine, cabinet, reverb or display
    kChanged,     // it sounds, processes or silences what it receives
    kUnchanged,   // the audio passes exactly as it came
};

struct LoadNameGroup
{
    const char* heading; // "instruments", ...; nullptr: the names alone
    ChainAudio alone;
    // Each name with what is said of it in brackets (nullptr: nothing); a
    // remark shared by names in a row is said once, after the last.
    std::vector<std::pair<const char*, const char*>> names;
};

struct LoadSlotRow
{
    std::vector<int> slots;
    const char* what;   // "the tracker"
    const char* detail; // in brackets after it in the table; may be nullptr
    std::vector<LoadNameGroup> groups;
    const char* more; // after the names, e.g. the plug-ins; may be nullptr
};

inline const std::vector<LoadSlotRow>& LoadSlotRows()
{
    using A = ChainAudio;
    static const std::vector<LoadSlotRow> rows = {
        { { 1 },
          "the tracker",
          nullptr,
          { { nullptr,
              A::kNotInChains,
              { { "Tonewire 2", "guitar" }, { "Tonewire 3", "guitar" }, { "Lowwire 2", "bass" },
                { "Bowwire", "no notes" } } } },
          nullptr },
        { { 3, 4, 5, 6 },
          "the MIDI machines",
          nullptr,
          { { nullptr,
              A::kNotInChains,
              { { "Dynamics", nullptr }, { "MIDI Legato", nullptr }, { "Sustain", nullptr },
                { "Transposer", nullptr }, { "Bassline", nullptr }, { "Arpeggiator", nullptr },
                { "Chord Wheel", nullptr }, { "Poly Tuner", nullptr }, { "MIDI Output", nullptr } } } },
          nullptr },
        { { 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 },
          "the three chains and the master slots",
          "the chains are 12 to 15, 16 to 19 and 20 to 23; their sum goes through 24 to 27",
          { { "instruments",
              A::kChanged,
              { { "MDA Piano", nullptr }, { "MDA E-Piano", nullptr }, { "JX10 AM Synth", nullptr },
                { "DX10 FM Synth", nullptr }, { "Polylogue", nullptr }, { "Grav Amp", nullptr },
                { "Sax MOD", nullptr }, { "Bow MOD", nullptr } } },
            { "instruments without a sound of their own, which leave the audio as it is",
              A::kUnchanged,
              { { "Synth MOD", nullptr }, { "Bass MOD", nullptr }, { "Trombone MOD", nullptr },
                { "EPiano MOD", nullptr } } },
            { "instruments that play nothing yet",
              A::kChanged,
              { { "Tapotron", nullptr }, { "Unison", nullptr } } },
            { "effects",
              A::kChanged,
              { { "DudarErar", nullptr }, { "Compressor", nullptr }, { "Peak Limiter", nullptr },
                { "Limiter", nullptr }, { "Grav Expressor", nullptr }, { "Freeze", nullptr },
                { "Vibrato", nullptr } } },
            { "effects that silence what they receive unless the right module comes before them",
              A::kChanged,
              { { "Harmonic Compressor", nullptr }, { "Poly Filter", nullptr } } },
            { "effects that leave the audio as it is",
              A::kUnchanged,
              { { "Grav Sustainer", nullptr }, { "Grav EQ", nullptr }, { "Grav Mods", nullptr },
                { "Grav Tune", nullptr }, { "Transient", nullptr }, { "Harmonics", nullptr },
                { "Pitch Shift", nullptr }, { "Noise", nullptr }, { "PolyMorph", nullptr },
                { "Spectrum", nullptr }, { "Microphone", nullptr }, { "Soundstage", nullptr },
                { "Mixer", nullptr } } } },
          "script effects of the `Modules` folder by their file name (`Echo.cpp`); installed LV2 and VST3 "
          "plug-ins by their scanned names (`Dragonfly Room Reverb (LV2)`)" },
        { { 23, 26 },
          "the amp and reverb cabinets",
          nullptr,
          { { nullptr,
              A::kNotInChains,
              { { "Cabinet 1 (1_1801053456648607582)", nullptr }, { "Cabinet 2 (1_1681741292344781854)", nullptr },
                { "Cabinet 3 (1_3756670761186685747)", nullptr }, { "Cabinet 4 (1_3198799312243377214)", nullptr },
                { "Cabinet 5 (1_7208130393260858084)", nullptr },
                { "Cabinet 6 (1_2352597776958060087)", nullptr } } } },
          "any other number after `1_` synthesises another cabinet" },
        { { 27 },
          "the reverb",
          nullptr,
          { { nullptr,
              A::kNotInChains,
              { { "Reverb", nullptr }, { "Reverb (100_2751769258435193524)", "the same" } } } },
          "another number after `100_` synthesises another reverb" },
        { { 29 },
          "the display slot",
          nullptr,
          { { nullptr, A::kNotInChains, { { "LiveTrack", nullptr } } } },
          nullptr },
    };
    return rows;
}

// The slots the player runs: those of the list. A processor in any other
// slot would never run.
inline bool IsRunSlot(int slot)
{
    for (const LoadSlotRow& row : LoadSlotRows())
        if (std::find(row.slots.begin(), row.slots.end(), slot) != row.slots.end())
            return true;
    return false;
}

// "1", "3 to 6", "23 and 26": a row's slots, each run of consecutive
// numbers as one range.
inline juce::String SlotsText(const std::vector<int>& slots)
{
    juce::StringArray parts;
    for (size_t i = 0; i < slots.size();)
    {
        size_t end = i;
        while (end + 1 < slots.size() && slots[end + 1] == slots[end] + 1)
            ++end;
        parts.add(end == i ? juce::String(slots[i]) : juce::String(slots[i]) + " to " + juce::String(slots[end]));
        i = end + 1;
    }
    if (parts.size() < 2)
        return parts.joinIntoString({});
    return parts.joinIntoString(", ", 0, parts.size() - 1) + " and " + parts[parts.size() - 1];
}

// The run slots for a message: "1 (the tracker), 3 to 6 (...) ... or 29
// (the display slot)", leaving out the rows whose slots an earlier row
// holds already.
inline juce::String RunSlotsText()
{
    juce::StringArray parts;
    std::vector<int> named;
    for (const LoadSlotRow& row : LoadSlotRows())
    {
        const bool isNew = std::any_of(row.slots.begin(), row.slots.end(), [&](int slot) {
            return std::find(named.begin(), named.end(), slot) == named.end();
        });
        named.insert(named.end(), row.slots.begin(), row.slots.end());
        if (isNew)
            parts.add(SlotsText(row.slots) + " (" + row.what + ")");
    }
    return parts.joinIntoString(", ", 0, parts.size() - 1) + " or " + parts[parts.size() - 1];
}

// A row's names as the README's table cell says them: groups apart with
// "; ", names in backticks, remarks in brackets.
inline juce::String LoadNamesText(const LoadSlotRow& row)
{
    juce::StringArray groups;
    for (const LoadNameGroup& group : row.groups)
    {
        juce::StringArray names;
        for (size_t i = 0; i < group.names.size(); ++i)
        {
            const auto& [name, remark] = group.names[i];
            juce::String text = juce::String("`") + name + "`";
            const bool sharedWithNext = i + 1 < group.names.size() && remark != nullptr
                                        && group.names[i + 1].second != nullptr
                                        && juce::String(remark) == group.names[i + 1].second;
            if (remark != nullptr && !sharedWithNext)
                text << " (" << remark << ")";
            names.add(text);
        }
        groups.add((group.heading != nullptr ? juce::String(group.heading) + ": " : juce::String())
                   + names.joinIntoString(", "));
    }
    if (row.more != nullptr)
        groups.add(row.more);
    return groups.joinIntoString("; ");
}

// "12 to 27, the three chains and the master slots (the chains are ...)".
inline juce::String LoadSlotsHeading(const LoadSlotRow& row)
{
    juce::String heading = SlotsText(row.slots) + ", " + row.what;
    if (row.detail != nullptr)
        heading << " (" << row.detail << ")";
    return heading;
}

// The README's table of names, one line per row after its two header
// lines.
inline juce::String LoadNamesTable()
{
    juce::String table = "| slot | names |\n|---|---|\n";
    for (const LoadSlotRow& row : LoadSlotRows())
        table << "| " << LoadSlotsHeading(row) << " | " << LoadNamesText(row) << " |\n";
    return table;
}

// The same rows for `--help`: plain text (no backticks) in lines of at
// most `width` characters after `indent`, each line after the first of a
// row indented by two more. A name stays whole, with its remark.
inline juce::String LoadNamesHelp(const juce::String& indent, int width)
{
    juce::String help;
    for (const LoadSlotRow& row : LoadSlotRows())
    {
        // Words: a name in backticks is one, with the remark after it.
        juce::StringArray words;
        for (juce::String rest = LoadSlotsHeading(row) + ": " + LoadNamesText(row);
             (rest = rest.trimStart()).isNotEmpty();)
        {
            const auto wordEnd = [&rest](int from) {
                while (from < rest.length() && rest[from] != ' ')
                {
                    const int close = rest[from] == '`' ? rest.indexOfChar(from + 1, '`') : from;
                    from = close < 0 ? rest.length() : close + 1;
                }
                return from;
            };
            int end = wordEnd(0);
            if (rest.substring(0, end).containsChar('`') && rest.substring(end).startsWith(" ("))
                end = wordEnd(end + 1);
            words.add(rest.substring(0, end).removeCharacters("`"));
            rest = rest.substring(end);
        }

        juce::String line; // after the indent
        for (const juce::String& word : words)
        {
            const bool started = line.trim().isNotEmpty();
            if (started && indent.length() + line.length() + 1 + word.length() > width)
            {
                help << indent << line << "\n";
                line = "  ";
            }
            line << (line.trim().isNotEmpty() ? " " : "") << word;
        }
        help << indent << line << "\n";
    }
    return help;
}

// The catalogue kinds of the chains and master slots' modules.
inline constexpr int kChainKinds[] = { PluginCatalogue::kEffects, PluginCatalogue::kInstruments,
                                       PluginCatalogue::kHarmonicEffects, PluginCatalogue::kHarmonicInstruments };

// Whether a row lists `name` among its names.
inline bool RowListsName(const LoadSlotRow& row, const juce::String& name)
{
    for (const LoadNameGroup& group : row.groups)
        for (const auto& [listed, remark] : group.names)
            if (name == listed)
                return true;
    return false;
}

// The row whose slots begin with `firstSlot`.
inline const LoadSlotRow& RowFrom(int firstSlot)
{
    for (const LoadSlotRow& row : LoadSlotRows())
        if (row.slots.front() == firstSlot)
            return row;
    jassertfalse;
    return LoadSlotRows().front();
}

// The kind of a numbered built-in item's display name, "NAME (KIND_SEED)":
// 1 a cabinet, 100 a reverb; 0 for any other name.
inline int NumberedItemKind(const juce::String& name)
{
    if (!name.endsWith(")") || !name.contains("("))
        return 0;
    return NumberedIdentifierKind(name.fromFirstOccurrenceOf("(", false, false).dropLastCharacters(1));
}

// The rows that take `name` (SlotLoadRefusal says which): none for a name
// that no row lists and no catalogue list of theirs holds.
inline std::vector<const LoadSlotRow*> RowsTakingName(const PluginCatalogue& catalogue, const juce::String& name)
{
    const LoadSlotRow& chains = RowFrom(12);
    const LoadSlotRow& cabinets = RowFrom(23);
    const LoadSlotRow& reverb = RowFrom(27);

    std::vector<const LoadSlotRow*> homes;
    for (const LoadSlotRow& row : LoadSlotRows())
        if (RowListsName(row, name))
            homes.push_back(&row);
    if (!homes.empty())
        return homes;
    const int numbered = NumberedItemKind(name);
    if (numbered == 1)
        homes.push_back(&cabinets);
    else if (numbered == 100)
        homes.push_back(&reverb);
    else
    {
        juce::PluginDescription found;
        if (std::any_of(std::begin(kChainKinds), std::end(kChainKinds),
                        [&](int kind) { return catalogue.FindByDisplayName(kind, name, found); }))
            homes.push_back(&chains);
        if (catalogue.FindByDisplayName(PluginCatalogue::kCabinets, name, found))
            homes.push_back(&cabinets);
        if (catalogue.FindByDisplayName(PluginCatalogue::kReverbs, name, found))
            homes.push_back(&reverb);
    }
    return homes;
}

// "it is not one of the names slot 3 takes: it goes into 12 to 27 (...)",
// or the empty text when one of `homes` is among `slots`.
inline juce::String NotTakenText(int slot, const std::vector<int>& slots, const std::vector<const LoadSlotRow*>& homes)
{
    juce::StringArray places;
    for (const LoadSlotRow* row : homes)
    {
        if (std::any_of(row->slots.begin(), row->slots.end(),
                        [&](int home) { return std::find(slots.begin(), slots.end(), home) != slots.end(); }))
            return {};
        places.add(SlotsText(row->slots) + " (" + row->what + ")");
    }
    juce::String refusal = "it is not one of the names slot " + juce::String(slot) + " takes";
    if (!places.isEmpty())
        refusal << ": it goes into " << places.joinIntoString(" or ");
    return refusal;
}

// Why `name` may not go into `slot`, or the empty text. A slot takes the
// names its rows list and, beyond them, what the rows' last words say: the
// chains and master slots the script effects and plug-ins of the
// catalogue, the cabinet slots every cabinet of the catalogue (a user's
// impulse file too) and every numbered cabinet, the reverb slot the same
// of reverbs. A name that belongs elsewhere (another row's, a built-in
// module that no row lists, a catalogue entry of another kind) is refused;
// a name that nothing here knows is left to the load, which says why it
// fails.
inline juce::String SlotLoadRefusal(const PluginCatalogue& catalogue, const BuiltInProcessorRegistry& builtIns,
                                    int slot, const juce::String& name)
{
    if (name.isEmpty())
        return {};
    const std::vector<const LoadSlotRow*> homes = RowsTakingName(catalogue, name);
    if (homes.empty() && !builtIns.CanCreate(name))
        return {};
    return NotTakenText(slot, { slot }, homes);
}

// Why a module that a patch loaded into `slot` is out of place there, or
// the empty text: the name belongs to rows of `--load` and none of them
// holds the slot. The patch's slots that `--load` does not take go by
// their loading kind: the tool slot (7) by the MIDI machines' and the
// display's rows, the instrument and its effect (8, 9) by the chains'. A
// name that no row takes (an older name of a module, or one the patch's
// own system had) is never out of place: the patch loads what it loads.
inline juce::String PatchModuleOutOfPlace(const PluginCatalogue& catalogue, int slot, const juce::String& name)
{
    if (name.isEmpty())
        return {};
    const std::vector<const LoadSlotRow*> homes = RowsTakingName(catalogue, name);
    if (homes.empty())
        return {};
    std::vector<int> slots { slot };
    if (slot == 7)
        slots = { RowFrom(3).slots.front(), RowFrom(29).slots.front() };
    else if (slot == 8 || slot == 9)
        slots = { RowFrom(12).slots.front() };
    return NotTakenText(slot, slots, homes);
}

// The catalogue kind a slot takes its processors from: the tracker, the
// MIDI machines, the chains' first slots (instruments), the cabinets and
// the reverb; every other slot takes effects.
inline int SlotKind(int slot)
{
    if (slot == CadenzPlayer::kTrackingSlot)
        return 7;
    if (slot >= 3 && slot <= 6)
        return 2;
    if (slot == 12 || slot == 16 || slot == 20)
        return 0;
    if (slot == 23 || slot == 26)
        return 3;
    if (slot == 27)
        return 4;
    return 1;
}

// The kind to load `name` into `slot` with: the slot's own kind, unless the
// slot lies in the chains or master slots, which run instruments and
// effects alike, and the name is listed only among the (harmonic) effects
// or instruments.
inline int LoadKind(const PluginCatalogue& catalogue, int slot, const juce::String& name)
{
    const int own = SlotKind(slot);
    juce::PluginDescription found;
    if (slot < 12 || slot > 27 || catalogue.FindByDisplayName(own, name, found))
        return own;
    for (const int kind : kChainKinds)
        if (catalogue.FindByDisplayName(kind, name, found))
            return kind;
    return own;
}
