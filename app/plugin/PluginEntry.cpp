// The entry that every plug-in format's wrapper calls once per instance it
// creates; the wrapper has set the processor's wrapper type beforehand.

#include "app/Tw2AudioProcessor.h"
#include "app/editor/EditorShell.h"
#include "app/editor/TonewireTopView.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    InstallTonewireEditor();
    return new Tw2AudioProcessor(Tw2AudioProcessor::TakeInstanceNumber());
}
