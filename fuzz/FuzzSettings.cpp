// The settings file, read as the controller opens it at every start, and
// every value read back as text and as a number.

#include "app/ControllerSettings.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::WriteInput(fuzz::UserDataFolder().getChildFile("Tonewire.settings"), data, size);
    ControllerSettings settings("Tonewire");
    const juce::StringPairArray& values = settings.GetFile().getAllProperties();
    for (const juce::String& key : values.getAllKeys())
    {
        (void)settings.GetFile().getValue(key);
        (void)settings.GetFile().getDoubleValue(key);
        (void)settings.GetFile().getIntValue(key);
    }
    return 0;
}
