/*
 * Implements the Transposer. Each block, Process reads the knobs, the mode and the button's
 * modulation record once. It ends the own voices of released notes through noteMap, then sends
 * each input voice to StartNote (age 1) or ContinueNote (older). StartNote evaluates that note
 * number's modulator to choose the plain or shifted pitch, and records the chosen voice in
 * noteMap[channel][note]. ContinueNote evaluates the modulator again and, on a crossing of 0.5,
 * retriggers or glides according to the block's mode. The atomics shifted and shownValue carry the
 * latest decision to the GL-thread panel for its button.
 */
#include "modules/midi/TransposerModule.h"

#include "Graphics/DrawList.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/FrameOperations.h"
#include "modules/midi/MachinePanelControls.h"
#include "modules/midi/MidiTransformer.h"
#include "modules/midi/OwnVoices.h"
#include "platform/RandomSeed.h"

#include <cmath>

namespace
{
constexpr const char* kModeNames[3] = { "Retrigger", "Glide", "Don't retrigger" };
constexpr int kSwitchGlyph = 32;
constexpr std::uint32_t kLabelColour = 0xFF333333u;
// Indexed by control number in GetControlPosition; there are six entries.
constexpr PanelPosition kControlPositions[6] = {
    { 0.73f, 0.77f }, { 0.27f, 0.47f }, { 0.8f, 0.3f }, { 0.73f, 0.47f }, { 0.27f, 0.77f }, { 0.5f, 0.9f },
};

bool IsMidiNote(int note)
{
    return note >= 0 && note <= 127;
}

float Level(const FrameVoice& v)
{
    // Returns the newest level, floored at 1, so 0.2 becomes 1.0.
    return std::fmax(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f);
}
} // namespace

const char* TransposerModule::Selector::GetItemName(int index)
{
    return index >= 0 && index < 3 ? kModeNames[index] : nullptr;
}

void TransposerModule::Selector::SelectItem(int index)
{
    // List rows count from 0 and modes from 1, so row 1 selects kGlide (2).
    module.SetMode(index + 1);
}

// Delegates to the other constructor with the system's seed source.
TransposerModule::TransposerModule(ModuleAPI* hostApi) : TransposerModule(hostApi, platform::SeedSource::System()) {}

TransposerModule::TransposerModule(ModuleAPI* hostApi, platform::SeedSource& seeds)
    : CadenzModule(hostApi, kMidiMachine)
    , buttonLayer(hostApi != nullptr ? hostApi->NextUniqueId() : 0)
    , environment(seeds)
{
    outputFrame.Reset();
    // Every entry starts with note -1, so a release before any start finds no voice to end.
    for (auto& channel : noteMap)
        for (auto& entry : channel)
            entry = { 0, -1 };
}

int TransposerModule::GetShift() const
{
    // Example: octave 0.5 gives floor(2.5 + 0.5) = 3 steps, and semitone 0.5 gives floor(6 + 0.5)
    // = 6 steps, so the shift is 36 + 6 - 36 = 6. Both knobs at 0 give -36, and both at 1 give 60
    // + 12 - 36 = 36.
    const int octaveSteps = static_cast<int>(std::floor(5.0f * ControlValue(kOctaveControl) + 0.5f));
    const int semitoneSteps = static_cast<int>(std::floor(12.0f * ControlValue(kSemitoneControl) + 0.5f));
    return 12 * octaveSteps + semitoneSteps - 36;
}

void TransposerModule::SetMode(int newMode)
{
    // Values such as 0 or 4 leave the mode as it was.
    if (newMode >= kRetrigger && newMode <= kDontRetrigger)
        mode.store(newMode);
}

CadenzFrame* TransposerModule::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return &outputFrame;

    // These are read once, so every note in the block uses the same interval, mode and record even
    // if the panel changes them mid-block.
    const int shift = GetShift();
    const int blockMode = mode.load();
    buttonRecord = GetModulation(kButtonParameter);

    const NotePairList released = BeginMachineStep(*in, heldPairs, outputFrame);
    // A note end ends the voice the note sounds as.
    for (int i = 0; i < ClampedCount(released.count, kFrameMaxNotePairs); ++i)
    {
        const NotePair pair = released.pairs[i];
        // Pairs beyond noteMap's 17 channels or 128 notes are skipped.
        if (pair.channel > 16 || pair.note > 127)
            continue;
        // The voice may sound at the shifted note, so it is looked up by the mapped channel and
        // note, not by the input's note.
        const Sounding s = noteMap[pair.channel][pair.note];
        if (s.note >= 0)
            RemoveOwnVoice(outputFrame, FindVoice(outputFrame, s.channel, s.note));
    }

    const int voices = ClampedCount(in->voiceCount, kFrameMaxVoices);
    // With no input notes, the shown value drops to 0 and the button shows unshifted.
    if (voices == 0)
        shownValue.store(0.0f);

    // Outside "Glide" no history is pushed for a sounding note: its voice
    // ages by one block here, once, whatever the number of input notes.
    if (blockMode != kGlide)
        for (int k = 0; k < outputFrame.voiceCount; ++k)
            ++outputFrame.voices[k].age;

    for (int i = 0; i < voices; ++i)
    {
        const FrameVoice& v = in->voices[i];
        // Skips voices of age 0, channels outside 0..16 and notes outside 0..127. This also keeps
        // the noteMap and modulators indices in bounds.
        if (v.age == 0 || v.channel < 0 || v.channel > 16 || !IsMidiNote(v.note))
            continue;
        if (v.age == 1)
            StartNote(v, shift, Level(v), in->blockMs, in->historyBlockMs);
        else
            ContinueNote(v, shift, blockMode, Level(v), in->blockMs, in->historyBlockMs);
    }

    outputFrame.externalAnalysis = in->externalAnalysis;
    return &outputFrame;
}

bool TransposerModule::AddVoice(int channel, int note, float level)
{
    // The range check comes first, so a target outside 0..127 never reaches the frame.
    return IsMidiNote(note) && FindVoice(outputFrame, channel, note) < 0
           && AddOwnVoice(outputFrame, channel, note, level);
}

void TransposerModule::StartNote(const FrameVoice& v, int shift, float level, float blockMs, float historyMs)
{
    // There is one modulator per input note number, shared by every channel.
    ModulationSource& m = modulators[v.note];
    // The modulator starts from this block's copy of record 5 and is evaluated once to choose the
    // starting pitch.
    m.Start(buttonRecord);
    const float value = ModulationSource::Evaluate(m, v, blockMs, environment);
    const bool up = value >= 0.5f;
    // Example: note 40, shift +7 and value 0.8 give target 47 and a first pitch of 40 + 7 * 0.8 =
    // 45.6. A value of 0.3 gives target and pitch 40.
    const int target = up ? v.note + shift : v.note;

    AddVoice(v.channel, target, level);
    // If AddVoice refused because the target already sounds, that existing voice is found here and
    // receives the push.
    const int own = IsMidiNote(target) ? FindVoice(outputFrame, v.channel, target) : -1;
    if (own >= 0)
    {
        const float pitch = up ? static_cast<float>(v.note) + static_cast<float>(shift) * value
                               : static_cast<float>(v.note);
        FrameVoice::PushHistory(outputFrame.voices[own], pitch, level, historyMs);
    }
    // The target is recorded even when no voice sounds for it. The note's release then finds
    // nothing to end.
    noteMap[v.channel][v.note] = { v.channel, target };
    // Both atomics show the decision of the note that started most recently.
    shifted.store(up ? 1 : 0);
    shownValue.store(up ? 1.0f : 0.0f);
}

void TransposerModule::ContinueNote(const FrameVoice& v, int shift, int blockMode, float level, float blockMs,
                                    float historyMs)
{
    const Sounding s = noteMap[v.channel][v.note];
    // A note whose start left no sounding voice is left alone.
    const int own = s.note >= 0 ? FindVoice(outputFrame, s.channel, s.note) : -1;
    if (own < 0)
        return;

    ModulationSource& m = modulators[v.note];
    // The value from before this block's evaluation, kept to detect a crossing of 0.5.
    const float previous = m.value;
    // The record is reassigned every block, so a button change also reaches notes that are already
    // sounding.
    m.assignment = buttonRecord;
    const float value = ModulationSource::Evaluate(m, v, blockMs, environment);
    // Example: 0.4 then 0.6 is an up crossing, and 0.5 then 0.49 is a down crossing. 0.5 then 0.7
    // is neither.
    const bool upCrossing = previous < 0.5f && value >= 0.5f;
    const bool downCrossing = previous >= 0.5f && value < 0.5f;

    if (upCrossing || downCrossing)
    {
        // On a crossing the button state follows in every mode, including "Don't retrigger", where
        // the pitch itself stays.
        shifted.store(upCrossing ? 1 : 0);
        if (blockMode == kRetrigger)
        {
            // The note ends and starts again, as a new note, at the other pitch.
            RemoveOwnVoice(outputFrame, own);
            // Uses this block's shift, so a knob turned since the note started can move an up
            // crossing to a different target than the first one.
            const int target = upCrossing ? v.note + shift : v.note;
            if (AddVoice(v.channel, target, level))
                outputFrame.voices[outputFrame.voiceCount - 1].age = 1;
            noteMap[v.channel][v.note] = { v.channel, target };
            shownValue.store(upCrossing ? 1.0f : 0.0f);
            return;
        }
    }

    // Glide pushes every block, crossing or not. With shift 12 and value 0.25, the pitch is note +
    // 3.
    if (blockMode == kGlide)
    {
        shownValue.store(value);
        FrameVoice::PushHistory(outputFrame.voices[own], static_cast<float>(v.note) + static_cast<float>(shift) * value,
                                level, historyMs);
    }
}

void TransposerModule::PaintPanel(const Sprite*, Texture* panelTexture, MouseState*)
{
    if (panelTexture != nullptr)
    {
        // These are drawn only when a panel texture is given. The button and the mode list go
        // through the host's layers.
        panelTexture->relief.ReliefRoundedRect(0.1f, 0.15f, 0.8f, 0.2f, 0.1f, 0.1f, 1.0f, 0.5f);
        panelTexture->brightness.SetColour(kLabelColour);
        panelTexture->brightness.Text("Octave", 1, 0, 0.0f, 0.6f, 0.5f, 0.08f);
        panelTexture->brightness.Text("Semitone", 1, 0, 0.5f, 0.6f, 0.5f, 0.08f);
    }
    if (host == nullptr)
        return;
    host->SelectLayer(buttonLayer);
    host->ClearLayer();
    host->DrawGlyphWidget(kSwitchGlyph, IsShifted() ? 1 : 0);
    // The mode list is repainted, showing the chosen mode, by the change
    // detection that follows every panel repaint (ControlChanged 0).
    paintedMode = -1;
}

void TransposerModule::PaintControls(const Sprite* panel, Texture*, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;

    // The list's sprite is placed on every call. Its rows are repainted only when the mode differs
    // from paintedMode, which PaintPanel resets to -1.
    host->AddSpriteAt(*panel, layerIds[kSelectorControl], 0.12f, 0.16f, 0.76f, 0.18f, 0.0f);
    if (paintedMode != GetMode())
    {
        machinepanel::PaintChoiceRows(*host, selector, GetMode() - 1, layerIds[kSelectorControl]);
        paintedMode = GetMode();
    }

    float octave = ControlValue(kOctaveControl);
    // A knob the mouse moved is stored in the control's first value slot, and GetShift reads it at
    // the next block.
    if (machinepanel::Knob(*host, *panel, layerIds[kOctaveControl], octave, mouse, 0.0f, 0.4f, 0.5f, 0.2f))
        controlValues[kOctaveControl][0].store(octave);
    float semitone = ControlValue(kSemitoneControl);
    if (machinepanel::Knob(*host, *panel, layerIds[kSemitoneControl], semitone, mouse, 0.5f, 0.4f, 0.5f, 0.2f))
        controlValues[kSemitoneControl][0].store(semitone);

    const Sprite placement = host->MakeSprite(*panel, 0.25f, 0.8f, 0.5f, 0.2f, 0.0f);
    bool on = IsShifted();
    // The button face shows GetShownValue, which in Glide follows the modulator between 0 and 1. A
    // toggle only sets shifted and changes no sounding note.
    if (machinepanel::ToggleButton(*this, placement, buttonLayer, kButtonParameter, on, GetShownValue(),
                                   kSwitchGlyph, mouse))
        shifted.store(on ? 1 : 0);
}

void TransposerModule::ControlChanged(int control, int layerId, float, float)
{
    if (host == nullptr)
        return;
    switch (control)
    {
        case kSelectorControl:
            machinepanel::PaintChoiceRows(*host, selector, GetMode() - 1, layerId);
            paintedMode = GetMode();
            break;
        case kOctaveControl:
            // The step counts match GetShift: 5 octave steps and 12 semitone steps.
            host->DrawStepKnobWidget(5, ControlValue(kOctaveControl));
            break;
        case kSemitoneControl:
            host->DrawStepKnobWidget(12, ControlValue(kSemitoneControl));
            break;
        case 3:
        case 4:
            host->DrawKnobWidget(0, 0, 0.7f, 0.0f, 1.0f);
            break;
        case kButtonParameter:
            host->DrawGlyphWidget(79, 0);
            break;
        default:
            break;
    }
}

PanelPosition TransposerModule::GetControlPosition(int index)
{
    return index >= 0 && index < 6 ? kControlPositions[index] : PanelPosition { 0.0f, 0.0f };
}

TransposerProcessor::TransposerProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Transposer", id)
{
    // The module gets this processor's host API, so the button's layer id comes from that host.
    SetModule(std::make_unique<TransposerModule>(&GetHostAPI()));
}
