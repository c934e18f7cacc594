/*
 * Provides the placeholder violin tracker and its "Bowwire" slot processor. The module records the
 * prepared sample rate, returns no frame from Process, and paints only fixed text and two grey
 * fills.
 */
#include "modules/tracking/ViolinTrackerModule.h"

#include "Graphics/DrawList.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"

namespace
{
constexpr std::uint32_t kTextColour = 0xff808080u; // grey 128
constexpr int kTextLayout = 3;
constexpr int kTextFont = 0;
constexpr float kFillGreyA = 0.4f;
constexpr float kFillGreyB = 0.7f;
} // namespace

ViolinTrackerModule::ViolinTrackerModule(ModuleAPI* hostServices)
    : CadenzModule(hostServices, kHarmonicProcessor)
    , fillLayerA(hostServices != nullptr ? hostServices->NextUniqueId() : 0)
    , fillLayerB(hostServices != nullptr ? hostServices->NextUniqueId() : 0)
{
    frame.Reset();
    // Until Prepare runs, GetSampleRate reports 44100.
    sampleRate.store(kInitialSampleRate, std::memory_order_relaxed);
}

ViolinTrackerModule::~ViolinTrackerModule() = default;

void ViolinTrackerModule::Prepare(int /*instrumentCode*/, int rate)
{
    sampleRate.store(rate, std::memory_order_relaxed);
}

CadenzFrame* ViolinTrackerModule::Process(AudioBlock& /*block*/, CadenzFrame* /*in*/)
{
    return nullptr;
}

void ViolinTrackerModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture != nullptr && !panelTexture->brightness.ContainsText(kPanelText))
    {
        panelTexture->brightness.SetColour(kTextColour);
        panelTexture->brightness.Text(kPanelText, kTextLayout, kTextFont, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    // The text goes into the texture even without a host; only the fills need one.
    if (host == nullptr)
        return;
    // Each fill selects its own layer first, so the two rectangles land on separate layers.
    host->SelectLayer(fillLayerA);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kFillGreyA);
    host->SelectLayer(fillLayerB);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kFillGreyB);
}

void ViolinTrackerModule::PaintControls(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
}

Bowwire1Processor::Bowwire1Processor(ModuleAPI* mother, int id)
    : ModuleHostProcessor(mother, kName, juce::String(), id)
{
    SetModule(std::make_unique<ViolinTrackerModule>(&GetHostAPI()));
}

Bowwire1Processor::~Bowwire1Processor() = default;
