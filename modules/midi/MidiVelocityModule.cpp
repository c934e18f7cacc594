/*
 * Implements the Dynamics machine. Each block, Process replays the input through NoteOn, which
 * gives each started note an own voice on a free channel 2..7. It then matches each own voice with
 * the input voice of the same note on channel 1 and pushes a level reshaped by gain, tone tilt and
 * compression. On the GL thread, the panel draws labels and knobs, and a knob drag writes the
 * value and its low and high bounds into the control's slots.
 */
#include "modules/midi/MidiVelocityModule.h"

#include "engine/frame/FrameOperations.h"
#include "engine/ModuleAPI.h"
#include "Graphics/MouseState.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/midi/OwnVoices.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kLabelGrey = 26.0f / 255.0f; // 0xFF1A1A1A
// Scales for the tone position (note 40 gives 0, note 76 gives 1) and for the meter (level 127
// gives 1).
constexpr float kInverse36 = 0.027777778f;
constexpr float kInverse127 = 0.007874016f;

struct KnobPlace
{
    int control;
    float x, y, w, h;
};

// Drawing order of the knobs and their boxes on the two panels.
constexpr KnobPlace kWideKnobs[] = {
    { MidiVelocityModule::kAttack, 0.0f, 0.15f, 0.5f, 0.2f },
    { MidiVelocityModule::kSustain, 0.5f, 0.15f, 0.5f, 0.2f },
    { MidiVelocityModule::kCompression, 0.0f, 0.42f, 1.0f, 0.25f },
    { MidiVelocityModule::kTone, 0.0f, 0.73f, 0.5f, 0.2f },
    { MidiVelocityModule::kGain, 0.5f, 0.73f, 0.5f, 0.2f },
};
constexpr KnobPlace kNarrowKnobs[] = {
    { MidiVelocityModule::kCompression, 0.0f, 0.42f, 1.0f, 0.25f },
    { MidiVelocityModule::kTone, 0.0f, 0.15f, 0.5f, 0.2f },
    { MidiVelocityModule::kGain, 0.5f, 0.15f, 0.5f, 0.2f },
};

// A 30-pixel drag to the right moves a knob by 0.5; a downward drag lowers it.
constexpr float kDragPixelsPerUnit = 60.0f;

// The knob value at the press of the current drag; one drag at a time per
// thread, whichever knob it is on.
thread_local float dragStartValue = 0.0f;

// Half-open test: a point on the right or bottom edge falls outside.
bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// 0.5 gives round(127.5) = 128; values outside 0..1 are clamped to 0 or 255.
std::uint32_t ColourByte(float c)
{
    const double v = std::round(255.0 * static_cast<double>(c)); // halves away from zero
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
}
} // namespace

MidiVelocityModule::MidiVelocityModule(ModuleAPI* hostApi, const juce::String& productName)
    : CadenzModule(hostApi, kMidiMachine), wide(!productName.contains("Ziza"))
{
    // COMPRESSION starts at 0 in both the processing and the panel values.
    controlValues[kCompression][0].store(0.0f, std::memory_order_relaxed);
    panelControlValues[kCompression][0].store(0.0f, std::memory_order_relaxed);
    outputFrame.Reset();
    heldPairs.count = 0;
}

SplitterAnalysis& MidiVelocityModule::NoSplitterAnalysis()
{
    // All zero, the state of a splitter that has analysed nothing; nothing
    // writes it. Static storage: its pages are zero until someone reads them.
    static SplitterAnalysis none {};
    return none;
}

void MidiVelocityModule::Prepare(int, int)
{
    // With every entry 0, ChooseChannel sees all six channels free again.
    std::fill(std::begin(noteChannel), std::end(noteChannel), 0);
}

void MidiVelocityModule::FillFrameSettings(FrameSettings& settings)
{
    const double c = controlValues[kCompression][0].load(std::memory_order_relaxed);
    // c = 0.5 gives 0.25 * 100000 = 25000 ms.
    settings.dynamicsScale = c * c * 100000.0;
}

CadenzFrame* MidiVelocityModule::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return &outputFrame;

    const float g = controlValues[kGain][0].load(std::memory_order_relaxed);
    // Maps TONE 0..1 to -1..1, so 0.5 means no tilt.
    const float t = 2.0f * controlValues[kTone][0].load(std::memory_order_relaxed) - 1.0f;
    const float c = controlValues[kCompression][0].load(std::memory_order_relaxed);

    RunMachineStep(*in, heldPairs, outputFrame);
    // The own voices carry their levels, so per-note pressure is not sent on.
    outputFrame.polyPressure = 0;

    float highest = 0.0f;
    for (int k = 0; k < outputFrame.voiceCount; ++k)
    {
        FrameVoice& own = outputFrame.voices[k];
        // Tracked voices carry channel 1; the own voice follows the first of them with its note.
        const int source = FindVoice(*in, 1, own.note);
        if (source < 0)
            continue;
        const FrameVoice& v = in->voices[source];
        // The level is at least 1, so the power shaping below never takes a power of zero from a
        // silent voice.
        const float level = std::fmax(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f);
        const float pitch = FrameVoice::NewestEntry(v.pitchHistory, v.pitchIndex);

        // Note 58 gives x = 0.5; notes from 76 up give 1; notes below 40 give negative values.
        const float x = std::fmin(static_cast<float>(own.note - 40) * kInverse36, 1.0f);
        // With t = -0.5 the top (x = 1) gets 0.5; with t = 0.5 the bottom (x = 0) gets 0.5. The
        // clamp keeps notes below 40 from rising above 1.
        float tilt = t < 0.0f ? 1.0f + t * x : 1.0f + t * (x - 1.0f);
        tilt = std::fmax(std::fmin(tilt, 1.0f), 0.0f);
        // Level 64 with gain 0.5 and no tilt gives b = 0.32.
        float b = level * 0.01f * g * tilt;
        // c = 1 gives sqrt(0.32), about 0.566, so shaped is about 56.6. A negative c raises b to 1
        // - c instead.
        if (c > 0.0f)
            b = static_cast<float>(std::pow(static_cast<double>(b), 1.0 / static_cast<double>(c + 1.0f)));
        else if (c < 0.0f)
            b = std::pow(b, 1.0f - c);
        const float shaped = 100.0f * b;
        highest = std::fmax(highest, shaped);
        FrameVoice::PushHistory(own, pitch, shaped, in->historyBlockMs);
    }

    // The loudest shaped level of the block feeds the COMPRESSION knob's meter.
    outputLevel.store(highest, std::memory_order_relaxed);
    // Only the splitter attaches an analysis record to a frame. Its record
    // stays valid until the splitter's next block, so the frame hands the
    // same record on instead of a copy of it.
    outputFrame.externalAnalysis = in->externalAnalysis != nullptr ? in->externalAnalysis : &NoSplitterAnalysis();
    return &outputFrame;
}

int MidiVelocityModule::ChooseChannel() const
{
    // Lowest free channel first: a channel is taken if noteChannel or any current own voice holds
    // it.
    for (int ch = kFirstChannel; ch <= kLastChannel; ++ch)
    {
        bool taken = std::find(std::begin(noteChannel), std::end(noteChannel), ch) != std::end(noteChannel);
        // A note started twice without an end in between gives its entry the
        // second channel; the first voice still sounds on the first one, which
        // must not go to a third note.
        for (int k = 0; !taken && k < outputFrame.voiceCount; ++k)
            taken = outputFrame.voices[k].channel == ch;
        if (!taken)
            return ch;
    }
    // All six channels are taken; the note is then tried on channel 0.
    return 0;
}

void MidiVelocityModule::NoteOn(int, int note, int velocity)
{
    if (note < 0 || note > 127)
        return;

    if (velocity >= 1)
    {
        const int ch = ChooseChannel();
        // The entry is overwritten even if the note already held a channel, so the end of the note
        // looks up the newest one.
        noteChannel[note] = ch;
        // AddOwnVoice refuses a note already sounding on the chosen channel
        // (any channel for channel 0) and a 33rd voice.
        AddOwnVoice(outputFrame, ch, note, static_cast<float>(velocity));
        return;
    }

    // The note ends on the channel it was started on, taken from noteChannel, because the input's
    // channel is ignored.
    const int index = FindVoice(outputFrame, noteChannel[note], note);
    if (index >= 0)
        RemoveOwnVoice(outputFrame, index);
    noteChannel[note] = 0;
}

void MidiVelocityModule::PaintPanel(const Sprite*, Texture*, MouseState*)
{
    if (host == nullptr)
        return;
    // The COMPRESSION label sits in the same place on both panels; the other labels move with the
    // layout.
    host->DrawText("COMPRESSION", 1, 1, 0.0f, 0.68f, 1.0f, 0.05f, kLabelGrey);
    if (wide)
    {
        host->DrawText("ATTACK", 1, 1, 0.0f, 0.36f, 0.5f, 0.05f, kLabelGrey);
        host->DrawText("SUSTAIN", 1, 1, 0.5f, 0.36f, 0.5f, 0.05f, kLabelGrey);
        host->DrawText("TONE", 1, 1, 0.0f, 0.93f, 0.5f, 0.05f, kLabelGrey);
        host->DrawText("GAIN", 1, 1, 0.5f, 0.93f, 0.5f, 0.05f, kLabelGrey);
    }
    else
    {
        host->DrawText("TONE", 1, 1, 0.0f, 0.36f, 0.5f, 0.05f, kLabelGrey);
        host->DrawText("GAIN", 1, 1, 0.5f, 0.36f, 0.5f, 0.05f, kLabelGrey);
    }
}

void MidiVelocityModule::PaintControls(const Sprite* panel, Texture*, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // Output level 127 fills the meter.
    const float meter = GetOutputLevel() * kInverse127;
    const auto show = [&](const KnobPlace& k) {
        const Sprite placement = host->MakeSprite(*panel, k.x, k.y, k.w, k.h, 0.0f);
        if (mouse != nullptr && mouse->consumed == 0 && Inside(placement, *mouse))
        {
            if (mouse->pressed != 0)
            {
                // Clearing the press lets only the first knob under the pointer start a drag in
                // this paint pass.
                mouse->pressed = 0;
                // The drag is measured from this value, so each frame applies the total movement
                // since the press rather than adding step by step.
                dragStartValue = controlValues[k.control][0].load(std::memory_order_relaxed);
                host->SelectOwnParameter(-1);
            }
            if (mouse->dragging != 0)
            {
                const double moved = static_cast<double>(static_cast<float>(mouse->dragX) / kDragPixelsPerUnit)
                                     - static_cast<double>(static_cast<float>(mouse->dragY) / kDragPixelsPerUnit);
                const float v = static_cast<float>(std::clamp(dragStartValue + moved, 0.0, 1.0));
                // The low and high bounds match ControlChanged: COMPRESSION spans 0..1, TONE spans
                // between 0.5 and the value, and the other knobs span 0..value.
                float low = 0.0f;
                float high = v;
                if (k.control == kCompression)
                    high = 1.0f;
                else if (k.control == kTone)
                {
                    low = std::fmin(v, 0.5f);
                    high = std::fmax(v, 0.5f);
                }
                controlValues[k.control][0].store(v, std::memory_order_relaxed);
                controlValues[k.control][1].store(low, std::memory_order_relaxed);
                controlValues[k.control][2].store(high, std::memory_order_relaxed);
            }
        }
        // Only the COMPRESSION knob passes the meter level; the others pass 1.
        host->AddSpriteFitted(placement, layerIds[k.control], 1.0f, k.control == kCompression ? meter : 1.0f);
    };
    if (wide)
        for (const KnobPlace& k : kWideKnobs)
            show(k);
    else
        for (const KnobPlace& k : kNarrowKnobs)
            show(k);
}

void MidiVelocityModule::ControlChanged(int control, int, float, float)
{
    // Controls above SUSTAIN and negative indices are ignored.
    if (host == nullptr || control < 0 || control > kSustain)
        return;
    const float v = controlValues[control][0].load(std::memory_order_relaxed);
    if (control == kTone)
        host->DrawKnobWidget(1, 0, v, std::fmin(v, 0.5f), std::fmax(v, 0.5f));
    else if (control == kCompression)
        host->DrawKnobWidget(1, 0, v, 0.0f, 1.0f);
    else
        host->DrawKnobWidget(1, 0, v, 0.0f, v);
}

std::uint32_t MidiVelocityModule::GetPanelColour()
{
    // The default colour (1.0, 0.5, 0.4) gives bytes 0xFF, 0x80, 0x66 and so 0xFF6680FF.
    return 0xFF000000u | ColourByte(panelColour[2]) << 16 | ColourByte(panelColour[1]) << 8
           | ColourByte(panelColour[0]);
}

MidiVelocityProcessor::MidiVelocityProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Dynamics", id)
{
    // The edition's fixed name decides between the wide and the narrow panel.
    SetModule(std::make_unique<MidiVelocityModule>(&GetHostAPI(), kEditionFixedName));
}
