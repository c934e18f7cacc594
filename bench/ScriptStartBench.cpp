// What the script effects of the "Modules" folder cost a start: the pass
// over the folder that describes them for the catalogue (DescribeScripts),
// once every script in it has been compiled and tried by an earlier start.
//
//   BM_KeptScripts/N       N copies of the example script, kept and passed
//   BM_RememberedFailures  300 sources remembered as failed beside 1,000
//                          small headers, which each failure watches
//
// Each timed pass is made as a start makes it: in a fresh process (this
// program, run with --pass), on a thread of its own that the controller's
// timer looks at every 10 ms until it has finished, each failure written to
// a log. The time given is that process's processor time from the pass's
// start to its end, all threads. A fresh process matters: the memory
// allocator of a long-lived one has arenas and thresholds that earlier work
// grew (preparing the folder compiles every source), and in it the pass
// does not hand memory back to the system after each record as a start's
// does, which costs a start half as much again as the pass's own work on a
// quiet machine and more than twice as much on a busy one.
//
// Preparing a folder compiles every script once (the failures: 300
// compilations), before the measured passes. Runs in a temporary folder.

#include "app/ControllerLog.h"
#include "app/ModuleCatalogue.h"
#include "modules/host/ScriptEffectLoader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <time.h>

namespace
{
const juce::File kExample = juce::File(TONEWIRE_SOURCE_DIR).getChildFile("data/scripts/Echo.cpp");

ScriptLoaderSettings SettingsFor(const juce::File& modules)
{
    ScriptLoaderSettings settings;
    settings.modulesFolder = modules;
    return settings;
}

double ProcessSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The pass over `modules` as a start makes it, in this process (run with
// --pass): prints the scripts it found loading, those that failed, and the
// processor time it took.
int PassAsAStart(const juce::File& modules)
{
    ControllerLog log;
    log.Open(modules.getSiblingFile("Pass Log.txt"), "script_start_bench");
    const ScriptLoaderSettings settings = SettingsFor(modules);
    const double before = ProcessSeconds();
    auto pass = std::async(std::launch::async, [&] {
        return DescribeScripts(nullptr, ScriptedEffect::kGuitarInstrument, settings,
                               [&log](const juce::String& line) { log.WriteLine(line); });
    });
    while (pass.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const DescribedScripts described = pass.get();
    const double seconds = ProcessSeconds() - before;
    std::printf("%zu %zu %.9f\n", described.entries.size(), described.failures.size(), seconds);
    return 0;
}

// A "Modules" folder of its own, removed at the end.
struct ScratchModules
{
    juce::TemporaryFile folder { "script-start-bench" };
    juce::File modules = folder.getFile().getChildFile("Modules");

    ScratchModules() { modules.createDirectory(); }
    ~ScratchModules() { folder.getFile().deleteRecursively(); }

    // The first pass, here: it compiles and tries what the folder holds.
    DescribedScripts Prepare() const
    {
        return DescribeScripts(nullptr, ScriptedEffect::kGuitarInstrument, SettingsFor(modules), {});
    }

    // Times the pass of a start, `loading` and `failing` being what it must
    // find, once an iteration.
    void Time(benchmark::State& state, std::size_t loading, std::size_t failing) const
    {
        const juce::String program =
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
        for (auto _ : state)
        {
            juce::ChildProcess start;
            if (!start.start(juce::StringArray { program, "--pass", modules.getFullPathName() },
                             juce::ChildProcess::wantStdOut))
            {
                state.SkipWithError("the pass's process did not start");
                return;
            }
            const juce::StringArray found = juce::StringArray::fromTokens(start.readAllProcessOutput().trim(), false);
            if (found.size() != 3 || found[0].getLargeIntValue() != static_cast<juce::int64>(loading)
                || found[1].getLargeIntValue() != static_cast<juce::int64>(failing))
            {
                state.SkipWithError("the pass did not find what the folder holds");
                return;
            }
            state.SetIterationTime(found[2].getDoubleValue());
        }
    }
};

void BM_KeptScripts(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ScratchModules scratch;
    for (int i = 0; i < count; ++i)
        kExample.copyFileTo(scratch.modules.getChildFile("Echo" + juce::String(i) + ".cpp"));
    if (const DescribedScripts first = scratch.Prepare(); static_cast<int>(first.entries.size()) != count)
    {
        state.SkipWithError("the example script did not load");
        return;
    }
    scratch.Time(state, static_cast<std::size_t>(count), 0);
}
BENCHMARK(BM_KeptScripts)->Arg(0)->Arg(1)->Arg(10)->Arg(30)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RememberedFailures(benchmark::State& state)
{
    ScratchModules scratch;
    for (int i = 0; i < 1000; ++i)
        scratch.modules.getChildFile("Header" + juce::String(i) + ".h").replaceWithText("// header " + juce::String(i));
    for (int i = 0; i < 300; ++i)
        scratch.modules.getChildFile("Failing" + juce::String(i) + ".cpp").replaceWithText("nonsense;\n");
    if (const DescribedScripts first = scratch.Prepare(); first.failures.size() != 300)
    {
        state.SkipWithError("the failures were not all told");
        return;
    }
    scratch.Time(state, 0, 300);
}
BENCHMARK(BM_RememberedFailures)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--pass") == 0)
        return PassAsAStart(juce::File(juce::CharPointer_UTF8(argv[2])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
