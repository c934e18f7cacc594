#include "engine/VSTHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

int VSTHostProcessor::GetPanelWidth(int n)
{
    const int parameters = GetNumParameters();
    // Without parameters, or with no sensible unit size, the caller's width
    // stands (a non-positive n would divide by zero).
    if (parameters == 0 || n <= 0)
        return n;
    return parameters / n + (parameters % n != 0 ? 1 : 0);
}

void VSTHostProcessor::Prepare(int /*sampleRate*/, int /*blockSize*/)
{
    SetPrepared(true);
}

void VSTHostProcessor::Unprepare()
{
    SetPrepared(false);
}

bool VSTHostProcessor::PrepareIfNeeded(int sampleRate, int blockSize)
{
    if (prepared.load(std::memory_order_acquire))
        return false;
    Prepare(sampleRate, blockSize);
    preparedRate.store(sampleRate, std::memory_order_relaxed);
    prepared.store(true, std::memory_order_release);
    return true;
}

void PrepareForSlot(VSTHostProcessor& processor, int sampleRate, int blockSize, bool anew)
{
    if (processor.IsPrepared() && (anew || processor.GetPreparedRate() != sampleRate))
        processor.Unprepare();
    processor.PrepareIfNeeded(sampleRate, blockSize);
}

juce::Time BuiltInModificationTime(int year)
{
    // Month index 1 is February; juce::Time converts through mktime with the
    // daylight-saving flag left to the system.
    return juce::Time(year, 1, 1, 1, 1, 0, 0, true);
}

void FillBuiltInDescription(juce::PluginDescription& d, const BuiltInDescription& fields)
{
    d.name = fields.name;
    d.descriptiveName = fields.descriptiveName;
    d.pluginFormatName = fields.formatName;
    d.category = fields.category;
    d.manufacturerName = "Velmora";
    d.version = fields.version;
    d.fileOrIdentifier = fields.identifier;
    d.lastFileModTime = BuiltInModificationTime(fields.year);
    d.uniqueId = fields.uniqueId;
    d.deprecatedUid = fields.uniqueId;
    d.isInstrument = false;
    d.numInputChannels = fields.channels;
    d.numOutputChannels = fields.channels;
    d.hasSharedContainer = false;
}
