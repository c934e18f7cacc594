// The editor's labels with the embedded typefaces: every one-line label of
// the compact view and of the rack, as the real views paint them for the
// controller's default modules and a synthesiser and reverb, is drawn whole
// on one line in its box (not elided, not split over two lines).

#include "tests/app/AppTestSupport.h"

#include "Apps/Rack/Rack.h"
#include "Apps/TonewireEssentials/TonewireEssentials.h"
#include "Graphics/GL/SpriteBatching.h"
#include "Graphics/Toolkit/DrawListReplay.h"
#include "app/TonewireInterface.h"
#include "app/editor/EditorShell.h"
#include "app/editor/TonewireTopView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
struct Label
{
    std::string text;
    float width, height;
    bool fits;
};

// The one-line text records of a texture's brightness list, with their boxes
// in the texture's pixels.
void CollectLabels(const Texture& t, std::vector<Label>& out)
{
    const DrawList& list = t.brightness;
    const std::uint8_t* data = list.Data();
    for (int position = 0; position < list.Used();)
    {
        const int length = DrawList::RecordLength(data, position, list.Used());
        if (data[position] == DrawOp::Text && length >= 20)
        {
            float box[4];
            std::memcpy(box, data + position + 1, sizeof box);
            const int layout = data[position + 17], font = data[position + 18];
            const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data + position + 19),
                                                             length - 20);
            const float bw = box[2] * float(t.width), bh = box[3] * float(t.height);
            if (text.trim().isNotEmpty() && bw >= 1.0f && bh >= 1.0f)
                out.push_back({ text.toStdString(), bw, bh,
                                TextDrawnWhole(ToolkitTypefaces::Embedded(), text, layout, font, bw, bh) });
        }
        position += length;
    }
}

class EditorLabels : public ::testing::Test
{
protected:
    apptest::ScopedUserHome home;
    TonewireInterface controller { TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                   juce::AudioProcessor::wrapperType_LV2, 0, "" };

    // Frames of the edition's top view at a size, on this thread (the
    // component is not on screen, so no render thread runs); the labels of
    // every texture painted.
    std::vector<Label> Labels(bool compact, int width, int height)
    {
        InstallTonewireEditor();
        MainComponent::ForceTopView(compact);
        TonewireEssentials::introductionShown = true;
        RenderSwitchComponent root(controller);
        root.setBounds(0, 0, width, height);
        root.SwitchTo(RenderSwitchComponent::kRebuildMain);
        root.RunSwitch();
        MainComponent* main = root.GetMainComponent();
        EXPECT_NE(main, nullptr);
        std::vector<Label> labels;
        if (main == nullptr)
            return labels;
        UIScale::Set(1.0f, float(width), float(height));
        for (int frame = 0; frame < 8; ++frame)
        {
            main->CreateTopView();
            main->ApplyViewChanges();
            for (View* view : main->LiveViews())
            {
                MouseState mouse;
                mouse.x = mouse.y = -5;
                std::vector<Texture*> toBake;
                view->CollectTextures(MakeAreaSprite(0.0f, 0.0f, float(width), float(height), nullptr), mouse,
                                      toBake);
                apptest::RunQueuedCommands(controller);
                for (const Texture* t : toBake)
                    CollectLabels(*t, labels);
            }
        }
        MainComponent::ForceTopView(true);
        UIScale::Set(1.0f, 1000.0f, 700.0f);
        return labels;
    }
};

TEST_F(EditorLabels, EveryOneLineLabelIsDrawnWholeOnOneLine)
{
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    apptest::ExpectDefaultModules(controller);
    for (const auto& [compact, w, h] : { std::tuple { true, 1000, 700 }, std::tuple { true, 1600, 900 },
                                         std::tuple { false, 1400, 1000 }, std::tuple { false, 1000, 700 } })
    {
        const std::vector<Label> labels = Labels(compact, w, h);
        std::set<std::string> seen, cut;
        for (const Label& l : labels)
        {
            seen.insert(l.text);
            if (!l.fits)
                cut.insert("'" + l.text + "' in " + std::to_string(int(l.width)) + "x" + std::to_string(int(l.height)));
        }
        // The default modules' names and the rack's own captions are among them.
        for (const char* name : { "Tonewire 2", "Dynamics", "MIDI Output" })
            EXPECT_EQ(seen.count(name), 1u) << name;
        if (!compact)
        {
            for (const char* name : { "Select Patch", "Master FX", "MIDI Machine", "Baking" })
                EXPECT_EQ(seen.count(name), 1u) << name;
        }
        EXPECT_EQ(cut, std::set<std::string> {}) << (compact ? "compact " : "rack ") << w << "x" << h;
    }
}
} // namespace
