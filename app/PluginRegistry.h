#pragma once

// What the plug-in scan asks of the installed plug-in formats: the
// identifiers of every installed plug-in, the name a plug-in is registered
// under, and its description. Screening and scanning reach the formats only
// through this interface, so that tests can put a registry of their own in
// its place.
//
// Identifiers carry their format: "LV2:" followed by the plug-in's URI, or
// "VST3:" followed by the full path of its bundle. The part after the first
// colon is what the framework's format of that name loads the plug-in by.
//
// Reading a registration never runs code of the plug-in: an LV2 plug-in is
// known from its bundle's data files, a VST3 plug-in by its bundle's name.
// Describing a VST3 plug-in loads its module (it has no data file to read),
// which is why the scanner leaves a crash marker in place while it does;
// only a library that is a regular file is loaded (VST3LibraryRefusal).
//
// Threads: one registry is made, used and destroyed on one thread (the
// scanner's).

#include <juce_core/juce_core.h>

#include <memory>

// Registration data read without running the plug-in.
struct PluginRegistration
{
    bool found = false; // whether the identifier names an installed plug-in
    juce::String name;
    // A plug-in without audio inputs and outputs: it only processes MIDI.
    bool midiOnly = false;
};

// What a scan records of a plug-in.
struct PluginDetails
{
    juce::String name;
    juce::String manufacturer;
    juce::String version; // the format's version text; may be empty
    int uniqueId = 0;     // the framework's id of the plug-in within its file (VST3 needs it to load)
    bool instrument = false;
};

class PluginRegistry
{
public:
    virtual ~PluginRegistry() = default;

    // The identifiers of every plug-in installed in the formats' usual
    // places and in `folders`, each format's sorted, duplicates removed.
    virtual juce::StringArray FindIdentifiers(const juce::FileSearchPath& folders) = 0;
    // The registration of one identifier.
    virtual PluginRegistration GetRegistration(const juce::String& identifier) = 0;
    // The plug-in's details; false when the identifier names no installed
    // plug-in. May load the plug-in's code.
    virtual bool LookUp(const juce::String& identifier, PluginDetails& details) = 0;
};

// The format part of an identifier ("LV2", "VST3"), and the rest.
juce::String IdentifierFormat(const juce::String& identifier);
juce::String IdentifierWithinFormat(const juce::String& identifier);

// The library the framework's VST3 format opens for a bundle
// (Contents/<machine>-linux/<bundle name>.so), and why it may not go to the
// dynamic loader: a FIFO there would hold it for ever, a device could do
// anything. The empty text when it is a regular file, or a link to one.
juce::File VST3LibraryOfBundle(const juce::String& bundle);
juce::String VST3LibraryRefusal(const juce::String& bundle);

// The registry of the framework's LV2 and VST3 formats.
std::unique_ptr<PluginRegistry> MakeSystemPluginRegistry();
