/*
 * Builds an effect, then fills its plug-in description from fixed built-in values plus its stored
 * name and description text.
 */
#include "engine/Effect.h"

#include <juce_audio_processors/juce_audio_processors.h>

Effect::Effect(const juce::String& name, const juce::String& description)
    : VSTHostProcessor(kTag), name(name), description(description)
{
}

void Effect::FillInPluginDescription(juce::PluginDescription& d)
{
    BuiltInDescription fields;
    // GetName is virtual, so a subclass may change the shown name while the identifier keeps the
    // constructor's name.
    fields.name = GetName();
    fields.descriptiveName = description;
    fields.identifier = name;
    fields.formatName = "Built-in";
    fields.category = "Effects";
    fields.uniqueId = 4;
    fields.channels = 2;
    FillBuiltInDescription(d, fields);
}
