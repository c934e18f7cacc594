#pragma once

// The guitar tracker that always recognises polyphonically, with bends over
// a fixed range of 12 semitones.

#include "modules/host/ModuleHostProcessor.h"
#include "modules/tracking/GuitarTrackerModule.h"

class Tonewire3Module : public GuitarTrackerModule
{
public:
    static constexpr int kBendRange = 12;

    explicit Tonewire3Module(ModuleAPI* host);
    ~Tonewire3Module() override;

protected:
    void NewRecogniserSetUp(RecognitionProcessor& recogniser) override;
};

// The slot processor of "Tonewire 3".
class Tonewire3Processor : public ModuleHostProcessor
{
public:
    static constexpr const char* kName = "Tonewire 3";

    Tonewire3Processor(ModuleAPI* mother, int id);
    ~Tonewire3Processor() override;

    // Every index sets the noise gate of the current recogniser to the value
    // (nothing without a recogniser).
    void SetParameter(int index, double value) override;

    Tonewire3Module& GetTracker() { return *static_cast<Tonewire3Module*>(module); }
};
