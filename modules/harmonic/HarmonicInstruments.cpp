/*
 * Registers every harmonic instrument in the built-in processor registry under its catalogue name.
 * Each registration stores a capture-free factory lambda that takes the host services and an id
 * and builds an InstrumentHost, which makes its module through a ModuleMaker function pointer.
 * Most modules come from the generic Make template. The file-backed RAW instruments come from a
 * compile-time table whose index selects a separate maker per entry. The electric piano is a
 * RawModule with a built-in stream and preset control triples.
 */
#include "modules/harmonic/RegisterHarmonicProcessors.h"

#include "modules/harmonic/GravAmpModule.h"
#include "modules/harmonic/RawBowSax.h"
#include "modules/harmonic/RawLullatron.h"
#include "modules/harmonic/RawModule.h"
#include "modules/harmonic/RawRange.h"
#include "modules/harmonic/RawSpectrum.h"
#include "modules/harmonic/RawSynth.h"
#include "modules/harmonic/RawTrombone.h"
#include "modules/harmonic/SampleBankCreator.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"

#include <iterator>
#include <memory>
#include <utility>

namespace
{
using ModuleMaker = std::unique_ptr<CadenzModule> (*)(ModuleAPI* api);

// The host of one harmonic instrument: the catalogue name as name and display
// name, the module made with the processor's own host services.
class InstrumentHost : public ModuleHostProcessor
{
public:
    // The catalogue name is passed twice, as the processor's name and as its display name.
    InstrumentHost(ModuleAPI* mother, const juce::String& name, int id, ModuleMaker make)
        : ModuleHostProcessor(mother, name, name, id)
    {
        // The module is made only after the base is constructed, so `make` receives this
        // processor's own host API rather than `mother`. Ownership of the new module is handed to
        // the processor.
        SetModule(make(&GetHostAPI()));
    }
};

// The generic maker: for any module type constructible from a ModuleAPI*, it yields a plain
// function matching ModuleMaker.
template <typename Module>
std::unique_ptr<CadenzModule> Make(ModuleAPI* api)
{
    return std::make_unique<Module>(api);
}

// The RAW instruments whose model is a file in "RAWModels".
struct RawFileInstrument
{
    // The catalogue name, used both as the registry key and as the host's name.
    const char* name;
    // The model file name given to RawModule.
    const char* file;
};

// An entry's position is its Index below, and the instruments are registered in table order.
constexpr RawFileInstrument kRawFileInstruments[] = {
    { "RAW Bassoon", "bassoon" },
    { "RAW English Horn", "englishhorn" },
    { "RAW Tuba", "tuba" },
    { "RAW Finger Bass", "fingerbass" },
    { "RAW Viola", "viola" },
    { "RAW Cello", "cello" },
    { "RAW Acoustic Guitar", "acousticguitar" },
    { "RAW Clarinet", "clarinet" },
    { "RAW Organ", "organ" },
    { "RAW Oboe", "oboe" },
};

// ModuleMaker is a plain function pointer and cannot capture, so each Index instantiates a
// separate function that reads its own entry. For example, Index 2 builds a RawModule for "tuba".
template <int Index>
std::unique_ptr<CadenzModule> MakeRawFileInstrument(ModuleAPI* api)
{
    return std::make_unique<RawModule>(api, kRawFileInstruments[Index].file);
}

// A RawModule built from no file, using the built-in stream list instead.
std::unique_ptr<CadenzModule> MakeRawElectricPiano(ModuleAPI* api)
{
    auto module = std::make_unique<RawModule>(api, nullptr);
    module->SetBuiltInStreams({ 18 });
    // For each of the three elements of the triples (value, low, high), control 0 is set to 0.5
    // and controls 1 and 2 are set to 1.
    for (int i = 0; i < 3; ++i)
    {
        module->controlValues[0][i].store(0.5f);
        module->controlValues[1][i].store(1.0f);
        module->controlValues[2][i].store(1.0f);
    }
    return module;
}

// Index is a compile-time constant, so the lambda captures nothing and still converts to the
// registry's factory type.
template <int Index>
void RegisterRawFileInstrument(BuiltInProcessorRegistry& registry)
{
    registry.Register(kRawFileInstruments[Index].name, [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, kRawFileInstruments[Index].name, s, &MakeRawFileInstrument<Index>);
    });
}

// The fold expression makes one call per index, in order 0, 1, 2 and so on.
template <int... Indices>
void RegisterRawFileInstruments(BuiltInProcessorRegistry& registry, std::integer_sequence<int, Indices...>)
{
    (RegisterRawFileInstrument<Indices>(registry), ...);
}
} // namespace

// Each literal name appears twice, once as the registry key and once as the host name; keep the
// two equal so a processor carries its catalogue name.
void RegisterHarmonicInstruments(BuiltInProcessorRegistry& registry)
{
    registry.Register("Grav Amp", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "Grav Amp", s, &Make<GravAmpModule>);
    });
    registry.Register("SampleBankCreator", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "SampleBankCreator", s, &Make<SampleBankCreatorModule>);
    });
    registry.Register("Bow MOD", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "Bow MOD", s, &Make<RawBow>);
    });
    registry.Register("Sax MOD", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "Sax MOD", s, &Make<RawSax>);
    });
    // std::size gives 10 entries, so indices 0 to 9 are registered here, between "Sax MOD" and
    // "RAW EPiano".
    RegisterRawFileInstruments(registry, std::make_integer_sequence<int, std::size(kRawFileInstruments)>());
    registry.Register("RAW EPiano", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "RAW EPiano", s, &MakeRawElectricPiano);
    });
    registry.Register("RAW Trombone", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "RAW Trombone", s, &Make<RawTrombone>);
    });
    registry.Register("RAW Range", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "RAW Range", s, &Make<RawRange>);
    });
    registry.Register("RAW Spectrum", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "RAW Spectrum", s, &Make<RawSpectrum>);
    });
    registry.Register("LULLATRON", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "LULLATRON", s, &Make<RawLullatron>);
    });
    registry.Register("RAW Synth", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new InstrumentHost(m, "RAW Synth", s, &Make<RawSynth>);
    });
}
