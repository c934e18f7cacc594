/*
 * A map from key strings to shared models, guarded by one mutex, backs every public call. Each
 * request locks the mutex, frees the models that only the map still holds, and then returns the
 * cached model for its key. If there is none, it loads a new model, maps it for reading and stores
 * it. Built-in keys list the stream numbers in order, and file keys join the path, size and
 * modification time. Every file failure falls back to one silent model, which is cached under its
 * own key.
 */
#include "modules/harmonic/HarmonicModelLibrary.h"

#include "engine/ThreadContracts.h"
#include "modules/harmonic/BuiltInModelStreams.h"
#include "modules/harmonic/RawModelStream.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace modellibrary
{
namespace
{
// The class does no locking itself; every caller in this file takes `mutex` before calling a
// member.
class Library
{
public:
    // Returns null when the key is absent. A hit returns a copy, which adds one holder.
    TapotronDataPtr Find(const std::string& key)
    {
        const auto found = models.find(key);
        return found != models.end() ? found->second : nullptr;
    }

    // Replaces any model already stored under the same key.
    void Keep(const std::string& key, TapotronDataPtr model) { models[key] = std::move(model); }

    // erase returns the next iterator, so the loop advances without skipping any entry. Example:
    // with three models, one still held by a module, two are erased and 2 is returned.
    int ReleaseUnused()
    {
        int freed = 0;
        for (auto it = models.begin(); it != models.end();)
        {
            // Only the library holds it: nobody can copy it any more. The
            // fence orders the last holder's reads of the table (released
            // with its count) before the free.
            if (it->second.use_count() == 1)
            {
                std::atomic_thread_fence(std::memory_order_acquire);
                it = models.erase(it);
                ++freed;
            }
            else
                ++it;
        }
        return freed;
    }

    // The count includes models that are unused but not yet freed.
    int Count() const { return static_cast<int>(models.size()); }

    // The mutex is public so each free function can hold it across the whole find, load and keep
    // sequence; two requests for one key then load it only once.
    std::mutex mutex;

private:
    std::map<std::string, TapotronDataPtr> models;
};

// A function-local static is constructed on first use, and its initialisation is thread-safe.
Library& TheLibrary()
{
    static Library library;
    return library;
}

// Example: {3, 7} gives "builtin:3,7,". The order matters, so {7, 3} is a different key and loads
// a separate model. An empty list gives "builtin:".
std::string BuiltInKey(const std::vector<int>& streams)
{
    std::string key = "builtin:";
    for (int s : streams)
        key += std::to_string(s) + ",";
    return key;
}

// This key cannot collide with the others, since those all start with "builtin:" or "file:".
const char* const kSilentKey = "silent";

// The caller must hold the library's mutex. The model is created with no streams loaded into it.
TapotronDataPtr SilentLocked(Library& library)
{
    if (TapotronDataPtr model = library.Find(kSilentKey))
        return model;
    auto model = TapotronData::Create();
    TapotronDataLoader loader(*model, rawmodel::kEmptyLevel);
    model->MapForReading();
    TapotronDataPtr shared = std::move(model);
    library.Keep(kSilentKey, shared);
    return shared;
}
} // namespace

TapotronDataPtr BuiltIn(std::initializer_list<int> streams)
{
    return BuiltIn(std::vector<int>(streams));
}

TapotronDataPtr BuiltIn(const std::vector<int>& streams)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    Library& library = TheLibrary();
    const std::lock_guard<std::mutex> lock(library.mutex);
    // Unused models are freed here, under the lock and on the calling thread, never on the audio
    // thread.
    library.ReleaseUnused();
    const std::string key = BuiltInKey(streams);
    if (TapotronDataPtr model = library.Find(key))
        return model;

    auto model = TapotronData::Create();
    TapotronDataLoader loader(*model, rawmodel::kEmptyLevel);
    std::vector<ModelStreamBytes> bytes;
    // Streams are loaded in list order, so a later stream wins where several carry a pitch.
    for (int s : streams)
    {
        const std::vector<std::uint8_t>& stream = builtinmodels::Stream(s);
        bytes.emplace_back(stream.data(), stream.size());
    }
    LoadEmbeddedModels(loader, bytes);
    // The model is mapped for reading before it is published in the library or returned to anyone.
    model->MapForReading();
    TapotronDataPtr shared = std::move(model);
    library.Keep(key, shared);
    return shared;
}

FileModel FromFile(const juce::File& userDataFolder, const juce::String& name)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    Library& library = TheLibrary();
    const std::lock_guard<std::mutex> lock(library.mutex);
    library.ReleaseUnused();

    // Without a folder or a name, the silent model is returned and the error text is left empty.
    if (userDataFolder.getFullPathName().isEmpty() || name.isEmpty())
        return { SilentLocked(library), {} };
    const juce::File folder = ModelFileFolder(userDataFolder);
    (void)folder.createDirectory();
    const juce::File file = folder.getChildFile(name);
    if (const juce::String refusal = CheckModelFile(file); refusal.isNotEmpty())
        return { SilentLocked(library), refusal };

    // Example: a file of 1200 bytes modified at millisecond 5000 gives "file:<path>:1200:5000". A
    // rewritten file gets a new key, and its old model lingers only until it is unheld.
    const std::string key = ("file:" + file.getFullPathName() + ":" + juce::String(file.getSize()) + ":"
                             + juce::String(file.getLastModificationTime().toMilliseconds()))
                                .toStdString();
    if (TapotronDataPtr model = library.Find(key))
        return { model, {} };

    auto model = TapotronData::Create();
    TapotronDataLoader loader(*model, rawmodel::kEmptyLevel);
    const juce::String error = LoadModelFile(loader, userDataFolder, name);
    // On a load failure the partly loaded model is dropped here, uncached, and the silent model
    // carries the error.
    if (error.isNotEmpty())
        return { SilentLocked(library), error };
    model->MapForReading();
    TapotronDataPtr shared = std::move(model);
    library.Keep(key, shared);
    return { shared, {} };
}

int ReleaseUnused()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    Library& library = TheLibrary();
    const std::lock_guard<std::mutex> lock(library.mutex);
    return library.ReleaseUnused();
}

// This takes the lock like every other call, so the count never sees a half-finished insertion or
// erase.
int ResidentCount()
{
    Library& library = TheLibrary();
    const std::lock_guard<std::mutex> lock(library.mutex);
    return library.Count();
}
} // namespace modellibrary
