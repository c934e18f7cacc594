/*
 * Tracks a guitar by folding each audio block to mono and handing it to a polyphonic recogniser,
 * which writes the voices into the module's own frame; the newest pitch and level of the first
 * voices are then copied into atomics for the panel. Prepare builds a standard-tuning recogniser
 * for the rate and publishes it through a hand-over, and Process borrows whatever is published for
 * one block, returning null until then. The gate accessors and the panel knob reach the recogniser
 * only through the hand-over's With. Prepare, ReplaceRecogniser and PaintControls free recognisers
 * retired by earlier publishes.
 */
#include "modules/tracking/GuitarTrackerModule.h"

#include "Graphics/DrawList.h"
#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "recognition/GuitarRecognitionProcessor7.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kLabelColour = 0xff1a1a1au;
constexpr std::uint32_t kEmblemColour = 0xff262626u;
// Sixty pixels of drag move a knob value across its whole 0..1 range.
constexpr float kDragPixelsPerUnit = 60.0f;

// The trackers' triangular emblem in the box (x, y, w, h) of the panel
// texture, with the apex inset by fy of the height and the base corners by
// fx of the width: a relief box, graded rays from the apex to the base, and
// the filled triangle.
void PaintTrackerEmblem(Texture& texture, float x, float y, float w, float h, float fx, float fy)
{
    const float apexX = x + 0.5f * w;
    const float apexY = y + fy * h;
    const float baseY = y + (1.0f - fy) * h;
    const float rightX = x + (1.0f - fx) * w;
    const float leftX = x + fx * w;
    // The rays from the apex land on the base between each corner and this point, two thirds
    // across the box.
    const float meet = x + 2.0f * w / 3.0f;

    texture.relief.ReliefRoundedRect(x, y, w, h, 0.1f, 0.3f, 1.0f, 0.5f);
    for (int step = 0; step <= 40; ++step)
    {
        // Forty-one rays per side, with t running from 0 to 1 in steps of 0.025.
        const float t = 0.025f * static_cast<float>(step);
        // Left rays brighten quadratically from grey 128 to 255; at t = 0.5 the grey is
        // lround(159.375) = 159.
        texture.relief.SetColour(DrawList::Grey(static_cast<int>(std::lround(127.5 + 127.5 * t * t))));
        texture.relief.Line(apexX, apexY, (1.0f - t) * leftX + t * meet, baseY, 0.01f);
        // Right rays brighten linearly from 0 to 255.
        texture.relief.SetColour(DrawList::Grey(static_cast<int>(std::lround(255.0 * t))));
        texture.relief.Line(apexX, apexY, (1.0f - t) * rightX + t * meet, baseY, 0.01f);
    }
    // The apex is repeated to close the path, hence four points.
    const DrawPoint triangle[4] = { { apexX, apexY }, { rightX, baseY }, { leftX, baseY }, { apexX, apexY } };
    texture.brightness.Path(triangle, 4, kEmblemColour, 0.0f);
}

// The press of a frame's mouse lies inside the sprite's rectangle.
bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}
} // namespace

GuitarTrackerModule::GuitarTrackerModule(ModuleAPI* hostServices, bool followsBend, bool hasSwitch)
    : CadenzModule(hostServices, kGuitarTracker)
    , followsBendRange(followsBend)
    , hasPolyphonicSwitch(hasSwitch)
{
    frame.Reset();
}

GuitarTrackerModule::~GuitarTrackerModule() = default;

std::unique_ptr<RecognitionProcessor> GuitarTrackerModule::MakePolyphonicRecogniser() const
{
    // Reads the stored rate, so Prepare must store the new rate before calling this.
    return std::make_unique<GuitarRecognitionProcessor7>(StringTuning::Standard(), GetSampleRate());
}

void GuitarTrackerModule::Prepare(int /*instrumentCode*/, int rate)
{
    sampleRate.store(rate, std::memory_order_relaxed);
    if (host != nullptr)
        host->SetNoteRange(kLowNote, kHighNote);
    std::unique_ptr<RecognitionProcessor> recogniser = MakePolyphonicRecogniser();
    // Set-up happens while only this thread holds the recogniser, before Process can reach it.
    NewRecogniserSetUp(*recogniser);
    handOver.Publish(std::move(recogniser));
    // Preparation runs off the audio thread: the recogniser of an earlier
    // preparation can go now.
    handOver.ReleaseRetired();
}

CadenzFrame* GuitarTrackerModule::Process(AudioBlock& block, CadenzFrame* in)
{
    const int n = block.numSamples;
    // The mono buffer holds kMaxSamples, so longer blocks return null; negative counts are treated
    // as zero samples.
    if (n > AudioBlock::kMaxSamples)
        return nullptr;
    const int count = std::max(n, 0);

    // The Use keeps the recogniser in hand for the whole block.
    const RecogniserHandOver::Use use(handOver);
    RecognitionProcessor* recogniser = use.Get();
    if (recogniser == nullptr)
        return nullptr; // not prepared: nothing is tracked

    const int rate = GetSampleRate();
    // A rate of 0 yields 0 ms; 256 samples at 48000 Hz give about 5.33 ms.
    const float blockMs = rate > 0 ? static_cast<float>(count * 1000) / static_cast<float>(rate) : 0.0f;
    frame.blockMs = blockMs;
    frame.historyBlockMs = blockMs;

    // Only when bends are followed and a frame comes in; otherwise the recogniser keeps its last
    // bend setting.
    if (followsBendRange && in != nullptr)
    {
        const int range = in->settings.pitchBendRange;
        // A nonzero range selects mode 2, zero selects mode 0.
        recogniser->SetPitchBendRange(range != 0 ? 2 : 0, range);
    }

    float mono[AudioBlock::kMaxSamples];
    switch (block.format)
    {
        case AudioBlock::kMono:
            std::copy(block.Channel1(), block.Channel1() + count, mono);
            break;
        case AudioBlock::kStereo:
        {
            const float* left = block.Channel1();
            const float* right = block.Channel2();
            for (int i = 0; i < count; ++i)
                mono[i] = left[i] + right[i];
            break;
        }
        case AudioBlock::kEightLane:
            for (int i = 0; i < count; ++i)
                mono[i] = block.LaneSum(i);
            break;
        default:
            // Unknown formats feed the recogniser silence of the block's length.
            std::fill(mono, mono + count, 0.0f);
            break;
    }

    RecognitionResult result {};
    recogniser->Process(mono, count, 0, &frame, &result);
    // Runs after the recogniser has written this block's voices into the frame.
    RefreshShownState();
    return &frame;
}

void GuitarTrackerModule::RefreshShownState()
{
    const int voices = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    // Capped first by the frame's capacity, then by the number of shown slots.
    const int shown = std::min(voices, kShownVoices);
    float sum = 0.0f;
    for (int i = 0; i < shown; ++i)
    {
        const FrameVoice& voice = frame.voices[i];
        // Levels are floored at 1.0, so the sum is at least the number of shown voices.
        const float level = std::max(FrameVoice::NewestEntry(voice.levelHistory, voice.levelIndex), 1.0f);
        shownPitch[i].store(FrameVoice::NewestEntry(voice.pitchHistory, voice.pitchIndex), std::memory_order_relaxed);
        shownLevel[i].store(level, std::memory_order_relaxed);
        sum += level;
    }
    shownLevelSum.store(sum, std::memory_order_relaxed);
    // Stores the raw voice count, not the capped one.
    shownVoiceCount.store(frame.voiceCount, std::memory_order_relaxed);
}

float GuitarTrackerModule::GetShownPitch(int i) const
{
    // Indices outside the shown slots read 0.
    return i >= 0 && i < kShownVoices ? shownPitch[i].load(std::memory_order_relaxed) : 0.0f;
}

float GuitarTrackerModule::GetShownLevel(int i) const
{
    return i >= 0 && i < kShownVoices ? shownLevel[i].load(std::memory_order_relaxed) : 0.0f;
}

void GuitarTrackerModule::SetNoiseGate(float threshold)
{
    // Without a published recogniser, With finds none and the threshold is dropped.
    handOver.With([threshold](RecognitionProcessor& r) { r.SetNoiseGate(threshold); });
}

float GuitarTrackerModule::GetNoiseGate()
{
    // Stays 0 when no recogniser is published.
    float gate = 0.0f;
    handOver.With([&gate](RecognitionProcessor& r) { gate = r.GetNoiseGate(); });
    return gate;
}

float GuitarTrackerModule::GetGateMeter()
{
    float meter = 0.0f;
    handOver.With([&meter](RecognitionProcessor& r) { meter = r.GetGateMeter(); });
    return meter;
}

void GuitarTrackerModule::ReplaceRecogniser(std::unique_ptr<RecognitionProcessor> recogniser)
{
    // Like Prepare, this also frees earlier retired recognisers.
    handOver.Publish(std::move(recogniser));
    handOver.ReleaseRetired();
}

// ----- Panel -----

void GuitarTrackerModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    DrawList& list = panelTexture->brightness;
    list.SetColour(kLabelColour);
    if (hasPolyphonicSwitch)
    {
        list.Text("POLYPHONIC", 1, DrawFont::Optima, 0.25f, 0.61f, 0.75f, 0.05f);
        list.SetColour(kLabelColour);
    }
    list.Text("NOISE GATE", 1, DrawFont::Optima, 0.0f, 0.93f, 1.0f, 0.05f);
    // Emblem sits in the upper panel, apex inset 27% of its height and base corners 22% of its
    // width.
    PaintTrackerEmblem(*panelTexture, 0.1f, 0.15f, 0.8f, 0.4f, 0.22f, 0.27f);
}

bool GuitarTrackerModule::TakeClick(const Sprite& area, MouseState* mouse)
{
    // Consumes a click inside the area so later controls ignore it; otherwise leaves the mouse
    // untouched and answers false.
    if (mouse == nullptr || mouse->consumed != 0 || mouse->clicked == 0 || !Inside(area, *mouse))
        return false;
    mouse->clicked = 0;
    mouse->consumed = 1;
    return true;
}

void GuitarTrackerModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    // Recognisers replaced meanwhile are freed here, off the audio thread;
    // a frame never waits for the lock.
    handOver.ReleaseRetired(false);

    if (host == nullptr || panel == nullptr)
        return;

    // The knob shows the gate as it is now, whoever set it last, and its
    // ring the recogniser's gate meter. A drag that starts on it moves the
    // gate by (dx - dy) / 60 from its value at the press. Without a
    // recogniser it shows 0 and drags change nothing.
    float gate = 0.0f;
    float meter = 0.0f;
    const bool hasRecogniser = handOver.With([&](RecognitionProcessor& r) {
        gate = r.GetNoiseGate();
        meter = r.GetGateMeter();
    });
    // The knob fills the panel's width from 0.68 to 0.93 of its height.
    const Sprite knob = host->MakeSprite(*panel, 0.0f, 0.68f, 1.0f, 0.25f, 1.0f);
    if (mouse != nullptr && mouse->consumed == 0 && Inside(knob, *mouse))
    {
        if (mouse->pressed != 0)
        {
            mouse->pressed = 0;
            // The drag is measured from the gate at the press, not from the previous frame's
            // value.
            knobDragStart = gate;
            host->SelectOwnParameter(0);
        }
        if (mouse->dragging != 0 && hasRecogniser)
        {
            const float moved = static_cast<float>(mouse->dragX - mouse->dragY) / kDragPixelsPerUnit;
            // A drag of dx = 30, dy = 0 adds 0.5; from 0.7 that clamps to 1.0.
            gate = std::clamp(knobDragStart + moved, 0.0f, 1.0f);
            SetNoiseGate(gate);
        }
    }
    // Written on every paint so that ControlChanged draws the current gate.
    controlValues[0][0].store(gate, std::memory_order_relaxed);
    host->AddSpriteFitted(knob, layerIds[0], 0.0f, meter);
}

void GuitarTrackerModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    if (control == 0)
        host->DrawKnobWidget(0, 0, ControlValue(0), 0.0f, 1.0f);
    else if (control == 1 && hasPolyphonicSwitch)
        host->DrawGlyphWidget('P', 0);
}
