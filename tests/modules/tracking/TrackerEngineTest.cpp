// The tracker in the engine: a carried recording of single guitar notes fed
// through the engine in 256-sample blocks, with "Tonewire 2" in the player's
// tracking slot, reaches the host as note-ons of the recording's notes.

#include "bench/eval/TranscriptionEval.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"
#include "engine/PlayerSlot.h"
#include "modules/tracking/Tonewire2Module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
class SilentLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

struct NoteOn
{
    double time;
    int note;
};

const juce::File kRecordings = juce::File(TONEWIRE_SOURCE_DIR).getChildFile("data/recordings/mono");
} // namespace

TEST(TrackerInEngine, HostReceivesNoteOnsForTheRecordedNotes)
{
    std::vector<float> samples;
    double rate = 0.0;
    std::string error;
    ASSERT_TRUE(eval::ReadMono(kRecordings.getChildFile("pub_mono_clean.wav"), samples, rate, error)) << error;
    const std::vector<eval::Note> reference = eval::ReadNoteCsv(kRecordings.getChildFile("pub_mono_clean.csv"));
    ASSERT_GE(reference.size(), 6u);

    SilentLog log;
    ModuleAPI host;
    auto engine = std::make_unique<CadenzEngine>(log);
    CadenzPlayer::Ptr player = new CadenzPlayer(&host, engine.get());
    engine->AddPlayer(player.get());
    auto* tracker = new Tonewire2Processor(&host, CadenzPlayer::kTrackingSlot);
    InstallProcessor(player->slots[CadenzPlayer::kTrackingSlot], tracker);
    engine->PrepareToPlay(static_cast<int>(rate), 256); // prepares the tracker; no block does

    constexpr int kBlock = 256;
    juce::AudioBuffer<float> in(2, kBlock);
    juce::AudioBuffer<float> out(2, kBlock);
    juce::MidiBuffer hostMidi;
    juce::MidiBuffer midiOut;
    std::vector<NoteOn> noteOns;
    const int total = static_cast<int>(samples.size());
    for (int start = 0; start + kBlock <= total; start += kBlock)
    {
        // The same signal on both channels: the player hears their mean.
        in.copyFrom(0, 0, samples.data() + start, kBlock);
        in.copyFrom(1, 0, samples.data() + start, kBlock);
        midiOut.clear();
        engine->ProcessEngineBlock(in, out, hostMidi, &midiOut, -1);
        for (const auto metadata : midiOut)
            if (metadata.getMessage().isNoteOn())
                noteOns.push_back({ start / rate, metadata.getMessage().getNoteNumber() });
    }
    EXPECT_TRUE(tracker->IsPrepared());
    EXPECT_EQ(tracker->GetTracker().GetSampleRate(), static_cast<int>(rate));

    // The first six notes of the recording, each heard within 50 ms of its
    // onset as a note-on of its own pitch.
    for (std::size_t i = 0; i < 6; ++i)
    {
        const eval::Note& note = reference[i];
        bool heard = false;
        for (const NoteOn& on : noteOns)
            heard = heard || (on.note == note.pitch && std::fabs(on.time - note.onset) <= 0.05);
        EXPECT_TRUE(heard) << "note " << note.pitch << " at " << note.onset << " s";
    }
    // Nearly one note-on per recorded note, not a stream of repeats.
    EXPECT_GE(noteOns.size(), reference.size());
    EXPECT_LE(noteOns.size(), reference.size() + reference.size() / 3);

    player = nullptr;
    engine.reset();
}

TEST(TrackerInEngine, EngineTranscriptionScoresLikeTheRecogniserAlone)
{
    const juce::File wav = kRecordings.getChildFile("pub_mono_clean.wav");
    const auto reference = eval::ReadNoteCsv(wav.withFileExtension("csv"));
    const eval::Transcription viaEngine = eval::TranscribeEngineFile(
        wav, [](ModuleAPI* host) -> VSTHostProcessor::Ptr { return new Tonewire2Processor(host, 1); }, 256);
    const eval::Transcription alone = eval::TranscribeFile(wav, eval::Recogniser::Polyphonic, 256);
    ASSERT_TRUE(viaEngine.ok) << viaEngine.error;
    ASSERT_TRUE(alone.ok) << alone.error;

    const eval::Score engineScore = eval::ScoreNotes(reference, viaEngine.notes);
    const eval::Score aloneScore = eval::ScoreNotes(reference, alone.notes);
    EXPECT_GE(engineScore.F1(), 0.9);
    EXPECT_EQ(engineScore.matched, aloneScore.matched);
    EXPECT_EQ(engineScore.estimated, aloneScore.estimated);
}
