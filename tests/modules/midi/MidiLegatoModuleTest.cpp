/*
 * Tests for the legato module, driven block by block through scripted input frames. The Legato
 * helper builds each input frame from a list of sounding notes and carries each (channel, note)'s
 * age from the previous block, so a held note ages and a note that was absent for a block starts
 * again at age 1. The tests check that a note's end is deferred by the chosen time while it
 * repeats its last pitch and level. They also check that a new note cuts pending ends down to a
 * one-block overlap, that striking a note again cancels its pending end, how the selector's
 * entries map to times, and that Process allocates nothing and drops the splitter record.
 */
#include "modules/midi/MidiLegatoModule.h"

#include "MidiTestHelpers.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "engine/frame/SplitterAnalysis.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using miditest::AddVoice;
using miditest::MakeFrame;

// Drives the module with a script of sounding input notes: each block names
// the (channel, note, level) voices of the input; a voice is new (age 1) in
// the first block it appears and ages after that.
struct Legato
{
    Legato() : module(std::make_unique<MidiLegatoModule>(nullptr)) {}

    struct Note
    {
        int channel;
        int note;
        float level = 80.0f;
        bool restart = false; // age 1 again although it sounded in the last block
    };

    // Each call replaces the previous input frame and the age table, so calls must follow block
    // order, one per block.
    const CadenzFrame& Run(const std::vector<Note>& notes)
    {
        auto in = MakeFrame();
        std::vector<std::pair<int, int>> now;
        for (const Note& n : notes)
        {
            int age = 1;
            // The search is linear over the last block's notes only; a note missing from that
            // block gets age 1, just as with `restart`.
            for (const auto& [key, a] : ages)
                if (key == std::make_pair(n.channel, n.note) && !n.restart)
                    age = a + 1;
            // The pitch is the note plus 0.1, so a repeated pitch in the output (60.1 for note 60)
            // shows it came from the input and not from the note number.
            AddVoice(*in, n.channel, n.note, n.level, age, n.note + 0.1f);
            now.push_back({ n.channel, n.note });
        }
        // The table is rebuilt from the voices actually added, so notes that stopped sounding are
        // forgotten.
        std::vector<std::pair<std::pair<int, int>, int>> next;
        for (int i = 0; i < in->voiceCount; ++i)
            next.push_back({ now[static_cast<std::size_t>(i)], in->voices[i].age });
        ages = next;
        input = std::move(in);
        return *module->Process(block, input.get());
    }

    std::unique_ptr<MidiLegatoModule> module;
    AudioBlock block;
    std::unique_ptr<CadenzFrame> input;
    std::vector<std::pair<std::pair<int, int>, int>> ages;
};

bool Sounds(const CadenzFrame& f, int note, int channel = 0)
{
    return FindVoice(f, channel, note) >= 0;
}

TEST(Legato, DefersANoteEndByTheLegatoTimeRepeatingItsLastPitchAndLevel)
{
    Legato l;
    l.Run({ { 1, 60, 70.0f } });
    // The last input block has level 66, not 70, so the deferred end must repeat the newest level.
    l.Run({ { 1, 60, 66.0f } });
    // 100 ms at 5.333 ms blocks: 19 blocks, B to B + 18.
    for (int b = 0; b < 19; ++b)
    {
        const CadenzFrame& out = l.Run({});
        ASSERT_TRUE(Sounds(out, 60)) << "block B + " << b;
        const FrameVoice& v = out.voices[FindVoice(out, 1, 60)];
        EXPECT_EQ(v.CurrentLevel(), 66.0f);
        EXPECT_FLOAT_EQ(v.CurrentPitch(), 60.1f);
        EXPECT_GT(v.age, 1) << "no new start";
    }
    EXPECT_FALSE(Sounds(l.Run({}), 60)) << "gone in block B + 19";
}

TEST(Legato, ANewNoteCutsPendingEndsShortForAOneBlockOverlap)
{
    Legato l;
    l.Run({ { 1, 60 } });
    l.Run({});             // A ends
    l.Run({});
    const CadenzFrame& s = l.Run({ { 1, 64 } }); // B starts two blocks later
    EXPECT_TRUE(Sounds(s, 60));
    EXPECT_TRUE(Sounds(s, 64));
    // Note 60 has used two blocks of its end when 64 starts, and its remaining count drops to 1.
    // It therefore sounds alongside 64 in this block and is gone in the next.
    EXPECT_EQ(l.module->PendingEnd(60), 1);
    const CadenzFrame& after = l.Run({ { 1, 64 } });
    EXPECT_FALSE(Sounds(after, 60));
    EXPECT_TRUE(Sounds(after, 64));
}

TEST(Legato, ANoteStruckAgainDuringItsDeferredEndSoundsOnOrIsReplaced)
{
    struct Case
    {
        float restartLevel;
        bool newStart;
    };
    // The same or a lower restart level continues the held voice (age above 1); a louder one, 90
    // against 70, is a new start with age 1.
    for (const Case c : { Case { 70.0f, false }, Case { 40.0f, false }, Case { 90.0f, true } })
    {
        Legato l;
        l.Run({ { 1, 60, 70.0f } });
        l.Run({});
        ASSERT_GT(l.module->PendingEnd(60), 0);
        // Without `restart`, the script still gives age 1 here, because note 60 was absent from
        // the last block.
        const CadenzFrame& out = l.Run({ { 1, 60, c.restartLevel } });
        ASSERT_EQ(out.voiceCount, 1) << c.restartLevel;
        EXPECT_EQ(out.voices[0].age == 1, c.newStart) << c.restartLevel;
        EXPECT_EQ(l.module->PendingEnd(60), 0) << "the pending end is cancelled";
        // Held on: it follows the input again.
        for (int b = 0; b < 30; ++b)
            EXPECT_TRUE(Sounds(l.Run({ { 1, 60, c.restartLevel } }), 60));
    }
}

TEST(Legato, NoteZeroEndsLikeAnyOther)
{
    Legato l;
    l.Run({ { 1, 0 } });
    l.Run({});
    // The count starts at 1 for the empty block already run, so the total can be compared with the
    // 19 blocks of the default time.
    int blocks = 1;
    while (Sounds(l.Run({}), 0) && blocks < 100)
        ++blocks;
    EXPECT_EQ(blocks, 19);

    l.Run({ { 1, 0 } });
    l.Run({ { 1, 5 } }); // note 0 ends, 5 starts: 0's end is cut short
    EXPECT_FALSE(Sounds(l.Run({ { 1, 5 } }), 0));
}

TEST(Legato, AnEndOnASecondChannelOfTheSameNoteDoesNotStrandTheFirst)
{
    Legato l;
    l.Run({ { 1, 60 }, { 2, 60 } });
    l.Run({ { 2, 60 } }); // channel 1 ends
    l.Run({ { 2, 60 } });
    l.Run({});            // channel 2 ends: its end replaces the first one's
    // The cap of 100 ends the loop if a voice stays stranded, so the failure shows up as a broken
    // expectation and not as a hang.
    int blocks = 0;
    while (l.Run({}).voiceCount > 0 && blocks < 100)
        ++blocks;
    EXPECT_LT(blocks, 100) << "both voices of 60 end";
}

TEST(Legato, ChoicesSetTheTime)
{
    {
        Legato l; // "Disabled": the output follows the input at once
        l.module->GetSelector().SelectItem(MidiLegatoModule::kDisabled);
        l.Run({ { 1, 60 } });
        EXPECT_FALSE(Sounds(l.Run({}), 60));
    }
    {
        Legato l; // "No added sustain": one block, enough to catch a restart
        l.module->GetSelector().SelectItem(MidiLegatoModule::kNoAddedSustain);
        l.Run({ { 1, 60 } });
        EXPECT_TRUE(Sounds(l.Run({}), 60));
        EXPECT_FALSE(Sounds(l.Run({}), 60));
    }
    {
        Legato l; // 20 ms: 4 blocks
        l.module->GetSelector().SelectItem(4);
        l.Run({ { 1, 60 } });
        int blocks = 0;
        while (Sounds(l.Run({}), 60) && blocks < 100)
            ++blocks;
        EXPECT_EQ(blocks, 4);
    }
    {
        Legato l; // 1 second: floor(1000 / 5.333 + 0.5) blocks, in the frame's float block length
        l.module->GetSelector().SelectItem(9);
        l.Run({ { 1, 60 } });
        int blocks = 0;
        while (Sounds(l.Run({}), 60) && blocks < 1000)
            ++blocks;
        // 1000 / 5.3333 is 187.5; adding 0.5 and flooring gives 188. The NEAR check allows for
        // float rounding to land on 187.
        EXPECT_EQ(blocks, static_cast<int>(std::floor(1000.0 / static_cast<double>(miditest::kBlockMs) + 0.5)));
        EXPECT_NEAR(blocks, 188, 1);
    }
    {
        Legato l; // "Infinite sustain": until another note starts
        l.module->GetSelector().SelectItem(MidiLegatoModule::kInfiniteSustain);
        l.Run({ { 1, 60 } });
        for (int b = 0; b < 500; ++b)
            ASSERT_TRUE(Sounds(l.Run({}), 60));
        l.Run({ { 1, 62 } });
        EXPECT_FALSE(Sounds(l.Run({ { 1, 62 } }), 60));
    }

    MidiLegatoModule module(nullptr);
    auto& s = module.GetSelector();
    EXPECT_EQ(s.GetNumItems(), 11);
    EXPECT_STREQ(s.GetItemName(0), "Disabled");
    EXPECT_STREQ(s.GetItemName(10), "Legato / Infinite sustain");
    EXPECT_STREQ(s.GetItemName(11), "-");
    EXPECT_STREQ(s.GetItemName(-1), "-");
    EXPECT_EQ(module.GetChoice(), MidiLegatoModule::kDefaultChoice);
    // An index outside the 11 entries leaves the choice at its default.
    s.SelectItem(42);
    EXPECT_EQ(module.GetChoice(), MidiLegatoModule::kDefaultChoice);
}

TEST(Legato, OutputCarriesNoSplitterRecordAndProcessAllocatesNothing)
{
    MidiLegatoModule module(nullptr);
    AudioBlock block;
    auto record = std::make_unique<SplitterAnalysis>();
    auto a = MakeFrame();
    a->externalAnalysis = record.get();
    for (int n = 0; n < 40; ++n)
        AddVoice(*a, 1, 30 + n, 60.0f, 1);
    auto b = MakeFrame();

    // Both calls are counted, including the empty frame, which starts deferred ends for every
    // voice carried over from the first call.
    testsupport::AllocationCounter counter;
    const CadenzFrame* out = module.Process(block, a.get());
    // Of the 40 input voices, only 32 reach the output.
    EXPECT_EQ(out->voiceCount, 32);
    EXPECT_EQ(out->externalAnalysis, nullptr);
    module.Process(block, b.get());
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
