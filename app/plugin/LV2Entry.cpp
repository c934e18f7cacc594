// The LV2 binary's plug-in entry point. It hands hosts the framework's
// descriptor (whose own entry point is renamed at its compile, see
// CMakeLists.txt) with one change: the state interface checks a saved
// state's text before the framework sees it.
//
// The framework's restore reads the text as "<size>.<characters>" and
// reserves the size before it looks at the characters, so a damaged or
// crafted size ("-1.AAAA") throws out of the restore into the host and ends
// the host's process. Here the text is read first as a patch's module state
// is read (patchformat::TextToState): a text that is not exactly a size in
// decimal digits, ".", and the characters that hold that many bytes is
// refused (LV2_STATE_ERR_BAD_TYPE, and one error line through the host's
// log, or on the standard error when the host gave none); the instance
// keeps its state. Every other text, and a state that holds a program
// instead, goes to the framework's restore unchanged. Saving is the
// framework's.
//
// To check a restore the state interface needs the host's URIDs of the
// state's property and of atom:String, so instantiate and cleanup are
// wrapped too: they keep those (and the host's log) per instance in a small
// table. The instance handle stays the framework's, so that everything
// else, the editor's instance access included, sees what it always did.
//
// Threads: instantiate, cleanup and restore are the host's non-real-time
// calls; the table takes a lock. The audio functions are the framework's.

#include "app/PatchFormat.h"

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/log/log.h"
#include "lv2/log/logger.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"

#include <cstring>
#include <map>
#include <mutex>

extern "C" const LV2_Descriptor* tonewire_framework_lv2_descriptor(uint32_t index);

namespace
{
// The property under which the framework saves its state text.
constexpr const char* kStateTextUri = JucePlugin_LV2URI ":StateString";

struct InstanceKeys
{
    LV2_URID stateText = 0;
    LV2_URID atomString = 0;
    LV2_Log_Logger logger {};
};

struct Entry
{
    Entry();

    const LV2_Descriptor* framework = nullptr;
    const LV2_State_Interface* frameworkState = nullptr;
    LV2_Descriptor descriptor {};
    LV2_State_Interface state {};
    std::mutex mutex;
    std::map<LV2_Handle, InstanceKeys> instances;
};

Entry& TheEntry();

const void* FindFeature(const LV2_Feature* const* features, const char* uri)
{
    for (auto feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    Entry& entry = TheEntry();
    LV2_Handle handle = entry.framework->instantiate(entry.framework, rate, bundle, features);
    const auto* map = static_cast<const LV2_URID_Map*>(FindFeature(features, LV2_URID__map));
    if (handle == nullptr || map == nullptr) // the framework refuses a host without a map
        return handle;
    InstanceKeys keys;
    keys.stateText = map->map(map->handle, kStateTextUri);
    keys.atomString = map->map(map->handle, LV2_ATOM__String);
    lv2_log_logger_init(&keys.logger, const_cast<LV2_URID_Map*>(map),
                        static_cast<LV2_Log_Log*>(const_cast<void*>(FindFeature(features, LV2_LOG__log))));
    const std::lock_guard<std::mutex> lock(entry.mutex);
    entry.instances[handle] = keys;
    return handle;
}

void Cleanup(LV2_Handle handle)
{
    Entry& entry = TheEntry();
    {
        const std::lock_guard<std::mutex> lock(entry.mutex);
        entry.instances.erase(handle);
    }
    entry.framework->cleanup(handle);
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         uint32_t flags, const LV2_Feature* const* features)
{
    Entry& entry = TheEntry();
    InstanceKeys keys;
    {
        const std::lock_guard<std::mutex> lock(entry.mutex);
        const auto found = entry.instances.find(handle);
        if (found == entry.instances.end())
            return LV2_STATE_ERR_UNKNOWN;
        keys = found->second;
    }
    size_t size = 0;
    uint32_t type = 0;
    uint32_t valueFlags = 0;
    const void* value = retrieve(state, keys.stateText, &size, &type, &valueFlags);
    if (value != nullptr && type == keys.atomString)
    {
        // The text ends at its terminating zero or at the value's end.
        const auto* text = static_cast<const char*>(value);
        juce::MemoryBlock bytes;
        const juce::String refusal =
            patchformat::TextToState(juce::String::fromUTF8(text, static_cast<int>(strnlen(text, size))), bytes);
        if (refusal.isNotEmpty())
        {
            lv2_log_error(&keys.logger, "Tonewire: a saved state was refused: %s\n", refusal.toRawUTF8());
            return LV2_STATE_ERR_BAD_TYPE;
        }
    }
    return entry.frameworkState->restore(handle, retrieve, state, flags, features);
}

const void* ExtensionData(const char* uri)
{
    Entry& entry = TheEntry();
    if (std::strcmp(uri, LV2_STATE__interface) == 0 && entry.frameworkState != nullptr)
        return &entry.state;
    return entry.framework->extension_data(uri);
}

Entry::Entry()
    : framework(tonewire_framework_lv2_descriptor(0)),
      frameworkState(static_cast<const LV2_State_Interface*>(framework->extension_data(LV2_STATE__interface))),
      descriptor(*framework)
{
    descriptor.instantiate = Instantiate;
    descriptor.cleanup = Cleanup;
    descriptor.extension_data = ExtensionData;
    if (frameworkState != nullptr)
        state = { frameworkState->save, Restore };
}

Entry& TheEntry()
{
    static Entry entry;
    return entry;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &TheEntry().descriptor : nullptr;
}
