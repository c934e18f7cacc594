/*
 * Turns audio recordings into note lists and scores them against reference notes. ReadMono mixes a
 * file down to one channel. Transcribe feeds it block by block to a recogniser, turns the frame's
 * voices into MIDI with MidiFromVoices and pairs note-ons with note-offs. TranscribeEngine does
 * the same through a tracker installed in an engine's player and collects the engine's MIDI
 * output. Both add up only the thread CPU time spent processing. ScoreNotes pairs estimated notes
 * with reference notes by maximum bipartite matching on pitch and onset, and Score sums counts and
 * latencies across files.
 */
#include "bench/eval/TranscriptionEval.h"

#include "engine/CadenzEngine.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/CadenzPlayer.h"
#include "engine/MidiFromVoices.h"
#include "engine/ModuleAPI.h"
#include "engine/PlayerSlot.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <memory>

namespace eval
{
namespace
{
// CPU time of the calling thread only, so time the thread spends switched out is not counted; it
// is read around each processing call and nothing else.
double ThreadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Monophonic gets the mono recogniser; every other kind gets the polyphonic one in standard
// tuning.
std::unique_ptr<RecognitionProcessor> MakeRecogniser(Recogniser kind, int sampleRate)
{
    if (kind == Recogniser::Monophonic)
        return std::make_unique<GuitarMonoRecognitionProcessor>(sampleRate);
    return std::make_unique<GuitarRecognitionProcessor7>(StringTuning::Standard(), sampleRate);
}

// Maximum bipartite matching (augmenting paths), candidates tried closest first.
bool Augment(int r, const std::vector<std::vector<int>>& adjacency, std::vector<int>& estimateOwner,
             std::vector<char>& seen)
{
    // Estimates are tried in adjacency order, closest first. `seen` marks each estimate visited
    // during one top-level search so the recursion cannot loop. For example, if r0 holds e0 and r1
    // can only take e0, then Augment(1) calls Augment(0), which moves r0 to another free estimate
    // if it has one, and e0 goes to r1.
    for (int e : adjacency[static_cast<std::size_t>(r)])
    {
        if (seen[static_cast<std::size_t>(e)])
            continue;
        seen[static_cast<std::size_t>(e)] = 1;
        if (estimateOwner[static_cast<std::size_t>(e)] < 0
            || Augment(estimateOwner[static_cast<std::size_t>(e)], adjacency, estimateOwner, seen))
        {
            estimateOwner[static_cast<std::size_t>(e)] = r;
            return true;
        }
    }
    return false;
}
} // namespace

double Score::F1() const
{
    const double p = Precision(), r = Recall();
    // Harmonic mean of precision and recall, with 0 when both are 0 instead of dividing by zero.
    return p + r > 0.0 ? 2.0 * p * r / (p + r) : 0.0;
}

double Score::MedianLatencyMs() const
{
    // NaN when nothing matched. Otherwise the median is in milliseconds: latencies 0.01 s and 0.03
    // s give 20 ms.
    if (latencies.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    return 1000.0 * median;
}

void Score::Add(const Score& other)
{
    reference += other.reference;
    estimated += other.estimated;
    matched += other.matched;
    // Latencies are concatenated rather than averaged, so MedianLatencyMs of a sum is the median
    // over every match of every file.
    latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
}

bool ReadMono(const juce::File& file, std::vector<float>& samples, double& sampleRate, std::string& error)
{
    // On failure only `error` is set; `samples` and `sampleRate` are left untouched.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName().toStdString();
        return false;
    }
    const auto length = static_cast<int>(reader->lengthInSamples);
    const int channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> buffer(channels, length);
    reader->read(&buffer, 0, length, 0, true, true);
    // Channels are averaged, not summed: stereo samples 0.4 and 0.2 give 0.3.
    samples.assign(static_cast<std::size_t>(length), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer(c);
        for (int i = 0; i < length; ++i)
            samples[static_cast<std::size_t>(i)] += in[i] / static_cast<float>(channels);
    }
    sampleRate = reader->sampleRate;
    return true;
}

Transcription Transcribe(const std::vector<float>& samples, double sampleRate, Recogniser kind, int blockSize,
                         int bendRange)
{
    Transcription t;
    // The recogniser takes an integer rate, rounded to the nearest: 44099.6 gives 44100.
    const int rate = static_cast<int>(std::floor(sampleRate + 0.5));
    auto recogniser = MakeRecogniser(kind, rate);
    recogniser->SetPitchBendRange(bendRange > 0 ? 2 : 0, bendRange);

    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    // Holds the notes that were sounding after the previous hop; it is passed to MidiFromVoices
    // and then rebuilt from the frame's voices.
    NotePairList held {};
    std::vector<juce::MidiMessage> midi;
    midi.reserve(256);
    std::map<int, double> sounding; // note -> onset

    const auto total = static_cast<int>(samples.size());
    double cpu = 0.0;
    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 256 give 256, 256, 256 and 232.
        const int n = std::min(blockSize, total - start);
        RecognitionResult result {};
        const double before = ThreadCpuSeconds();
        // Only the recogniser's own work is timed; the MIDI conversion and note pairing are not.
        const int hop = recogniser->Process(samples.data() + start, n, 0, frame.get(), &result);
        cpu += ThreadCpuSeconds() - before;

        // The voices change only when a block completes a hop; between hops
        // a voice created by the last hop still reads age 1, which must not
        // count as the note being struck again.
        if (hop == 0)
            continue;

        MidiFromVoices(*frame, held, bendRange, midi);
        held.count = 0;
        for (int v = 0; v < frame->voiceCount; ++v)
            held.Append(frame->voices[v].channel, frame->voices[v].note);

        // Notes are stamped with the start of the block that completed the hop, so timing
        // resolution is one block: the block at sample 512 of 44100 Hz reads 0.01161 s.
        const double time = start / sampleRate;
        for (const auto& m : midi)
        {
            if (m.isNoteOn())
            {
                sounding[m.getNoteNumber()] = time;
            }
            else if (m.isNoteOff())
            {
                auto it = sounding.find(m.getNoteNumber());
                if (it != sounding.end())
                {
                    t.notes.push_back({ it->second, time, it->first });
                    sounding.erase(it);
                }
            }
        }
    }
    // Notes still sounding when the audio ends are closed at its end.
    const double end = total / sampleRate;
    for (const auto& [note, onset] : sounding)
        t.notes.push_back({ onset, end, note });
    // Notes are ordered by onset, and notes with the same onset by pitch, so output is
    // deterministic.
    std::sort(t.notes.begin(), t.notes.end(), [](const Note& a, const Note& b) {
        return a.onset != b.onset ? a.onset < b.onset : a.pitch < b.pitch;
    });

    t.audioSeconds = end;
    t.cpuSeconds = cpu;
    t.ok = true;
    return t;
}

Transcription TranscribeFile(const juce::File& file, Recogniser kind, int blockSize, int bendRange)
{
    std::vector<float> samples;
    double rate = 0.0;
    Transcription t;
    // On a read failure the result carries only the reader's error message.
    if (!ReadMono(file, samples, rate, t.error))
        return t;
    return Transcribe(samples, rate, kind, blockSize, bendRange);
}

namespace
{
// An engine host that discards every log line.
class SilentLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

// Notes from note-ons and note-offs, keyed by note number.
class NoteCollector
{
public:
    void Add(const juce::MidiMessage& m, double time, std::vector<Note>& notes)
    {
        if (m.isNoteOn())
        {
            // A note struck again before its note-off ends the first one.
            Close(m.getNoteNumber(), time, notes);
            sounding[m.getNoteNumber()] = time;
        }
        else if (m.isNoteOff())
        {
            Close(m.getNoteNumber(), time, notes);
        }
    }
    // Closes every note still sounding at `end`; the collector is then empty.
    void Finish(double end, std::vector<Note>& notes)
    {
        for (const auto& [note, onset] : sounding)
            notes.push_back({ onset, end, note });
        sounding.clear();
    }

private:
    void Close(int note, double time, std::vector<Note>& notes)
    {
        auto it = sounding.find(note);
        if (it == sounding.end())
            return;
        notes.push_back({ it->second, time, note });
        sounding.erase(it);
    }

    std::map<int, double> sounding; // note -> onset
};

void SortNotes(std::vector<Note>& notes)
{
    std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        return a.onset != b.onset ? a.onset < b.onset : a.pitch < b.pitch;
    });
}
} // namespace

Transcription TranscribeEngine(const std::vector<float>& samples, double sampleRate, const TrackerFactory& makeTracker,
                               int blockSize)
{
    Transcription t;
    const int rate = static_cast<int>(std::floor(sampleRate + 0.5));
    SilentLog log;
    ModuleAPI host;
    auto engine = std::make_unique<CadenzEngine>(log);
    CadenzPlayer::Ptr player = new CadenzPlayer(&host, engine.get());
    engine->AddPlayer(player.get());

    // A missing factory, or a factory that returns null, ends the run with "no tracker" before the
    // engine is prepared.
    VSTHostProcessor::Ptr tracker = makeTracker ? makeTracker(&host) : nullptr;
    if (tracker == nullptr)
    {
        t.error = "no tracker";
        return t;
    }
    // The engine is prepared before the tracker is installed.
    engine->PrepareToPlay(rate, blockSize);
    // Installing into the prepared engine prepares the tracker, so that the
    // blocks measure tracking only.
    InstallProcessor(player->slots[CadenzPlayer::kTrackingSlot], tracker);

    juce::AudioBuffer<float> in(1, blockSize);
    juce::AudioBuffer<float> out(2, blockSize);
    juce::MidiBuffer hostMidi;
    juce::MidiBuffer midiOut;
    hostMidi.ensureSize(4096);
    midiOut.ensureSize(4096);
    NoteCollector collector;

    const auto total = static_cast<int>(samples.size());
    double cpu = 0.0;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        // With avoidReallocating set, the short last block reuses the buffers' storage instead of
        // reallocating.
        in.setSize(1, n, false, false, true);
        out.setSize(2, n, false, false, true);
        std::copy(samples.data() + start, samples.data() + start + n, in.getWritePointer(0));
        midiOut.clear();
        const double before = ThreadCpuSeconds();
        // `hostMidi` stays empty throughout; only the MIDI the engine writes to `midiOut` becomes
        // notes.
        engine->ProcessEngineBlock(in, out, hostMidi, &midiOut, -1);
        cpu += ThreadCpuSeconds() - before;

        // As in Transcribe, each note takes its block's start time.
        const double time = start / sampleRate;
        for (const auto metadata : midiOut)
            collector.Add(metadata.getMessage(), time, t.notes);
    }
    const double end = total / sampleRate;
    collector.Finish(end, t.notes);
    SortNotes(t.notes);

    // The player goes before the engine, as in the application.
    InstallProcessor(player->slots[CadenzPlayer::kTrackingSlot], nullptr);
    engine->Tick();
    tracker = nullptr;
    player = nullptr;
    engine.reset();

    t.audioSeconds = end;
    t.cpuSeconds = cpu;
    t.ok = true;
    return t;
}

Transcription TranscribeEngineFile(const juce::File& file, const TrackerFactory& tracker, int blockSize)
{
    std::vector<float> samples;
    double rate = 0.0;
    Transcription t;
    if (!ReadMono(file, samples, rate, t.error))
        return t;
    return TranscribeEngine(samples, rate, tracker, blockSize);
}

std::vector<Note> ReadNoteCsv(const juce::File& file)
{
    std::vector<Note> notes;
    juce::StringArray lines;
    file.readLines(lines);
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens(line, ",", "");
        // Skips lines with fewer than three fields, and lines whose first field holds anything but
        // number characters, which drops the "onset,offset,pitch" header that WriteNoteCsv writes.
        if (fields.size() < 3 || !fields[0].trim().containsOnly("0123456789.-+eE"))
            continue;
        // Pitch is rounded to the nearest integer: 59.6 gives 60.
        notes.push_back({ fields[0].getDoubleValue(), fields[1].getDoubleValue(),
                          static_cast<int>(std::lround(fields[2].getDoubleValue())) });
    }
    return notes;
}

void WriteNoteCsv(const juce::File& file, const std::vector<Note>& notes)
{
    // Six decimals keep times to the microsecond, and the header is the one ReadNoteCsv skips.
    juce::String text = "onset,offset,pitch\n";
    for (const auto& n : notes)
        text << juce::String(n.onset, 6) << "," << juce::String(n.offset, 6) << "," << n.pitch << "\n";
    file.replaceWithText(text);
}

Score ScoreNotes(const std::vector<Note>& reference, const std::vector<Note>& estimated, double onsetTolerance)
{
    Score s;
    s.reference = static_cast<int>(reference.size());
    s.estimated = static_cast<int>(estimated.size());

    // Edges: same pitch, onsets within the tolerance (distances rounded to
    // 0.1 ms so that a note exactly at the tolerance counts).
    const auto rounded = [](double d) { return std::round(d * 10000.0) / 10000.0; };
    std::vector<std::vector<int>> adjacency(reference.size());
    for (std::size_t r = 0; r < reference.size(); ++r)
    {
        std::vector<std::pair<double, int>> options;
        for (std::size_t e = 0; e < estimated.size(); ++e)
        {
            if (estimated[e].pitch != reference[r].pitch)
                continue;
            // With a 0.05 s tolerance, a difference computed as 0.0500000001 rounds to 0.05 and is
            // accepted.
            const double d = rounded(estimated[e].onset - reference[r].onset);
            if (std::fabs(d) <= onsetTolerance + 1e-12)
                options.emplace_back(std::fabs(d), static_cast<int>(e));
        }
        // Pairs sort by distance and then by estimate index, so the closest candidate is tried
        // first and ties go to the earlier estimate.
        std::stable_sort(options.begin(), options.end());
        for (const auto& o : options)
            adjacency[r].push_back(o.second);
    }

    // For each estimate, the index of the reference it is matched to, or -1 when it is unmatched.
    std::vector<int> owner(estimated.size(), -1);
    for (std::size_t r = 0; r < reference.size(); ++r)
    {
        // Visit marks are cleared for each reference, so every search may revisit every estimate.
        std::vector<char> seen(estimated.size(), 0);
        // Each call either matches this reference or leaves it unmatched. Earlier matches can be
        // moved but never lost, so the final count is the maximum possible.
        Augment(static_cast<int>(r), adjacency, owner, seen);
    }
    for (std::size_t e = 0; e < estimated.size(); ++e)
    {
        if (owner[e] < 0)
            continue;
        ++s.matched;
        // Latency is estimated onset minus reference onset: positive when the estimate is late,
        // and within ± the tolerance.
        s.latencies.push_back(estimated[e].onset - reference[static_cast<std::size_t>(owner[e])].onset);
    }
    return s;
}
} // namespace eval
