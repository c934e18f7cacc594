#pragma once

// Offline evaluation of the recognisers on recordings: runs a recogniser
// over a mono recording in fixed blocks, turns the frame's voices into notes
// exactly as the host would receive them as MIDI, and scores them against a
// reference note list (onset within 50 ms and the same MIDI note,
// one-to-one matching of maximum size).

#include "engine/VSTHostProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>
#include <vector>

class ModuleAPI;

namespace eval
{
struct Note
{
    double onset;  // seconds
    double offset; // seconds
    int pitch;     // MIDI note
};

enum class Recogniser
{
    Polyphonic,
    Monophonic,
};

struct Transcription
{
    std::vector<Note> notes;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0; // thread CPU time spent inside the recogniser
    bool ok = false;         // false when the file could not be read
    std::string error;
};

struct Score
{
    int reference = 0;
    int estimated = 0;
    int matched = 0;
    std::vector<double> latencies; // estimated minus reference onset of matched notes, seconds

    double Precision() const { return estimated ? double(matched) / estimated : 0.0; }
    double Recall() const { return reference ? double(matched) / reference : 0.0; }
    double F1() const;
    double MedianLatencyMs() const; // NaN when nothing matched
    void Add(const Score& other);   // pools the counts
};

// Reads a recording's samples as mono (the mean of its channels).
bool ReadMono(const juce::File& file, std::vector<float>& samples, double& sampleRate, std::string& error);

// Runs the recogniser over the samples in blocks of `blockSize` samples;
// every note-on and note-off is timed at the start of the block in which the
// converter emitted it. With bendRange > 0 the recogniser runs in bend mode.
Transcription Transcribe(const std::vector<float>& samples, double sampleRate, Recogniser recogniser, int blockSize,
                         int bendRange = 0);
Transcription TranscribeFile(const juce::File& file, Recogniser recogniser, int blockSize, int bendRange = 0);

// Makes the processor for the engine's tracking slot; `host` is the
// application module API the engine's player uses.
using TrackerFactory = std::function<VSTHostProcessor::Ptr(ModuleAPI* host)>;

// Runs the whole engine (its one player, the tracker in the tracking slot,
// no output stage) over the samples in blocks of `blockSize` samples, as the
// host would: every block through the engine's block entry, and the notes
// read from the MIDI the engine hands the host, each note-on and note-off
// timed at the start of its block. cpuSeconds is the thread CPU time of the
// engine's blocks. With a tracker that cannot be made, ok is false.
Transcription TranscribeEngine(const std::vector<float>& samples, double sampleRate, const TrackerFactory& tracker,
                               int blockSize);
Transcription TranscribeEngineFile(const juce::File& file, const TrackerFactory& tracker, int blockSize);

// onset,offset,pitch CSV (a header line is skipped; further columns ignored).
std::vector<Note> ReadNoteCsv(const juce::File& file);
void WriteNoteCsv(const juce::File& file, const std::vector<Note>& notes);

Score ScoreNotes(const std::vector<Note>& reference, const std::vector<Note>& estimated,
                 double onsetTolerance = 0.05);
} // namespace eval
