#include "Apps/Selectors/PluginSelectorView.h"
#include "tests/Apps/ViewFakes.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
CatalogueEntry Entry(const char* name, const char* format, const char* identifier = nullptr, int uid = 0)
{
    return { format, identifier != nullptr ? identifier : name, uid, name };
}

std::vector<std::string> Names(PluginSelectorView& v, int column)
{
    std::vector<std::string> out;
    for (const CatalogueEntry& e : v.Entries(column))
        out.push_back(e.displayName);
    return out;
}

struct SlotSelectorFixture : ::testing::Test
{
    FakeShell shell;
    FakeController controller;

    SlotSelectorFixture()
    {
        controller.catalogue[ViewController::kInstrumentList] = { Entry("Piano", "Built-in"),
                                                                  Entry("Grav Bass", "NHX"),
                                                                  Entry("Ext Synth", "VST3", "/x/ext.vst3", 7) };
        controller.catalogue[ViewController::kEffectList] = { Entry("Delay", "Built-in"), Entry("Hall", "Reverb"),
                                                              Entry("Ext Comp", "LV2", "urn:comp", 3) };
        controller.catalogue[ViewController::kHarmonicInstrumentList] = { Entry("Sax MOD", "Built-in"),
                                                                          Entry("Bow MOD", "Built-in") };
        controller.catalogue[ViewController::kRoutingList] = { Entry("Mixer", "Built-in"),
                                                               Entry("Soundstage", "Built-in"),
                                                               Entry("Microphone", "Built-in") };
        controller.catalogue[ViewController::kTrackerList] = { Entry("Guitar Tracker", "Built-in") };
        controller.catalogue[ViewController::kMidiMachineList] = { Entry("Arpeggiator", "Built-in") };
    }
    std::unique_ptr<PluginSelectorView> Make(int slot)
    {
        return std::unique_ptr<PluginSelectorView>(MakeSlotSelector(&shell, &controller, slot));
    }
};
} // namespace

TEST_F(SlotSelectorFixture, EachSlotGetsItsSelectorColumnsAndKinds)
{
    using V = std::vector<std::string>;
    struct Case
    {
        int slot;
        V first, second;
        int firstKind, secondKind;
    };
    const Case cases[] = {
        // Additions go to the front: the columns read in reverse order.
        { 26, V { "Hall", "Delay" }, V { "Ext Comp" }, 1, 1 },
        { 13, V { "Hall", "Delay" }, V { "Ext Comp" }, 1, 1 },
        // "Mixer" and "Soundstage" stay out of a chain head; the external
        // instrument comes above the modelled ones, added after them.
        { 12, V { "Microphone", "Grav Bass", "Piano" }, V { "Ext Synth", "Bow MOD", "Sax MOD" }, 0, 0 },
        { 24, V { "Microphone", "Soundstage", "Mixer", "Grav Bass", "Piano" }, V { "Ext Synth" }, 0, 0 },
        { 1, V {}, V { "Guitar Tracker" }, 1, 7 },
        { 5, V {}, V { "Arpeggiator" }, 1, 2 },
    };
    for (const Case& c : cases)
    {
        auto v = Make(c.slot);
        EXPECT_EQ(Names(*v, 0), c.first) << c.slot;
        EXPECT_EQ(Names(*v, 1), c.second) << c.slot;
        EXPECT_EQ(v->Kind(0), c.firstKind) << c.slot;
        EXPECT_EQ(v->Kind(1), c.secondKind) << c.slot;
        EXPECT_EQ(v->ItemCount(1), int(c.second.size()));
    }
    EXPECT_NE(dynamic_cast<EffectPluginSelectorView*>(Make(26).get()), nullptr);
    EXPECT_NE(dynamic_cast<HeaderPluginSelectorView*>(Make(8).get()), nullptr);
    EXPECT_NE(dynamic_cast<MasterPluginSelectorView*>(Make(24).get()), nullptr);
    EXPECT_NE(dynamic_cast<TrackingPluginSelectorView*>(Make(1).get()), nullptr);
}

TEST_F(SlotSelectorFixture, OwnListsAreSnapshotsLiveListsFollowTheController)
{
    auto effects = Make(13);
    auto trackers = Make(1);
    controller.catalogue[ViewController::kEffectList].clear();
    controller.catalogue[ViewController::kTrackerList].push_back(Entry("Bass Tracker", "Built-in"));
    EXPECT_EQ(effects->ItemCount(0), 2);
    EXPECT_EQ(trackers->ItemCount(1), 2);
}

TEST_F(SlotSelectorFixture, DuplicateEntryReplacesTheOneAlreadyListed)
{
    controller.catalogue[ViewController::kEffectList] = { Entry("Comp", "VST3", "/a.vst3", 1),
                                                          Entry("Comp v2", "VST3", "/a.vst3", 1),
                                                          Entry("Comp", "VST3", "/a.vst3", 2) };
    auto v = Make(14);
    EXPECT_EQ(Names(*v, 1), (std::vector<std::string> { "Comp", "Comp v2" }));
}

TEST_F(SlotSelectorFixture, CurrentEntryIsHighlightedAndAClickLoadsOnceAndCloses)
{
    controller.slots[13] = new FakeProcessor;
    controller.identifiers[13] = "Delay";
    auto v = Make(13);
    EXPECT_EQ(v->CurrentEntry(), "Delay");

    // Row 1 of the first column is "Delay": a grey bar under dark text.
    Texture current, other;
    EXPECT_TRUE(v->DrawItem(&current, 1, 0));
    EXPECT_TRUE(v->DrawItem(&other, 0, 0));
    Texture expected;
    expected.brightness.SetColour(0xFFAAAAAAu);
    expected.brightness.FillRect(0, 0, 1, 1, 0);
    expected.brightness.SetColour(0xFF333333u);
    expected.brightness.Text("Delay", 1, 0, 0, 0, 1, 1);
    ASSERT_EQ(current.brightness.Used(), expected.brightness.Used());
    EXPECT_TRUE(std::equal(current.brightness.Data(), current.brightness.Data() + current.brightness.Used(),
                           expected.brightness.Data()));
    EXPECT_LT(other.brightness.Used(), current.brightness.Used());

    // Rows at or beyond the count (the list shrank) draw and post nothing.
    Texture none;
    EXPECT_FALSE(v->DrawItem(&none, 2, 0));
    EXPECT_TRUE(none.brightness.IsEmpty());
    v->ItemClicked(5, 1);
    EXPECT_TRUE(controller.loadsPosted.empty());
    EXPECT_TRUE(shell.owner.removed.empty());

    v->ItemClicked(0, 1);
    EXPECT_EQ(controller.loadsPosted, (std::vector<std::string> { "13:1:Ext Comp" }));
    EXPECT_EQ(shell.owner.removed, (std::vector<View*> { v.get() }));

    auto tracking = Make(1);
    EXPECT_EQ(tracking->CurrentEntry(), "");
    tracking->ItemClicked(0, 1);
    EXPECT_EQ(controller.loadsPosted.back(), "1:7:Guitar Tracker");
}
