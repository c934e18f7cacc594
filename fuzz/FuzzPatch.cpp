// Patches: a patch file in "Patches" loaded by name into a running
// controller, as a program change or the patch selector loads one, with the
// controller's queue run until the loading has settled.

#include "app/Tw2AudioProcessor.h"
#include "fuzz/FuzzScratch.h"

#include <juce_events/juce_events.h>

namespace
{
TonewireInterface& Controller()
{
    // Neither is ever destroyed: the process ends with the fuzzer, and the
    // framework must outlive the controller's timers.
    static juce::ScopedJuceInitialiser_GUI* const framework = new juce::ScopedJuceInitialiser_GUI();
    (void)framework;
    static Tw2AudioProcessor* const processor = [] {
        fuzz::ScratchFolder();
        return new Tw2AudioProcessor(Tw2AudioProcessor::TakeInstanceNumber());
    }();
    return processor->GetController();
}

void Settle(TonewireInterface& controller)
{
    for (int i = 0; i < 3000; ++i)
    {
        if (controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand())
            return;
        controller.timerCallback();
        juce::Thread::sleep(1);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Settle(Controller()); // the default modules
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TonewireInterface& controller = Controller();
    fuzz::WriteInput(controller.GetUserFolder("Patches").getChildFile("Fuzz.opatch"), data, size);
    (void)controller.LoadPatchByName("Fuzz");
    Settle(controller);
    return 0;
}
