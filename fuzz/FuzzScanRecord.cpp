// Scanned plug-in records: one record in "Plugins64", read into the
// catalogue's lists as at every start.

#include "app/PluginRecords.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const juce::File folder = GetPluginRecordsFolder(fuzz::UserDataFolder());
    fuzz::WriteInput(folder.getChildFile("LV2_Fuzz.txt"), data, size);
    PluginEntries instruments, effects, machines, cabinets, reverbs;
    (void)ReadScannedPluginRecords(folder, { instruments, effects, machines, cabinets, reverbs });
    return 0;
}
