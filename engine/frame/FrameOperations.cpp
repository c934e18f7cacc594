/*
 * Keeps a frame's voice list in step with the notes it carries. Voices occupy the first voiceCount
 * records in insertion order: FindVoice returns the first match, RemoveVoice closes the gap, and
 * InsertNoteIntoFrame appends, stealing a voice once the frame holds 32. In each block every voice
 * gets a pitch and a level pushed into its history rings. SettleAndAge then either averages the
 * onset pitch or checks for a bend, and advances the age. UpdateFrom drives this for a module's
 * output frame: it ends the voices the input released, adds the input's new ones, then pushes
 * histories from the matching input voices.
 */
#include "engine/frame/FrameOperations.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kOnsetSpanMs = 50.0f;
constexpr float kBendSpanMs = 20.0f;
constexpr float kBendThreshold = 0.33f;
constexpr int kLowestBendableNote = 46;

// max(level, 1.0), with a NaN level counted as 1.
float AtLeastOne(float level)
{
    // Used for levels taken from an input voice and in the steal ratio, so none of those levels is
    // below 1.
    return level > 1.0f ? level : 1.0f;
}

void Push(float (&ring)[kVoiceHistoryLength], std::int32_t& index, float value)
{
    // C++ % keeps the sign of a stray negative index: -5 becomes -4 here and 16 after the
    // correction.
    index = (index + 1) % kVoiceHistoryLength;
    if (index < 0)
        index += kVoiceHistoryLength;
    ring[index] = value;
}

// Mean of the n newest entries, walking backwards round the ring as often as
// n asks for (n may exceed the ring length for very short blocks).
float MeanOfNewest(const float (&ring)[kVoiceHistoryLength], std::int32_t index, int n)
{
    float sum = 0.0f;
    // index must already lie in 0..19; Push always leaves it there.
    int i = index;
    for (int k = 0; k < n; ++k)
    {
        sum += ring[i];
        i = (i == 0) ? kVoiceHistoryLength - 1 : i - 1;
    }
    // n is at least 1 when it comes from HistoryBlocks, so this never divides by zero.
    return sum / static_cast<float>(n);
}

// Settles the onset pitch over the first N blocks, then watches for a bend;
// ages the voice by one block.
void SettleAndAge(FrameVoice& v, int onsetBlocks, int bendBlocks)
{
    // Example: with 5.8 ms blocks onsetBlocks is round(50 / 5.8) = 9, so for ages 1 to 9 the onset
    // pitch is the mean of the newest 9 pitches; from age 10 on it stays frozen.
    if (v.age <= onsetBlocks)
    {
        v.onsetPitch = MeanOfNewest(v.pitchHistory, v.pitchIndex, onsetBlocks);
    }
    else if (v.note >= kLowestBendableNote)
    {
        // Notes below 46 are never marked bent, and bent is only ever set here, never cleared.
        const float recent = MeanOfNewest(v.pitchHistory, v.pitchIndex, bendBlocks);
        if (std::fabs(recent - v.onsetPitch) > kBendThreshold)
            v.bent = 1;
    }
    ++v.age;
}

bool Matches(const FrameVoice& v, int channel, int note)
{
    // Channel 0 in the query matches any voice channel; a voice's own channel is always compared
    // exactly.
    return v.note == note && (channel == 0 || v.channel == channel);
}

bool IsReleased(const CadenzFrame& frame, const NotePair& pair)
{
    const int i = FindVoice(frame, pair.channel, pair.note);
    // A held pair counts as released when no voice of the frame matches it, or when the matching
    // voice is new this block (age 1), meaning the note was struck again.
    return i < 0 || frame.voices[i].age == 1;
}
} // namespace

void RemoveVoice(CadenzFrame& frame, int index)
{
    const int n = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    // Out-of-range indices, including the -1 that FindVoice gives for no match, do nothing.
    if (index < 0 || index >= n)
        return;
    // Later records move down one place and keep their order; the old last record stays beyond the
    // new count.
    std::memmove(&frame.voices[index], &frame.voices[index + 1],
                 sizeof(FrameVoice) * static_cast<std::size_t>(n - index - 1));
    frame.voiceCount = n - 1;
}

int HistoryBlocks(float spanMs, float blockMs)
{
    // Zero, negative or NaN block lengths fall back to kMaxHistoryBlocks.
    if (!(blockMs > 0.0f))
        return kMaxHistoryBlocks;
    const float q = spanMs / blockMs;
    // Also catches an infinite or NaN quotient.
    if (!(q < static_cast<float>(kMaxHistoryBlocks)))
        return kMaxHistoryBlocks;
    const long n = std::lround(q);
    // Example: 20 ms over 200 ms blocks gives 0.1, which rounds to 0 and is raised to 1, so at
    // least one entry is always averaged.
    return n < 1 ? 1 : static_cast<int>(n);
}

int FindVoice(const CadenzFrame& frame, int channel, int note)
{
    const int n = ClampedCount(frame.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < n; ++i)
        if (Matches(frame.voices[i], channel, note))
            return i;
    return -1;
}

void FrameVoice::PushHistory(FrameVoice& voice, float pitch, float level, float blockMs)
{
    // The score ring is not pushed here.
    Push(voice.pitchHistory, voice.pitchIndex, pitch);
    Push(voice.levelHistory, voice.levelIndex, level);
    SettleAndAge(voice, HistoryBlocks(kOnsetSpanMs, blockMs), HistoryBlocks(kBendSpanMs, blockMs));
}

int InsertNoteIntoFrame(CadenzFrame& frame, int channel, int note, int allowReplace, float velocity)
{
    // Zero, negative or NaN velocity adds nothing and returns 0.
    if (!(velocity > 0.0f))
        return 0;

    // The count is clamped first so the searches and the append below stay within the 64 records.
    frame.voiceCount = ClampedCount(frame.voiceCount, kFrameMaxVoices);

    const int existing = FindVoice(frame, channel, note);
    if (existing >= 0)
    {
        // Without allowReplace, an existing voice with the same channel and note blocks the
        // insert; with it, the old voice is removed and a fresh one is appended at the end.
        if (!allowReplace)
            return 0;
        RemoveVoice(frame, existing);
    }

    if (frame.voiceCount >= kFrameNoteVoiceLimit)
    {
        if (!allowReplace)
            return 0;

        // Steal the note itself if it sounds on another channel; otherwise the
        // voice that is quietest for its age.
        int victimNote = -1;
        if (FindVoice(frame, 0, note) >= 0)
        {
            victimNote = note;
        }
        else
        {
            float smallest = 0.0f;
            for (int i = 0; i < frame.voiceCount; ++i)
            {
                const FrameVoice& v = frame.voices[i];
                // Level per block of age: a voice at level 80 aged 40 scores 2 and one at 10 aged
                // 2 scores 5, so the first is stolen. Voices of age 0 score infinity, and ties
                // keep the earlier voice.
                const float ratio = v.age > 0 ? AtLeastOne(v.CurrentLevel()) / static_cast<float>(v.age) : INFINITY;
                if (victimNote < 0 || ratio < smallest)
                {
                    smallest = ratio;
                    victimNote = v.note;
                }
            }
        }
        // Removes the first voice with the chosen note, on any channel.
        RemoveVoice(frame, FindVoice(frame, 0, victimNote));
        // Reached only when nothing was removed while all 64 records are in use.
        if (frame.voiceCount >= kFrameMaxVoices)
            return 0;
    }

    FrameVoice& v = frame.voices[frame.voiceCount];
    v.age = 1;
    v.bent = 0;
    // The onset pitch starts at the nominal note number, the unit of the pitch history.
    v.onsetPitch = static_cast<float>(note);
    v.channel = channel;
    v.note = note;
    v.auxLevel = 0.0f;
    v.string = 0;
    v.brightness = 0.0f;
    v.extraValue = 0.0f;
    std::memset(v.pitchHistory, 0, sizeof v.pitchHistory);
    std::memset(v.levelHistory, 0, sizeof v.levelHistory);
    std::memset(v.scoreHistory, 0, sizeof v.scoreHistory);
    // Entries 1 to 16 hold the note, so that the history reads as if the note
    // had sounded for a while at its nominal pitch.
    for (int i = 1; i <= 16; ++i)
    {
        v.pitchHistory[i] = static_cast<float>(note);
        v.levelHistory[i] = velocity;
    }
    // Index 16 points at the newest of the 16 filled entries; entries 0 and 17 to 19 stay 0.
    v.pitchIndex = v.levelIndex = v.scoreIndex = 16;
    for (auto& h : v.harmonics)
        h = { 0.0, 0.0f };
    v.renderer = nullptr;

    ++frame.voiceCount;
    return 1;
}

void CollectReleasedNotes(const CadenzFrame& frame, const NotePairList& held, NotePairList& released)
{
    // released is appended to, not cleared; UpdateFrom clears it first.
    const int n = ClampedCount(held.count, kFrameMaxNotePairs);
    for (int i = 0; i < n; ++i)
        if (IsReleased(frame, held.pairs[i]))
            released.Append(held.pairs[i].channel, held.pairs[i].note);
}

void CadenzFrame::UpdateFrom(const CadenzFrame& input, VoiceBank* bank)
{
    NotePairList released;
    released.count = 0;
    // Must run before heldNotes is overwritten below, because it compares the input with the notes
    // followed in the previous update.
    CollectReleasedNotes(input, heldNotes, released);

    const int inputVoices = ClampedCount(input.voiceCount, kFrameMaxVoices);
    heldNotes.count = 0;
    for (int i = 0; i < inputVoices; ++i)
        heldNotes.Append(input.voices[i].channel, input.voices[i].note);

    // Flags are OR-ed in, so bits set by earlier inputs stay set until the frame is reset.
    flags |= input.flags;
    lateNoteOffs = input.lateNoteOffs;
    polyPressure = input.polyPressure;
    styleLow = input.styleLow;
    styleHigh = input.styleHigh;
    blockMs = input.blockMs;
    // A module after this one (Dynamics after the splitter) pushes its
    // histories with the input's history block length: it travels too.
    historyBlockMs = input.historyBlockMs;
    eventCount = ClampedCount(input.eventCount, kFrameMaxEvents);
    // All 64 event records are copied, whatever the count.
    std::memcpy(events, input.events, sizeof events);

    for (int i = 0; i < released.count; ++i)
    {
        const int v = FindVoice(*this, released.pairs[i].channel, released.pairs[i].note);
        if (v < 0)
            continue;
        // A released voice is copied to the bank only while the bank has room; the voice is
        // removed from the frame either way.
        if (bank != nullptr && bank->count >= 0 && bank->count < kFrameMaxVoices)
            bank->voices[bank->count++] = voices[v];
        RemoveVoice(*this, v);
    }

    // Every bank voice, including the ones just added, ages by one block per update.
    if (bank != nullptr)
        for (int i = 0; i < ClampedCount(bank->count, kFrameMaxVoices); ++i)
            ++bank->voices[i].age;

    for (int i = 0; i < inputVoices; ++i)
    {
        const FrameVoice& in = input.voices[i];
        if (in.age != 1)
            continue;
        // allowReplace is 0, so a new input voice is dropped when the output already has a voice
        // for that note or already holds 32 voices.
        if (InsertNoteIntoFrame(*this, in.channel, in.note, 0, AtLeastOne(in.CurrentLevel())) == 1)
            voices[voiceCount - 1].age = 0; // the history step below brings it to 1
    }

    const int onsetBlocks = HistoryBlocks(kOnsetSpanMs, input.blockMs);
    const int bendBlocks = HistoryBlocks(kBendSpanMs, input.blockMs);
    // Runs over the output's voices, so released voices are already gone and newly added ones are
    // included.
    for (int i = 0; i < voiceCount; ++i)
    {
        FrameVoice& out = voices[i];
        const int m = FindVoice(input, out.channel, out.note);
        if (m < 0)
            continue; // a voice the owner added itself: left as it is
        const FrameVoice& in = input.voices[m];
        out.string = in.string;
        out.brightness = in.brightness;
        out.extraValue = in.extraValue;
        // The output's histories follow the input voice's newest pitch and level, settled with
        // block counts from the input's block length.
        Push(out.pitchHistory, out.pitchIndex, in.CurrentPitch());
        Push(out.levelHistory, out.levelIndex, AtLeastOne(in.CurrentLevel()));
        SettleAndAge(out, onsetBlocks, bendBlocks);
    }
}
