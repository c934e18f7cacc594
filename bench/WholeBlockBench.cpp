// The tail of the whole plug-in block: runs the plug-in's processor as a
// host does (created, prepared for 44.1 kHz and the block size, its default
// modules loaded, then processBlock block by block) over a carried
// recording, and reports the cost of each block as a share of its deadline
// (block length / sample rate): the 99th and 99.9th percentiles and the
// worst block, for the whole block and for each timed slot.
//
// Set-ups, each at blocks of 16, 32, 64 and 256 samples:
//   default  the modules the processor loads by itself (the tracker,
//            "Dynamics", "MIDI Output") on the compact route, which writes
//            no audio: the splitter, the MIDI machines and the display slot
//   heavy    the same plus a full rack on the rack route in which every
//            chain makes sound (bench/HeavyRack.h)
//
// Every set-up gets a new processor; the first two seconds play unmeasured,
// then the recording plays twice:
//   whole blocks  timed in the thread's CPU time, which leaves out the time
//                 the thread did not run on a busy machine (not the time a
//                 virtual machine's host takes from it)
//   slots         timed by the player's own load timing (each slot's time
//                 counted per block), on the steady clock, leaving out the
//                 blocks in which the thread was switched out (their share
//                 is printed) and the clock reading's own cost. The thread's
//                 CPU clock is a system call, and where the kernel isolates
//                 its page tables without process-context identifiers every
//                 call empties the TLB: timed with it, every slot, an empty
//                 one too, took some 11 us more.
// The row of an empty slot shows what the route spends on a slot with
// nothing in it. The runs are interleaved: each repeat plays every block
// size and set-up once, so that a busy spell of the machine spreads over all
// of them. A figure is the median over the repeats, the spread is the lowest
// and highest.
//
// usage: block_bench [--repeats N] [--sizes 16,32,...] [--setups default,heavy] [RECORDING]
//   RECORDING defaults to the strummed chords the project carries (up to six
//   voices at once: the tracker's and the splitter's heaviest). Run it pinned
//   to idle cores, e.g. taskset -c 6,7 build/bench/block_bench (the reverb
//   computes its tail on a thread of its own).

#include "app/Tw2AudioProcessor.h"
#include "bench/HeavyRack.h"
#include "bench/eval/TranscriptionEval.h"
#include "engine/CadenzPlayer.h"
#include "engine/GravAmpWiring.h"
#include "platform/Clock.h"
#include "tools/SlotLoads.h"

#include <juce_events/juce_events.h>

#include <sched.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr double kWarmUpSeconds = 2.0;
constexpr int kEmptySlot = 4; // a MIDI-machine slot no set-up fills

struct Setup
{
    const char* name;
    std::vector<SlotLoad> loads;
    bool rack;
};

std::vector<Setup> AllSetups()
{
    return {
        { "default", {}, false },
        { "heavy", HeavyRack(), true },
    };
}

std::uint64_t ThreadCpuNanoseconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// How often the thread has been switched out against its will.
long InvoluntarySwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// What one reading of the slots' clock adds to a timed span, in seconds:
// the median of back-to-back readings.
double ClockReadingCost()
{
    const platform::Clock& clock = platform::Clock::System();
    std::vector<double> gaps;
    for (int i = 0; i < 20001; ++i)
    {
        const std::uint64_t a = clock.Ticks();
        gaps.push_back(clock.ToSeconds(clock.Ticks() - a));
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

// The controller loads modules on command threads; runs its queue until it
// has settled (false when it does not within 30 s).
bool Settle(TonewireInterface& controller)
{
    for (int i = 0; i < 3000 && (controller.GetNumQueuedCommands() > 0 || controller.HasRunningCommand()); ++i)
    {
        controller.timerCallback();
        juce::Thread::sleep(10);
    }
    return controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand();
}

struct Tail
{
    double p99 = 0.0;
    double p999 = 0.0;
    double worst = 0.0;
};

// Nearest-rank percentiles of the shares.
Tail TailOf(std::vector<double> shares)
{
    Tail t;
    if (shares.empty())
        return t;
    std::sort(shares.begin(), shares.end());
    auto rank = [&](double q) {
        const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(shares.size())));
        return shares[std::clamp<std::size_t>(k, 1, shares.size()) - 1];
    };
    t.p99 = rank(0.99);
    t.p999 = rank(0.999);
    t.worst = shares.back();
    return t;
}

// One set-up at one block size: the whole block's tail and each timed
// slot's (by load entry, with its name).
struct Run
{
    Tail whole;
    std::map<int, Tail> slots;
    std::map<int, std::string> names;
    double switchedOut = 0.0; // share of the slot play's blocks left out
};

[[noreturn]] void Die(const juce::String& message)
{
    std::fprintf(stderr, "block_bench: %s\n", message.toRawUTF8());
    std::exit(1);
}

Run RunSetup(const Setup& setup, int blockSize, const std::vector<float>& recording, double clockCost)
{
    Tw2AudioProcessor processor(Tw2AudioProcessor::TakeInstanceNumber());
    processor.setRateAndBufferSizeDetails(kRate, blockSize);
    processor.prepareToPlay(kRate, blockSize);
    TonewireInterface& controller = processor.GetController();
    if (!Settle(controller))
        Die("the default modules did not load in time");
    for (const SlotLoad& load : setup.loads)
    {
        const int kind = LoadKind(controller.GetPluginCatalogue(), load.slot, load.name);
        if (const juce::String error = controller.LoadPluginIntoSlot(load.slot, kind, load.name, {}); error.isNotEmpty())
            Die("cannot load \"" + load.name + "\" into slot " + juce::String(load.slot) + ": " + error);
    }
    if (!Settle(controller))
        Die("the loaded modules did not settle in time");
    CadenzPlayer& player = *controller.GetPlayer();
    player.rackRoute.store(setup.rack ? 1 : 0, std::memory_order_relaxed);

    Run run;
    run.names[GravAmpWiring::kSplitterLoadEntry] = "splitter";
    for (int entry = 0; entry < CadenzPlayer::kSlotCount; ++entry)
        if (const VSTHostProcessor::Ptr p = player.slots[entry].GetProcessor())
            run.names[entry] = (juce::String(entry) + " " + p->GetName()).toStdString();
    // An empty MIDI-machine slot: what a slot costs the route with nothing in
    // it, the floor under every slot's figures.
    if (run.names.count(kEmptySlot) == 0)
        run.names[kEmptySlot] = std::to_string(kEmptySlot) + " (empty)";

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(Tw2AudioProcessor::kMidiBufferBytes);
    const double deadline = static_cast<double>(blockSize) / kRate;
    const int blocks = static_cast<int>(recording.size()) / blockSize;
    const int warmUp = std::min(blocks, static_cast<int>(kWarmUpSeconds * kRate) / blockSize);

    const platform::Clock& clock = platform::Clock::System();
    int switchedOut = 0;
    std::uint64_t totals[SlotLoads::kEntries] {};
    std::uint64_t before[SlotLoads::kEntries] {};
    std::vector<double> whole;
    std::map<int, std::vector<double>> slots;
    whole.reserve(static_cast<std::size_t>(blocks));
    for (const auto& [entry, name] : run.names)
        slots[entry].reserve(static_cast<std::size_t>(blocks));

    // 0: warm-up; 1: whole blocks; 2: slots.
    for (int play = 0; play < 3; ++play)
    {
        const bool perSlot = play == 2;
        player.SetLoadTickTotals(perSlot ? totals : nullptr);
        for (int b = 0; b < (play == 0 ? warmUp : blocks); ++b)
        {
            const float* x = recording.data() + static_cast<std::ptrdiff_t>(b) * blockSize;
            buffer.copyFrom(0, 0, x, blockSize);
            buffer.copyFrom(1, 0, x, blockSize);
            midi.clear();
            std::copy(std::begin(totals), std::end(totals), std::begin(before));
            const long switches = perSlot ? InvoluntarySwitches() : 0;
            const std::uint64_t start = ThreadCpuNanoseconds();
            processor.processBlock(buffer, midi);
            const std::uint64_t end = ThreadCpuNanoseconds();
            if (play == 1)
                whole.push_back(static_cast<double>(end - start) * 1e-9 / deadline);
            if (perSlot && InvoluntarySwitches() != switches)
                ++switchedOut;
            else if (perSlot)
                for (auto& [entry, shares] : slots)
                {
                    const double spent = clock.ToSeconds(totals[entry] - before[entry]) - clockCost;
                    shares.push_back(std::max(spent, 0.0) / deadline);
                }
        }
    }
    player.SetLoadTickTotals(nullptr);
    processor.releaseResources();
    run.switchedOut = static_cast<double>(switchedOut) / std::max(blocks, 1);

    run.whole = TailOf(std::move(whole));
    for (auto& [entry, shares] : slots)
        run.slots[entry] = TailOf(std::move(shares));
    return run;
}

// The median of the repeats' figures and their range.
struct Spread
{
    double median, low, high;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return { median, v.front(), v.back() };
}

void PrintSpread(const std::vector<double>& v)
{
    const Spread s = SpreadOf(v);
    std::printf(" %6.3f (%5.3f-%5.3f)", s.median, s.low, s.high);
}

double LoadAverage()
{
    double load = -1.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1.0;
        std::fclose(f);
    }
    return load;
}

std::vector<int> ParseSizes(const juce::String& text)
{
    std::vector<int> sizes;
    for (const juce::String& s : juce::StringArray::fromTokens(text, ",", ""))
    {
        const int n = s.getIntValue();
        if (n < 1 || n > Tw2AudioProcessor::kMaxEngineBlock)
            Die("block sizes run from 1 to 256: " + s);
        sizes.push_back(n);
    }
    return sizes;
}
} // namespace

int main(int argc, char** argv)
{
    juce::String recordingPath = TONEWIRE_SOURCE_DIR "/data/recordings/poly/pub_strum_steel.wav";
    int repeats = 5;
    std::vector<int> sizes { 16, 32, 64, 256 };
    std::vector<Setup> setups = AllSetups();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        const juce::String value = i + 1 < argc ? juce::String(argv[i + 1]) : juce::String();
        if (arg == "--repeats" && value.getIntValue() >= 1)
        {
            repeats = value.getIntValue();
            ++i;
        }
        else if (arg == "--sizes" && value.isNotEmpty())
        {
            sizes = ParseSizes(value);
            ++i;
        }
        else if (arg == "--setups" && value.isNotEmpty())
        {
            const juce::StringArray wanted = juce::StringArray::fromTokens(value, ",", "");
            std::erase_if(setups, [&](const Setup& s) { return !wanted.contains(s.name); });
            ++i;
        }
        else if (!arg.startsWith("-"))
            recordingPath = arg;
        else
            Die("usage: block_bench [--repeats N] [--sizes 16,32,...] [--setups default,heavy] [RECORDING]");
    }

    // The controller keeps settings, patches and a log in the user's folder:
    // a scratch one here.
    char scratch[] = "/tmp/block-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr)
        Die("cannot make a scratch folder");
    const juce::File home(scratch);
    ::setenv("HOME", scratch, 1);
    ::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        std::vector<float> recording;
        double fileRate = 0.0;
        std::string error;
        if (!eval::ReadMono(juce::File(recordingPath), recording, fileRate, error))
            Die("cannot read " + recordingPath + ": " + juce::String(error));
        if (static_cast<int>(fileRate) != kRate)
            Die(recordingPath + " is not at 44.1 kHz");

        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
        const double clockCost = ClockReadingCost();
        const double loadBefore = LoadAverage();
        std::printf("%s: %.1f s at 44.1 kHz; %d repeats on %d cores; a reading of the slots' clock costs %.0f ns\n",
                    juce::File(recordingPath).getFileName().toRawUTF8(), static_cast<double>(recording.size()) / kRate,
                    repeats, cores, clockCost * 1e9);

        // runs[setup][size] holds one Run per repeat.
        std::vector<std::vector<std::vector<Run>>> runs(setups.size(), std::vector<std::vector<Run>>(sizes.size()));
        for (int r = 0; r < repeats; ++r)
            for (std::size_t z = 0; z < sizes.size(); ++z)
                for (std::size_t s = 0; s < setups.size(); ++s)
                {
                    std::fprintf(stderr, "\rrepeat %d of %d: %s at %d samples   ", r + 1, repeats, setups[s].name,
                                 sizes[z]);
                    runs[s][z].push_back(RunSetup(setups[s], sizes[z], recording, clockCost));
                }
        std::fprintf(stderr, "\n");
        std::printf("load average %.2f before, %.2f after\n\n", loadBefore, LoadAverage());

        std::printf("Whole block (thread CPU time), share of the deadline: median over the repeats (lowest-highest)\n");
        std::printf("%-8s %5s %21s %21s %21s\n", "setup", "block", "p99", "p99.9", "worst");
        for (std::size_t s = 0; s < setups.size(); ++s)
            for (std::size_t z = 0; z < sizes.size(); ++z)
            {
                std::vector<double> p99, p999, worst;
                for (const Run& run : runs[s][z])
                {
                    p99.push_back(run.whole.p99);
                    p999.push_back(run.whole.p999);
                    worst.push_back(run.whole.worst);
                }
                std::printf("%-8s %5d", setups[s].name, sizes[z]);
                PrintSpread(p99);
                PrintSpread(p999);
                PrintSpread(worst);
                std::printf("\n");
            }

        for (std::size_t s = 0; s < setups.size(); ++s)
        {
            std::printf("\nPer slot, %s (steady clock): p99 / p99.9 / worst share of the deadline (median over the repeats)\n",
                        setups[s].name);
            std::printf("%-34s", "slot");
            for (const int size : sizes)
                std::printf(" %20d", size);
            std::printf("\n");
            for (const auto& [entry, name] : runs[s][0].front().names)
            {
                std::printf("%-34s", name.substr(0, 34).c_str());
                for (std::size_t z = 0; z < sizes.size(); ++z)
                {
                    std::vector<double> p99, p999, worst;
                    for (const Run& run : runs[s][z])
                    {
                        const Tail& t = run.slots.at(entry);
                        p99.push_back(t.p99);
                        p999.push_back(t.p999);
                        worst.push_back(t.worst);
                    }
                    std::printf(" %6.3f/%6.3f/%6.3f", SpreadOf(p99).median, SpreadOf(p999).median,
                                SpreadOf(worst).median);
                }
                std::printf("\n");
            }
            std::printf("%-34s", "blocks left out (switched out)");
            for (std::size_t z = 0; z < sizes.size(); ++z)
            {
                std::vector<double> shares;
                for (const Run& run : runs[s][z])
                    shares.push_back(100.0 * run.switchedOut);
                std::printf(" %19.2f%%", SpreadOf(shares).median);
            }
            std::printf("\n");
        }
    }
    home.deleteRecursively();
    return 0;
}
