/*
 * Splits "format:rest" plug-in identifiers, finds a VST3 bundle's Linux library and screens it by
 * file kind, and implements the system registry over one LV2 and one VST3 format object per
 * registry. FindIdentifiers builds the identifiers that GetRegistration and LookUp later split
 * back with IdentifierFormat and IdentifierWithinFormat. GetRegistration loads no plug-in code.
 * LookUp loads a VST3 module only after fileMightContainThisPluginType accepts the bundle and
 * VST3LibraryRefusal returns empty text.
 */
#include "app/PluginRegistry.h"

#include "platform/FileKind.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/utsname.h>

// Everything before the first colon. JUCE returns the whole text when there is no colon, so "VST3"
// alone gives "VST3" with an empty rest.
juce::String IdentifierFormat(const juce::String& identifier)
{
    return identifier.upToFirstOccurrenceOf(":", false, false);
}

juce::String IdentifierWithinFormat(const juce::String& identifier)
{
    return identifier.fromFirstOccurrenceOf(":", false, false);
}

// For "/p/Amp.vst3" on an "x86_64" machine this gives /p/Amp.vst3/Contents/x86_64-linux/Amp.so. It
// is an empty File when uname fails or the path is relative.
juce::File VST3LibraryOfBundle(const juce::String& bundle)
{
    struct utsname machine {};
    const juce::File file(bundle);
    if (uname(&machine) != 0 || !juce::File::isAbsolutePath(bundle))
        return {};
    return file.getChildFile("Contents")
        .getChildFile(juce::String(machine.machine) + "-linux")
        .getChildFile(file.getFileNameWithoutExtension() + ".so");
}

juce::String VST3LibraryRefusal(const juce::String& bundle)
{
    const juce::File library = VST3LibraryOfBundle(bundle);
    // Each kind except regular gives a sentence naming the library; a kind the switch does not
    // match falls through to the last return.
    switch (platform::KindOfFile(library.getFullPathName().toRawUTF8()))
    {
    case platform::FileKind::regular: return {};
    case platform::FileKind::missing: return "its library " + library.getFullPathName() + " does not exist";
    case platform::FileKind::folder: return "its library " + library.getFullPathName() + " is a folder";
    case platform::FileKind::special:
        return "its library " + library.getFullPathName() + " is not a regular file (a FIFO or a device)";
    case platform::FileKind::unknown: break;
    }
    return "its library " + library.getFullPathName() + " cannot be examined";
}

namespace
{
class SystemPluginRegistry : public PluginRegistry
{
public:
    juce::StringArray FindIdentifiers(const juce::FileSearchPath& folders) override
    {
        juce::StringArray result;
        // LV2 comes first, so every LV2 identifier precedes the VST3 ones; each format's list is
        // sorted on its own, not merged.
        for (juce::AudioPluginFormat* format : { static_cast<juce::AudioPluginFormat*>(&lv2),
                                                 static_cast<juce::AudioPluginFormat*>(&vst3) })
        {
            // The LV2 format has read its usual places when it was made (a
            // second reading only repeats them): it is given the other
            // folders alone, and answers with every plug-in it knows.
            const juce::FileSearchPath defaults = format->getDefaultLocationsToSearch();
            juce::FileSearchPath paths;
            if (format != &lv2)
                paths = defaults;
            // A folder already among the format's defaults is skipped, and addIfNotAlreadyThere
            // drops repeats within `folders`.
            for (int i = 0; i < folders.getNumPaths(); ++i)
            {
                bool usual = false;
                for (int j = 0; j < defaults.getNumPaths(); ++j)
                    usual = usual || defaults[j] == folders[i];
                if (!usual)
                    paths.addIfNotAlreadyThere(folders[i]);
            }
            // Searches subfolders too and leaves out plug-ins that need asynchronous
            // instantiation; the sort below is case-sensitive.
            juce::StringArray found = format->searchPathsForPlugins(paths, true, false);
            found.removeDuplicates(false);
            found.sort(false);
            for (const auto& identifier : found)
                result.add(format->getName() + ":" + identifier);
        }
        return result;
    }

    PluginRegistration GetRegistration(const juce::String& identifier) override
    {
        const juce::String format = IdentifierFormat(identifier);
        const juce::String inner = IdentifierWithinFormat(identifier);
        PluginRegistration registration;
        // Any other format name, or an identifier without a colon, leaves `found` false.
        if (format == "LV2")
        {
            // The bundle's data, read by the format without loading the library.
            juce::OwnedArray<juce::PluginDescription> types;
            lv2.findAllTypesForFile(types, inner);
            if (!types.isEmpty())
            {
                registration.found = true;
                registration.name = types[0]->name;
                // Only the first type is read; a plug-in with no audio channels in either
                // direction counts as MIDI-only.
                registration.midiOnly = types[0]->numInputChannels == 0 && types[0]->numOutputChannels == 0;
            }
        }
        else if (format == "VST3")
        {
            const juce::File bundle(inner);
            // A VST3 registration is only the bundle's presence and file name: "/p/Amp.vst3"
            // registers as "Amp", and midiOnly stays false.
            if (juce::File::isAbsolutePath(inner) && bundle.exists())
            {
                registration.found = true;
                registration.name = bundle.getFileNameWithoutExtension();
            }
        }
        return registration;
    }

    bool LookUp(const juce::String& identifier, PluginDetails& details) override
    {
        const juce::String format = IdentifierFormat(identifier);
        const juce::String inner = IdentifierWithinFormat(identifier);
        juce::OwnedArray<juce::PluginDescription> types;
        if (format == "LV2")
            lv2.findAllTypesForFile(types, inner);
        else if (format == "VST3" && vst3.fileMightContainThisPluginType(inner) && VST3LibraryRefusal(inner).isEmpty())
            vst3.findAllTypesForFile(types, inner); // loads the module
        if (types.isEmpty())
            return false;
        // A VST3 bundle may hold several plug-ins: the first one is recorded.
        const juce::PluginDescription& description = *types[0];
        details.name = description.name;
        details.manufacturer = description.manufacturerName;
        details.version = description.version;
        details.uniqueId = description.uniqueId;
        details.instrument = description.isInstrument;
        return true;
    }

private:
    juce::LV2PluginFormat lv2;
    juce::VST3PluginFormat vst3;
};
} // namespace

std::unique_ptr<PluginRegistry> MakeSystemPluginRegistry()
{
    return std::make_unique<SystemPluginRegistry>();
}
