// The names that `--load` takes are one list (tools/SlotLoads.h): the
// README's table is that list, tonewire-convert's `--help` and its refusal
// of a slot say it, every name of it loads into the slots of its row, each
// chain module does to the audio what the list says it does when it is
// alone in a chain, and the modules whose sound depends on what stands
// before them sound (or not) where the README says: the README and the
// system cannot drift apart.

#include "AppTestSupport.h"
#include "ChildProcesses.h"

#include "bench/HeavyRack.h"
#include "tools/SlotLoads.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct RunResult
{
    int exitCode = -1; // -1: stopped working before it ended
    juce::String output;
};

RunResult RunTool(const char* tool, const juce::StringArray& arguments,
                  const std::map<std::string, std::string>& environment = {})
{
    std::vector<std::string> command {
        apptest::BuildRoot().getChildFile("tools").getChildFile(tool).getFullPathName().toStdString()
    };
    for (const auto& argument : arguments)
        command.push_back(argument.toStdString());
    const juce::File output = apptest::TestRoot().getNonexistentChildFile("load-names", ".txt", false);
    RunResult result;
    {
        apptest::ChildProgram child(command, output, environment);
        result.exitCode = child.WaitWhileWorking();
    }
    result.output = output.loadFileAsString();
    output.deleteFile();
    return result;
}

// The table of the README that follows the header "| slot | names |".
juce::String ReadmeLoadTable()
{
    juce::StringArray lines;
    apptest::SourceRoot().getChildFile("README.md").readLines(lines);
    juce::String table;
    bool inTable = false;
    for (const juce::String& line : lines)
    {
        const juce::String text = line.trim();
        if (text == "| slot | names |")
            inTable = true;
        if (!inTable)
            continue;
        if (!text.startsWithChar('|'))
            break;
        table << text << "\n";
    }
    return table;
}

TEST(LoadNames, TheReadmeTableHelpAndRefusalAreTheOneList)
{
    EXPECT_EQ(ReadmeLoadTable(), LoadNamesTable());

    apptest::ScopedUserHome home;
    const RunResult help = RunTool("tonewire-convert", { "--help" });
    ASSERT_EQ(help.exitCode, 0) << help.output;
    // The rows as a user reads them: each a heading, its names and what is
    // said of them, in lines of at most 79 characters that never part a
    // name from its remark.
    const juce::String indent = juce::String::repeatedString(" ", 21);
    for (const char* row : {
             "1, the tracker: Tonewire 2, Tonewire 3 (guitar),\n"
             "                       Lowwire 2 (bass), Bowwire (no notes)\n",
             "3 to 6, the MIDI machines: Dynamics, MIDI Legato, Sustain,\n"
             "                       Transposer, Bassline, Arpeggiator, Chord Wheel,\n"
             "                       Poly Tuner, MIDI Output\n",
             "12 to 27, the three chains and the master slots (the\n",
             "23 and 26, the amp and reverb cabinets:\n"
             "                       Cabinet 1 (1_1801053456648607582),\n",
             "27, the reverb: Reverb,\n"
             "                       Reverb (100_2751769258435193524) (the same); another\n"
             "                       number after 100_ synthesises another reverb\n",
             "29, the display slot: LiveTrack\n" })
        EXPECT_TRUE(help.output.contains("\n" + indent + row)) << row << "\n" << help.output;
    const juce::StringArray helpLines = juce::StringArray::fromLines(help.output);
    for (const juce::String& line : helpLines)
    {
        if (line.startsWith(indent))
        {
            EXPECT_LE(line.length(), 79) << line;
        }
    }
    for (const LoadSlotRow& row : LoadSlotRows())
        for (const LoadNameGroup& group : row.groups)
            for (const auto& [name, remark] : group.names)
                EXPECT_TRUE(std::any_of(helpLines.begin(), helpLines.end(),
                                        [name = name](const juce::String& line) { return line.contains(name); }))
                    << name << " is not on one line";

    const RunResult refused = RunTool("tonewire-convert", { "--load", "8=MDA Piano", "in.wav", "out.mid" });
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.output.contains(
        "give 1 (the tracker), 3 to 6 (the MIDI machines), 12 to 27 (the three chains and the master slots) or 29 "
        "(the display slot)"))
        << refused.output;
    for (const int slot : { 0, 2, 7, 8, 11, 28, 30, 99 })
        EXPECT_FALSE(IsRunSlot(slot)) << slot;
    for (const int slot : { 1, 3, 6, 12, 23, 24, 27, 29 })
        EXPECT_TRUE(IsRunSlot(slot)) << slot;

    // The snapshot tool says what each of its options does.
    const RunResult snapshotHelp = RunTool("tonewire-snapshot", { "--help" });
    EXPECT_EQ(snapshotHelp.exitCode, 0) << snapshotHelp.output;
    for (const char* option : { "--view", "--size", "--wait", "--frames", "--cycles", "--play", "--load",
                                "--introduction-seen", "--help" })
        EXPECT_TRUE(snapshotHelp.output.contains(juce::String("\n  ") + option + " ")) << option;
}

// The first second of the carried guitar recording: a note starts in it.
juce::File WriteExcerpt(const juce::File& folder)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
        apptest::SourceRoot().getChildFile("data/recordings/mono/pub_mono_clean.wav")));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(1, 44100);
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
    const juce::File excerpt = folder.getChildFile("excerpt.wav");
    auto stream = std::make_unique<juce::FileOutputStream>(excerpt);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer's now
    if (!writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()))
        return {};
    return excerpt;
}

// Every name of the list loads: the trackers, MIDI machines, cabinets and
// reverbs into each of their slots, the chain modules into the first and
// the last slot of the chains and master slots, and a script effect by its
// file name. A run loads a slot once: the first run loads the first name
// of each slot, the next one the second, and so on.
TEST(LoadNames, EveryNameLoadsIntoItsSlots)
{
    apptest::ScopedUserHome home;
    const juce::File excerpt = WriteExcerpt(home.GetConfigHome());
    ASSERT_TRUE(excerpt.existsAsFile());
    const juce::File modules = home.GetDataFolder().getChildFile("Modules");
    ASSERT_TRUE(modules.createDirectory());
    const juce::File script = apptest::SourceRoot().getChildFile("data/scripts/Echo.cpp");
    ASSERT_TRUE(script.copyFileTo(modules.getChildFile("Echo.cpp")));

    // The script's source is compiled while the converter starts.
    std::map<int, juce::StringArray> names { { 12, { "Echo.cpp" } } };
    for (const LoadSlotRow& row : LoadSlotRows())
        for (const int slot : row.slots)
            for (const LoadNameGroup& group : row.groups)
                for (const auto& [name, remark] : group.names)
                    if (group.alone == ChainAudio::kNotInChains || slot == row.slots.front()
                        || slot == row.slots.back())
                        names[slot].add(name);
    for (int run = 0;; ++run)
    {
        juce::StringArray arguments;
        for (const auto& [slot, list] : names)
            if (run < list.size())
                arguments.addArray({ "--load", juce::String(slot) + "=" + list[run] });
        if (arguments.isEmpty())
            break;
        arguments.addArray({ excerpt.getFullPathName(), home.GetConfigHome().getChildFile("all.mid").getFullPathName() });
        const RunResult result = RunTool("tonewire-convert", arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments.joinIntoString(" ") << ": " << result.output;
    }
}

// The audio output of one conversion of `excerpt` per entry of `loads`
// (each a list of SLOT=NAME), run up to four at a time, each in a user
// folder of its own under `root`; an empty block for a run that failed.
std::vector<juce::MemoryBlock> ConvertEach(const juce::File& root, const juce::File& excerpt,
                                           const std::vector<juce::StringArray>& loads)
{
    const juce::String tool = apptest::BuildRoot().getChildFile("tools/tonewire-convert").getFullPathName();
    std::vector<juce::MemoryBlock> audio(loads.size());
    const size_t atOnce = 4;
    for (size_t first = 0; first < loads.size(); first += atOnce)
    {
        std::vector<std::unique_ptr<apptest::ChildProgram>> children;
        std::vector<juce::File> folders;
        for (size_t i = first; i < std::min(loads.size(), first + atOnce); ++i)
        {
            const juce::File folder = root.getNonexistentChildFile("run", {}, false);
            folder.createDirectory();
            std::vector<std::string> command { tool.toStdString() };
            for (const juce::String& load : loads[i])
                command.insert(command.end(), { "--load", load.toStdString() });
            command.insert(command.end(), { "--audio", folder.getChildFile("out.wav").getFullPathName().toStdString(),
                                            excerpt.getFullPathName().toStdString(),
                                            folder.getChildFile("out.mid").getFullPathName().toStdString() });
            folders.push_back(folder);
            children.push_back(std::make_unique<apptest::ChildProgram>(
                command, folder.getChildFile("output.txt"),
                std::map<std::string, std::string> { { "XDG_CONFIG_HOME", folder.getFullPathName().toStdString() } }));
        }
        for (size_t k = 0; k < children.size(); ++k)
        {
            const int code = children[k]->WaitWhileWorking();
            EXPECT_EQ(code, 0) << loads[first + k].joinIntoString(" ") << ": "
                               << folders[k].getChildFile("output.txt").loadFileAsString();
            if (code == 0)
                folders[k].getChildFile("out.wav").loadFileAsData(audio[first + k]);
        }
    }
    return audio;
}

// Whether the samples of a float WAV file's bytes are all zero (the header
// aside: its fields are not zero).
bool Silent(const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(wav, false), true));
    if (reader == nullptr || reader->lengthInSamples == 0)
        return false;
    juce::AudioBuffer<float> samples(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&samples, 0, samples.getNumSamples(), 0, true, true);
    for (int c = 0; c < samples.getNumChannels(); ++c)
        if (samples.getMagnitude(c, 0, samples.getNumSamples()) != 0.0f)
            return false;
    return true;
}

// Each module of the chains alone in slot 12 (the first of chain 1): the
// audio output is the empty slot's to the bit where the list says it
// leaves the audio as it is, and differs where the list says it sounds,
// processes or silences what it receives.
TEST(LoadNames, EachChainModuleAloneChangesTheAudioOrNotAsTheListSays)
{
    apptest::ScopedUserHome home;
    const juce::File excerpt = WriteExcerpt(home.GetConfigHome());
    ASSERT_TRUE(excerpt.existsAsFile());

    std::vector<juce::StringArray> loads { {} }; // first: slot 12 empty
    std::vector<std::pair<juce::String, ChainAudio>> modules;
    for (const LoadSlotRow& row : LoadSlotRows())
        for (const LoadNameGroup& group : row.groups)
            if (group.alone != ChainAudio::kNotInChains)
                for (const auto& [name, remark] : group.names)
                {
                    modules.emplace_back(name, group.alone);
                    loads.push_back({ juce::String("12=") + name });
                }
    const std::vector<juce::MemoryBlock> audio = ConvertEach(home.GetConfigHome(), excerpt, loads);

    const juce::MemoryBlock& empty = audio.front();
    ASSERT_GT(empty.getSize(), 44100u * 2 * 4) << "the empty slot's audio is short";
    ASSERT_FALSE(Silent(empty));
    for (size_t i = 0; i < modules.size(); ++i)
    {
        const auto& [name, alone] = modules[i];
        ASSERT_GT(audio[i + 1].getSize(), 0u) << name;
        if (alone == ChainAudio::kUnchanged)
            EXPECT_TRUE(audio[i + 1] == empty) << name << " changed the audio";
        else
            EXPECT_FALSE(audio[i + 1] == empty) << name << " left the audio as it was";
    }
}

// What the README says of the modules whose sound depends on what stands
// before them, one claim a row: each row's audio output is silent, is the
// audio of another set of loads to the bit, or differs from it. Chains 2
// and 3 pass the input on, so a chain 1 that is silent is `Tapotron`'s.
enum class Heard
{
    kSilent,  // the whole output is zero
    kSame,    // bit-identical to `reference`
    kDiffers, // not bit-identical to `reference`
};

struct SoundClaim
{
    juce::String what;
    juce::StringArray loads;
    Heard heard;
    juce::StringArray reference;
};

std::vector<SoundClaim> SoundClaims()
{
    const juce::StringArray chainSilent { "12=Tapotron" };
    const juce::StringArray filteredPolylogue { "12=Polylogue", "13=Poly Filter" };
    std::vector<SoundClaim> claims {
        { "Harmonic Compressor in a master slot", { "24=Harmonic Compressor" }, Heard::kSilent, {} },
        { "Poly Filter in a master slot", { "24=Poly Filter" }, Heard::kSilent, {} },
        { "Tapotron in a master slot", { "24=Tapotron" }, Heard::kSilent, {} },
        { "Unison alone", { "12=Unison" }, Heard::kSame, chainSilent },
        { "Harmonic Compressor alone", { "12=Harmonic Compressor" }, Heard::kSame, chainSilent },
        { "an effect after Tapotron", { "12=Tapotron", "13=Compressor" }, Heard::kSame, chainSilent },
        { "an effect after Unison", { "12=Unison", "13=Compressor" }, Heard::kSame, chainSilent },
        { "an instrument after Tapotron", { "12=Tapotron", "13=MDA Piano" }, Heard::kSame, { "12=MDA Piano" } },
        { "an instrument after Unison", { "12=Unison", "13=MDA Piano" }, Heard::kSame, { "12=MDA Piano" } },
        { "Tapotron after Polylogue", { "12=Polylogue", "13=Tapotron" }, Heard::kSame, { "12=Polylogue" } },
        { "Unison after Polylogue", { "12=Polylogue", "13=Unison" }, Heard::kSame, { "12=Polylogue" } },
        { "an instrument after Mixer (which hands on no notes)", { "12=Mixer", "13=MDA Piano" }, Heard::kSame,
          chainSilent },
        { "an instrument after Grav Amp (which hands on no notes)", { "12=Grav Amp", "13=MDA Piano" }, Heard::kSame,
          chainSilent },
        { "Grav Amp after Polylogue", { "12=Polylogue", "13=Grav Amp" }, Heard::kSame, chainSilent },
        { "Poly Filter after Polylogue", filteredPolylogue, Heard::kDiffers, { "12=Polylogue" } },
        { "Poly Filter after Polylogue", filteredPolylogue, Heard::kDiffers, chainSilent },
        { "Poly Filter after Grav Amp", { "12=Grav Amp", "13=Poly Filter" }, Heard::kDiffers, chainSilent },
        { "Poly Filter after Tapotron after Polylogue", { "12=Polylogue", "13=Tapotron", "14=Poly Filter" },
          Heard::kSame, filteredPolylogue },
        { "Vibrato", { "12=Vibrato" }, Heard::kSame, { "12=Freeze" } },
        { "Vibrato in a master slot", { "24=Vibrato" }, Heard::kSame, { "24=Freeze" } },
        { "Harmonic Compressor after Freeze", { "12=Freeze", "13=Harmonic Compressor" }, Heard::kSame,
          { "12=Freeze" } },
        { "Harmonic Compressor after Vibrato", { "12=Vibrato", "13=Harmonic Compressor" }, Heard::kSame,
          { "12=Vibrato" } },
        { "Harmonic Compressor after Grav Sustainer", { "12=Grav Sustainer", "13=Harmonic Compressor" },
          Heard::kSame, { "12=Grav Sustainer", "13=Freeze" } },
        { "Grav Sustainer before Freeze", { "12=Grav Sustainer", "13=Freeze" }, Heard::kDiffers, { "12=Freeze" } },
    };
    // Poly Filter: the voices pass every module that leaves the audio as it
    // is; any other instrument or effect between mixes them, and the filter
    // silences the mix.
    for (const LoadSlotRow& row : LoadSlotRows())
        for (const LoadNameGroup& group : row.groups)
            if (group.alone == ChainAudio::kUnchanged)
                for (const auto& [name, remark] : group.names)
                    claims.push_back({ juce::String("Poly Filter after Polylogue and ") + name,
                                       { "12=Polylogue", juce::String("13=") + name, "14=Poly Filter" },
                                       Heard::kSame, filteredPolylogue });
    for (const char* between : { "Compressor", "DudarErar", "Freeze", "MDA Piano" })
        claims.push_back({ juce::String("Poly Filter after Polylogue and ") + between,
                           { "12=Polylogue", juce::String("13=") + between, "14=Poly Filter" }, Heard::kSame,
                           chainSilent });
    return claims;
}

TEST(LoadNames, ModulesSoundAfterOthersAsTheReadmeSays)
{
    apptest::ScopedUserHome home;
    const juce::File excerpt = WriteExcerpt(home.GetConfigHome());
    ASSERT_TRUE(excerpt.existsAsFile());

    // Every set of loads once.
    const std::vector<SoundClaim> claims = SoundClaims();
    std::vector<juce::StringArray> loads;
    const auto indexOf = [&loads](const juce::StringArray& set) {
        const auto found = std::find(loads.begin(), loads.end(), set);
        if (found != loads.end())
            return static_cast<size_t>(found - loads.begin());
        loads.push_back(set);
        return loads.size() - 1;
    };
    std::vector<std::pair<size_t, size_t>> runs; // claim: its loads, its reference
    for (const SoundClaim& claim : claims)
        runs.emplace_back(indexOf(claim.loads), claim.heard == Heard::kSilent ? 0 : indexOf(claim.reference));
    const std::vector<juce::MemoryBlock> audio = ConvertEach(home.GetConfigHome(), excerpt, loads);
    for (const auto& block : audio)
        ASSERT_GT(block.getSize(), 0u);

    for (size_t i = 0; i < claims.size(); ++i)
    {
        const SoundClaim& claim = claims[i];
        const juce::MemoryBlock& heard = audio[runs[i].first];
        const juce::MemoryBlock& reference = audio[runs[i].second];
        const juce::String against = claim.reference.joinIntoString(", ");
        switch (claim.heard)
        {
        case Heard::kSilent:
            EXPECT_TRUE(Silent(heard)) << claim.what;
            break;
        case Heard::kSame:
            EXPECT_FALSE(Silent(reference)) << against; // chains 2 and 3 pass the input on
            EXPECT_TRUE(heard == reference) << claim.what << " is not the audio of " << against;
            break;
        case Heard::kDiffers:
            EXPECT_FALSE(heard == reference) << claim.what << " is the audio of " << against;
            break;
        }
    }
}

// block_bench's heavy rack times a rack that sounds: each of its chains,
// alone (the other two silenced by a `Tapotron`) and through the rack's
// master slots, makes sound.
TEST(LoadNames, EveryChainOfTheBenchmarksHeavyRackSounds)
{
    apptest::ScopedUserHome home;
    const juce::File excerpt = WriteExcerpt(home.GetConfigHome());
    ASSERT_TRUE(excerpt.existsAsFile());

    const int chainStarts[] = { 12, 16, 20 };
    std::vector<juce::StringArray> loads;
    for (const int start : chainStarts)
    {
        juce::StringArray chain;
        for (const SlotLoad& load : HeavyRack())
            if (load.slot >= 24 || (load.slot >= start && load.slot < start + 4))
                chain.add(juce::String(load.slot) + "=" + load.name);
        for (const int other : chainStarts)
            if (other != start)
                chain.add(juce::String(other) + "=Tapotron");
        loads.push_back(chain);
    }
    const std::vector<juce::MemoryBlock> audio = ConvertEach(home.GetConfigHome(), excerpt, loads);
    for (size_t i = 0; i < loads.size(); ++i)
    {
        ASSERT_GT(audio[i].getSize(), 0u) << loads[i].joinIntoString(", ");
        EXPECT_FALSE(Silent(audio[i])) << loads[i].joinIntoString(", ");
    }
}
} // namespace
