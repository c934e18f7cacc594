#include "modules/dsp/SynthNoteInput.h"

#include "engine/frame/AudioBlock.h"
#include "engine/FrameStateProcessor.h"
#include "engine/MidiFromVoices.h"

#include <cstring>

namespace
{
// Every event, a note-off per remembered pair, and per voice a centring
// bend, a note-on, two pressures and its own bend.
constexpr std::size_t kMostMessages = kFrameMaxEvents + kFrameMaxNotePairs + 5 * kFrameMaxVoices;
} // namespace

SynthNoteInput::SynthNoteInput()
{
    messages.reserve(kMostMessages);
}

const std::vector<juce::MidiMessage>& SynthNoteInput::Collect(CadenzFrame* frame)
{
    if (frame == nullptr)
    {
        messages.clear();
        return messages;
    }
    frame->flags |= 1u;
    MidiFromVoices(*frame, held, frame->settings.pitchBendRange, messages);
    RememberVoicePairs(*frame, held);
    return messages;
}

StereoOutput ClearedStereo(AudioBlock& block)
{
    float* data = MakeBlockStereo(block);
    const int n = block.ValidSamples();
    float* left = data + AudioBlock::kChannel1;
    float* right = data + AudioBlock::kChannel2;
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(n));
    return { left, right, n };
}
