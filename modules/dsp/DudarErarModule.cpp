/*
 * Implements the tone module's audio path and its panel. Prepare readies the owned gain processor
 * for a rate. Process runs the processor on the left channel and copies the result to the right,
 * and passes audio through while the processor is unprepared. PaintPanel draws the static layers
 * and seeds the drawn-value caches. PaintControls then handles the switch, the two knobs and the
 * curve drags, and redraws a layer only when its value differs from the cached one. RecomputeCurve
 * turns the current parameters into the response curve, the three handle positions and the plotted
 * lines that the drags and painting read.
 */
#include "modules/dsp/DudarErarModule.h"

#include "Graphics/Texture.h"
#include "engine/PanelPlot.h"
#include "engine/frame/AudioBlock.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace DudarErar
{
namespace
{
// Shared by every module instance in the process and only ever accessed with relaxed ordering.
std::atomic<bool> sharedToggle { true };

constexpr int kPreparedChannels = 2;
constexpr double kCurveRate = 44100.0;
constexpr double kCurveQ = 0.701;
constexpr double kDipFrequency = 800.0;
constexpr double kLowestMidFrequency = 2.0;
constexpr float kLowestLowCutLine = 0.01f;

struct Box
{
    float x, y, w, h;
};

// Boxes are fractions of the panel sprite handed to MakeSprite and AddSpriteAt.
constexpr Box kCurveArea { 0.05f, 0.2f, 0.9f, 0.3f };
constexpr float kCurveCorner = 0.1f;
constexpr std::uint32_t kCurveAreaColour = 0xFF333333;
constexpr std::uint32_t kLineColour = 0xFFA0A0A0;
constexpr Box kToggleBox { 0.7f, 0.0f, 0.3f, 0.13f };
constexpr Box kKnobArea { 0.05f, 0.5f, 0.9f, 0.35f };
constexpr float kKnobX[2] = { 0.03f, 0.36f };
constexpr float kKnobW = 0.28f;
constexpr float kKnobH = 0.85f;
constexpr float kLabelY = 0.8f;
constexpr float kLabelH = 0.2f;
constexpr float kCurveThickness = 0.03f;
constexpr float kLineThickness = 0.01f;

// Own layers: 0 switch, 1 and 2 knobs, 3 and 4 labels, 5 to 7 plain fills.
constexpr int kToggleLayer = 0;
constexpr int kKnobLayers[2] = { 1, 2 };
constexpr int kLabelLayers[2] = { 3, 4 };
// PaintPanel clears own layers below this index before drawing. Layers from here up to
// kFilledLayers are filled over without clearing.
constexpr int kClearedLayers = 5;
constexpr int kFilledLayers = 8;
constexpr const char* kLabels[2] = { "Gain", "Noise Gate" };
constexpr float kLabelGrey[2] = { 0.9f, 0.2f };
constexpr float kLabelFill = 0.5f;
constexpr float kPlainFill = 0.2f;

// Handle positions from note numbers, and the drags back to normalised
// parameter values.
float HandleX(float note)
{
    // Maps note 20 to 0 and note 140 to 1, so notes 20 to 140 span the curve's width. For example,
    // note 80 gives 80/120 - 1/6 = 0.5.
    return note / 120.0f - 1.0f / 6.0f;
}

float NormalisedValue(juce::RangedAudioParameter* parameter)
{
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void SetNormalised(juce::RangedAudioParameter* parameter, float value)
{
    // A non-finite drag value is dropped. Any other value is clamped into 0 to 1, so drags past
    // the area's edge pin the parameter at an end.
    if (parameter != nullptr && std::isfinite(value))
        parameter->setValueNotifyingHost(std::clamp(value, 0.0f, 1.0f));
}

float TextValue(juce::RangedAudioParameter* parameter)
{
    // Parses the parameter's display text, so the result is in the units that text shows.
    // RecomputeCurve feeds it to HandleX and NoteFrequency as a note number.
    return parameter != nullptr ? parameter->getCurrentValueAsText().getFloatValue() : 0.0f;
}

void SetVerticalLine(DudarErarModule::Line& line, float x)
{
    line[0] = x;
    line[1] = 0.0f;
    line[2] = x;
    line[3] = 1.0f;
}
} // namespace

DudarErarModule::DudarErarModule(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kEffect), gainProcessor(std::make_unique<GainProcessor>(44100))
{
    // Each own layer gets a distinct id from the host, or 0 when there is no host.
    for (int& id : ownLayers)
        id = hostApi != nullptr ? hostApi->NextUniqueId() : 0;
    // RecomputeCurve overwrites only the first kComputedCurvePoints entries, so the rest keep this
    // 1.0.
    std::fill(std::begin(curve), std::end(curve), 1.0f);
}

DudarErarModule::~DudarErarModule() = default;

bool DudarErarModule::GetSharedToggle()
{
    return sharedToggle.load(std::memory_order_relaxed);
}

float DudarErarModule::GetHandle(int handle) const
{
    switch (handle)
    {
    case kLowCutHandle:
        return lowCutHandle;
    case kMidHandle:
        return midHandle;
    case kHighCutHandle:
        return highCutHandle;
    // Any other index, kNoHandle included, reads as 0.
    default:
        return 0.0f;
    }
}

// ----- Preparation and processing -----

void DudarErarModule::Prepare(int /*flag*/, int rate)
{
    // Prepare stores the rate, restarts the processor's signal state, then sets its channel layout
    // before prepareToPlay.
    sampleRate = rate;
    gainProcessor->Restart(rate);
    gainProcessor->setPlayConfigDetails(kPreparedChannels, kPreparedChannels, rate, AudioBlock::kMaxSamples);
    gainProcessor->prepareToPlay(rate, AudioBlock::kMaxSamples);
}

CadenzFrame* DudarErarModule::Process(AudioBlock& block, CadenzFrame* in)
{
    // Made stereo before the prepared check, so the pass-through path also returns two channels.
    MakeBlockStereo(block);
    if (!gainProcessor->IsPrepared())
        return in;
    // Denormal flushing lasts only for this block's processing.
    const juce::ScopedNoDenormals noDenormals;
    const int n = block.ValidSamples();
    float* left = block.Channel1();
    gainProcessor->ProcessSamples(left, n);
    std::copy(left, left + n, block.Channel2());
    return in;
}

// ----- State -----

void DudarErarModule::SaveState(juce::MemoryBlock& state)
{
    gainProcessor->getStateInformation(state);
}

void DudarErarModule::LoadState(const void* data, int size)
{
    gainProcessor->setStateInformation(data, size);
}

// ----- Panel -----

void DudarErarModule::RecomputeCurve()
{
    GainProcessor& p = *gainProcessor;
    // The text values are note numbers, and they set both the handle positions and the filter
    // frequencies below.
    const float bassCut = TextValue(p.GetParameter(GainProcessor::kBassCut));
    const float midFreq = TextValue(p.GetParameter(GainProcessor::kMidFreq));
    const float driveTone = TextValue(p.GetParameter(GainProcessor::kDriveTone));
    // Mid gain is the only parameter read normalised rather than as text.
    const float u = NormalisedValue(p.GetParameter(GainProcessor::kMidGain));

    lowCutHandle = HandleX(bassCut);
    midHandle = HandleX(midFreq);
    highCutHandle = HandleX(driveTone);
    // Only the drawn line is held at 0.01 or more; the handle position itself may stay below it.
    SetVerticalLine(lowCutLine, std::max(lowCutHandle, kLowestLowCutLine));
    SetVerticalLine(midLine, midHandle);
    SetVerticalLine(highCutLine, highCutHandle);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // Normalised 0 gives -20 dB, 0.5 gives 0 dB and 1 gives +20 dB.
    const double midDb = 40.0 * u - 20.0;
    // The four filters always use 44100 Hz, whatever rate Prepare received. The fixed dip's gain
    // is 10^-0.5, about -10 dB. The mid frequency is held at 2 Hz or more.
    const Coefficients::Ptr filters[] = {
        Coefficients::makePeakFilter(kCurveRate, kDipFrequency, kCurveQ, std::pow(10.0f, -0.5f)),
        Coefficients::makePeakFilter(kCurveRate, std::max(GainProcessor::NoteFrequency(midFreq), kLowestMidFrequency),
                                     kCurveQ, static_cast<float>(std::pow(10.0, midDb / 20.0))),
        Coefficients::makeLowPass(kCurveRate, GainProcessor::NoteFrequency(driveTone), kCurveQ),
        Coefficients::makeHighPass(kCurveRate, GainProcessor::NoteFrequency(bassCut), kCurveQ),
    };
    // Point i samples note i + 20, so the points cover notes 20 to 135.
    for (int i = 0; i < kComputedCurvePoints; ++i)
    {
        const double f = GainProcessor::NoteFrequency(i + kFirstCurveNote);
        double product = 1.0;
        for (const auto& filter : filters)
            product *= filter->getMagnitudeForFrequency(f, kCurveRate);
        // A combined magnitude of 1 lands at 0.5, 4 at 0, and 0 at 1.
        curve[i] = static_cast<float>(1.0 - 0.5 * std::sqrt(product));
    }

    // Rounds the mid note to a curve index. When the index falls outside the computed points, the
    // marker sits at 0.5.
    const int markerIndex = static_cast<int>(std::lround(midFreq)) - kFirstCurveNote;
    const float markerY = markerIndex >= 0 && markerIndex < kComputedCurvePoints ? curve[markerIndex] : 0.5f;
    midMarkerLine[0] = 0.0f;
    midMarkerLine[1] = markerY;
    midMarkerLine[2] = 1.0f;
    midMarkerLine[3] = markerY;
}

void DudarErarModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture != nullptr)
    {
        panelTexture->brightness.SetColour(kCurveAreaColour);
        panelTexture->brightness.RoundedRect(kCurveArea.x, kCurveArea.y, kCurveArea.w, kCurveArea.h, kCurveCorner,
                                             0.0f);
    }

    if (host != nullptr)
    {
        // Prepares own layers 0 to 7 in index order. Each index matches at most one branch.
        for (int i = 0; i < kFilledLayers; ++i)
        {
            host->SelectLayer(ownLayers[i]);
            if (i < kClearedLayers)
                host->ClearLayer();
            if (i == kToggleLayer)
                host->DrawGlyphWidget(kToggleGlyph, 0);
            else if (i == kKnobLayers[0] || i == kKnobLayers[1])
                host->DrawKnobWidget(0, 0, 0.5f, 0.0f, 1.0f);
            else if (i == kLabelLayers[0] || i == kLabelLayers[1])
            {
                const int label = i - kLabelLayers[0];
                host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kLabelFill);
                host->DrawText(kLabels[label], 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, kLabelGrey[label]);
            }
            else
                host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kPlainFill);
        }
        // The static layers show neutral controls until the live ones are drawn.
        drawnToggle = 0;
        // 0 and 0.5 are the glyph state and knob value drawn just above. PaintControls compares
        // live values against them.
        drawnKnobs[0] = drawnKnobs[1] = 0.5f;
    }
    // Runs on every panel paint, so handles and lines match parameters loaded since the last
    // paint.
    RecomputeCurve();
}

void DudarErarModule::PaintKnob(int index, const Sprite& knobArea, MouseState* mouse)
{
    const float x = kKnobX[index];
    // Both sprites are added on every call. Only the knob layer's contents are redrawn, and only
    // on change.
    host->AddSpriteAt(knobArea, ownLayers[kKnobLayers[index]], x, 0.0f, kKnobW, kKnobH, 0.0f);
    host->AddSpriteAt(knobArea, ownLayers[kLabelLayers[index]], x, kLabelY, kKnobW, kLabelH, 0.0f);

    // Knob index doubles as the gain processor's parameter index, so the knobs drive parameters 0
    // and 1.
    juce::RangedAudioParameter* parameter = gainProcessor->GetParameter(index);
    float value = NormalisedValue(parameter);
    const Sprite area = host->MakeSprite(knobArea, x, 0.0f, kKnobW, kKnobH, 0.0f);
    if (knobDrags[index].Update(area, mouse, value))
        SetNormalised(parameter, value);

    // drawnKnobs starts at -1, so the first call always draws. After that, an unchanged value
    // skips the redraw.
    if (value != drawnKnobs[index])
    {
        host->SelectLayer(ownLayers[kKnobLayers[index]]);
        host->ClearLayer();
        host->DrawKnobWidget(0, 0, value, 0.0f, 1.0f);
        drawnKnobs[index] = value;
    }
}

void DudarErarModule::HandleCurveMouse(const Sprite& curveArea, MouseState* mouse)
{
    // Also guards the divisions by the area's width and height below.
    if (mouse == nullptr || !(curveArea.w > 0.0f) || !(curveArea.h > 0.0f))
        return;
    // A new press inside the area takes the mouse and starts a drag. A press already consumed by
    // the switch or a knob never reaches here.
    if (mouse->pressed != 0 && mouse->consumed == 0
        && panel::Inside(curveArea, static_cast<float>(mouse->x), static_cast<float>(mouse->y)))
    {
        mouse->consumed = 1;
        // Brings the handle positions up to date before the nearest one is chosen.
        RecomputeCurve();
        // The nearer of the mid and low-cut handles (low cut on a tie),
        // unless the high-cut handle is strictly nearer than both.
        const float x = (static_cast<float>(mouse->x) - curveArea.x) / curveArea.w;
        const float toLow = std::fabs(x - lowCutHandle);
        const float toMid = std::fabs(x - midHandle);
        const float toHigh = std::fabs(x - highCutHandle);
        // Example: with handles at 0.1, 0.5 and 0.9, a press at 0.3 is 0.2 from both low and mid.
        // High is not strictly nearer, so the tie goes to low cut.
        if (toHigh < toLow && toHigh < toMid)
            draggedHandle = kHighCutHandle;
        else
            draggedHandle = toMid < toLow ? kMidHandle : kLowCutHandle;
    }
    if (draggedHandle == kNoHandle)
        return;
    // Releasing the button ends the drag; nothing is set on the release frame.
    if (mouse->down == 0)
    {
        draggedHandle = kNoHandle;
        return;
    }

    const float x = (panel::PointerX(*mouse) - curveArea.x) / curveArea.w;
    const float y = (panel::PointerY(*mouse) - curveArea.y) / curveArea.h;
    GainProcessor& p = *gainProcessor;
    switch (draggedHandle)
    {
    case kLowCutHandle:
        // At x = 0 the low cut becomes 0.1, and from about x = 0.41 it clamps to 1.
        SetNormalised(p.GetParameter(GainProcessor::kBassCut), 2.2f * x + 0.1f);
        break;
    case kMidHandle:
        SetNormalised(p.GetParameter(GainProcessor::kMidFreq), 1.4f * x - 0.25f);
        // The top of the area gives full mid gain (+20 dB on the curve), and the bottom gives none
        // (-20 dB).
        SetNormalised(p.GetParameter(GainProcessor::kMidGain), 1.0f - y);
        break;
    case kHighCutHandle:
        // At x = 0.4 this is 0, and from about x = 0.97 it clamps to 1.
        SetNormalised(p.GetParameter(GainProcessor::kDriveTone), 1.75f * x - 0.7f);
        break;
    default:
        break;
    }
    // The curve and its handles follow the drag.
    RecomputeCurve();
}

void DudarErarModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;

    // The switch.
    host->AddSpriteAt(*panel, ownLayers[kToggleLayer], kToggleBox.x, kToggleBox.y, kToggleBox.w, kToggleBox.h, 0.0f);
    const Sprite toggleArea = host->MakeSprite(*panel, kToggleBox.x, kToggleBox.y, kToggleBox.w, kToggleBox.h, 0.0f);
    // A press inside the switch flips the shared value for every instance and consumes the press.
    if (mouse != nullptr && mouse->pressed != 0 && mouse->consumed == 0
        && panel::Inside(toggleArea, static_cast<float>(mouse->x), static_cast<float>(mouse->y)))
    {
        mouse->consumed = 1;
        sharedToggle.store(!sharedToggle.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    const int toggle = sharedToggle.load(std::memory_order_relaxed) ? 1 : 0;
    // drawnToggle starts at -1, so the first call always draws the glyph.
    if (toggle != drawnToggle)
    {
        host->SelectLayer(ownLayers[kToggleLayer]);
        host->ClearLayer();
        host->DrawGlyphWidget(kToggleGlyph, toggle);
        drawnToggle = toggle;
    }

    // The two knobs.
    const Sprite knobArea = host->MakeSprite(*panel, kKnobArea.x, kKnobArea.y, kKnobArea.w, kKnobArea.h, 0.0f);
    // The knobs see the mouse before the curve, so a press one of them consumes does not start a
    // curve drag.
    PaintKnob(0, knobArea, mouse);
    PaintKnob(1, knobArea, mouse);

    // The curve with its handles.
    const Sprite curveArea = host->MakeSprite(*panel, kCurveArea.x, kCurveArea.y, kCurveArea.w, kCurveArea.h, 0.0f);
    HandleCurveMouse(curveArea, mouse);
    // Plots kPlottedCurvePoints entries, four more than RecomputeCurve computes.
    AddLinePlot(*host, curveArea, curve, kPlottedCurvePoints, kCurveThickness, 0.0f, 1.0f);
    host->SetColour(kLineColour);
    // Each line is two points in curve-area fractions, drawn in one colour over the curve.
    for (const Line* line : { &midMarkerLine, &midLine, &lowCutLine, &highCutLine })
        AddPointPlot(*host, curveArea, *line, 2, kLineThickness, 0.0f, 1.0f);
}
} // namespace DudarErar

DudarErarProcessor::DudarErarProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "DudarErar", id)
{
    // The module gets this processor's host API, so its layers and drawing go through this slot.
    SetModule(std::make_unique<DudarErar::DudarErarModule>(&GetHostAPI()));
}
