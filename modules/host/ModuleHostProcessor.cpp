#include "modules/host/ModuleHostProcessor.h"

#include "Graphics/Texture.h"
#include "engine/ThreadContracts.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kChangeDetectedControls = 20;

// Panel colour of a player slot's group, as 8-bit red, green, blue.
struct SlotColour
{
    int red, green, blue;
};

SlotColour SlotGroupColour(int slot)
{
    if (slot == 1)
        return { 89, 89, 89 }; // the tracker
    if (slot >= 3 && slot <= 6)
        return { 179, 128, 102 }; // MIDI machines
    if (slot >= 7 && slot <= 9)
        return { 201, 93, 99 }; // tool, instrument, instrument effect
    if (slot >= 12 && slot <= 15)
        return { 128, 72, 128 }; // first chain
    if (slot >= 16 && slot <= 19)
        return { 128, 99, 202 }; // second chain
    if (slot >= 20 && slot <= 23)
        return { 38, 109, 211 }; // third chain
    return { 46, 139, 87 };
}

constexpr float kByteToUnit = 1.0f / 255.0f;
} // namespace

ModuleHostProcessor::ModuleHostProcessor(ModuleAPI* mother, const juce::String& name,
                                         const juce::String& displayName, int id)
    : ScriptedEffect(mother, name, displayName, id)
{
    ScriptVisibleBlock& block = hostApi.GetScriptBlock();
    block.setColour = &ScriptHostCallbacks::SetColour;
    block.identity = &ScriptHostCallbacks::Identity;
    block.stub = &ScriptHostCallbacks::Stub;
    block.isCanvasEmpty = &ScriptHostCallbacks::IsCanvasEmpty;
    block.clearLayer = &ScriptHostCallbacks::ClearLayer;
    block.settings = ScriptSettings {};
}

ModuleHostProcessor::ModuleHostProcessor(ModuleAPI* mother, const juce::String& name, int id)
    : ModuleHostProcessor(mother, name, name, id)
{
}

ModuleHostProcessor::~ModuleHostProcessor()
{
    CadenzModule* owned = module;
    module = nullptr;
    if (const auto destroy = table.Get<ScriptEntryTable::Destroy>(ScriptEntryTable::kDestroy))
        destroy(owned); // also for null: the script decides
    else
        delete owned;
}

void ModuleHostProcessor::SetModule(std::unique_ptr<CadenzModule> created)
{
    jassert(module == nullptr);
    module = created.release();
}

// ----- State -----

namespace
{
// The control block of a module that saves nothing of its own: the mark,
// then every control's triple as little-endian floats.
constexpr char kControlMark[4] = { 'T', 'W', 'C', '1' };
constexpr int kControlBlockSize = 4 + CadenzModule::kControlCount * 3 * 4;
} // namespace

void ModuleHostProcessor::GetState(juce::MemoryBlock& state)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (module == nullptr)
        return;
    // The module writes into a block of its own, so that whatever it does to
    // that block, the caller's block only gains the module's bytes.
    juce::MemoryBlock saved;
    module->SaveState(saved);
    if (saved.getSize() > 0)
    {
        state.append(saved.getData(), saved.getSize());
        return;
    }
    // A module whose settings are its controls keeps them in a patch.
    float values[CadenzModule::kControlCount * 3];
    for (int i = 0; i < CadenzModule::kControlCount; ++i)
        for (int c = 0; c < 3; ++c)
            values[i * 3 + c] = module->controlValues[i][c].load(std::memory_order_relaxed);
    state.append(kControlMark, sizeof(kControlMark));
    state.append(values, sizeof(values));
}

void ModuleHostProcessor::SetState(const void* data, int size)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (module == nullptr)
        return;
    if (data == nullptr || size < 0)
        size = 0;
    if (size == kControlBlockSize && std::memcmp(data, kControlMark, sizeof(kControlMark)) == 0)
    {
        // Values from a file: a control value outside 0 to 1 is clamped, a
        // value that is no number is left as it is.
        const auto* bytes = static_cast<const char*>(data) + sizeof(kControlMark);
        for (int i = 0; i < CadenzModule::kControlCount; ++i)
            for (int c = 0; c < 3; ++c)
            {
                float value = 0.0f;
                std::memcpy(&value, bytes + 4 * (i * 3 + c), 4);
                if (!std::isfinite(value))
                    continue;
                if (c == 0)
                    value = juce::jlimit(0.0f, 1.0f, value);
                module->controlValues[i][c].store(value, std::memory_order_relaxed);
            }
        return;
    }
    module->LoadState(size > 0 ? data : nullptr, size);
}

// ----- Preparation -----

void ModuleHostProcessor::Prepare(int sampleRate, int blockSize)
{
    VSTHostProcessor::Prepare(sampleRate, blockSize);
    if (module != nullptr)
        module->Prepare(GetInstrumentCode(), sampleRate);
    if (const auto prepare = table.Get<ScriptEntryTable::Prepare>(ScriptEntryTable::kPrepare))
    {
        // What the script writes into these stays with this call.
        int fadeInMs = 10;
        int releaseMs = 100;
        prepare(module, GetInstrumentCode(), sampleRate, 8, &fadeInMs, &releaseMs,
                &hostApi.GetScriptBlock().settings);
    }
}

// ----- Audio thread -----

void ModuleHostProcessor::FillFrameSettings(FrameSettings& settings)
{
    if (module != nullptr)
        module->FillFrameSettings(settings);
}

CadenzFrame* ModuleHostProcessor::Process(AudioBlock& block, CadenzFrame* in)
{
    if (in == nullptr || module == nullptr)
        return nullptr;
    return module->Process(block, in);
}

bool ModuleHostProcessor::IsInstrument()
{
    return module != nullptr && module->IsInstrument();
}

// ----- Panel -----

void ModuleHostProcessor::PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse)
{
    if (module == nullptr)
        return;
    for (auto& cached : module->panelControlValues)
        cached[0].store(-1.0f, std::memory_order_relaxed);
    module->PaintPanel(panel, panelTexture, mouse);
}

void ModuleHostProcessor::PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse)
{
    if (module == nullptr)
        return;
    module->PaintControls(panel, panelTexture, mouse);

    for (int i = 0; i < kChangeDetectedControls; ++i)
    {
        float current[3];
        float drawn[3];
        bool same = true;
        for (int k = 0; k < 3; ++k)
        {
            current[k] = module->controlValues[i][k].load(std::memory_order_relaxed);
            drawn[k] = module->panelControlValues[i][k].load(std::memory_order_relaxed);
            same = same && current[k] == drawn[k];
        }
        if (same)
            continue;

        // A layer id outside the textures leaves the current one in place:
        // the control then redraws into whatever was selected last.
        const int layerId = module->layerIds[i];
        hostApi.SelectLayer(layerId);
        if (Texture* texture = hostApi.GetCurrentTexture())
            texture->ClearLists();
        module->ControlChanged(i, layerId, current[0], drawn[0]);
        for (int k = 0; k < 3; ++k)
            module->panelControlValues[i][k].store(current[k], std::memory_order_relaxed);
    }
}

bool ModuleHostProcessor::GetPanelColour(int playerSlot, float& r, float& g, float& b)
{
    if (module != nullptr)
    {
        const std::uint32_t colour = module->GetPanelColour(); // red in the low byte
        r = static_cast<float>(colour & 0xFFu) * kByteToUnit;
        g = static_cast<float>((colour >> 8) & 0xFFu) * kByteToUnit;
        b = static_cast<float>((colour >> 16) & 0xFFu) * kByteToUnit;
        if ((colour & 0xFFu) != 0)
            return true;
    }
    const SlotColour c = SlotGroupColour(playerSlot);
    r = static_cast<float>(c.red) * kByteToUnit;
    g = static_cast<float>(c.green) * kByteToUnit;
    b = static_cast<float>(c.blue) * kByteToUnit;
    return true;
}

float ModuleHostProcessor::GetPanelFactor()
{
    return module != nullptr ? module->GetPanelFactor() : 0.2f;
}

int ModuleHostProcessor::GetPanelWidth(int n)
{
    if (module != nullptr)
        return module->GetPanelWidth();
    return ScriptedEffect::GetPanelWidth(n);
}

bool ModuleHostProcessor::IsNarrow()
{
    if (module != nullptr)
        return module->IsNarrow();
    return GetPanelWidth(0) < 4;
}

PanelPosition ModuleHostProcessor::GetControlPosition(int index)
{
    if (module != nullptr)
        return module->GetControlPosition(index);
    return { 0.5f, 0.5f };
}

bool ModuleHostProcessor::SetModulation(int index, const ModulationAssignment& assignment)
{
    return module != nullptr && module->SetModulation(index, assignment);
}

ModulationAssignment ModuleHostProcessor::GetModulation(int index)
{
    if (module == nullptr)
        return ModulationAssignment {};
    return module->GetModulation(index);
}

int ModuleHostProcessor::GetModuleKind()
{
    return module != nullptr ? module->GetKind() : ScriptedEffect::GetModuleKind();
}
