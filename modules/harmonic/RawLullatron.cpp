/*
 * Implements the triangle-mix instrument. The panel records a path of points into atomic arrays on
 * the GL thread. Each block, FillFrameSettings copies that path and three parameter records into
 * the factory on the audio thread. Each sampler the factory creates keeps its own copy of the path
 * and the three model pointers. When rendering, a voice picks the path point at its age, mixes the
 * three corner spectra by it, then applies tilt and level. Prepare fills the factory's models;
 * until then, samplers built from it return false from RenderHarmonics.
 */
#include "modules/harmonic/RawLullatron.h"

#include "Graphics/MouseState.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/FrameExchange.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/RawPanelControls.h"

#include <algorithm>

namespace
{
// Builds the records in the order the sampler reads them. Slot 2 gets value, low and high all at
// 0.5, and ApplyParameters never writes slot 2, so it keeps this constant.
SamplerRecords LullatronRecords(const SamplerParameter& a, const SamplerParameter& b, const SamplerParameter& c)
{
    SamplerParameter fixed;
    fixed.value = fixed.low = fixed.high = 0.5f;
    return { a, b, fixed, c };
}
} // namespace

// ----- Sampler -----

RawLullatron::LullatronCadenzSampler::LullatronCadenzSampler(const TapotronDataPtr (&corners)[3],
                                                             const SamplerRecords& records,
                                                             const LullatronPath& startPath)
    : CadenzSampler(nullptr, records), bow(corners[0]), brass(corners[1]), reed(corners[2]), path(startPath)
{
    // Keeps the copied count within 0..256, so indexing path.x and path.y in RenderHarmonics stays
    // inside the arrays.
    path.count = std::clamp(path.count, 0, LullatronPath::kCapacity);
}

bool RawLullatron::LullatronCadenzSampler::RenderHarmonics(const FrameVoice& voice, float out[128], float* detune,
                                                           float* clear, float meters[4], float morph,
                                                           float blockMs, ModulationEnvironment& environment)
{
    if (bow == nullptr || brass == nullptr || reed == nullptr)
        return false;
    const float timeMs = static_cast<float>(voice.age) * blockMs;
    float a[128];
    float b[128];
    LookupHarmonicLevels(*bow, voice.note, a, morph, timeMs);
    LookupHarmonicLevels(*brass, voice.note, b, morph, timeMs);
    // Reed goes straight into out, so with no path, or with y = 0, the result stays pure Reed.
    LookupHarmonicLevels(*reed, voice.note, out, morph, timeMs);
    if (clear != nullptr)
        std::fill(clear, clear + 128, 0.0f);

    if (path.count > 0)
    {
        // Uses the point at the voice's age while the path has one for it, with negative ages
        // using point 0; past the end it holds the last point. Example: count 10 and age 3 gives
        // point 3; age 25 gives point 9.
        const int i = path.count > voice.age ? std::max(voice.age, 0) : path.count - 1;
        const float px = path.x[i];
        const float py = path.y[i];
        // Computes out = reed + y(mix - reed), where mix = bow + x(brass - bow). Example: x 0.25,
        // y 0.5, bow 0.8, brass 0.4, reed 0.2 gives mix 0.7 and out 0.45. Harmonic 0 is skipped
        // and keeps Reed's value.
        for (int h = 1; h < 128; ++h)
            out[h] = out[h] + py * (a[h] + px * (b[h] - a[h]) - out[h]);
    }

    const float p0 = Evaluate(0, voice, blockMs, meters, environment);
    const float p1 = Evaluate(1, voice, blockMs, meters, environment);
    const float p3 = Evaluate(3, voice, blockMs, meters, environment);
    if (detune != nullptr)
        *detune = p0;
    // Maps p1 in 0..1 to a tilt of -1..1, so 0.5 gives tilt 0; p3 is the level. The result is
    // written back into out in place.
    TiltAndLevel(out, out, 2.0f * p1 - 1.0f, p3, false);
    return true;
}

// ----- Factory -----

CadenzSampler* RawLullatron::LullatronSamplerFactory::CreateSampler(SamplerSlot& slot) const
{
    // Each new sampler copies the factory's current path, so later path edits reach only voices
    // started afterwards.
    return slot.Emplace<LullatronCadenzSampler>(models, LullatronRecords(recordA, recordB, recordC), path);
}

// Leaves record 2 and the path alone, so a running voice keeps the path it began with while knob
// changes still reach it.
void RawLullatron::LullatronSamplerFactory::ApplyParameters(CadenzSampler& sampler) const
{
    sampler.parameters[0] = recordA;
    sampler.parameters[1] = recordB;
    sampler.parameters[3] = recordC;
}

// ----- Module -----

RawLullatron::RawLullatron(ModuleAPI* hostApi) : RawModule(hostApi, nullptr) {}

RawLullatron::~RawLullatron()
{
    for (auto& m : models)
        m.reset();
    for (auto& m : lullatronFactory.models)
        m.reset();
}

void RawLullatron::Prepare(int /*flag*/, int rate)
{
    sampleRate = static_cast<float>(rate);
    models[0] = modellibrary::BuiltIn({ kBowStream });
    models[1] = modellibrary::BuiltIn({ kBrassStream });
    models[2] = modellibrary::BuiltIn({ kReedStream });
    for (int i = 0; i < 3; ++i)
        lullatronFactory.models[i] = models[i];
    modellibrary::ReleaseUnused();
}

void RawLullatron::FillFrameSettings(FrameSettings& settings)
{
    LullatronSamplerFactory& f = lullatronFactory;
    // A is parameter 3, B is parameter 0 ("Tone"), and C is parameter 2; parameter 1 reaches no
    // record.
    f.recordA = ModuleParameterRecord(*this, 3);
    f.recordB = ModuleParameterRecord(*this, 0);
    f.recordC = ModuleParameterRecord(*this, 2);
    // This acquire pairs with the release store in RecordPoint, so the first count points are
    // complete when read and relaxed loads suffice for them.
    const int count = std::clamp(pathCount.load(std::memory_order_acquire), 0, LullatronPath::kCapacity);
    f.path.count = count;
    for (int i = 0; i < count; ++i)
    {
        f.path.x[i] = pathX[i].load(std::memory_order_relaxed);
        f.path.y[i] = pathY[i].load(std::memory_order_relaxed);
    }
    PublishSamplerFactory(settings, f);
}

CadenzFrame* RawLullatron::Process(AudioBlock& /*block*/, CadenzFrame* in)
{
    if (in == nullptr)
        return in;
    int longest = 0;
    for (int v = 0; v < ClampedCount(in->voiceCount, kFrameMaxVoices); ++v)
        longest = std::max(longest, static_cast<int>(in->voices[v].age));
    // The longest age, in blocks, tells the panel how much of the path to draw as walked.
    longestAge.store(longest, std::memory_order_relaxed);
    meterDisplays[1].store(exchange::MaxMeter(*in, 1), std::memory_order_relaxed);
    return in;
}

bool RawLullatron::RecordPoint(float x, float y)
{
    // Only the GL thread writes here, so a plain load then store needs no compare-exchange. The
    // point is stored before the count's release store, so readers never see a half-written point.
    const int count = pathCount.load();
    if (count >= LullatronPath::kCapacity)
        return false;
    pathX[count].store(std::clamp(x, 0.0f, 1.0f), std::memory_order_relaxed);
    pathY[count].store(std::clamp(y, 0.0f, 1.0f), std::memory_order_relaxed);
    pathCount.store(count + 1, std::memory_order_release);
    return true;
}

void RawLullatron::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    list.SetColour(kRawLabelColour);
    list.Text("Tone", 1, DrawFont::Bebas, 0.0f, 0.7f, 1.0f, 0.07f);
    // The triangle is in panel units: apex top centre (Reed), lower left (Bow), lower right
    // (Brass); the last point repeats the first to close it.
    const float triangle[] = { 0.5f, 0.125f, 0.86f, 0.55f, 0.14f, 0.55f, 0.5f, 0.125f };
    panelTexture->relief.Path(triangle, 4, 0xffe6e6e6u, 0.0f);
    list.Path(triangle, 4, 0xff404040u, 0.0f);
    list.SetColour(kRawLabelColour);
    list.Text("Reed", 1, DrawFont::Bebas, 0.38f, 0.125f, 0.24f, 0.1f);
    list.SetColour(kRawLabelColour);
    list.Text("Bow", 1, DrawFont::Bebas, 0.1f, 0.45f, 0.24f, 0.1f);
    list.SetColour(kRawLabelColour);
    list.Text("Brass", 1, DrawFont::Bebas, 0.66f, 0.45f, 0.24f, 0.1f);
}

void RawLullatron::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite knobs = host->MakeSprite(*panel, 0.05f, 0.15f, 0.9f, 0.8f, 0.0f);
    rawpanel::Knob(*this, knobs, layerIds[kTone], kTone, mouse, 0.0f, 0.75f, 1.0f, 0.3f, MeterDisplay(1));
    const Sprite pad = host->MakeSprite(*panel, 0.1f, 0.1f, 0.8f, 0.5f, 0.0f);

    if (mouse != nullptr)
    {
        // Releasing the button or leaving the pad ends the drag, so the next press inside starts a
        // new path.
        if (mouse->down == 0)
            dragging = false;
        // The pointer now: the press position plus the drag offset.
        const float px = static_cast<float>(mouse->x + mouse->dragX);
        const float py = static_cast<float>(mouse->y + mouse->dragY);
        const bool inside = pad.x <= px && px < pad.x + pad.w && pad.y <= py && py < pad.y + pad.h;
        if (!inside)
            dragging = false;
        else
        {
            // A click that no other control has taken clears the path, even without a held button.
            if (mouse->consumed == 0 && mouse->clicked >= 1)
                ClearPath();
            if (mouse->down != 0)
            {
                // The first held frame clears the path, then each frame appends the pointer
                // normalised to the pad. Example: pad x 0.1, width 0.8, px 0.5 gives padX 0.5.
                if (!dragging)
                    ClearPath();
                dragging = true;
                if (PathCount() < LullatronPath::kCapacity && pad.w > 0.0f && pad.h > 0.0f)
                {
                    padX = (px - pad.x) / pad.w;
                    padY = (py - pad.y) / pad.h;
                    RecordPoint(padX, padY);
                }
            }
        }
    }

    // The part of the path that the longest-sounding voice has walked.
    const int walked = std::min(PathCount(), longestAge.load(std::memory_order_relaxed));
    // Copies only the walked points into the interleaved x,y trail the line sprite reads; walked
    // is at most 256, which fits the trail.
    for (int i = 0; i < walked; ++i)
    {
        trail[2 * i] = pathX[i].load(std::memory_order_relaxed);
        trail[2 * i + 1] = pathY[i].load(std::memory_order_relaxed);
    }
    host->AddSprite(pad);
    Sprite plot = pad;
    plot.kind = 4;
    plot.texture = nullptr;
    plot.data = trail;
    plot.count = walked;
    plot.lineSize = 0.03f;
    plot.offset = 0.0f;
    plot.scale = 1.0f;
    host->AddSprite(plot);

    // Marks the mouse consumed while dragging, so consumed checks such as the click test above
    // skip it.
    if (dragging && mouse != nullptr)
        mouse->consumed = 1;
}

void RawLullatron::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Only controls 0..3 get a knob redraw.
    if (control >= 0 && control <= 3)
        DrawKnob(control);
}
