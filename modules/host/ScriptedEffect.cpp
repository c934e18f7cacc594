/*
 * Runs a hosted module's programs, parameters, editor description and panel queries through
 * function entries of a script entry table. Each call looks up its entry and uses a fixed fallback
 * when the table lacks it. BuildParameterNameList has to run after the table is filled. It caches
 * the parameter names, and their count becomes GetNumParameters. It also creates the module
 * through Construct and seeds the cached program name. SetCurrentProgram and SetState also update
 * that name, and GetState writes it after the parameters as little-endian floats.
 */
#include "modules/host/ScriptedEffect.h"

#include <algorithm>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace
{
// Script texts in the fixed buffers are read no further than the buffer.
constexpr std::size_t kTextBufferBytes = 32;

// Copies the float's bits into an integer with memcpy and appends them low byte first, so the blob
// has the same layout on any host; for example 1.0f (bits 0x3F800000) becomes 00 00 80 3F.
void AppendFloatLE(juce::MemoryBlock& block, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint8_t bytes[4] = { static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                    static_cast<std::uint8_t>(bits >> 16),
                                    static_cast<std::uint8_t>(bits >> 24) };
    block.append(bytes, sizeof bytes);
}

// Inverse of AppendFloatLE; the caller must ensure four readable bytes at p.
float ReadFloatLE(const std::uint8_t* p)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
                               | (static_cast<std::uint32_t>(p[2]) << 16)
                               | (static_cast<std::uint32_t>(p[3]) << 24);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

ScriptedEffect::ScriptedEffect(ModuleAPI* mother, const juce::String& name, const juce::String& displayName, int id)
    : Effect(name, displayName)
    , hostApi(mother, id)
{
}

ScriptedEffect::~ScriptedEffect() = default;

int ScriptedEffect::GetNumPrograms()
{
    if (const auto count = table.Get<ScriptEntryTable::GetNumPrograms>(ScriptEntryTable::kGetNumPrograms))
        return count();
    return 1;
}

juce::String ScriptedEffect::GetProgramName(int index)
{
    const auto name = table.Get<ScriptEntryTable::GetProgramName>(ScriptEntryTable::kGetProgramName);
    // The range check asks the script for the count again, so the script is never asked to name an
    // index it did not announce.
    if (name == nullptr || index < 0 || index >= GetNumPrograms())
        return {};
    return TextFromScript(name(index));
}

void ScriptedEffect::SetCurrentProgram(int index)
{
    if (const auto select = table.Get<ScriptEntryTable::SetCurrentProgram>(ScriptEntryTable::kSetCurrentProgram))
        select(index);
    // Runs even without the script's entry, and an out-of-range index leaves the cached name empty
    // because GetProgramName answers empty.
    currentProgramName = GetProgramName(index);
}

void ScriptedEffect::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups < 1)
        return;
    const int n = GetNumParameters();
    // Ceiling division; n = 7, groups = 3 gives perGroup 3 and the layout 0 1 2 -2 3 4 5 -2 6,
    // while n = 2, groups = 4 gives 0 -2 1 -2 -2 with the last two groups empty.
    const int perGroup = n / groups + (n % groups != 0 ? 1 : 0);
    int next = 0;
    for (int g = 0; g < groups; ++g)
    {
        if (g > 0)
            layout.push_back(-2);
        for (int k = 0; k < perGroup && next < n; ++k)
            layout.push_back(next++);
    }
}

juce::String ScriptedEffect::GetParameterName(int index)
{
    if (index < 0 || index >= parameterNames.size())
        return {};
    return parameterNames[index];
}

double ScriptedEffect::GetParameter(int index)
{
    // The script's value is returned unchecked.
    if (const auto get = table.Get<ScriptEntryTable::GetParameterValue>(ScriptEntryTable::kGetParameterValue))
        return get(index);
    return 0.0;
}

void ScriptedEffect::SetParameter(int index, double value)
{
    if (const auto set = table.Get<ScriptEntryTable::SetParameterValue>(ScriptEntryTable::kSetParameterValue))
        set(index, value);
}

juce::String ScriptedEffect::GetParameterText(int index)
{
    const auto text = table.Get<ScriptEntryTable::GetParameterText>(ScriptEntryTable::kGetParameterText);
    if (text == nullptr)
        return Processor2::GetParameterText(index);

    // Zeroed, so a script that writes nothing yields empty text; a label "Gain ", value 3 and unit
    // " dB" join to "Gain 3 dB".
    char label[kTextBufferBytes] = {};
    char unit[kTextBufferBytes] = {};
    int value = 0;
    text(index, label, &value, unit);
    return TextFromScript(label, kTextBufferBytes) + juce::String(value) + TextFromScript(unit, kTextBufferBytes);
}

bool ScriptedEffect::DescribeEditor(void* buffer, int page)
{
    const auto describe = table.Get<ScriptEntryTable::CreateEditor>(ScriptEntryTable::kCreateEditor);
    if (describe == nullptr)
        return false;
    // The caller must pass a real EditorDescription; the clamp after the call keeps anything that
    // walks the first `used` entries inside the description even when the script writes a bad
    // count.
    auto* description = static_cast<EditorDescription*>(buffer);
    describe(page, description);
    description->used = std::clamp(description->used, 0, EditorDescription::kCapacity);
    return true;
}

bool ScriptedEffect::PaintEditor(void* buffer, int page)
{
    const auto paint = table.Get<ScriptEntryTable::Paint>(ScriptEntryTable::kPaint);
    if (paint == nullptr)
        return false;
    auto* description = static_cast<EditorDescription*>(buffer);
    paint(page, description);
    description->used = std::clamp(description->used, 0, EditorDescription::kCapacity);
    return true;
}

void ScriptedEffect::FillInPluginDescription(juce::PluginDescription& description)
{
    Effect::FillInPluginDescription(description);
    // The choice rests only on whether the table has a ProcessEq entry.
    const juce::String format = table.Has(ScriptEntryTable::kProcessEq) ? "EQX" : "NHX";
    description.pluginFormatName = format;
    description.category = format;
    // Built-in wrappers have no script path and keep the file the base description set.
    if (scriptPath.isNotEmpty())
        description.fileOrIdentifier = scriptPath;
}

void ScriptedEffect::GetState(juce::MemoryBlock& state)
{
    // Appends to whatever the block already holds; two parameters and the name "A" add 4 + 4 + 2
    // bytes.
    const int n = GetNumParameters();
    for (int i = 0; i < n; ++i)
        AppendFloatLE(state, static_cast<float>(GetParameter(i)));
    if (currentProgramName.isNotEmpty())
    {
        const char* utf8 = currentProgramName.toRawUTF8();
        state.append(utf8, std::strlen(utf8) + 1); // with its NUL
    }
}

void ScriptedEffect::SetState(const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const int n = GetNumParameters();
    // Only whole floats count: with 3 parameters and size 14, three floats are read from 12 bytes
    // and 2 bytes remain for the name.
    const int given = std::min(n, size / 4);
    for (int i = 0; i < given; ++i)
        SetParameter(i, static_cast<double>(ReadFloatLE(bytes + 4 * i)));

    // A name that runs to the end of the data without its NUL is taken as far
    // as it goes; nothing beyond `size` is read.
    const std::int64_t nameStart = 4 * static_cast<std::int64_t>(n);
    // The name starts after all n floats, not after those given, so a blob shorter than the
    // parameters leaves the cached name as it was.
    if (size > nameStart)
    {
        const auto* name = reinterpret_cast<const char*>(bytes + nameStart);
        const auto available = static_cast<std::size_t>(size - nameStart);
        // strnlen stops at the first NUL or at the available byte count, whichever comes first.
        currentProgramName = juce::String::fromUTF8(name, static_cast<int>(strnlen(name, available)));
    }
}

bool ScriptedEffect::GetPanelColour(int, float& r, float& g, float& b)
{
    // The script's answer decides the result, and 0 means false.
    if (const auto colour = table.Get<ScriptEntryTable::PanelColour>(ScriptEntryTable::kPanelColour))
        return colour(&r, &g, &b) != 0;
    r = g = b = 0.5f;
    return true;
}

int ScriptedEffect::GetPanelWidth(int)
{
    if (const auto width = table.Get<ScriptEntryTable::GetEditorWidth>(ScriptEntryTable::kGetEditorWidth))
        return width();
    return 6;
}

void ScriptedEffect::BuildParameterNameList()
{
    // Names are appended to whatever the list already holds.
    if (const auto name = table.Get<ScriptEntryTable::GetParameterName>(ScriptEntryTable::kGetParameterName))
    {
        // A script that never answers null stops at kMaxParameters.
        for (int i = 0; i < kMaxParameters; ++i)
        {
            const char* text = name(i);
            if (text == nullptr)
                break;
            parameterNames.add(TextFromScript(text));
        }
    }
    // A second call must not replace (and so lose) a module made already.
    if (const auto construct = table.Get<ScriptEntryTable::Construct>(ScriptEntryTable::kConstruct);
        construct != nullptr && module == nullptr)
        module = static_cast<CadenzModule*>(construct(&hostApi));
    // Only the cached name is set; the script is not told to select program 0.
    if (const auto programName = table.Get<ScriptEntryTable::GetProgramName>(ScriptEntryTable::kGetProgramName))
        currentProgramName = TextFromScript(programName(0));
    else
        currentProgramName = "Default";
}
