// Runs a recogniser over every recording of a folder (recursively: each
// NAME.wav with a NAME.csv of reference notes beside it) and prints, per
// recording, per folder and in total: note precision, recall and F1, the
// median onset latency of the matched notes and the CPU time per second of
// audio.
//
// usage: recognition_bench [FOLDER] [--mono] [--engine] [--bass] [--block N] [--bend RANGE] [--out DIR]
//   FOLDER defaults to the recordings the project carries; --out writes each transcription as
//   DIR/NAME.csv (onset,offset,pitch) for the external scorer.
//   --engine runs the whole engine with the "Tonewire 2" tracker in its tracking slot and
//   scores the MIDI the engine hands the host; its CPU time is that of the engine's blocks.
//   --bass does the same with the bass tracker ("Lowwire 2") in the tracking slot.
//   --bend applies to the recognisers alone.

#include "bench/eval/TranscriptionEval.h"
#include "modules/tracking/BassTrackerModule.h"
#include "modules/tracking/Tonewire2Module.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
struct Totals
{
    eval::Score score;
    double audio = 0.0;
    double cpu = 0.0;

    void Add(const eval::Score& s, double a, double c)
    {
        score.Add(s);
        audio += a;
        cpu += c;
    }
};

void PrintRow(const std::string& name, const Totals& t)
{
    std::printf("%-26s %5d %5d %5d  %6.3f %6.3f %6.3f  %8.1f  %9.4f\n", name.c_str(), t.score.reference,
                t.score.estimated, t.score.matched, t.score.Precision(), t.score.Recall(), t.score.F1(),
                t.score.MedianLatencyMs(), t.audio > 0.0 ? t.cpu / t.audio : 0.0);
}
} // namespace

int main(int argc, char** argv)
{
    juce::String folder = TONEWIRE_SOURCE_DIR "/data/recordings";
    juce::String outDir;
    auto recogniser = eval::Recogniser::Polyphonic;
    bool engine = false;
    bool bass = false;
    int block = 256;
    int bend = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--mono")
            recogniser = eval::Recogniser::Monophonic;
        else if (arg == "--engine")
            engine = true;
        else if (arg == "--bass")
            engine = bass = true;
        else if (arg == "--block" && i + 1 < argc)
            block = juce::String(argv[++i]).getIntValue();
        else if (arg == "--bend" && i + 1 < argc)
            bend = juce::String(argv[++i]).getIntValue();
        else if (arg == "--out" && i + 1 < argc)
            outDir = argv[++i];
        else if (!arg.startsWith("--"))
            folder = arg;
        else
        {
            std::fprintf(stderr, "usage: %s [FOLDER] [--mono] [--engine] [--bass] [--block N] [--bend RANGE] [--out DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (block < 1 || block > 256)
    {
        std::fprintf(stderr, "block size must be 1 to 256\n");
        return 2;
    }

    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(folder);
    auto wavs = root.findChildFiles(juce::File::findFiles, true, "*.wav");
    wavs.sort();
    if (wavs.isEmpty())
    {
        std::fprintf(stderr, "no recordings under %s\n", root.getFullPathName().toRawUTF8());
        return 1;
    }
    juce::File out;
    if (outDir.isNotEmpty())
    {
        out = juce::File::getCurrentWorkingDirectory().getChildFile(outDir);
        out.createDirectory();
    }

    const eval::TrackerFactory tracker = [bass](ModuleAPI* host) -> VSTHostProcessor::Ptr {
        if (bass)
            return new Lowwire2Processor(host, 1);
        return new Tonewire2Processor(host, 1);
    };
    if (engine)
        std::printf("engine with the %s tracker, %d-sample blocks\n", bass ? "Lowwire 2" : "Tonewire 2", block);
    else
        std::printf("%s recogniser, %d-sample blocks, bend range %d\n",
                    recogniser == eval::Recogniser::Polyphonic ? "polyphonic" : "monophonic", block, bend);
    std::printf("%-26s %5s %5s %5s  %6s %6s %6s  %8s  %9s\n", "recording", "ref", "est", "match", "P", "R", "F1",
                "lat ms", "cpu s/s");

    std::map<std::string, Totals> perSet;
    Totals all;
    for (const auto& wav : wavs)
    {
        const auto csv = wav.withFileExtension("csv");
        if (!csv.existsAsFile())
            continue;
        const auto t = engine ? eval::TranscribeEngineFile(wav, tracker, block)
                              : eval::TranscribeFile(wav, recogniser, block, bend);
        if (!t.ok)
        {
            std::fprintf(stderr, "%s\n", t.error.c_str());
            return 1;
        }
        const auto score = eval::ScoreNotes(eval::ReadNoteCsv(csv), t.notes);
        Totals one;
        one.Add(score, t.audioSeconds, t.cpuSeconds);
        PrintRow(wav.getFileNameWithoutExtension().toStdString(), one);
        perSet[wav.getParentDirectory().getFileName().toStdString()].Add(score, t.audioSeconds, t.cpuSeconds);
        all.Add(score, t.audioSeconds, t.cpuSeconds);
        if (out != juce::File())
            eval::WriteNoteCsv(out.getChildFile(wav.getFileNameWithoutExtension() + ".csv"), t.notes);
    }
    std::printf("\n");
    for (const auto& [set, totals] : perSet)
        PrintRow(set + "/", totals);
    PrintRow("all", all);
    return 0;
}
