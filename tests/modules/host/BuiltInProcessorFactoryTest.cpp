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
} // namespace
