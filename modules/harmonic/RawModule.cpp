/*
 * Implements the RAW module's life cycle and panel. Prepare loads the model, from built-in streams
 * through the model library or from the named file in the user's data folder, and shares it with
 * the sampler factory; a refused file is logged only when its error text differs from the last
 * one. On the audio thread FillFrameSettings rebuilds the factory's records from the controls and
 * publishes it, while Process only copies the frame's largest meter values into atomic displays.
 * The GL-thread panel reads those displays to draw them on the Tone and Morph knobs.
 */
#include "modules/harmonic/RawModule.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/FrameExchange.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/RawPanelControls.h"

RawModule::RawModule(ModuleAPI* hostApi, const char* name) : HarmonicProcessor(hostApi), modelName(name)
{
    // The whole Morph triple (value, range low, range high) starts at 1.0.
    for (int i = 0; i < 3; ++i)
        controlValues[kMorph][i].store(1.0f);
}

RawModule::~RawModule()
{
    // Both references to the model are dropped before ReleaseUnused, so the library can free this
    // model if no other module holds it.
    model.reset();
    factory.model.reset();
    modellibrary::ReleaseUnused();
}

void RawModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = static_cast<float>(rate);
    // Built-in streams win over modelName; with neither, the model keeps whatever it held before.
    if (!builtInStreams.empty())
        model = modellibrary::BuiltIn(builtInStreams);
    else if (modelName != nullptr)
    {
        // The folder comes from the settings layer as UTF-8 text.
        const juce::String folder = host != nullptr ? host->GetDataFolder() : juce::String();
        // Folder text that is not absolute, the empty text included, becomes the empty File, since
        // juce::File takes only absolute paths.
        const juce::File userFolder = juce::File::isAbsolutePath(folder) ? juce::File(folder) : juce::File();
        const modellibrary::FileModel loaded = modellibrary::FromFile(userFolder, juce::String::fromUTF8(modelName));
        model = loaded.model;
        // Said once for each load: a module prepared again (at another
        // rate, or anew whenever the host prepares) speaks only when the
        // outcome changed.
        if (loaded.error != reportedError)
            ReportModelError(loaded.error);
        // The empty text is stored too, so after a success a later failure is reported again: ""
        // then "x: no such file" prints once, a second identical failure stays silent.
        reportedError = loaded.error;
    }
    // The factory shares the model pointer; ReleaseUnused afterwards can free a model that this
    // load replaced.
    factory.model = model;
    modellibrary::ReleaseUnused();
}

void RawModule::ReportModelError(const juce::String& error)
{
    if (error.isNotEmpty() && host != nullptr)
        host->Print(("Warning: model file refused: " + error).toRawUTF8());
}

void RawModule::FillFrameSettings(FrameSettings& settings)
{
    // The records are rebuilt from the current controls on every block before publishing.
    factory.kind = 0;
    factory.records = StandardSamplerRecords(*this);
    PublishSamplerFactory(settings, factory);
}

void RawModule::UpdateMeterDisplays(const CadenzFrame& frame)
{
    // Relaxed order is enough: each display is an independent value, read only for drawing.
    for (int k = 0; k < exchange::kMeters; ++k)
        meterDisplays[k].store(exchange::MaxMeter(frame, k), std::memory_order_relaxed);
}

CadenzFrame* RawModule::Process(AudioBlock& /*block*/, CadenzFrame* in)
{
    if (in != nullptr)
        UpdateMeterDisplays(*in);
    return in;
}

void RawModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    list.SetColour(kRawLabelColour);
    // The labels sit just below their knobs: Tone covers panel heights 0.15 + 0.6 x (0 to 0.4) =
    // 0.15 to 0.39, Morph 0.45 to 0.69.
    list.Text("Tone", 1, DrawFont::Bebas, 0.0f, 0.38f, 1.0f, 0.07f);
    list.SetColour(kRawLabelColour);
    list.Text("Morph", 1, DrawFont::Bebas, 0.0f, 0.7f, 1.0f, 0.07f);
}

void RawModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, 0.05f, 0.15f, 0.9f, 0.6f, 0.0f);
    // Tone shows meter display 1, Morph display 3.
    rawpanel::Knob(*this, area, layerIds[kTone], kTone, mouse, 0.0f, 0.0f, 1.0f, 0.4f, MeterDisplay(1));
    rawpanel::Knob(*this, area, layerIds[kMorph], kMorph, mouse, 0.0f, 0.5f, 1.0f, 0.4f, MeterDisplay(3));
}

void RawModule::DrawKnob(int control)
{
    if (host != nullptr)
        host->DrawKnobWidget(1, 0, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
}

void RawModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Control 1 passes this test too, though it has no knob on the panel.
    if (control >= 0 && control <= 2)
        DrawKnob(control);
}

PanelPosition RawModule::GetControlPosition(int index)
{
    if (index == kTone)
        return { 0.5f, 0.25f };
    if (index == kMorph)
        return { 0.5f, 0.55f };
    // Any other index, 1 and 3 included, gets the origin.
    return { 0.0f, 0.0f };
}
