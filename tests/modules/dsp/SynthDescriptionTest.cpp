// Every synthesiser describes itself the same way in the catalogue: a
// built-in instrument with no inputs and two outputs, dated 1 February 2016,
// 01:01:00 local time.

#include "modules/dsp/DX10Synth.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/PianoSynth.h"
#include "modules/dsp/RegisterDspProcessors.h"
#include "modules/host/BuiltInProcessorFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace
{
// Sets the process's time zone for the lifetime of the object.
class ScopedTimeZone
{
public:
    // Keeps the old TZ, if any, then sets the new one and calls tzset so local-time conversions in
    // this process use it at once.
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous = old, hadPrevious = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores or removes TZ and calls tzset again, so no later test runs in the borrowed zone.
    ~ScopedTimeZone()
    {
        if (hadPrevious)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // A copy, since the pointer getenv returns may not stay valid after setenv.
    std::string previous;
    bool hadPrevious = false;
};

// name is expected as both the name and the file identifier, description as both the descriptive
// name and the vendor name; make returns a new synth for Synth::Ptr to hold.
struct SynthCase
{
    const char* name;
    const char* description;
    std::function<Synth*()> make;
};

const SynthCase kSynths[] = {
    { "DX10 FM Synth", "DX10 FM Synth", [] { return new DX10Synth(); } },
    { "MDA Piano", "Piano", [] { return new PianoSynth(); } },
    { "MDA E-Piano", "E-Piano/Rhodes", [] { return new EPianoSynth(); } },
    { "JX10 AM Synth", "JX10 AM Synth", [] { return new JX10Synth(); } },
};

TEST(SynthDescription, TheFactoryMakesEachSynthUnderBothItsNames)
{
    BuiltInProcessorRegistry registry;
    RegisterDspProcessors(registry);
    // Each synth answers to two names, a short one and its catalogue name, and both must give a
    // processor whose name is the catalogue name.
    const std::pair<const char*, const char*> names[] = {
        { "mda DX10", "DX10 FM Synth" },  { "DX10 FM Synth", "DX10 FM Synth" }, { "mda Piano", "MDA Piano" },
        { "MDA Piano", "MDA Piano" },     { "mda ePiano", "MDA E-Piano" },      { "MDA E-Piano", "MDA E-Piano" },
        { "mda JX10", "JX10 AM Synth" }, { "JX10 AM Synth", "JX10 AM Synth" },
    };
    for (const auto& [name, made] : names)
    {
        VSTHostProcessor::Ptr processor = registry.Create(nullptr, name, 12);
        ASSERT_NE(processor, nullptr) << name;
        EXPECT_EQ(processor->GetName(), made) << name;
    }
}

TEST(SynthDescription, EverySynthIsABuiltInInstrumentWithTwoOutputs)
{
    for (const SynthCase& c : kSynths)
    {
        Synth::Ptr synth(c.make());
        juce::PluginDescription d;
        // Preset before filling, so the final check shows that FillInPluginDescription leaves this
        // field as it found it.
        d.lastInfoUpdateTime = juce::Time(1234);
        synth->FillInPluginDescription(d);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.fileOrIdentifier, c.name);
        EXPECT_EQ(d.descriptiveName, c.description);
        EXPECT_EQ(synth->GetVendorName(), c.description);
        EXPECT_EQ(d.pluginFormatName, "Built-in");
        EXPECT_EQ(d.category, "Synth");
        EXPECT_EQ(d.manufacturerName, "Velmora");
        EXPECT_EQ(d.version, "1.0");
        EXPECT_EQ(d.uniqueId, 0);
        EXPECT_TRUE(d.isInstrument);
        EXPECT_EQ(d.numInputChannels, 0);
        EXPECT_EQ(d.numOutputChannels, 2);
        EXPECT_FALSE(d.hasSharedContainer);
        EXPECT_EQ(d.lastInfoUpdateTime, juce::Time(1234));
    }
}

TEST(SynthDescription, TheDateIsLocalTimeOfTheMachine)
{
    // 2016-02-01 01:01:00 UTC is 1454288460 s after the epoch; a zone two
    // hours east of UTC reaches that local time two hours earlier.
    const std::pair<const char*, juce::int64> zones[] = { { "UTC0", 1454288460000 },
                                                          { "XYZ-2", 1454288460000 - 7200000 } };
    for (const auto& [zone, expected] : zones)
    {
        // The zone lives for one pass of the loop, so each zone is set from the process's own TZ,
        // and that TZ is back when the test ends.
        ScopedTimeZone tz(zone);
        DX10Synth synth;
        juce::PluginDescription first, second;
        synth.FillInPluginDescription(first);
        // Filled twice to show the value does not change between calls.
        synth.FillInPluginDescription(second);
        // The expected value differs per zone, so the fixed time is read as local wall-clock time
        // rather than as UTC.
        EXPECT_EQ(first.lastFileModTime.toMilliseconds(), expected) << zone;
        EXPECT_EQ(second.lastFileModTime, first.lastFileModTime) << zone;
    }
}
} // namespace
