/*
 * Tests the module services against a fake host, checking each result against a value the test
 * works out itself. The services cover the upper frequency taken from the note range, the warped
 * and linear axis conversions, and table lookup. They also cover calls that must not allocate, the
 * console ring with its log, ids, the data folder, settings, parameter selection and sprite
 * placement. The drawing tests compare the bytes each service appends to the current texture with
 * bytes written by the draw-list writers directly. In the fixture, `environment` is built before
 * `api` because members are constructed in declaration order and `api` is constructed from it.
 */
#include "engine/MotherModuleAPI.h"

#include "engine/CadenzModule.h"

#include "Graphics/CompositePainters.h"
#include "Graphics/Texture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WorkWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The application around the services: settings, log and selection in
// memory, user folders under a temporary directory.
class FakeEnvironment : public ModuleHostEnvironment
{
public:
    FakeEnvironment()
        : root(testsupport::MakeScratchFolder("modulehost"))
    {
    }
    // Deletes the whole scratch tree, so every user folder made by GetUserFolder goes with the
    // test.
    ~FakeEnvironment() override { root.deleteRecursively(); }

    juce::String GetUserFolder(const juce::String& name) override
    {
        // Counted so the folder test can show that the services ask once and then keep the path.
        ++folderRequests;
        // An empty name gives the User folder itself, any other name a subfolder. The folder is
        // created so that the later isDirectory check holds.
        juce::File folder = name.isEmpty() ? root.getChildFile("User") : root.getChildFile("User").getChildFile(name);
        folder.createDirectory();
        return folder.getFullPathName();
    }
    juce::String GetSetting(const juce::String& key) override
    {
        // A missing key gives an empty String, which the settings test expects for "missing".
        const auto it = settings.find(key.toStdString());
        return it == settings.end() ? juce::String() : juce::String(it->second);
    }
    void WriteLogLine(const juce::String& text) override { log.push_back(text.toStdString()); }
    void SelectParameter(int slot, int index) override
    {
        selectedSlot = slot;
        selectedIndex = index;
    }
    void GetSelectedParameter(int& slot, int& index) override
    {
        slot = selectedSlot;
        index = selectedIndex;
    }
    bool SlotHoldsProcessor(int slot) override
    {
        // Each asked slot is recorded, so a test can prove that an out-of-range selection is
        // refused before any lookup.
        slotsAsked.push_back(slot);
        return occupied.count(slot) != 0;
    }

    juce::File root;
    int folderRequests = 0;
    std::map<std::string, std::string> settings;
    std::vector<std::string> log;
    // -1 is the start state, and GetSelectedParameter reports it as nothing selected.
    int selectedSlot = -1;
    int selectedIndex = 0;
    // Slots reported as holding a processor. The test inserts into this set to make a selection
    // valid.
    std::set<int> occupied;
    std::vector<int> slotsAsked;
};

// The services with the sprites they add made visible.
class SpriteCapture : public MotherModuleAPI
{
public:
    using MotherModuleAPI::MotherModuleAPI;
    // Keeps each added sprite here so tests can inspect placement, value, colour and texture.
    void AddSprite(const Sprite& sprite) override { added.push_back(sprite); }
    std::vector<Sprite> added;
};

struct Fixture : ::testing::Test
{
    FakeEnvironment environment;
    // Constructed from `environment`, which is declared above it and so is already built.
    SpriteCapture api { environment };
    SpriteColourState colour; // keeps colour changes inside the test
    // Declared after `colour` so it is constructed after it and destroyed before it.
    ScopedSpriteColour colourScope { colour };
};

using MotherModuleAPITest = Fixture;

// The warped axis from its definition, in double precision.
double ReferenceAxis(double f, double upper)
{
    // At f = upper this gives 256 / 0.9 * tanh(atanh(0.9)) = 256, and at f = 0 it gives 0, so the
    // axis runs from 0 to 256.
    return 256.0 / 0.9 * std::tanh(std::atanh(0.9) * f / upper);
}

TEST_F(MotherModuleAPITest, UpperFrequencyFollowsTheHighNote)
{
    // The initial range 40..103 would give 6644 Hz, yet before any SetNoteRange the upper
    // frequency is 1000.
    EXPECT_EQ(api.GetUpperFrequency(), 1000.0f) << "not derived from the initial range";
    int low = 0, high = 0;
    api.GetNoteRange(low, high);
    EXPECT_EQ(low, 40);
    EXPECT_EQ(high, 103);

    api.SetNoteRange(40, 103);
    // Note 103 + 13 = 116: 440 * 2^(47/12) is about 6644.9, truncated to 6644.
    EXPECT_EQ(api.GetUpperFrequency(), 6644.0f);
    api.SetNoteRange(30, 88);
    // Note 88 + 13 = 101: 440 * 2^(32/12) is about 2793.8, truncated to 2793.
    EXPECT_EQ(api.GetUpperFrequency(), 2793.0f);
    api.GetNoteRange(low, high);
    EXPECT_EQ(low, 30);
    EXPECT_EQ(high, 88);

    // Every MIDI note: the frequency of note + 13, truncated (the single
    // precision steps may land one hertz off a double computation).
    for (int note = 0; note <= 127; ++note)
    {
        api.SetNoteRange(0, note);
        // For note 0 this is floor(440 * 2^(-56/12)) = 17. The tolerance of 1 allows for
        // single-precision rounding.
        const double expected = std::floor(440.0 * std::pow(2.0, (note + 13 - 69) / 12.0));
        EXPECT_NEAR(api.GetUpperFrequency(), std::max(expected, 1.0), 1.0) << note;
    }

    // Wild notes neither zero the axis nor overflow it.
    for (int note : { -100000, -1000, 100000, std::numeric_limits<int>::max() })
    {
        // Extreme high notes must not give infinity, and extreme low ones must not give 0, which
        // would make the axis division fail.
        api.SetNoteRange(0, note);
        EXPECT_GE(api.GetUpperFrequency(), 1.0f) << note;
        EXPECT_TRUE(std::isfinite(api.FrequencyToAxis(500.0))) << note;
    }
}

TEST_F(MotherModuleAPITest, WarpedAxisConversions)
{
    // The top of the axis, 256, maps back to the upper frequency, here the default 1000.
    EXPECT_NEAR(api.AxisToFrequency(256.0), 1000.0f, 1e-3f);
    EXPECT_EQ(api.FrequencyToAxis(1000.0), 256.0f);
    EXPECT_EQ(api.FrequencyToAxisRounded(1000.0), 256);
    // Axis values below 0.5, negative ones and NaN all clamp to 1 Hz. A NaN frequency rounds to
    // axis 0.
    EXPECT_EQ(api.AxisToFrequency(0.4), 1.0f) << "below 0.5 is 1 Hz, not 0";
    EXPECT_EQ(api.AxisToFrequency(-3.0), 1.0f);
    EXPECT_EQ(api.AxisToFrequency(std::numeric_limits<double>::quiet_NaN()), 1.0f);
    EXPECT_EQ(api.FrequencyToAxisRounded(std::numeric_limits<double>::quiet_NaN()), 0);

    // Makes the upper frequency 6644 so that the services can be compared with ReferenceAxis at
    // that limit.
    api.SetNoteRange(40, 103);
    const double upper = 6644.0;
    for (double f : { 20.0, 110.0, 440.0, 1000.0, 3000.0, 6644.0 })
        EXPECT_NEAR(api.FrequencyToAxis(f), ReferenceAxis(f, upper), 1e-3) << f;
    // x takes 1, 16, ..., 256: eighteen points, the last of them the top of the axis.
    for (int x = 1; x <= 256; x += 15)
    {
        // The inverse, and a transposition by a factor through the frequency.
        EXPECT_NEAR(api.FrequencyToAxis(api.AxisToFrequency(x)), x, 2e-3) << x;
        const double f = api.AxisToFrequency(x);
        // The frequency at axis x is multiplied by the factor and mapped back, so 0.5 lands one
        // octave lower on the warped axis.
        EXPECT_NEAR(api.TransposeAxisInt(x, 0.5f), ReferenceAxis(f * 0.5, upper), 2e-3) << x;
        EXPECT_NEAR(api.TransposeAxis(static_cast<float>(x) + 0.5f, 1.5f),
                    ReferenceAxis(api.AxisToFrequency(x + 0.5) * 1.5, upper), 2e-3)
            << x;
    }
}

TEST_F(MotherModuleAPITest, LinearAxisConversions)
{
    // 6000 Hz maps to bin 256, so one bin is 6000 / 256 = 23.4375 Hz, and bin 128 is 3000 Hz.
    EXPECT_EQ(api.GetLinearLimit(), 6000.0f);
    EXPECT_EQ(api.FrequencyToBin(6000.0), 256.0f);
    EXPECT_EQ(api.BinToFrequency(128.0), 3000.0f);
    // Bin 0 gives the 1 Hz floor, not 0.
    EXPECT_EQ(api.BinToFrequency(0.0), 1.0f);
    // A bin is transposed linearly: 64 * 1.5 = 96.
    EXPECT_EQ(api.TransposeBinInt(64, 1.5f), 96.0f);

    // 246.09375 Hz is exactly bin 10.5: halves round away from zero.
    const struct
    {
        double f;
        int bin;
    } rounding[] = { { 246.09375, 11 }, { -246.09375, -11 }, { 240.0, 10 }, { 1e30, 2147483647 } };
    for (const auto& r : rounding)
        EXPECT_EQ(api.FrequencyToBinRounded(r.f), r.bin) << r.f;
}

TEST_F(MotherModuleAPITest, TableLookupInterpolatesInsideTheTableOnly)
{
    float table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<float>(i * i) * 0.01f; // curved, so a wrong weight shows

    float out = -1.0f;
    ASSERT_TRUE(api.SampleTableAtAxis(10.25f, table, &out));
    EXPECT_FLOAT_EQ(out, 0.75f * table[10] + 0.25f * table[11]);
    ASSERT_TRUE(api.SampleTableAtAxis(254.5f, table, &out));
    EXPECT_FLOAT_EQ(out, 0.5f * table[254] + 0.5f * table[255]);

    // Both ends, 0 and 255, are refused along with points outside them and NaN. Each refused call
    // returns false and leaves the output untouched.
    for (float x : { 0.0f, -1.0f, 255.0f, 300.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        out = -1.0f;
        EXPECT_FALSE(api.SampleTableAtAxis(x, table, &out)) << x;
        EXPECT_EQ(out, -1.0f) << "left unchanged at " << x;
    }
    // A null table or output pointer makes the lookup return false.
    EXPECT_FALSE(api.SampleTableAtAxis(10.25f, nullptr, &out));
    EXPECT_FALSE(api.SampleTableAtAxis(10.25f, table, nullptr));

    // By frequency: the same lookup at the frequency's axis position.
    float byAxis = 0.0f;
    // The frequency lookup must give exactly the axis lookup at FrequencyToAxis(440).
    ASSERT_TRUE(api.SampleTableAtFrequency(440.0f, table, &out));
    ASSERT_TRUE(api.SampleTableAtAxis(api.FrequencyToAxis(440.0), table, &byAxis));
    EXPECT_EQ(out, byAxis);
}

TEST_F(MotherModuleAPITest, ConversionsAndIdsDoNotAllocate)
{
    float table[256] = {};
    float out = 0.0f;
    int low = 0, high = 0;
    // Counting starts here, so only the calls below are counted, and Stop returns the number of
    // allocations made.
    testsupport::AllocationCounter counter;
    api.SetNoteRange(40, 96);
    api.GetNoteRange(low, high);
    // Storing into a volatile keeps the results in use, so the calls cannot be dropped as unused.
    volatile float sink = api.AxisToFrequency(100.0) + api.FrequencyToAxis(300.0)
                        + api.TransposeAxis(50.0f, 2.0f) + api.BinToFrequency(10.0)
                        + static_cast<float>(api.FrequencyToBinRounded(50.0) + api.NextUniqueId());
    api.SampleTableAtFrequency(200.0f, table, &out);
    // A failing AssertTrue counts as well and must not allocate.
    api.AssertTrue(false, "ignored");
    EXPECT_EQ(counter.Stop(), 0u);
    (void)sink;
}

TEST_F(MotherModuleAPITest, ConsoleKeepsTheLastCharactersAndLogsEachLine)
{
    // 12 000 characters in 120 prints of 100.
    std::string all;
    for (int line = 0; line < 120; ++line)
    {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += static_cast<char>('!' + (line * 100 + i) % 90);
        api.Print(text.c_str());
        all += text;
    }
    ASSERT_EQ(environment.log.size(), 120u);
    EXPECT_EQ(environment.log[119], all.substr(11900));

    // The ring holds 9999 characters, so of the 12000 written only the last 9999 remain, starting
    // at index 2001.
    EXPECT_EQ(api.GetConsoleLength(), 9999);
    std::vector<char> held(20000);
    const int n = api.ReadConsole(held.data(), static_cast<int>(held.size()));
    ASSERT_EQ(n, 9999);
    EXPECT_EQ(std::string(held.data(), 9999), all.substr(12000 - 9999));
    // Reading takes what it returns out of the ring, leaving it empty.
    EXPECT_EQ(api.GetConsoleLength(), 0);

    // An empty text logs an empty line and holds nothing; null does neither.
    api.Print("");
    api.Print(nullptr);
    // The log grew by one line, from the empty text only.
    EXPECT_EQ(environment.log.size(), 121u);
    EXPECT_EQ(api.GetConsoleLength(), 0);

    // Reading part of the ring, then overflowing it, still keeps the newest.
    api.Print(std::string(5000, 'a').c_str());
    ASSERT_EQ(api.ReadConsole(held.data(), 1000), 1000);
    api.Print(std::string(9000, 'b').c_str());
    ASSERT_EQ(api.ReadConsole(held.data(), 20000), 9999);
    EXPECT_EQ(std::string(held.data(), 9999), std::string(999, 'a') + std::string(9000, 'b'));

    // Text is UTF-8 in the log.
    api.Print("Gr\xc3\xbc\xc3\x9f" "e");
    // The bytes reach the log unchanged.
    EXPECT_EQ(environment.log.back(), "Gr\xc3\xbc\xc3\x9f" "e");
}

TEST_F(MotherModuleAPITest, ConsoleReaderOnAnotherThreadGetsEveryByteInOrder)
{
    // The writer never lets the ring fill, so nothing may be lost.
    constexpr int kPrints = 20000;
    std::string expected;
    std::atomic<bool> written { false };
    std::thread writer([&] {
        char text[8];
        for (int i = 0; i < kPrints; ++i)
        {
            // Waiting for at most 9000 held characters before each 7-character print keeps the
            // ring at or below 9007, under its 9999 capacity.
            if (!testsupport::WaitUntil([&] { return api.GetConsoleLength() <= 9000; }, testsupport::WorkWatch(),
                                        [] { std::this_thread::yield(); }, 0))
            {
                ADD_FAILURE() << "the console stayed full after " << i << " prints";
                break;
            }
            for (int j = 0; j < 7; ++j)
                text[j] = static_cast<char>('0' + (i / (j + 1) + j) % 10);
            text[7] = 0;
            api.Print(text);
        }
        written.store(true);
    });
    // Read until the writer has finished and the console is empty: a lost
    // byte makes the text shorter, it is not waited for.
    std::string received;
    char chunk[300];
    for (;;)
    {
        // The flag is read before the console. Once it is true, every print is already in the
        // ring, so a following empty read means nothing is left to receive.
        const bool done = written.load();
        const int got = api.ReadConsole(chunk, sizeof chunk);
        received.append(chunk, static_cast<std::size_t>(got));
        if (got == 0 && done)
            break;
    }
    writer.join();

    for (int i = 0; i < kPrints; ++i)
        for (int j = 0; j < 7; ++j)
            expected += static_cast<char>('0' + (i / (j + 1) + j) % 10);
    // 20000 prints of 7 characters: 140000 bytes in order.
    EXPECT_EQ(received, expected);
}

TEST_F(MotherModuleAPITest, IdsFolderAndSettings)
{
    // Ids start at 100000000 and rise by one per call.
    EXPECT_EQ(api.NextUniqueId(), 100000000);
    EXPECT_EQ(api.NextUniqueId(), 100000001);
    EXPECT_EQ(api.NextUniqueId(), 100000002);

    // A module takes its twenty layer ids from these services.
    struct Module : CadenzModule
    {
        using CadenzModule::CadenzModule;
        void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    } module(&api, CadenzModule::kEffect);
    // The module's constructor draws its twenty ids in a row, 100000003 through 100000022, right
    // after the three above.
    EXPECT_EQ(module.layerIds[0], 100000003);
    EXPECT_EQ(module.layerIds[19], 100000022);
    EXPECT_EQ(api.NextUniqueId(), 100000023);

    const juce::String folder = api.GetDataFolder();
    EXPECT_TRUE(juce::File(folder).isDirectory());
    EXPECT_TRUE(juce::File(folder).isAChildOf(environment.root)) << "never the real home";
    EXPECT_EQ(api.GetDataFolder(), folder);
    EXPECT_EQ(environment.folderRequests, 1) << "asked once, then kept";

    environment.settings["inputgain"] = "0.75";
    EXPECT_EQ(api.GetSetting("inputgain"), "0.75");
    EXPECT_TRUE(api.GetSetting("missing").isEmpty());
}

TEST_F(MotherModuleAPITest, ParameterSelectionChecksTheSlot)
{
    int slot = 77, index = 77;
    // The environment starts at slot -1, which counts as nothing selected.
    EXPECT_FALSE(api.GetSelectedParameter(slot, index)) << "nothing selected";

    api.SelectParameter(3, 7);
    EXPECT_EQ(environment.selectedSlot, 3);
    EXPECT_FALSE(api.GetSelectedParameter(slot, index)) << "slot 3 holds no processor";
    // A refused lookup leaves both outputs at their old value of 77.
    EXPECT_EQ(slot, 77);
    environment.occupied.insert(3);
    ASSERT_TRUE(api.GetSelectedParameter(slot, index));
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(index, 7);

    // A module's own parameter is selected as slot 0.
    api.SelectOwnParameter(5);
    EXPECT_EQ(environment.selectedSlot, 0);
    EXPECT_EQ(environment.selectedIndex, 5);

    for (int bad : { -2, 100, 5000 })
    {
        api.SelectParameter(bad, 1);
        // Each out-of-range slot clears the selection to -1 instead of passing the slot on.
        EXPECT_EQ(environment.selectedSlot, -1) << bad << " selects nothing";
    }

    // A selection recorded elsewhere out of range is refused before any slot
    // lookup.
    environment.selectedSlot = 100;
    environment.slotsAsked.clear();
    EXPECT_FALSE(api.GetSelectedParameter(slot, index));
    EXPECT_TRUE(environment.slotsAsked.empty());
}

TEST_F(MotherModuleAPITest, SpritePlacement)
{
    // Parent box at x 100, y 200, 400 wide and 100 high.
    Sprite parent = MakeAreaSprite(100.0f, 200.0f, 400.0f, 100.0f);
    const struct
    {
        float x, y, w, h, aspect;
        float ex, ey, ew, eh;
    } cases[] = {
        { 0.25f, 0.5f, 0.5f, 0.5f, 0.0f, 200.0f, 250.0f, 200.0f, 50.0f }, // fractions of the parent
        { 0.0f, 0.0f, -30.0f, -20.0f, 0.0f, 100.0f, 200.0f, 30.0f, 20.0f }, // negative: absolute size
        { 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 100.0f, 200.0f, 0.0f, 50.0f },
        { 0.25f, 0.5f, 0.5f, 0.5f, 1.0f, 275.0f, 250.0f, 50.0f, 50.0f },  // too wide: centred across
        { 0.0f, 0.0f, 0.25f, 1.0f, 4.0f, 100.0f, 237.5f, 100.0f, 25.0f }, // too tall: centred down
    };
    api.SetColour(0xFF112233u);
    for (const auto& c : cases)
    {
        const Sprite s = api.MakeSprite(parent, c.x, c.y, c.w, c.h, c.aspect);
        EXPECT_EQ(s.kind, 0);
        EXPECT_EQ(s.texture, nullptr);
        EXPECT_FLOAT_EQ(s.x, c.ex);
        EXPECT_FLOAT_EQ(s.y, c.ey);
        EXPECT_FLOAT_EQ(s.w, c.ew);
        EXPECT_FLOAT_EQ(s.h, c.eh);
        // Without a value argument, sprites take 0.5.
        EXPECT_EQ(s.value, 0.5f);
        EXPECT_EQ(s.colour, 0xFF332211u) << "current colour, red in the low byte";
    }
    EXPECT_TRUE(api.added.empty()) << "MakeSprite adds nothing";

    // Without a texture being painted the sprite still goes out, texture-less.
    api.AddSpriteAt(parent, 9, 0.0f, 0.0f, -120.0f, -40.0f, 0.0f);
    ASSERT_EQ(api.added.size(), 1u);
    EXPECT_EQ(api.added[0].texture, nullptr);

    // With one, the texture grows to the largest sprite that shows it.
    Texture texture;
    api.SetCurrentTexture(&texture);
    // Negative sizes are absolute, so the texture becomes 120 by 40.
    api.AddSpriteAt(parent, 9, 0.0f, 0.0f, -120.0f, -40.0f, 0.0f);
    EXPECT_EQ(texture.width, 120);
    EXPECT_EQ(texture.height, 40);
    // Each dimension keeps its maximum: the width stays 120 and the height grows to 60.
    api.AddValueSpriteAt(parent, 9, 0.0f, 0.0f, -60.0f, -60.0f, 0.0f, 0.8f);
    EXPECT_EQ(texture.width, 120);
    EXPECT_EQ(texture.height, 60);
    ASSERT_EQ(api.added.size(), 3u);
    EXPECT_EQ(api.added[1].texture, &texture);
    EXPECT_EQ(api.added[1].value, 0.5f);
    EXPECT_EQ(api.added[2].value, 0.8f);

    Sprite wide = MakeAreaSprite(0.0f, 0.0f, 300.0f, 100.0f);
    // Aspect 1 fits a 100 by 100 square inside the 300 by 100 area, centred at x = 100.
    api.AddSpriteFitted(wide, 9, 1.0f, 0.25f);
    const Sprite& fitted = api.added.back();
    EXPECT_FLOAT_EQ(fitted.x, 100.0f);
    EXPECT_FLOAT_EQ(fitted.w, 100.0f);
    EXPECT_EQ(fitted.value, 0.25f);
    EXPECT_EQ(fitted.texture, &texture);

    api.AddRegion(1.0f, 2.0f, 3.0f, 4.0f);
    const Sprite& region = api.added.back();
    // A region is kind 6, untextured, with the default value and the current colour.
    EXPECT_EQ(region.kind, 6);
    EXPECT_EQ(region.texture, nullptr);
    EXPECT_EQ(region.h, 4.0f);
    EXPECT_EQ(region.value, 0.5f);
    EXPECT_EQ(region.colour, 0xFF332211u);
}

// What each drawing service must append, written with the draw-list writers
// directly. Grey 0.5 is round(127.5) = 128.
struct DrawCase
{
    const char* name;
    std::function<void(ModuleAPI&)> call;
    std::function<void(Texture&)> expected;
};

std::vector<DrawCase> DrawCases()
{
    const std::uint32_t grey = DrawList::Grey(128);
    // A triangle inside the unit square, shared by the "path" call and its expected bytes.
    const DrawPoint points[3] = { { 0.1f, 0.1f }, { 0.9f, 0.1f }, { 0.5f, 0.9f } };
    return {
        { "rounded rect", [](ModuleAPI& a) { a.FillRect(0.1f, 0.2f, 0.3f, 0.4f, 0.05f, 0.01f, 0.5f); },
          [=](Texture& t) {
              t.brightness.SetColour(grey);
              t.brightness.RoundedRect(0.1f, 0.2f, 0.3f, 0.4f, 0.05f, 0.01f);
          } },
        { "notched rect", [](ModuleAPI& a) { a.FillRect(0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.1f, 0.5f); },
          [=](Texture& t) {
              // With a zero radius the service writes a plain FillRect carrying the 0.1 instead of
              // a rounded rect.
              t.brightness.SetColour(grey);
              t.brightness.FillRect(0.1f, 0.2f, 0.3f, 0.4f, 0.1f);
          } },
        { "meter rect", [](ModuleAPI& a) { a.FillRectMeter(0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.0f, 1.0f); },
          [=](Texture& t) {
              // A meter fill at value 1 sets white on the meter list alone.
              t.meter.SetColour(0xFFFFFFFFu);
              t.meter.FillRect(0.1f, 0.2f, 0.3f, 0.4f, 0.0f);
          } },
        { "ellipse with meter", [](ModuleAPI& a) { a.FillEllipse(1, 0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.5f); },
          [=](Texture& t) {
              // Flag 1 draws the ellipse on both the brightness and meter lists. Flag 0 draws on
              // brightness only, and value 0 is opaque black.
              t.brightness.SetColour(grey);
              t.brightness.Ellipse(0.1f, 0.2f, 0.3f, 0.4f, 0.0f);
              t.meter.SetColour(0xFFFFFFFFu);
              t.meter.Ellipse(0.1f, 0.2f, 0.3f, 0.4f, 0.0f);
          } },
        { "ellipse alone", [](ModuleAPI& a) { a.FillEllipse(0, 0.1f, 0.2f, 0.3f, 0.4f, 0.02f, 0.0f); },
          [=](Texture& t) {
              t.brightness.SetColour(0xFF000000u);
              t.brightness.Ellipse(0.1f, 0.2f, 0.3f, 0.4f, 0.02f);
          } },
        { "text", [](ModuleAPI& a) { a.DrawText("Gain", 1, 1, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f); },
          [=](Texture& t) {
              t.brightness.SetColour(grey);
              // DrawText's last argument becomes the grey colour, and the remaining arguments go
              // to Text unchanged.
              t.brightness.Text("Gain", 1, 1, 0.0f, 0.0f, 1.0f, 0.5f);
          } },
        { "line", [](ModuleAPI& a) { a.DrawLine(0.0f, 0.1f, 1.0f, 0.9f, 0.01f, 0.5f); },
          [=](Texture& t) {
              t.brightness.SetColour(grey);
              t.brightness.Line(0.0f, 0.1f, 1.0f, 0.9f, 0.01f);
          } },
        { "path", [=](ModuleAPI& a) { a.DrawPath(points, 3, 0.0f, 0.5f); },
          [=](Texture& t) { t.brightness.Path(points, 3, grey, 0.0f); } },
        { "relief rect",
          [](ModuleAPI& a) { a.ReliefRoundedRect(0.1f, 0.1f, 0.8f, 0.8f, 0.1f, 0.02f, 0.03f, 0.2f, 0.9f); },
          [](Texture& t) { t.relief.ReliefRoundedRectXY(0.1f, 0.1f, 0.8f, 0.8f, 0.1f, 0.02f, 0.03f, 0.2f, 0.9f); } },
        { "relief ellipse", [](ModuleAPI& a) { a.ReliefEllipse(0.1f, 0.1f, 0.8f, 0.8f, 0.5f, 0.7f); },
          [](Texture& t) { t.relief.ReliefEllipse(0.1f, 0.1f, 0.8f, 0.8f, 0.5f, 0.7f); } },
        { "knob", [](ModuleAPI& a) { a.DrawKnobWidget(99, 1, 0.3f, 0.1f, 0.9f); },
          [](Texture& t) { PaintKnob(t.relief, t.brightness, t.meter, 1, 0.3f, 0.1f, 0.9f); } },
        { "step knob", [](ModuleAPI& a) { a.DrawStepKnobWidget(5, 0.5f); },
          [](Texture& t) { PaintStepKnob(t.relief, t.brightness, t.meter, 5, 0.5f); } },
        { "fader", [](ModuleAPI& a) { a.DrawFaderWidget(0.6f); },
          [](Texture& t) { PaintFader(t.relief, t.brightness, t.meter, 0.6f); } },
        { "glyph", [](ModuleAPI& a) { a.DrawGlyphWidget('O', 1); },
          [](Texture& t) { PaintGlyphButton(t.relief, t.brightness, t.meter, 'O', 1); } },
    };
}

std::vector<std::uint8_t> Bytes(const DrawList& list)
{
    // Only the used part of each list is compared, so stale bytes past Used() are ignored.
    return { list.Data(), list.Data() + list.Used() };
}

TEST_F(MotherModuleAPITest, DrawingWritesIntoTheTextureBeingPainted)
{
    for (const DrawCase& c : DrawCases())
    {
        // Fresh textures for each case, so each comparison sees only that case's bytes.
        Texture painted, expected;
        api.SetCurrentTexture(&painted);
        c.call(api);
        c.expected(expected);
        EXPECT_EQ(Bytes(painted.brightness), Bytes(expected.brightness)) << c.name;
        EXPECT_EQ(Bytes(painted.relief), Bytes(expected.relief)) << c.name;
        EXPECT_EQ(Bytes(painted.meter), Bytes(expected.meter)) << c.name;
        // Cleared before `painted` goes out of scope, so the services never hold a pointer to a
        // destroyed texture.
        api.SetCurrentTexture(nullptr);
    }

    Texture texture;
    api.SetCurrentTexture(&texture);
    EXPECT_FALSE(api.FindText("Gain"));
    api.DrawText("Gain", 0, 0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    api.DrawKnobWidget(0, 0, 0.5f, 0.0f, 1.0f);
    // The knob drawn after the text does not hide it. FindText matches the whole text "Gain", not
    // the prefix "Gai".
    EXPECT_TRUE(api.FindText("Gain"));
    EXPECT_FALSE(api.FindText("Gai"));
    api.SelectLayer(3); // no layers here: the texture stays
    // Clears all three lists of the current texture.
    api.ClearLayer();
    EXPECT_TRUE(texture.brightness.IsEmpty());
    EXPECT_TRUE(texture.relief.IsEmpty());
    EXPECT_TRUE(texture.meter.IsEmpty());
}

TEST_F(MotherModuleAPITest, DrawingWithoutATextureDoesNothing)
{
    // The fixture never sets a texture, so every draw call below meets a null current texture.
    ASSERT_EQ(api.GetCurrentTexture(), nullptr);
    for (const DrawCase& c : DrawCases())
        c.call(api); // would dereference null if unguarded
    api.ClearLayer();
    // With no texture there is nothing to search, so FindText returns false.
    EXPECT_FALSE(api.FindText("Gain"));
}
} // namespace
