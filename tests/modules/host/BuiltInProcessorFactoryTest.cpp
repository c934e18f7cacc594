// The one table of built-in names and the makers the module families
// register against it.

#include "modules/host/BuiltInProcessorFactory.h"

#include "tests/support/StubEffect.h"

#include <gtest/gtest.h>

namespace
{
VSTHostProcessor* MakeStub(ModuleAPI*, int)
{
    return new testsupport::StubEffect("stub", "stub");
}

TEST(BuiltInProcessorRegistry, NamesMatchAsTheTableSaysAndOnlyTableNamesRegister)
{
    BuiltInProcessorRegistry registry;
    EXPECT_FALSE(registry.Register("Sustainer", MakeStub)); // not a name of the table
    EXPECT_TRUE(registry.Register("Sustain", MakeStub));    // matched without regard to case
    EXPECT_TRUE(registry.Register("Limiter", MakeStub));    // matched exactly

    struct Case
    {
        const char* requested;
        bool made;
    };
    const Case cases[] = {
        { "Sustain", true }, { "SUSTAIN", true },     { "Limiter", true },  { "limiter", false },
        { "Sustainer", false }, { "Transposer", false }, // in the table, but nothing registered
        { "", false },
    };
    for (const Case& c : cases)
    {
        const VSTHostProcessor::Ptr p = registry.Create(nullptr, c.requested, 3);
        EXPECT_EQ(p != nullptr, c.made) << c.requested;
        if (p != nullptr)
        {
            EXPECT_EQ(p->getReferenceCount(), 1) << c.requested;
        }
    }
}

int made = 0;

VSTHostProcessor* MakeCountedStub(ModuleAPI*, int)
{
    ++made;
    return new testsupport::StubEffect("stub", "stub");
}

void DescribeWithoutMaking(juce::PluginDescription& d)
{
    d.name = "described";
}

TEST(BuiltInProcessorRegistry, DescribesByItsDescriberWithoutMakingOtherwiseByAProcessorMadeForIt)
{
    BuiltInProcessorRegistry registry;
    registry.Register("MDA Piano", MakeCountedStub, DescribeWithoutMaking);
    registry.Register("Limiter", MakeCountedStub);

    struct Case
    {
        const char* requested;
        const char* name; // null: nothing to describe
        int made;
    };
    const Case cases[] = {
        { "MDA Piano", "described", 0 },
        { "Limiter", "stub", 1 },
        { "Transposer", nullptr, 0 }, // in the table, but nothing registered
        { "Sustainer", nullptr, 0 },
    };
    for (const Case& c : cases)
    {
        made = 0;
        juce::PluginDescription d;
        d.lastInfoUpdateTime = juce::Time(12345); // left over from another description
        EXPECT_EQ(registry.Describe(nullptr, c.requested, d), c.name != nullptr) << c.requested;
        EXPECT_EQ(made, c.made) << c.requested;
        if (c.name != nullptr)
        {
            EXPECT_EQ(d.name, c.name) << c.requested;
            EXPECT_EQ(d.lastInfoUpdateTime, juce::Time()) << c.requested << ": a description starts afresh";
        }
    }
}
} // namespace
