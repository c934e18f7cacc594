#pragma once

// A small module that the host processor tests drive: it records what the
// processor asks of it and answers with what the test set.

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/CadenzModule.h"
#include "modules/host/ModuleHostProcessor.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace hosttest
{
struct ModuleLog
{
    std::vector<std::string> events;
};

class FakeModule : public CadenzModule
{
public:
    FakeModule(ModuleAPI* host, ModuleLog* log, int kind = kEffect) : CadenzModule(host, kind), log(log)
    {
        frame = std::make_unique<CadenzFrame>();
        frame->Reset();
    }
    ~FakeModule() override
    {
        // The host services must still be there while the module goes.
        const int id = host != nullptr ? host->NextUniqueId() : -1;
        if (log != nullptr)
            log->events.push_back("module destroyed, host id " + std::to_string(id));
    }

    void Prepare(int code, int rate) override
    {
        preparedCode = code;
        preparedRate = rate;
    }
    void FillFrameSettings(FrameSettings& settings) override { settings.pitchBendRange = 7; }
    // Returns the module's own frame rather than the input, so a caller can tell that the module's
    // output came back.
    CadenzFrame* Process(AudioBlock&, CadenzFrame*) override
    {
        ++processed;
        return frame.get();
    }
    void PaintPanel(const Sprite*, Texture*, MouseState*) override { ++panelsPainted; }
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    void ControlChanged(int control, int layerId, float current, float) override
    {
        changes.push_back({ control, layerId, current });
    }
    std::uint32_t GetPanelColour() override { return colour; }
    int GetPanelWidth() override { return width; }

    // Appends rather than replaces, so bytes already in the block stay in front.
    void SaveState(juce::MemoryBlock& state) override { state.append(saved.data(), saved.size()); }
    void LoadState(const void* data, int size) override
    {
        loaded.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    }

    struct Change
    {
        int control;
        int layerId;
        float value;
    };

    ModuleLog* log;
    std::unique_ptr<CadenzFrame> frame;
    // -1000 marks a module that was never prepared.
    int preparedCode = -1000, preparedRate = 0, processed = 0, panelsPainted = 0;
    std::uint32_t colour = 0xff000000u;
    int width = 3;
    std::string saved;
    std::string loaded;
    std::vector<Change> changes;
};

// A processor as a built-in wrapper makes one, with or without a module.
class TestProcessor : public ModuleHostProcessor
{
public:
    explicit TestProcessor(const juce::String& name = "Fake", int slot = 5, ModuleAPI* mother = nullptr)
        : ModuleHostProcessor(mother, name, slot)
    {
    }

    FakeModule& AddModule(ModuleLog* log = nullptr, int kind = CadenzModule::kEffect)
    {
        // The module is constructed with the processor's host API, so control layer ids are drawn
        // from it during construction.
        auto created = std::make_unique<FakeModule>(&GetHostAPI(), log, kind);
        FakeModule& ref = *created;
        SetModule(std::move(created));
        return ref;
    }
};
} // namespace hosttest
