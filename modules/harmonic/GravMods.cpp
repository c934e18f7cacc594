/*
 * Turns the panel's faders, knobs and drawn stroke into per-block settings for the harmonic
 * instruments, and turns the instruments' exchange records back into knob displays. On the GL
 * thread PaintControls runs the faders and knobs on copies of the control triples. It rebuilds the
 * curve and both shape tables when the stroke reports a change, and redraws the curves and the
 * spread preview. On the audio thread FillFrameSettings copies gains, triples, assignments and
 * shape tables into the block's settings, and Process keeps each parameter's largest modulation
 * value for the knobs.
 */
#include "modules/harmonic/GravMods.h"

#include "Graphics/MouseState.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/HarmonicFaderScale.h"
#include "engine/PanelPlot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Eight floats at the end of each record's data are the exchange values; the static_assert keeps
// kModulationOffset from pointing before the start of data.
constexpr int kExchangeValues = 8;
// The exchange record's values are the last eight floats of its data; the
// last four are the instrument's modulation values, in display order.
constexpr std::size_t kModulationOffset = sizeof(AnalysisRecord::data) - 4 * sizeof(float);
static_assert(sizeof(AnalysisRecord::data) >= kExchangeValues * sizeof(float));

// Reads modulation value `which` (0 to 3, in Display order) with memcpy at a byte offset, so the
// float needs no alignment inside the data; `which` 3 reads the last four bytes.
float ModulationValue(const AnalysisRecord& record, int which)
{
    float v = 0.0f;
    std::memcpy(&v, record.data + kModulationOffset + static_cast<std::size_t>(which) * sizeof(float), sizeof v);
    return v;
}

// Where a knob sits in the knob area, as fractions of it, and which display value it shows; Pluck
// has display -1 and shows 0.
struct KnobPlace
{
    int control;
    float x, y, w, h;
    int display; // -1: none
};

// Inside the knob area, in drawing order.
constexpr KnobPlace kKnobs[] = {
    { GravMods::kPluck, 0.0f, 0.75f, 0.25f, 0.27f, -1 },
    { GravMods::kSpread, 0.2f, 0.75f, 0.25f, 0.27f, GravMods::kShowSpread },
    { GravMods::kBlow, 0.4f, 0.75f, 0.25f, 0.27f, GravMods::kShowBlow },
    { GravMods::kTone, 0.6f, 0.75f, 0.25f, 0.27f, GravMods::kShowTone },
    { GravMods::kAmount, 0.8f, 0.7f, 0.25f, 0.35f, GravMods::kShowAmount },
};

struct Label
{
    const char* text;
    float x;
};

constexpr Label kParameterLabels[] = {
    { "Pluck", 0.0f }, { "Spread", 0.2f }, { "Blow", 0.4f }, { "Tone", 0.6f }, { "Amount", 0.8f },
};

// Width-to-height ratio each fader column is fitted to; the fader's value sprite uses the same
// ratio.
constexpr float kFaderAspect = 0.18f;
// Constant height of the second curve, which is only drawn and never written to a shape table.
constexpr float kSecondCurveLevel = 0.9f;

// Relaxed loads of a control's value, low and high, taken one at a time, so the three may come
// from different writes.
void CopyTriple(const CadenzModule& module, int control, float (&triple)[3])
{
    for (int k = 0; k < 3; ++k)
        triple[k] = module.controlValues[control][k].load(std::memory_order_relaxed);
}
} // namespace

// The curve starts at 1 everywhere, which would make shape B 0; the shape tables themselves stay 0
// until RebuildCurve first runs.
GravMods::GravMods(ModuleAPI* hostApi) : HarmonicProcessor(hostApi)
{
    std::fill(std::begin(curve), std::end(curve), 1.0f);
    std::fill(std::begin(secondCurve), std::end(secondCurve), kSecondCurveLevel);
}

void GravMods::FillFrameSettings(FrameSettings& settings)
{
    // Gain (2 v)^2 per fader: v 0.25 gives 0.25, 0.5 gives 1, 0.75 gives 2.25.
    for (int i = 0; i < kHarmonics; ++i)
    {
        const float v = controlValues[kFirstHarmonic + i][0].load(std::memory_order_relaxed);
        settings.bandGains[i] = (2.0f * v) * (2.0f * v);
    }

    // Assignment N takes the modulation of control N (Amount 0, Tone 1, Spread 2, Blow 3), while
    // the triples go A to E as Pluck, Tone, Blow, Spread, Amount; Pluck gets no assignment.
    GravModsSettings& g = settings.gravMods;
    CopyTriple(*this, kPluck, g.tripleA);
    g.assignment1 = GetModulation(kTone);
    CopyTriple(*this, kTone, g.tripleB);
    g.assignment3 = GetModulation(kBlow);
    CopyTriple(*this, kBlow, g.tripleC);
    g.assignment2 = GetModulation(kSpread);
    CopyTriple(*this, kSpread, g.tripleD);
    g.assignment0 = GetModulation(kAmount);
    CopyTriple(*this, kAmount, g.tripleE);

    // Only tables 0 and 2 are written; each entry is a separate relaxed load, so a rebuild running
    // on the panel can leave a block with old and new entries mixed.
    for (int i = 0; i < kShapeLength; ++i)
    {
        settings.modTables[0][i] = shapeA[i].load(std::memory_order_relaxed);
        settings.modTables[2][i] = shapeB[i].load(std::memory_order_relaxed);
    }
}

CadenzFrame* GravMods::Process(AudioBlock& /*block*/, CadenzFrame* in)
{
    // Starting from 0 keeps negative values out: records holding 0.2, 0.7 and -1 for Amount give
    // 0.7, and a null frame gives 0 for every display.
    float largest[kDisplayCount] {};
    if (in != nullptr)
        for (const AnalysisRecord& record : in->analysis.analysisRecords)
            for (int d = 0; d < kDisplayCount; ++d)
                largest[d] = std::fmax(largest[d], ModulationValue(record, d)); // a NaN counts as nothing
    for (int d = 0; d < kDisplayCount; ++d)
        displays[d].store(largest[d], std::memory_order_relaxed);
    return in;
}

void GravMods::RebuildCurve()
{
    // Entries no point reached stay 0 and so are not anchors.
    float placed[kShapeLength] {};
    for (int p = 0; p < stroke.count; ++p)
    {
        // x 0.5 gives floor(64.0) = 64 and x 1 gives 127; of several points on one entry the last
        // one drawn wins.
        const int entry = std::clamp(static_cast<int>(std::floor(stroke.points[2 * p] * 127.0f + 0.5f)), 0, 127);
        // The drawing area's bottom edge is the deepest a point can go.
        placed[entry] = std::fmin(stroke.points[2 * p + 1], 1.0f);
    }

    // Straight lines between the anchors (entries above 0), from 1 at entry
    // -1 to 1 at entry 128.
    int fromEntry = -1;
    float fromValue = 1.0f;
    // Example: one anchor of 0.5 at entry 64 gives curve[0] = 1 - 0.5/65, falling to 0.5 at entry
    // 64, then rising to about 0.992 at entry 127; with no points the final pass fills every entry
    // with 1.
    for (int i = 0; i <= kShapeLength; ++i)
    {
        const bool anchor = i == kShapeLength || placed[i] > 0.0f;
        if (!anchor)
            continue;
        const float toValue = i == kShapeLength ? 1.0f : placed[i];
        for (int j = fromEntry + 1; j < i; ++j)
            curve[j] = fromValue
                       + (toValue - fromValue) * static_cast<float>(j - fromEntry) / static_cast<float>(i - fromEntry);
        if (i < kShapeLength)
            curve[i] = toValue;
        fromEntry = i;
        fromValue = toValue;
    }

    // Shape B is the drawn dip: a curve value of 0.5 gives 0.5, an undrawn value of 1 gives 0.
    for (int i = 0; i < kShapeLength; ++i)
    {
        shapeA[i].store(1.0f, std::memory_order_relaxed);
        shapeB[i].store(1.0f - curve[i], std::memory_order_relaxed);
    }
}

// Spread's display value (0 to 1) is mapped into its low..high range to give v, which picks the
// preview's shape.
void GravMods::UpdateSpreadPreview()
{
    const float low = controlValues[kSpread][1].load(std::memory_order_relaxed);
    const float high = controlValues[kSpread][2].load(std::memory_order_relaxed);
    const float v = low + DisplayValue(kShowSpread) * (high - low);
    spreadPreview[0] = 1.0f - ShapeB(0);
    for (int i = 1; i < kShapeLength; ++i)
    {
        // w grows with the square root of the entry: 1 at entry 32, about 1.99 at entry 127.
        const float w = 2.0f * std::sqrt(static_cast<float>(i) / 128.0f);
        const float b = ShapeB(i) * w;
        // From v 0.5 up the exponent falls from 1 to 0 (v 0.75 takes the square root of b, v 1
        // gives 1 and so a preview of 0); below 0.5 b is scaled by 4 v, so v 0 gives a preview of
        // 1.
        const float entry = v >= 0.5f ? std::pow(b, 2.0f - 2.0f * v) : 4.0f * v * b;
        spreadPreview[i] = 1.0f - entry;
    }
}

void GravMods::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    harmonicpanel::PaintHarmonicFaderScale(*panelTexture, 0.1f, 0.05f);
    panelTexture->brightness.SetColour(DrawList::GreyLevel(0.1f));
    for (const Label& label : kParameterLabels)
        panelTexture->brightness.Text(label.text, 1, 0, label.x, 0.92f, 0.25f, 0.07f);
}

void GravMods::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;

    // Faders: eight columns of the fader area, each fitted to 0.18.
    const Sprite faders = host->MakeSprite(*panel, 0.1f, 0.2f, 0.4f, 0.4f, 0.0f);
    for (int i = 0; i < kHarmonics; ++i)
    {
        // Column i starts at 0.125 i of the fader area, so the eight columns share its width
        // evenly.
        Sprite column = host->MakeSprite(faders, 0.125f * static_cast<float>(i), 0.0f, 0.125f, 1.0f, 0.0f);
        FitSpriteToAspect(column, kFaderAspect);
        const int control = kFirstHarmonic + i;
        float triple[3];
        // The fader works on a local copy of the triple, stored back right after, so the audio
        // thread only sees the three values through their atomics.
        CopyTriple(*this, control, triple);
        harmonicpanel::VerticalFaderControl(column, triple[0], triple[1], triple[2], mouse);
        for (int k = 0; k < 3; ++k)
            controlValues[control][k].store(triple[k], std::memory_order_relaxed);
        host->AddValueSpriteAt(column, layerIds[control], 0.0f, 0.0f, 1.0f, 1.0f, kFaderAspect, 0.0f);
    }

    // Knobs on their parameters' triples, showing the modulation reached.
    const Sprite knobs = host->MakeSprite(*panel, 0.05f, 0.15f, 0.9f, 0.75f, 0.0f);
    for (const KnobPlace& k : kKnobs)
    {
        float triple[3];
        CopyTriple(*this, k.control, triple);
        // Pluck's knob has no display value and shows 0.
        const float shown = k.display >= 0 ? DisplayValue(k.display) : 0.0f;
        harmonicpanel::KnobControl(*this, knobs, layerIds[k.control], k.control, triple[0], triple[1], triple[2],
                                   mouse, k.x, k.y, k.w, k.h, shown);
    }

    // The drawing area over the faders.
    const Sprite area = host->MakeSprite(*panel, 0.1f, 0.2f, 0.8f, 0.4f, 0.0f);
    // The drawing area overlaps the fader area; the curve and shape tables are rebuilt only when
    // Update returns true, so the tables stay 0 until then.
    if (stroke.Update(area, mouse, true))
        RebuildCurve();
    AddPointPlot(*host, area, stroke.points, stroke.count, 0.03f, 0.0f, 1.0f);

    int slot = -1;
    int selected = -1;
    // If the host reports no selected parameter, selected is -1 and both curves are drawn.
    if (!host->GetSelectedParameter(slot, selected))
        selected = -1;
    // "Tone" under edit shows the second curve, "Spread" the drawn one,
    // anything else both.
    if (selected != kTone)
        AddLinePlot(*host, area, curve, kShapeLength, 0.01f, 0.0f, 1.0f);
    if (selected != kSpread)
        AddLinePlot(*host, area, secondCurve, kShapeLength, 0.01f, 0.0f, 1.0f);

    // Recomputed on every paint from the current shape B and Spread's display, since either may
    // change between frames.
    UpdateSpreadPreview();
    AddLinePlot(*host, area, spreadPreview, kShapeLength, 0.004f, 0.0f, 1.0f);
}

void GravMods::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Negative controls and controls past 12 are ignored.
    if (host == nullptr || control < 0 || control >= kFirstHarmonic + kHarmonics)
        return;
    const float value = controlValues[control][0].load(std::memory_order_relaxed);
    if (control < kFirstHarmonic)
    {
        host->DrawKnobWidget(0, 0, value, controlValues[control][1].load(std::memory_order_relaxed),
                             controlValues[control][2].load(std::memory_order_relaxed));
        return;
    }
    // Faders clear their layer before drawing; knobs draw without clearing.
    host->ClearLayer();
    host->DrawFaderWidget(value);
}

PanelPosition GravMods::GetControlPosition(int index)
{
    // Indices 0 to 2 have fixed places; any other index gets (0, 0).
    switch (index)
    {
        case 0: return { 0.5f, 0.25f };
        case 1: return { 0.25f, 0.55f };
        case 2: return { 0.75f, 0.55f };
        default: return { 0.0f, 0.0f };
    }
}
