/*
 * Arpeggiates held notes as chords of their scale degree in the selected key and mode, two octaves
 * up, one chord tone per sixteenth at the set tempo. The parameters are atomics, and Process reads
 * them once per block into a Settings snapshot. Each block, notes released in the input end the
 * tones they started. For each input voice, steps whose block offset matches the voice's position
 * fire. Every own voice then gets a fresh history entry, and the shared step clock advances.
 * noteSource maps each output tone to the input note that last started it, and EndTones relies on
 * it to end tones.
 */
#include "modules/midi/ArpeggiatorProcessor.h"

#include "engine/frame/FrameOperations.h"
#include "modules/midi/OwnVoices.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr std::uint32_t kOwnNotesFlag = 16;
constexpr int kTrackerId = 1;
constexpr int kToneChannel = 1;
// 24 semitones, two octaves above the chord tone.
constexpr int kOctavesUp = 24;
// Marks a tone with no source note.
constexpr int kNoSource = -1;
// Far beyond any cycle; keeps the block counts inside int.
constexpr double kMaxBlocks = 1.0e9;

const char* const kParameterNames[ArpeggiatorProcessor::kParameterCount] = {
    "Tonic/Root", "Mode", "Steps", "BPM", "Repeat", "Master clock",
};

const char* const kKeyNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

const char* const kModeNames[ArpeggiatorProcessor::kModes] = {
    "Ionian", "Dorian", "Phrygian", "Lydian", "Mixolydian", "Aeolian", "Locrian", "Melodic", "Harmonic",
};

// Semitone steps between successive degrees of each mode; every row sums to 12.
const std::array<int, ArpeggiatorProcessor::kDegrees> kModeSteps[ArpeggiatorProcessor::kModes] = {
    { 2, 2, 1, 2, 2, 2, 1 }, // Ionian
    { 2, 1, 2, 2, 2, 1, 2 }, // Dorian
    { 1, 2, 2, 2, 1, 2, 2 }, // Phrygian
    { 2, 2, 2, 1, 2, 2, 1 }, // Lydian
    { 2, 2, 1, 2, 2, 1, 2 }, // Mixolydian
    { 2, 1, 2, 2, 1, 2, 2 }, // Aeolian
    { 1, 2, 2, 1, 2, 2, 2 }, // Locrian
    { 2, 1, 2, 2, 2, 2, 1 }, // Melodic minor
    { 2, 1, 2, 2, 1, 3, 1 }, // Harmonic minor
};

// Semitones of the six chord tones above the played note, by quality.
constexpr int kChordShapes[4][ArpeggiatorProcessor::kMaxSteps] = {
    { 0, 4, 7, 12, 16, 19 }, // major
    { 0, 3, 7, 12, 15, 19 }, // minor
    { 0, 3, 6, 12, 15, 18 }, // diminished
    { 0, 4, 8, 12, 16, 20 }, // augmented
};

int Clamped(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// floor(15000 * sixteenths / (bpm * blockMs) + 0.5): blocks in `sixteenths`
// sixteenth notes, 0 for a block duration that gives no number.
int Blocks(double sixteenths, double bpm, double blockMs)
{
    // 15000 is the milliseconds of one sixteenth at 1 bpm; 4 sixteenths at 120 bpm with 10 ms
    // blocks give floor(50 + 0.5) = 50 blocks.
    const double x = std::floor(15000.0 * sixteenths / (bpm * blockMs) + 0.5);
    // The negated test also catches NaN (0/0); an infinite count from a zero block duration passes
    // and is capped at kMaxBlocks.
    if (!(x >= 0.0))
        return 0;
    return static_cast<int>(x < kMaxBlocks ? x : kMaxBlocks);
}

float Level(const FrameVoice& v)
{
    // The newest level entry, raised to at least 1.
    return std::fmax(FrameVoice::NewestEntry(v.levelHistory, v.levelIndex), 1.0f);
}
} // namespace

ArpeggiatorProcessor::ArpeggiatorProcessor() : MidiProcessor(kTrackerId)
{
    // Every tone starts without a source.
    noteSource.fill(kNoSource);
}

const std::array<int, ArpeggiatorProcessor::kDegrees>& ArpeggiatorProcessor::ModeSteps(int m)
{
    // An out-of-range mode uses the nearest valid one.
    return kModeSteps[Clamped(m, 0, kModes - 1)];
}

ArpeggiatorProcessor::Scale ArpeggiatorProcessor::BuildScale(int m)
{
    const auto& stepsOfMode = ModeSteps(m);
    // Semitones of the degrees above the tonic, over two octaves.
    int above[2 * kDegrees + 1] = {};
    // Accumulates two octaves of degree offsets; Ionian gives 0 2 4 5 7 9 11 12 14 ...
    for (int d = 0; d < 2 * kDegrees; ++d)
        above[d + 1] = above[d] + stepsOfMode[static_cast<std::size_t>(d % kDegrees)];

    Scale scale {};
    for (int d = 0; d < kDegrees; ++d)
    {
        // Spans of the degree's third and fifth; Ionian degree 6 has third 14 - 11 = 3 and fifth
        // 17 - 11 = 6, so it is diminished, and harmonic minor degree 2 has third 4 and fifth 8,
        // so it is augmented.
        const int third = above[d + 2] - above[d];
        const int fifth = above[d + 4] - above[d];
        if (third == 4)
            scale[static_cast<std::size_t>(d)] = fifth == 8 ? kAugmented : kMajor;
        else
            scale[static_cast<std::size_t>(d)] = fifth == 6 ? kDiminished : kMinor;
    }
    return scale;
}

juce::String ArpeggiatorProcessor::GetParameterName(int index)
{
    return index >= 0 && index < kParameterCount ? kParameterNames[index] : "";
}

double ArpeggiatorProcessor::GetParameter(int index)
{
    switch (index)
    {
        case kTonic:
            // Each case divides by the same count SetParameter passes to ParameterStep, so tonic
            // 11 reads as 1.0 and BPM 200 as 1.0.
            return tonic.load() / 11.0;
        case kMode:
            return mode.load() * 0.125;
        case kSteps:
            return (steps.load() - 1) * 0.2;
        case kBpm:
            return bpm.load() * 0.005;
        case kRepeat:
            return repeat.load() ? 1.0 : 0.0;
        case kMasterClock:
            return masterClock.load() ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

void ArpeggiatorProcessor::SetParameter(int index, double value)
{
    switch (index)
    {
        case kTonic:
            tonic.store(ParameterStep(value, 11));
            break;
        case kMode:
            mode.store(ParameterStep(value, 8));
            break;
        case kSteps:
            steps.store(ParameterStep(value, 5) + 1);
            break;
        case kBpm:
            bpm.store(ParameterStep(value, 200));
            break;
        case kRepeat:
            // Booleans switch on above 0.5 and read back as exactly 0 or 1.
            repeat.store(value > 0.5);
            break;
        case kMasterClock:
            masterClock.store(value > 0.5);
            break;
        default:
            break;
    }
}

void ArpeggiatorProcessor::GetParameterRange(int index, double& min, double& max, double& step, bool& isInteger)
{
    min = 0.0;
    max = 1.0;
    isInteger = true;
    switch (index)
    {
        case kTonic:
            step = static_cast<double>(1.0f / 11.0f);
            break;
        case kMode:
            step = 0.125;
            break;
        case kSteps:
            step = static_cast<double>(0.2f);
            break;
        case kRepeat:
        case kMasterClock:
            step = 1.0;
            break;
        default:
            // Every index not listed above, BPM among them, gets this step and is not marked
            // integer.
            step = static_cast<double>(0.005f);
            isInteger = false;
            break;
    }
}

juce::String ArpeggiatorProcessor::GetParameterText(int index)
{
    switch (index)
    {
        case kTonic:
            // The stored values are clamped before they index the name tables.
            return kKeyNames[Clamped(tonic.load(), 0, 11)];
        case kMode:
            return kModeNames[Clamped(mode.load(), 0, kModes - 1)];
        case kSteps:
            return juce::String(steps.load());
        case kBpm:
            return juce::String(bpm.load());
        case kRepeat:
            return repeat.load() ? "Yes" : "No";
        case kMasterClock:
            return masterClock.load() ? "Sync" : "Don't Sync";
        default:
            return {};
    }
}

int ArpeggiatorProcessor::GetParameterValueNames(int index, juce::StringArray& names)
{
    // Appends, and answers how many names were added: 0 for BPM or an unknown index.
    const int before = names.size();
    switch (index)
    {
        case kTonic:
            for (const char* key : kKeyNames)
                names.add(key);
            break;
        case kMode:
            for (const char* name : kModeNames)
                names.add(name);
            break;
        case kSteps:
            for (int s = 1; s <= kMaxSteps; ++s)
                names.add(juce::String(s));
            break;
        case kRepeat:
            names.add("No");
            names.add("Yes");
            break;
        case kMasterClock:
            names.add("Don't sync");
            names.add("Sync");
            break;
        default:
            break;
    }
    return names.size() - before;
}

void ArpeggiatorProcessor::GetParameterLayout(int columns, std::vector<int>& layout)
{
    if (columns == 2)
        layout.insert(layout.end(), { 0, 1, -1, 2, -2, 3, -1, 4, 5 });
    else
        layout.insert(layout.end(), { 0, 1, -2, 2, 3, -2, 4, 5 });
}

void ArpeggiatorProcessor::SetState(const void* data, int size)
{
    // LoadParameterState gets the blob first; only when it does not take it is an exactly 16-byte
    // blob read as four host-order floats for parameters 0 to 3.
    if (LoadParameterState(*this, data, size) || data == nullptr || size != 16)
        return;
    const auto* bytes = static_cast<const char*>(data);
    for (int i = 0; i < 4; ++i)
    {
        float value = 0.0f;
        std::memcpy(&value, bytes + 4 * i, 4);
        SetParameter(i, static_cast<double>(value));
    }
    // Repeat and Master clock reset to off, since that blob carries no value for them.
    SetParameter(kRepeat, 0.0);
    SetParameter(kMasterClock, 0.0);
}

CadenzFrame* ArpeggiatorProcessor::Process(AudioBlock&, CadenzFrame* in)
{
    // A null input returns the output frame left from the last block.
    if (in == nullptr)
        return &outputFrame;

    // One load of each atomic per block, so a change from another thread cannot apply to only part
    // of the block.
    const Settings s { Clamped(tonic.load(), 0, 11),  Clamped(mode.load(), 0, kModes - 1),
                       Clamped(steps.load(), 1, kMaxSteps), bpm.load(),
                       repeat.load(),                  masterClock.load() };
    const Scale scale = BuildScale(s.mode);

    const NotePairList released = BeginMachineStep(*in, heldPairs, outputFrame);
    outputFrame.flags = in->flags | kOwnNotesFlag;
    // Tones of released notes end before any new step is played.
    EndTones(released);

    // The cycle: `steps` sixteenths at the tempo, at least one block.
    const double tempo = s.bpm >= 1 ? s.bpm : kFallbackBpm;
    const double blockMs = in->blockMs;
    // 3 steps at 120 bpm with 10 ms blocks give floor(37.5 + 0.5) = 38 blocks.
    int cycle = Blocks(s.steps, tempo, blockMs);
    // At least one block, so the modulo and the clock wrap below always have a nonzero cycle.
    if (cycle < 1)
        cycle = 1;

    for (int i = 0; i < ClampedCount(in->voiceCount, kFrameMaxVoices); ++i)
    {
        const FrameVoice& v = in->voices[i];
        // Notes outside 0 to 127 are skipped.
        if (v.note < 0 || v.note > 127)
            continue;
        // With master clock, notes follow the shared stepClock during their first cycle or when
        // repeating; otherwise their own age counts blocks from 0, wrapping only with repeat, and
        // without repeat pos runs on past the offsets already reached.
        const int a = v.age;
        int pos;
        if (s.masterClock)
            pos = (a <= cycle || s.repeat) ? stepClock : a - 1;
        else
            pos = s.repeat ? (a - 1) % cycle : a - 1;

        // Step offsets for 10 ms blocks at 120 bpm are 0, 13, 25, 38 blocks; with master clock, a
        // new note at stepClock 4 is 40 ms in and still fires step 0.
        for (int k = 0; k < s.steps; ++k)
        {
            // A note that begins in the first 50 ms of a cycle starts at once.
            const bool fires = pos == Blocks(k, tempo, blockMs)
                               || (k == 0 && a == 1 && in->blockMs * static_cast<float>(pos) < 50.0f);
            if (fires)
                PlayStep(s, scale, v, k);
        }
    }

    // Each own voice gets a new history entry per block with its newest pitch and level.
    for (int k = 0; k < outputFrame.voiceCount; ++k)
    {
        FrameVoice& own = outputFrame.voices[k];
        FrameVoice::PushHistory(own, FrameVoice::NewestEntry(own.pitchHistory, own.pitchIndex), Level(own),
                                in->blockMs);
    }

    // Wraps to 0 at the cycle, also when the cycle has shrunk below the clock.
    stepClock = stepClock + 1 >= cycle ? 0 : stepClock + 1;
    return &outputFrame;
}

void ArpeggiatorProcessor::EndTones(const NotePairList& released)
{
    // The count is clamped to the frame's capacity before indexing.
    for (int i = 0; i < ClampedCount(released.count, kFrameMaxNotePairs); ++i)
    {
        const int source = released.pairs[i].note;
        // All 128 tones are scanned, because one source note can hold several tones, one per step.
        for (int m = 0; m < 128; ++m)
        {
            if (noteSource[static_cast<std::size_t>(m)] != source)
                continue;
            RemoveOwnVoice(outputFrame, FindVoice(outputFrame, kToneChannel, m));
            noteSource[static_cast<std::size_t>(m)] = kNoSource;
        }
    }
}

void ArpeggiatorProcessor::PlayStep(const Settings& s, const Scale& scale, const FrameVoice& v, int k)
{
    const auto& stepsOfMode = ModeSteps(s.mode);
    int degree = -1;
    int above = 0;
    // Walks the mode from the tonic; with tonic D and Ionian, note 64 (E) matches degree 1 after 2
    // semitones, a minor degree.
    for (int d = 0; d < kDegrees && degree < 0; ++d)
    {
        if (v.note % 12 == (s.tonic + above) % 12)
            degree = d;
        above += stepsOfMode[static_cast<std::size_t>(d)];
    }
    if (degree < 0)
        return; // not in the key

    // Note 64 on a minor degree at step 2 gives 64 + 7 + 24 = 95.
    const int tone = v.note + kChordShapes[scale[static_cast<std::size_t>(degree)]][k] + kOctavesUp;
    // Tones above 127 are dropped; lower ones cannot go below 0 because notes are at least 0.
    if (tone > 127)
        return;
    // The tone starts again.
    RemoveOwnVoice(outputFrame, FindVoice(outputFrame, kToneChannel, tone));
    // The latest source owns the tone, so when two held notes make the same tone, only the later
    // one's release ends it.
    noteSource[static_cast<std::size_t>(tone)] = v.note;
    // The tone takes its level from the source voice.
    AddOwnVoice(outputFrame, kToneChannel, tone, Level(v));
}
