#include "app/FactoryFiles.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace
{
constexpr const char* kRecordName = ".factory";

juce::String Digest(const juce::MemoryBlock& bytes)
{
    // 64-bit FNV-1a: enough to tell the factory's bytes from any edit.
    std::uint64_t hash = 14695981039346656037ULL;
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ data[i]) * 1099511628211ULL;
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16);
}

std::map<juce::String, juce::String> ReadRecord(const juce::File& record)
{
    std::map<juce::String, juce::String> digests;
    juce::StringArray lines;
    record.readLines(lines);
    for (const auto& line : lines)
    {
        const juce::String digest = line.upToFirstOccurrenceOf(" ", false, false);
        const juce::String name = line.fromFirstOccurrenceOf(" ", false, false);
        if (digest.length() == 16 && name.isNotEmpty())
            digests[name] = digest;
    }
    return digests;
}
} // namespace

int InstallFactoryFiles(const juce::File& folder, const std::vector<FactoryFile>& files,
                        const juce::String& extension)
{
    const juce::File record = folder.getChildFile(kRecordName);
    std::map<juce::String, juce::String> written = ReadRecord(record);
    int count = 0;
    for (const FactoryFile& entry : files)
    {
        const juce::String name = juce::String::fromUTF8(entry.name);
        const juce::File file = folder.getChildFile(name + extension);
        juce::MemoryBlock bytes(entry.text, std::strlen(entry.text));
        const juce::String digest = Digest(bytes);

        if (file.isDirectory())
            continue;
        if (file.existsAsFile())
        {
            juce::MemoryBlock present;
            if (!file.loadFileAsData(present))
                continue;
            const juce::String presentDigest = Digest(present);
            if (presentDigest == digest)
            {
                written[name] = digest; // already the factory text
                continue;
            }
            const auto known = written.find(name);
            if (known == written.end() || known->second != presentDigest)
                continue; // the user's file
        }
        if (!file.getParentDirectory().createDirectory())
            continue;
        if (!file.replaceWithData(bytes.getData(), bytes.getSize()))
            continue;
        written[name] = digest;
        ++count;
    }

    juce::String lines;
    for (const auto& [name, digest] : written)
        lines << digest << " " << name << "\n";
    if (folder.isDirectory())
        record.replaceWithText(lines, false, false, nullptr);
    return count;
}
