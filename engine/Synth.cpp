/*
 * Builds the catalogue description shared by every built-in synthesiser from its name and
 * description.
 */
#include "engine/Synth.h"

#include <juce_audio_processors/juce_audio_processors.h>

void Synth::FillInPluginDescription(juce::PluginDescription& d)
{
    Describe(d, name, description);
}

void Synth::Describe(juce::PluginDescription& d, const juce::String& name, const juce::String& description)
{
    BuiltInDescription fields;
    fields.name = name;
    fields.descriptiveName = description;
    fields.identifier = name;
    fields.formatName = "Built-in";
    fields.category = "Synth";
    fields.uniqueId = 0;
    fields.year = 2016;
    FillBuiltInDescription(d, fields);
    // These follow FillBuiltInDescription because it writes no instrument and equal input and
    // output counts, so earlier assignments would be overwritten.
    d.isInstrument = true;
    d.numInputChannels = 0;
    d.numOutputChannels = 2;
}
