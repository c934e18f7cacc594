#include "modules/host/ScriptEntryTable.h"

namespace
{
constexpr const char* kExportedNames[ScriptEntryTable::kEntryCount] = {
    "Construct",
    "Destroy",
    "Prepare",
    "PrepareResynth",
    "GetSpectrumPeaks",
    "GenerateWaveform",
    "ProcessFrame",
    "ProcessSample",
    "ProcessEq",
    "ProcessVoice",
    "ProcessTransient",
    "ProcessResynth",
    "ProcessResynth1",
    "ProcessResynth2",
    "ProcessResynth3",
    nullptr,
    "ProcessResynthInputSample",
    "ProcessResynthInput",
    "ProcessResynthVoice",
    "ProcessResynthOutput",
    nullptr,
    "GetParameterName",
    "GetParameterValue",
    "GetParameterText",
    "SetParameterValue",
    "GetNumPrograms",
    "GetProgramName",
    "SetCurrentProgram",
    nullptr, // the panel colour entry has no exported name
    "GetEditorWidth",
    "CreateEditor",
    "Paint",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Render",
};
} // namespace

const char* ScriptEntryTable::ExportedName(int index)
{
    if (index < 0 || index >= kEntryCount)
        return nullptr;
    return kExportedNames[index];
}

juce::String TextFromScript(const char* text, std::size_t maxBytes)
{
    if (text == nullptr)
        return {};
    std::size_t length = 0;
    while (length < maxBytes && text[length] != 0)
        ++length;
    // Latin-1 is the first 256 code points, so each byte is its own code point.
    juce::String result;
    result.preallocateBytes(length * 2 + 1);
    for (std::size_t i = 0; i < length; ++i)
        result += static_cast<juce::juce_wchar>(static_cast<std::uint8_t>(text[i]));
    return result;
}
