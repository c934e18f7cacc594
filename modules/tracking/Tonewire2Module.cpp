/*
 * Builds the "Tonewire 2" module and its slot processor. The module starts as a
 * GuitarTrackerModule with both flags true, and its switch swaps between polyphonic and
 * single-note recognisers through ReplaceRecogniser. The processor sends every parameter to the
 * module's noise gate.
 */
#include "modules/tracking/Tonewire2Module.h"

#include "engine/ModuleAPI.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"

Tonewire2Module::Tonewire2Module(ModuleAPI* hostServices)
    : GuitarTrackerModule(hostServices, true, true)
{
}

Tonewire2Module::~Tonewire2Module() = default;

void Tonewire2Module::SetPolyphonic(bool on)
{
    // Stored first, so IsPolyphonic shows the new choice before the recogniser is replaced.
    polyphonic.store(on, std::memory_order_relaxed);
    if (on)
    {
        ReplaceRecogniser(MakePolyphonicRecogniser());
        return;
    }
    const int rate = GetSampleRate();
    auto mono = std::make_unique<GuitarMonoRecognitionProcessor>(rate);
    mono->SetSampleRate(rate);
    ReplaceRecogniser(std::move(mono));
}

void Tonewire2Module::PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse)
{
    if (host != nullptr && panel != nullptr)
    {
        // A click flips the switch and replaces the recogniser; a drag over
        // the button changes nothing, so tracking is not restarted by it.
        const Sprite button = host->MakeSprite(*panel, 0.025f, 0.55f, 0.4f, 0.17f, 0.0f);
        if (TakeClick(button, mouse))
        {
            host->SelectOwnParameter(1);
            TogglePolyphonic();
        }
        host->AddSpriteFitted(button, layerIds[1], 0.0f, IsPolyphonic() ? 1.0f : 0.0f);
    }
    // The base class paints its controls after the switch, even without a host or panel.
    GuitarTrackerModule::PaintControls(panel, panelTexture, mouse);
}

Tonewire2Processor::Tonewire2Processor(ModuleAPI* mother, int id)
    : ModuleHostProcessor(mother, kName, id)
{
    SetModule(std::make_unique<Tonewire2Module>(&GetHostAPI()));
}

Tonewire2Processor::~Tonewire2Processor() = default;

void Tonewire2Processor::SetParameter(int /*index*/, double value)
{
    GetTracker().SetNoiseGate(static_cast<float>(value));
}
