// What the script effects of the "Modules" folder cost a start: the pass
// over the folder that describes them for the catalogue (DescribeScripts),
// in this process's processor time, once every script in it has been
// compiled and tried by an earlier start.
//
//   BM_KeptScripts/N       N copies of the example script, kept and passed
//   BM_RememberedFailures  300 sources remembered as failed beside 1,000
//                          small headers, which each failure watches
//
// Preparing a folder compiles every script once (the failures: 300
// compilations), before the measured passes. Runs in a temporary folder.

#include "app/ModuleCatalogue.h"
#include "modules/host/ScriptEffectLoader.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
const juce::File kExample = juce::File(TONEWIRE_SOURCE_DIR).getChildFile("data/scripts/Echo.cpp");

// A "Modules" folder of its own, removed at the end.
struct ScratchModules
{
    juce::TemporaryFile folder { "script-start-bench" };
    juce::File modules = folder.getFile().getChildFile("Modules");

    ScratchModules() { modules.createDirectory(); }
    ~ScratchModules() { folder.getFile().deleteRecursively(); }

    ScriptLoaderSettings Settings() const
    {
        ScriptLoaderSettings settings;
        settings.modulesFolder = modules;
        return settings;
    }

    // One pass over the folder, as a start makes it.
    DescribedScripts Pass() const
    {
        return DescribeScripts(nullptr, ScriptedEffect::kGuitarInstrument, Settings(), {});
    }
};

void BM_KeptScripts(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ScratchModules scratch;
    for (int i = 0; i < count; ++i)
        kExample.copyFileTo(scratch.modules.getChildFile("Echo" + juce::String(i) + ".cpp"));
    if (const DescribedScripts first = scratch.Pass(); static_cast<int>(first.entries.size()) != count)
    {
        state.SkipWithError("the example script did not load");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(scratch.Pass());
}
BENCHMARK(BM_KeptScripts)->Arg(0)->Arg(1)->Arg(10)->Arg(30)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_RememberedFailures(benchmark::State& state)
{
    ScratchModules scratch;
    for (int i = 0; i < 1000; ++i)
        scratch.modules.getChildFile("Header" + juce::String(i) + ".h").replaceWithText("// header " + juce::String(i));
    for (int i = 0; i < 300; ++i)
        scratch.modules.getChildFile("Failing" + juce::String(i) + ".cpp").replaceWithText("nonsense;\n");
    if (const DescribedScripts first = scratch.Pass(); first.failures.size() != 300)
    {
        state.SkipWithError("the failures were not all told");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(scratch.Pass());
}
BENCHMARK(BM_RememberedFailures)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
