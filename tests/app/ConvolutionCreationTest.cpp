// Cabinets, reverbs and the soundstage made from plug-in descriptions: the
// numbered built-in identifiers, impulse files inside and outside the
// user's folders, unreadable files, the slot loader's numbered names, and
// the host's offline rendering reaching every convolver made.

#include "AppTestSupport.h"

#include "app/ProcessorCreation.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "modules/dsp/ConvolverEffect.h"
#include "modules/dsp/ReverbModule.h"
#include "tests/support/WorkWatch.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

// Each test gets a fresh fixture. Members are built in declaration order, so the scoped home is in
// place before the processor is made, and the processor is destroyed before the home. The
// controller reference is taken from the processor, so it has to come after it.
struct ConvolutionCreationTest : ::testing::Test
{
    ScopedUserHome home;
    Tw2AudioProcessor processor { 0 };
    TonewireInterface& controller = processor.GetController();

    // Every test begins only after the commands the new processor queued have run; if they fail,
    // the test is marked failed but still goes on.
    ConvolutionCreationTest() { EXPECT_TRUE(apptest::RunQueuedCommands(controller)); }

    // Wraps CreateProcessor with a description built from the given format, identifier and
    // optional name, so each test states just what varies. A null result means refusal, and the
    // reason is left in error.
    VSTHostProcessor::Ptr Create(const juce::String& format, const juce::String& identifier, juce::String& error,
                                 const juce::String& name = {})
    {
        juce::PluginDescription description;
        description.pluginFormatName = format;
        description.fileOrIdentifier = identifier;
        description.name = name;
        // Clearing the error first means that any message a test reads afterwards comes from this
        // call alone, which matters where tests expect an empty error after a success.
        error = {};
        return CreateProcessor(controller.GetBuiltInProcessors(), &controller.GetModuleAPI(), *controller.GetEngine(),
                               description, 26, error, controller.GetAudioSystem());
    }

    juce::File Folder(const char* name) const { return home.GetDataFolder().getChildFile(name); }

    // Writes a mono, 16-bit, 44100 Hz WAV of 300 samples that decay and alternate in sign: sample
    // i is 0.98^i times ±0.5, so i=0 gives 0.5, i=1 gives -0.49, and i=2 gives about 0.4802. The
    // ASSERTs leave only this helper on failure, not the calling test.
    static void WriteImpulse(const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The stream is released only after the writer exists. Once the writer is made it owns the
        // stream, and if it is never made, the unique_ptr still frees the stream.
        stream.release();
        juce::AudioBuffer<float> impulse(1, 300);
        for (int i = 0; i < 300; ++i)
            impulse.setSample(0, i, std::pow(0.98f, static_cast<float>(i)) * (i % 2 == 0 ? 0.5f : -0.5f));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(impulse, 0, 300));
    }
};
} // namespace

// A built-in identifier is a numeric kind, an underscore and a number: kind 1 with a seed makes a
// cabinet, and kind 100 with a word makes a reverb. The display name comes from the description.
TEST_F(ConvolutionCreationTest, NumberedBuiltInIdentifiersMakeSeededCabinetsAndReverbs)
{
    juce::String error;
    auto cabinet = Create("Built-in", "1_2048", error, "My Cabinet");
    ASSERT_NE(cabinet, nullptr) << error;
    auto* effect = dynamic_cast<ConvolverEffect*>(cabinet.get());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetName(), "My Cabinet");
    EXPECT_EQ(effect->GetSeed(), 2048u);
    // This copy gets a different name on purpose: the sample-by-sample check below shows that the
    // impulse depends on the seed alone.
    auto again = Create("Built-in", "1_2048", error, "Other");
    const auto& a = effect->GetImpulse();
    const auto& b = dynamic_cast<ConvolverEffect&>(*again).GetImpulse();
    // A seeded cabinet's impulse has 485 samples, unlike the 300 samples of a file impulse.
    ASSERT_EQ(a.getNumSamples(), 485);
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ(a.getSample(0, i), b.getSample(0, i));

    // "100_<word>" synthesises that word, not the default.
    auto reverb = Create("Built-in", "100_77", error);
    ASSERT_NE(reverb, nullptr) << error;
    EXPECT_EQ(reverb->GetName(), "Reverb");
    EXPECT_EQ(dynamic_cast<ReverbProcessor&>(*reverb).GetReverb().GetWord(), 77u);

    // Seed 0 is a cabinet like any other: its own description makes it again.
    auto seedZero = Create("Built-in", "1_0", error, "Custom Cabinet");
    ASSERT_NE(seedZero, nullptr) << error;
    juce::PluginDescription zero;
    seedZero->FillInPluginDescription(zero);
    EXPECT_EQ(zero.pluginFormatName, "Built-in");
    EXPECT_EQ(zero.fileOrIdentifier, "1_0");
    EXPECT_EQ(dynamic_cast<ConvolverEffect&>(*seedZero).GetImpulse().getNumSamples(), 485);

    // Each of these fails the same way: a missing number, an unknown kind (0 or 7), an empty
    // identifier, or a reverb with no word.
    for (const char* none : { "1_", "0_5", "", "100_", "7_12" })
    {
        EXPECT_EQ(Create("Built-in", none, error), nullptr) << none;
        EXPECT_EQ(error, "No compatible plug-in format exists for this plug-in") << none;
    }
    // An empty format with "Soundstage" makes a processor, yet the lower-case "soundstage" under
    // "Built-in" makes nothing.
    EXPECT_NE(Create("", "Soundstage", error), nullptr);
    EXPECT_EQ(Create("Built-in", "soundstage", error), nullptr);
}

TEST_F(ConvolutionCreationTest, ReverbEntriesUseTheirWordOrTheirFile)
{
    juce::String error;
    // Returns 0 when nothing is made, so a failed creation fails the comparison instead of
    // crashing on a null cast.
    const auto word = [&](const juce::String& identifier) {
        auto p = Create("Reverb", identifier, error);
        EXPECT_NE(p, nullptr) << identifier << ": " << error;
        return p != nullptr ? dynamic_cast<ReverbProcessor&>(*p).GetReverb().GetWord() : 0;
    };
    // The test expects this decimal to equal kDefaultWord, and a non-numeric identifier to fall
    // back to the same default. A negative number wraps to 64 bits: -2 becomes 2^64 - 2.
    EXPECT_EQ(word("2751769258435193524"), ReverbModule::kDefaultWord);
    EXPECT_EQ(word("-2"), 0xFFFFFFFFFFFFFFFEULL);
    EXPECT_EQ(word("Reverb"), ReverbModule::kDefaultWord);

    // A file in the reverbs folder keeps its full path as the identifier, and its name is the file
    // name without the extension.
    const juce::File plate = Folder("reverbs").getChildFile("Plate.wav");
    WriteImpulse(plate);
    auto fromFile = Create("Reverb", plate.getFullPathName(), error);
    ASSERT_NE(fromFile, nullptr) << error;
    juce::PluginDescription d;
    fromFile->FillInPluginDescription(d);
    EXPECT_EQ(d.name, "Plate");
    EXPECT_EQ(d.fileOrIdentifier, plate.getFullPathName());
    EXPECT_EQ(d.pluginFormatName, "Reverb");

    // A path outside the reverbs folder: refused, nothing made.
    const juce::File outside = Folder("cabinets").getChildFile("Plate.wav");
    WriteImpulse(outside);
    EXPECT_EQ(Create("Reverb", outside.getFullPathName(), error), nullptr);
    EXPECT_TRUE(error.startsWith("Refused impulse file outside the \"reverbs\" folder: ")) << error;
}

TEST_F(ConvolutionCreationTest, CabinetFilesComeOnlyFromTheCabinetsFolder)
{
    juce::String error;
    const juce::File room = Folder("cabinets").getChildFile("Room A.wav");
    WriteImpulse(room);
    auto cabinet = Create("Cabinet", room.getFullPathName(), error);
    ASSERT_NE(cabinet, nullptr) << error;
    EXPECT_EQ(cabinet->GetName(), "Room A");
    EXPECT_EQ(dynamic_cast<ConvolverEffect&>(*cabinet).GetImpulse().getNumSamples(), 300);

    // Refused: a system path, the reverbs folder, a path that begins inside cabinets but climbs
    // out through "..", and a bare relative name. Every one gets an error starting with "Refused
    // impulse file".
    for (const juce::String& refused : { juce::String("/etc/passwd"), Folder("reverbs").getFullPathName() + "/x.wav",
                                         Folder("cabinets").getFullPathName() + "/../x.wav", juce::String("x.wav") })
    {
        EXPECT_EQ(Create("Cabinet", refused, error), nullptr) << refused;
        EXPECT_TRUE(error.startsWith("Refused impulse file")) << error;
    }

    // Unreadable but in place: a cabinet that passes its audio on, and an
    // error in the log.
    const juce::File broken = Folder("cabinets").getChildFile("broken.wav");
    // The file is in the right folder but is not audio. Creation still succeeds with no error and
    // an empty impulse, and the only trace is an "Error: " log line naming the file.
    ASSERT_TRUE(broken.replaceWithText("not audio"));
    auto passing = Create("Cabinet", broken.getFullPathName(), error);
    ASSERT_NE(passing, nullptr);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(dynamic_cast<ConvolverEffect&>(*passing).GetImpulse().getNumSamples(), 0);
    bool logged = false;
    for (const auto& line : apptest::ReadLogLines(home.GetLogFile()))
        logged = logged || (line.startsWith("Error: ") && line.contains("broken.wav"));
    EXPECT_TRUE(logged);
}

TEST_F(ConvolutionCreationTest, CabinetAndReverbSlotsLoadNumberedNames)
{
    // The loader takes the text in the parentheses as the identifier and the text before it as the
    // name. An empty result string means success.
    EXPECT_EQ(controller.LoadPluginIntoSlot(26, 3, "Cabinet 1 (1_1801053456648607582)", {}), "");
    EXPECT_EQ(controller.GetPlayer()->slots[26].GetProcessor()->GetName(), "Cabinet 1");
    EXPECT_EQ(controller.LoadPluginIntoSlot(26, 3, "Custom Cabinet (1_0)", {}), "");
    EXPECT_EQ(controller.GetPlayer()->slots[26].GetProcessor()->GetName(), "Custom Cabinet");
    EXPECT_EQ(controller.LoadPluginIntoSlot(27, 4, "Reverb (100_2751769258435193524)", {}), "");
    auto reverb = controller.GetPlayer()->slots[27].GetProcessor();
    ASSERT_NE(dynamic_cast<ReverbProcessor*>(reverb.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ReverbProcessor&>(*reverb).GetReverb().GetWord(), ReverbModule::kDefaultWord);
}

TEST_F(ConvolutionCreationTest, SimilarCabinetSearchInstallsACustomCabinetOrChangesNothing)
{
    // Returns the message Invoke gives at once if there is one, and otherwise the result the
    // command reports after it finishes. If the wait helper gives up before IsFinished holds, the
    // returned text makes the calling expectation fail.
    const auto run = [this](int slot, const juce::String& reference) {
        TonewireInterface::LoadSimilarCabinetCommand command(slot, reference);
        command.interface = &controller;
        const juce::String invoked = command.Invoke();
        if (!testsupport::WaitUntil([&] { return command.IsFinished(); }, testsupport::WorkWatch(), {}, 5))
            return juce::String("the search stopped working before it finished");
        return invoked.isNotEmpty() ? invoked : command.GetResult();
    };
    const auto cabinetIn26 = [this] { return controller.GetPlayer()->slots[26].GetProcessor(); };

    // No budget: the cabinet of seed 0, which its description makes again.
    controller.GetSettings()->setValue("cabinetSearchTime", 0);
    EXPECT_EQ(run(26, "12345"), "");
    auto zero = cabinetIn26();
    ASSERT_NE(dynamic_cast<ConvolverEffect*>(zero.get()), nullptr);
    EXPECT_EQ(zero->GetName(), "Custom Cabinet");
    juce::PluginDescription d;
    zero->FillInPluginDescription(d);
    EXPECT_EQ(d.fileOrIdentifier, "1_0");

    // Bad references and slots change nothing and say why.
    const juce::File text = Folder("cabinets").getChildFile("text.wav");
    text.getParentDirectory().createDirectory();
    ASSERT_TRUE(text.replaceWithText("not audio"));
    // An empty reference returns no message. Malformed numbers, missing files and non-audio files
    // all return a message starting with "Reference cabinet".
    EXPECT_EQ(run(26, ""), "");
    for (const juce::String& bad : { juce::String("12a"), juce::String("/nowhere/cab.wav"), text.getFullPathName() })
        EXPECT_TRUE(run(26, bad).startsWith("Reference cabinet")) << bad;
    EXPECT_EQ(run(100, "5"), "No cabinet slot 100");
    // Comparing pointers shows that none of the calls above replaced the cabinet in slot 26.
    EXPECT_EQ(cabinetIn26(), zero);

    // A one-second search installs the best seed found, prepared.
    controller.GetSettings()->setValue("cabinetSearchTime", 1);
    EXPECT_EQ(run(26, "12345"), "");
    auto found = cabinetIn26();
    auto* effect = dynamic_cast<ConvolverEffect*>(found.get());
    ASSERT_NE(effect, nullptr);
    EXPECT_NE(effect->GetSeed(), 0u);
    EXPECT_EQ(effect->GetImpulse().getNumSamples(), 485);
    EXPECT_NE(effect->GetProcessor(), nullptr);
}

namespace
{
// The convolvers of a cabinet or a reverb.
std::vector<const Convolver*> ConvolversOf(const VSTHostProcessor::Ptr& made)
{
    // Other processor kinds, and cabinets or reverbs with no ConvolverProcessor yet, give an empty
    // vector, which expectAll reports as a failure.
    const ConvolverProcessor* convolution = nullptr;
    if (auto* cabinet = dynamic_cast<ConvolverEffect*>(made.get()))
        convolution = cabinet->GetProcessor();
    else if (auto* reverb = dynamic_cast<ReverbProcessor*>(made.get()))
        convolution = reverb->GetReverb().GetProcessor();
    std::vector<const Convolver*> convolvers;
    for (int i = 0; convolution != nullptr && i < convolution->GetNumConvolvers(); ++i)
        convolvers.push_back(convolution->GetConvolver(i));
    return convolvers;
}
} // namespace

// Every cabinet and reverb of the engine, whichever way it was made and
// whether before or after the host's switch, follows the processor's
// offline rendering: its convolvers wait for their tails without a bound
// while the host renders offline, and within their bound in real time.
TEST_F(ConvolutionCreationTest, EveryConvolverFollowsTheHostsOfflineRendering)
{
    processor.prepareToPlay(44100.0, 256); // convolvers are made for the engine's rate
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    const juce::File cabinetFile = Folder("cabinets").getChildFile("Box.wav");
    const juce::File reverbFile = Folder("reverbs").getChildFile("Hall.wav");
    WriteImpulse(cabinetFile);
    WriteImpulse(reverbFile);
    // A zero budget means the similar search below installs the seed-0 cabinet without a timed
    // search.
    controller.GetSettings()->setValue("cabinetSearchTime", 0);

    // Each entry pairs a label, so a failing check names which processor failed, with the
    // processor made. The list grows across both phases.
    std::vector<std::pair<juce::String, VSTHostProcessor::Ptr>> made;
    // Covers every way of making one: a seeded built-in cabinet, a cabinet file, a built-in reverb
    // word, the reverb default by name, a negative reverb word, and a reverb file.
    const auto makeEveryKind = [&](const juce::String& when) {
        juce::String error;
        for (const auto& [format, identifier] :
             { std::pair<const char*, juce::String> { "Built-in", "1_2048" },
               { "Cabinet", cabinetFile.getFullPathName() },
               { "Built-in", "100_77" },
               { "Reverb", "Reverb" },
               { "Reverb", "-2" },
               { "Reverb", reverbFile.getFullPathName() } })
        {
            made.emplace_back(when + " " + format + " " + identifier, Create(format, identifier, error));
            EXPECT_TRUE(error.isEmpty()) << error;
        }
    };
    // Records whatever the slot holds now, so a later change of the slot's contents does not
    // change this entry.
    const auto inSlot = [&](const juce::String& when, int slot) {
        made.emplace_back(when + " slot " + juce::String(slot), controller.GetPlayer()->slots[slot].GetProcessor());
    };
    // ConvolversOf is called again on every check, so convolvers that replace older ones are
    // checked too.
    const auto expectAll = [&](bool offline) {
        for (const auto& [name, processorMade] : made)
        {
            const auto convolvers = ConvolversOf(processorMade);
            EXPECT_FALSE(convolvers.empty()) << name;
            for (const Convolver* convolver : convolvers)
                EXPECT_EQ(convolver->IsRenderingOffline(), offline) << name;
        }
    };

    makeEveryKind("before");
    ASSERT_EQ(controller.LoadPluginIntoSlot(26, 3, "Cabinet 1 (1_1801053456648607582)", {}), "");
    inSlot("before", 26);
    expectAll(false);

    // Switching after creation has to reach the convolvers that already exist.
    processor.setNonRealtime(true);
    EXPECT_TRUE(processor.isNonRealtime());
    expectAll(true);

    // Processors made after the switch have to start out offline, whether made directly, through a
    // slot, or by the similar search.
    makeEveryKind("after");
    ASSERT_EQ(controller.LoadPluginIntoSlot(27, 4, "Reverb", {}), "");
    inSlot("after", 27);
    TonewireInterface::LoadSimilarCabinetCommand similar(23, "12345");
    similar.interface = &controller;
    EXPECT_EQ(similar.Invoke(), "");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return similar.IsFinished(); }, testsupport::WorkWatch(), {}, 5))
        << "the search stopped working before it finished";
    EXPECT_EQ(similar.GetResult(), "");
    inSlot("after, similar", 23);
    // A new impulse gets new convolvers.
    ReverbModule& reverb = dynamic_cast<ReverbProcessor&>(*controller.GetPlayer()->slots[27].GetProcessor()).GetReverb();
    // The old ConvolverProcessor is kept only to compare its address. Loading new impulse settings
    // has to build a new one, and that new one must also be offline.
    const ConvolverProcessor* replaced = reverb.GetProcessor();
    const std::uint8_t word77[] = { ReverbModule::kWordSetting, 77, 0, 0, 0, 0, 0, 0, 0 };
    reverb.LoadImpulseSettings(word77, static_cast<int>(sizeof(word77)));
    EXPECT_NE(reverb.GetProcessor(), replaced);
    expectAll(true);

    // Switching back has to reach every convolver, including those that were made while offline.
    processor.setNonRealtime(false);
    expectAll(false);
}
