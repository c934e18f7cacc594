/*
 * Implements the module host services on a ModuleHostEnvironment. Folders, settings, the log and
 * the parameter selection go to the environment, with slot numbers checked first. The note range,
 * upper frequency and unique ids are atomics, so conversions take no lock. Sprite and drawing
 * calls act on the texture set with SetCurrentTexture. Print also feeds a byte ring that one
 * reader drains with ReadConsole while writers hold a lock.
 */
#include "engine/MotherModuleAPI.h"

#include "Graphics/CompositePainters.h"
#include "Graphics/Texture.h"
#include "engine/WarpedAxis.h"

#include <climits>
#include <cmath>

namespace
{
constexpr double kBinToUnit = 0.00390625; // 1 / 256
constexpr int kTableSize = 256;

// Casting each note through uint32 keeps a negative note's bits, which GetNoteRange casts back;
// the initial range, 40 and 103, packs to (103 << 32) | 40.
std::uint64_t PackNoteRange(int low, int high)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32)
         | static_cast<std::uint64_t>(static_cast<std::uint32_t>(low));
}

// Nearest integer, halves away from zero; NaN gives 0, the ends of the int
// range hold what lies beyond them.
int RoundToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // Values at or past these limits return the end of the int range instead of going through
    // lround.
    if (value >= 2147483520.0f) // the largest float below 2^31
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(std::lround(value));
}
} // namespace

MotherModuleAPI::MotherModuleAPI(ModuleHostEnvironment& environmentToUse)
    : environment(environmentToUse)
    , noteRange(PackNoteRange(kInitialLowNote, kInitialHighNote))
{
}

void MotherModuleAPI::AssertTrue(bool, const char*)
{
}

void MotherModuleAPI::Print(const char* text)
{
    if (text == nullptr)
        return;
    // The log line comes first; the console copy takes the raw bytes, not the converted string.
    environment.WriteLogLine(juce::String::fromUTF8(text));
    AppendToConsole(text);
}

juce::String MotherModuleAPI::GetDataFolder()
{
    // call_once makes concurrent first callers wait for a single environment query, so the folder
    // is looked up only once per object.
    std::call_once(dataFolderOnce, [this] { dataFolder = environment.GetUserFolder({}); });
    return dataFolder;
}

juce::String MotherModuleAPI::GetSetting(const juce::String& key)
{
    return environment.GetSetting(key);
}

void MotherModuleAPI::SetNoteRange(int lowNote, int highNote)
{
    noteRange.store(PackNoteRange(lowNote, highNote), std::memory_order_relaxed);
    // The two relaxed stores are separate, so a reader between them can see the new range with the
    // old upper frequency.
    upperFrequency.store(warped_axis::UpperFrequencyForHighNote(highNote), std::memory_order_relaxed);
}

void MotherModuleAPI::GetNoteRange(int& lowNote, int& highNote)
{
    const std::uint64_t range = noteRange.load(std::memory_order_relaxed);
    lowNote = static_cast<std::int32_t>(static_cast<std::uint32_t>(range));
    highNote = static_cast<std::int32_t>(static_cast<std::uint32_t>(range >> 32));
}

float MotherModuleAPI::GetUpperFrequency()
{
    return static_cast<float>(upperFrequency.load(std::memory_order_relaxed));
}

float MotherModuleAPI::AxisToFrequency(double x)
{
    return warped_axis::ToFrequency(x, upperFrequency.load(std::memory_order_relaxed));
}

int MotherModuleAPI::FrequencyToAxisRounded(double f)
{
    return RoundToInt(FrequencyToAxis(f));
}

float MotherModuleAPI::FrequencyToAxis(double f)
{
    return warped_axis::ToAxis(f, upperFrequency.load(std::memory_order_relaxed));
}

float MotherModuleAPI::TransposeAxisInt(int x, float factor)
{
    // Goes through hertz: x becomes a frequency, is scaled, and comes back to the axis; a factor
    // of 2 moves the point up an octave.
    return FrequencyToAxis(AxisToFrequency(x) * factor);
}

float MotherModuleAPI::TransposeAxis(float x, float factor)
{
    return FrequencyToAxis(AxisToFrequency(x) * factor);
}

bool MotherModuleAPI::SampleTableAtFrequency(float f, const float* table, float* out)
{
    return SampleTableAtAxis(FrequencyToAxis(f), table, out);
}

bool MotherModuleAPI::SampleTableAtAxis(float x, const float* table, float* out)
{
    return warped_axis::SampleTable(x, table, out);
}

float MotherModuleAPI::GetLinearLimit()
{
    return static_cast<float>(kLinearLimit);
}

float MotherModuleAPI::BinToFrequency(double x)
{
    // The negated test also sends NaN to 1 Hz; bin 128 gives 128 / 256 * 6000 = 3000 Hz.
    if (!(x >= 0.5))
        return 1.0f;
    return static_cast<float>(x * kBinToUnit * kLinearLimit);
}

int MotherModuleAPI::FrequencyToBinRounded(double f)
{
    return RoundToInt(FrequencyToBin(f));
}

float MotherModuleAPI::FrequencyToBin(double f)
{
    // The inverse of BinToFrequency without its 1 Hz floor: 3000 Hz gives 3000 * 256 / 6000 = 128,
    // and 0 Hz gives 0.
    return static_cast<float>(f * kTableSize / kLinearLimit);
}

float MotherModuleAPI::TransposeBinInt(int x, float factor)
{
    return FrequencyToBin(BinToFrequency(x) * factor);
}

void MotherModuleAPI::SelectParameter(int slot, int index)
{
    const bool isSlot = slot >= 0 && slot < ModuleHostEnvironment::kSlotCount;
    // Slot 100 or -5 is recorded as -1, which GetSelectedParameter later reports as no selection.
    environment.SelectParameter(isSlot ? slot : -1, index);
}

void MotherModuleAPI::SelectOwnParameter(int index)
{
    SelectParameter(0, index);
}

bool MotherModuleAPI::GetSelectedParameter(int& slot, int& index)
{
    // Local defaults mean a failed lookup never writes the caller's outputs.
    int selectedSlot = -1;
    int selectedIndex = 0;
    environment.GetSelectedParameter(selectedSlot, selectedIndex);
    if (selectedSlot < 0 || selectedSlot >= ModuleHostEnvironment::kSlotCount)
        return false;
    // A slot number in range can still be empty; the selection then counts as none.
    if (!environment.SlotHoldsProcessor(selectedSlot))
        return false;
    slot = selectedSlot;
    index = selectedIndex;
    return true;
}

void MotherModuleAPI::AddSpriteAt(const Sprite& parent, int layerId, float x, float y, float w, float h,
                                  float aspect)
{
    AddValueSpriteAt(parent, layerId, x, y, w, h, aspect, 0.5f);
}

void MotherModuleAPI::AddValueSpriteAt(const Sprite& parent, int, float x, float y, float w, float h,
                                       float aspect, float value)
{
    Sprite sprite = MakeSprite(parent, x, y, w, h, aspect);
    sprite.value = value;
    // The layer id is ignored: the sprite shows whatever texture is being painted, possibly null,
    // and only a present texture is grown.
    sprite.texture = currentTexture;
    if (currentTexture != nullptr)
        GrowTextureToSprite(*currentTexture, sprite);
    AddSprite(sprite);
}

void MotherModuleAPI::AddSpriteFitted(const Sprite& sprite, int, float aspect, float value)
{
    Sprite fitted = sprite;
    // Unlike AddValueSpriteAt, the given sprite's rectangle is kept and only shrunk to the aspect.
    FitSpriteToAspect(fitted, aspect);
    fitted.value = value;
    fitted.texture = currentTexture;
    if (currentTexture != nullptr)
        GrowTextureToSprite(*currentTexture, fitted);
    AddSprite(fitted);
}

int MotherModuleAPI::NextUniqueId()
{
    // fetch_add returns the value before the increment, so the first call gets 100000000.
    return nextUniqueId.fetch_add(1, std::memory_order_relaxed);
}

// ----- Drawing: every operation needs a texture being painted -----

void MotherModuleAPI::ClearLayer()
{
    if (currentTexture != nullptr)
        currentTexture->ClearLists();
}


// ----- Console -----

void MotherModuleAPI::AppendToConsole(const char* text)
{
    const std::lock_guard<std::mutex> writer(consoleWriteLock);
    std::uint64_t write = consoleWrite.load(std::memory_order_relaxed); // only writers move it
    for (const char* p = text; *p != 0; ++p)
    {
        std::uint64_t read = consoleRead.load(std::memory_order_acquire);
        // 9999 held bytes is full: with read at 5 and write at 10004, the next byte first pushes
        // read to 6.
        if (write - read >= static_cast<std::uint64_t>(kConsoleMaxHeld))
        {
            // Full: drop the oldest byte. When the reader takes it first,
            // that makes the room just as well.
            consoleRead.compare_exchange_strong(read, read + 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire);
        }
        consoleBuffer[static_cast<std::size_t>(write % kConsoleCapacity)].store(*p, std::memory_order_relaxed);
        ++write;
        // The release store publishes the byte just written, so a reader that sees the new
        // position also sees the byte.
        consoleWrite.store(write, std::memory_order_release);
    }
}

int MotherModuleAPI::GetConsoleLength() const
{
    const std::uint64_t read = consoleRead.load(std::memory_order_acquire);
    const std::uint64_t write = consoleWrite.load(std::memory_order_acquire);
    if (write <= read)
        return 0;
    // Read is loaded before write, so a writer dropping and appending in between can make the
    // difference exceed 9999; the clamp keeps the answer in range.
    const std::uint64_t held = write - read;
    return held > static_cast<std::uint64_t>(kConsoleMaxHeld) ? kConsoleMaxHeld : static_cast<int>(held);
}

int MotherModuleAPI::ReadConsole(char* destination, int maxBytes)
{
    if (destination == nullptr)
        return 0;
    int n = 0;
    // A maxBytes of 0 or less reads nothing.
    while (n < maxBytes)
    {
        std::uint64_t read = consoleRead.load(std::memory_order_acquire);
        const std::uint64_t write = consoleWrite.load(std::memory_order_acquire);
        if (read >= write)
            break;
        // Load first, claim second: if a writer dropped this byte in the
        // meantime (and may have overwritten it), the claim fails and the
        // byte is not used.
        const char c = consoleBuffer[static_cast<std::size_t>(read % kConsoleCapacity)].load(
            std::memory_order_relaxed);
        // A failed claim means a writer dropped this byte; the loop reloads both positions and
        // tries the next one.
        if (consoleRead.compare_exchange_strong(read, read + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            destination[n++] = c;
    }
    return n;
}
