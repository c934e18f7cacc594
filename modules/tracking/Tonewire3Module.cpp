/*
 * Builds the "Tonewire 3" module, a GuitarTrackerModule with both flags false that gives each new
 * recogniser the kBendRange bend range. Its slot processor sends every parameter to the noise
 * gate.
 */
#include "modules/tracking/Tonewire3Module.h"

Tonewire3Module::Tonewire3Module(ModuleAPI* hostServices)
    : GuitarTrackerModule(hostServices, false, false)
{
}

Tonewire3Module::~Tonewire3Module() = default;

void Tonewire3Module::NewRecogniserSetUp(RecognitionProcessor& recogniser)
{
    recogniser.SetPitchBendRange(2, kBendRange);
}

Tonewire3Processor::Tonewire3Processor(ModuleAPI* mother, int id)
    : ModuleHostProcessor(mother, kName, id)
{
    SetModule(std::make_unique<Tonewire3Module>(&GetHostAPI()));
}

Tonewire3Processor::~Tonewire3Processor() = default;

void Tonewire3Processor::SetParameter(int /*index*/, double value)
{
    GetTracker().SetNoiseGate(static_cast<float>(value));
}
