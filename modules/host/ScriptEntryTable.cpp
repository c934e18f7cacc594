#include "modules/host/ScriptEntryTable.h"

#include <iterator>

namespace
{
constexpr const char* kExportedNames[ScriptEntryTable::kEntryCount] = {
#define TONEWIRE_SCRIPT_ENTRY_NAME(identifier, index, exported) exported,
    TONEWIRE_SCRIPT_ENTRIES(TONEWIRE_SCRIPT_ENTRY_NAME)
#undef TONEWIRE_SCRIPT_ENTRY_NAME
};

// The list is in index order, without gaps: the names above stand at their
// indices.
constexpr int kListedIndices[] = {
#define TONEWIRE_SCRIPT_ENTRY_LISTED(identifier, index, exported) index,
    TONEWIRE_SCRIPT_ENTRIES(TONEWIRE_SCRIPT_ENTRY_LISTED)
#undef TONEWIRE_SCRIPT_ENTRY_LISTED
};
constexpr bool ListedInOrder()
{
    for (int i = 0; i < static_cast<int>(std::size(kListedIndices)); ++i)
        if (kListedIndices[i] != i)
            return false;
    return std::size(kListedIndices) == ScriptEntryTable::kEntryCount;
}
static_assert(ListedInOrder());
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
