// The controller services that views call directly: keyboard notes into the
// engine's ring, modulation records of slots, the parameter under edit, and
// the hand-back of the views' processor references.

#include "tests/app/AppTestSupport.h"
#include "tests/support/StubEffect.h"

#include "app/TonewireInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using apptest::ScopedUserHome;

// Keeps the modulation records it is given; tells on which thread it dies.
class ModulatedProbe : public testsupport::StubEffect
{
public:
    explicit ModulatedProbe(std::vector<std::thread::id>* deaths = nullptr, std::mutex* mutex = nullptr)
        : StubEffect("probe", "probe"), deaths(deaths), mutex(mutex)
    {
    }
    ~ModulatedProbe() override
    {
        if (deaths != nullptr)
        {
            const std::lock_guard<std::mutex> lock(*mutex);
            deaths->push_back(std::this_thread::get_id());
        }
    }
    bool SetModulation(int index, const ModulationAssignment& assignment) override
    {
        records[index] = assignment;
        return true;
    }
    ModulationAssignment GetModulation(int index) override
    {
        const auto found = records.find(index);
        return found != records.end() ? found->second : ModulationAssignment {};
    }

    std::map<int, ModulationAssignment> records;

private:
    std::vector<std::thread::id>* deaths;
    std::mutex* mutex;
};

struct ViewServicesTest : ::testing::Test
{
    ScopedUserHome home;
    TonewireInterface controller { TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                   juce::AudioProcessor::wrapperType_LV2, 0, "" };
    ViewServices& views = controller.GetViewServices();
    CadenzPlayer& player = *controller.GetPlayer();

    std::vector<juce::MidiMessage> DrainRing()
    {
        std::vector<juce::MidiMessage> messages;
        juce::MidiMessage message;
        while (ReadMidiFifo(controller.GetEngine()->GetMidiRing(), &message, 1) == 1)
            messages.push_back(message);
        return messages;
    }

    void ExpectPair(float rate, float amount)
    {
        EXPECT_EQ(player.selectedModulation[0].load(), rate);
        EXPECT_EQ(player.selectedModulation[1].load(), amount);
    }
};

TEST_F(ViewServicesTest, KeyboardNotesFrom0To127ReachTheEngineRing)
{
    struct Case
    {
        int note;
        int velocity;
        std::vector<int> bytes; // empty: refused
    };
    const Case cases[] = {
        { 0, 100, { 0x90, 0, 100 } },  { 127, 1, { 0x90, 127, 1 } },  { 60, 300, { 0x90, 60, 127 } },
        { 60, -5, { 0x90, 60, 127 } }, { 60, 0, { 0x80, 60, 0 } },     { 128, 100, {} },
        { -1, 100, {} },               { 255, 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.note) + " " + juce::String(c.velocity));
        EXPECT_EQ(views.SendKeyboardNote(c.note, c.velocity), !c.bytes.empty());
        const auto messages = DrainRing();
        if (c.bytes.empty())
        {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        const juce::uint8* raw = messages[0].getRawData();
        EXPECT_EQ(std::vector<int>(raw, raw + messages[0].getRawDataSize()), c.bytes);
    }
}

TEST_F(ViewServicesTest, ModulationRecordsOfTheControllerAndOfSlots)
{
    const ModulationAssignment fallback;
    ModulationAssignment lfo;
    lfo.source = 3;
    lfo.rate = 0.25f;
    lfo.amount = 0.75f;

    // Slot 0 holds the controller's own ten records.
    views.SetSlotValue(0, 9, lfo);
    EXPECT_EQ(views.GetSlotValue(0, 9).source, 3);
    ExpectPair(0.25f, 0.75f);
    views.SetSlotValue(0, 10, lfo); // no such record: ignored
    EXPECT_EQ(views.GetSlotValue(0, 10).source, 0);

    // An empty slot reads as the default record and takes nothing but the pair.
    lfo.rate = 0.125f;
    views.SetSlotValue(5, 1, lfo);
    ExpectPair(0.125f, 0.75f);
    EXPECT_EQ(views.GetSlotValue(5, 1).source, fallback.source);
    EXPECT_EQ(views.GetSlotValue(5, 1).rate, 0.5f);
    EXPECT_EQ(views.GetSlotValue(5, 1).scale, 1.0f);
    EXPECT_EQ(views.GetSlotValue(100, 0).rate, 0.5f);
    EXPECT_EQ(views.GetSlotValue(-1, 0).rate, 0.5f);

    // Selecting index -1 of slot 5: the selection is kept as given, the pair
    // is the default's, and the module API reports it once the slot holds a
    // processor.
    views.SelectParameter(5, -1);
    ExpectPair(0.5f, 0.5f);
    int slot = 0;
    int index = 0;
    EXPECT_FALSE(controller.GetModuleAPI().GetSelectedParameter(slot, index));
    auto* probe = new ModulatedProbe();
    InstallProcessor(player.slots[5], probe);
    ASSERT_TRUE(controller.GetModuleAPI().GetSelectedParameter(slot, index));
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(index, -1);

    // A slot's processor keeps its own records; selecting one of them hands
    // its rate and amount to the player.
    views.SetSlotValue(5, 2, lfo);
    EXPECT_EQ(probe->records.at(2).source, 3);
    EXPECT_EQ(views.GetSlotValue(5, 2).rate, 0.125f);
    views.SetSlotValue(0, 0, ModulationAssignment {});
    ExpectPair(0.5f, 0.5f);
    views.SelectParameter(5, 2);
    ExpectPair(0.125f, 0.75f);
    controller.GetModuleAPI().SelectOwnParameter(9);
    views.GetSelectedParameter(slot, index);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(index, 9);
    ExpectPair(0.25f, 0.75f);
}

// A view on the GL thread reads a slot while the message thread replaces
// its processor again and again: every processor dies in the message
// thread's tick, none on the view's thread.
TEST_F(ViewServicesTest, ProcessorsAViewTouchedDieOnTheMessageThread)
{
    std::vector<std::thread::id> deaths;
    std::mutex mutex;
    InstallProcessor(player.slots[5], new ModulatedProbe(&deaths, &mutex));

    std::atomic<bool> stop { false };
    std::thread view([&] {
        while (!stop.load())
        {
            views.GetSlotValue(5, 0);
            views.SetSlotValue(5, 0, ModulationAssignment {});
        }
    });
    constexpr int kReplacements = 200;
    for (int i = 0; i < kReplacements; ++i)
    {
        InstallProcessor(player.slots[5], new ModulatedProbe(&deaths, &mutex));
        controller.GetEngine()->Tick();
    }
    stop.store(true);
    view.join();
    InstallProcessor(player.slots[5], nullptr);
    for (int i = 0; i < 4 * kReplacements && controller.GetEngine()->GetNumDeferred() > 0; ++i)
        controller.GetEngine()->Tick();

    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(deaths.size(), static_cast<size_t>(kReplacements + 1));
    for (const auto& id : deaths)
        EXPECT_EQ(id, std::this_thread::get_id());
}
} // namespace
