/*
 * Tests the editor view built for a slot whose processor holds a module. A stub module records
 * each texture the editor hands to its two paint hooks. The tests then check which layer textures
 * the editor queues for baking, where sprites added through the host services end up, and what a
 * click selects. Each test builds a processor, attaches the module with Add, then calls
 * CreateEditorView with the same slot number before running CollectTextures or a frame.
 */
#include "Apps/Editors/ModuleEditor.h"
#include "modules/host/SecretModuleAPI.h"
#include "tests/Apps/ViewFakes.h"
#include "tests/modules/host/HostTestSupport.h"

#include <gtest/gtest.h>

using namespace viewtests;

namespace
{
// Appends the texture passed to PaintPanel or PaintControls in call order, so a test can see which
// texture each hook received and whether both received the same one.
struct PanelModule : hosttest::FakeModule
{
    using FakeModule::FakeModule;
    std::vector<Texture*> panelTextures;
    void PaintPanel(const Sprite*, Texture* t, MouseState*) override { panelTextures.push_back(t); }
    void PaintControls(const Sprite*, Texture* t, MouseState*) override { panelTextures.push_back(t); }
};

// Add creates an effect module bound to this processor's host services and gives it to SetModule;
// the returned reference is usable only while the processor still holds that module.
struct ModuleProcessor : hosttest::TestProcessor
{
    using TestProcessor::TestProcessor;
    PanelModule& Add()
    {
        auto created = std::make_unique<PanelModule>(&GetHostAPI(), nullptr, CadenzModule::kEffect);
        PanelModule& ref = *created;
        SetModule(std::move(created));
        return ref;
    }
};
} // namespace

TEST(ModuleEditor, ChangedLayersAreBakedAndTheModulesSpritesMoveOver)
{
    FakeShell shell;
    FakeController controller;
    juce::ReferenceCountedObjectPtr<ModuleProcessor> processor = new ModuleProcessor("Mod", 12);
    PanelModule& module = processor->Add();
    std::unique_ptr<View> editor(CreateEditorView(&shell, &controller, processor, 12));
    auto* moduleEditor = dynamic_cast<ModuleEditor*>(editor.get());
    ASSERT_NE(moduleEditor, nullptr);
    const Sprite area = MakeAreaSprite(0, 0, 300, 400);

    std::vector<Texture*> toBake;
    MouseState m = At(-5, -5);
    editor->CollectTextures(area, m, toBake);
    // The first collect calls both paint hooks, and the first texture handed out must be the
    // editor's own header texture.
    ASSERT_GE(module.panelTextures.size(), 2u);
    EXPECT_EQ(module.panelTextures[0], moduleEditor->HeaderTexture());

    SecretModuleAPI& services = processor->GetHostAPI();
    // Every layer's changed flag is cleared first, so after the FillRect below layer 7 is the only
    // changed one; the count check then shows that unchanged layers among the first hundred are
    // not queued.
    for (int i = 0; i < SecretModuleAPI::kLayerCount; ++i)
        services.GetTexture(i)->brightness.changed = false;
    services.GetTexture(7)->brightness.FillRect(0, 0, 1, 1, 0);
    // A sprite added through the host services must move into the editor's sprite list during
    // collect: afterwards the services' list is empty and the editor's last sprite draws layer 7.
    services.AddSprite(MakeAreaSprite(1, 2, 3, 4, services.GetTexture(7)));
    toBake.clear();
    editor->CollectTextures(area, m, toBake);
    EXPECT_NE(std::find(toBake.begin(), toBake.end(), services.GetTexture(7)), toBake.end());
    EXPECT_EQ(std::count_if(toBake.begin(), toBake.end(),
                            [&](Texture* t) { return t >= services.GetTexture(0) && t <= services.GetTexture(99); }),
              1);
    EXPECT_TRUE(services.GetSprites().empty());
    EXPECT_EQ(editor->sprites.back().texture, services.GetTexture(7));
    // A module editor names no parameters.
    EXPECT_TRUE(moduleEditor->cells.empty());

    // A click selects the slot with no parameter.
    Frame(*editor, area, At(100, 300, false, true));
    // Index -1 stands for no parameter, and no show request may be posted.
    EXPECT_EQ(controller.selectedSlot, 12);
    EXPECT_EQ(controller.selectedIndex, -1);
    EXPECT_TRUE(controller.showPosted.empty());
}

// For slot 29 the editor has no header texture; both hooks get one non-null texture that no sprite
// of the editor draws.
TEST(ModuleEditor, TheLiveDisplaySlotPaintsIntoAScratchTexture)
{
    FakeShell shell;
    FakeController controller;
    juce::ReferenceCountedObjectPtr<ModuleProcessor> processor = new ModuleProcessor("LiveTrack", 29);
    PanelModule& module = processor->Add();
    std::unique_ptr<View> editor(CreateEditorView(&shell, &controller, processor, 29));
    auto* moduleEditor = dynamic_cast<ModuleEditor*>(editor.get());
    ASSERT_NE(moduleEditor, nullptr);
    Frame(*editor, MakeAreaSprite(0, 0, 300, 100), At(-5, -5));
    EXPECT_EQ(moduleEditor->HeaderTexture(), nullptr);
    ASSERT_EQ(module.panelTextures.size(), 2u);
    EXPECT_NE(module.panelTextures[0], nullptr);
    EXPECT_EQ(module.panelTextures[0], module.panelTextures[1]);
    // The scratch texture is not shown.
    for (const Sprite& s : editor->sprites)
        EXPECT_NE(s.texture, module.panelTextures[0]);
}
