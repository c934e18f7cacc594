#include "modules/harmonic/RegisterHarmonicProcessors.h"

#include "modules/harmonic/HarmonicAutoTune.h"
#include "modules/harmonic/PolylogueModule.h"
#include "modules/harmonic/TapotronModule.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"

#include <memory>

namespace
{
// A generic host of one harmonic module, with the table's two names.
template <typename Module>
class HarmonicHost : public ModuleHostProcessor
{
public:
    HarmonicHost(ModuleAPI* mother, const juce::String& name, const juce::String& displayName, int id)
        : ModuleHostProcessor(mother, name, displayName, id)
    {
        SetModule(std::make_unique<Module>(&GetHostAPI()));
    }
};
} // namespace

void RegisterHarmonicProcessors(BuiltInProcessorRegistry& registry)
{
    registry.Register("Grav Tune", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicAutoTune>(m, "Grav Tune", "Grav Tune", s);
    });
    registry.Register("Polylogue", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<Polylogue::PolylogueModule>(m, "Polylogue", "Polylogue", s);
    });
    registry.Register("Tapotron", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<Tapotron::TapotronModule>(m, "Tapotron", "Tapotron", s);
    });
}
