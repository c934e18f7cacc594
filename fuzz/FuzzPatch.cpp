// Patches: a patch file in "Patches" loaded by name into a running
// controller, as a program change or the patch selector loads one, with the
// controller's queue run until the loading has settled. Then the patch
// plays: the engine, prepared as a host prepares it, runs the rack route
// over a plucked tone for a few blocks with the modules, module states,
// levels and playing parameters the patch set, and every sample it makes
// must be finite (checked before the processor's own guard, which would
// hide a fault).

#include "app/Tw2AudioProcessor.h"
#include "fuzz/FuzzScratch.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 12;

Tw2AudioProcessor& Processor()
{
    // Neither is ever destroyed: the process ends with the fuzzer, and the
    // framework must outlive the controller's timers.
    static juce::ScopedJuceInitialiser_GUI* const framework = new juce::ScopedJuceInitialiser_GUI();
    (void)framework;
    static Tw2AudioProcessor* const processor = [] {
        fuzz::ScratchFolder();
        auto* made = new Tw2AudioProcessor(Tw2AudioProcessor::TakeInstanceNumber());
        made->setNonRealtime(true); // an offline render: a finding plays the same again
        made->setRateAndBufferSizeDetails(kRate, kBlock);
        made->prepareToPlay(kRate, kBlock);
        return made;
    }();
    return *processor;
}

// Runs the controller's tick until the queued loading has settled and the
// modules it replaced are freed. The tick frees one replaced module at a
// time, which a running plug-in's timer does within a second or two; here,
// without those ticks, every input would leave its replaced modules listed
// for release, and the process would only grow.
void Settle(TonewireInterface& controller)
{
    for (int i = 0; i < 3000; ++i)
    {
        if (controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand())
            break;
        controller.timerCallback();
        juce::Thread::sleep(1);
    }
    for (int deferred = controller.GetEngine()->GetNumDeferred(); deferred > 0;)
    {
        controller.timerCallback();
        const int left = controller.GetEngine()->GetNumDeferred();
        if (left >= deferred)
            break; // what is left is still in use elsewhere
        deferred = left;
    }
}

// Plays the loaded patch and stops the process at the first sample that is
// not finite.
void Play(TonewireInterface& controller)
{
    static juce::AudioBuffer<float> in(2, kBlock);
    static juce::AudioBuffer<float> out(2, kBlock);
    static juce::MidiBuffer hostMidi;
    static juce::MidiBuffer midiOut;
    controller.GetPlayer()->rackRoute.store(1, std::memory_order_relaxed);
    for (int b = 0; b < kBlocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double t = (b * kBlock + i) / kRate;
            const auto x = static_cast<float>(0.5 * std::exp(-3.0 * t) * std::sin(2.0 * M_PI * 196.0 * t));
            in.setSample(0, i, x);
            in.setSample(1, i, x);
        }
        hostMidi.clear();
        midiOut.clear();
        controller.GetEngine()->ProcessEngineBlock(in, out, hostMidi, &midiOut, -1);
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < kBlock; ++i)
                if (!std::isfinite(out.getSample(c, i)))
                {
                    std::fprintf(stderr, "not finite: block %d, channel %d, sample %d\n", b, c, i);
                    __builtin_trap();
                }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Settle(Processor().GetController()); // the default modules
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TonewireInterface& controller = Processor().GetController();
    fuzz::WriteInput(controller.GetUserFolder("Patches").getChildFile("Fuzz.opatch"), data, size);
    (void)controller.LoadPatchByName("Fuzz");
    Settle(controller);
    Play(controller);
    return 0;
}
