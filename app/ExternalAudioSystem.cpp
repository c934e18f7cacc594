/*
 * Connects the engine to MIDI input and output and keeps a lock-free ring of load values, one per
 * callback. PushLoad writes the ring while GetLoad and GetLoadEntry read it, with loadPosition
 * published by release and read by acquire. WriteDescription formats the sample rate and the
 * callback rate into the caller's buffer without allocating, so the crash report can call it from
 * a signal handler.
 */
#include "app/ExternalAudioSystem.h"

#include <algorithm>

ExternalAudioSystem::ExternalAudioSystem(CadenzEngine* owner, bool isStandalone,
                                         std::unique_ptr<MidiOutputRouteManager> routes)
    : engine(owner), standalone(isStandalone), routeManager(std::move(routes))
{
    for (auto& entry : loadRing)
        entry.store(0.0f, std::memory_order_relaxed);
}

ExternalAudioSystem::~ExternalAudioSystem()
{
    engine = nullptr;
    // The device's thread writes into the ring: close it while the ring
    // still exists.
    SetMidiInputDevice(nullptr);
    routeManager.reset();
}

MidiOutputDevice::Ptr ExternalAudioSystem::GetMidiOutputDevice()
{
    return routeManager != nullptr ? routeManager->GetCurrentOutput() : nullptr;
}

juce::String ExternalAudioSystem::GetMidiOutputName()
{
    return routeManager != nullptr ? routeManager->GetOutputName() : juce::String();
}

bool ExternalAudioSystem::SetMidiOutput(const juce::String& name)
{
    return routeManager != nullptr && routeManager->SetOutput(name);
}

void ExternalAudioSystem::PushLoad(float load) noexcept
{
    // The position moves first and is published only after the value is stored, so a reader that
    // acquires it sees that value. For example, with a ring of 4 at position 3, the next entry
    // goes to 0.
    const int position = (loadPosition.load(std::memory_order_relaxed) + 1) % kLoadRingLength;
    loadRing[position].store(load, std::memory_order_relaxed);
    loadPosition.store(position, std::memory_order_release);
}

float ExternalAudioSystem::GetLoad(bool peak) const noexcept
{
    // Averages the last count entries, or takes their peak, newest first, walking backwards and
    // wrapping from 0 to the ring's end; count is callbacksPerSecond held between 1 and
    // kMaxLoadEntries. For example, position 1 with count 3 reads entries 1, 0, then
    // kLoadRingLength - 1.
    const int count = std::clamp(callbacksPerSecond.load(std::memory_order_relaxed), 1, kMaxLoadEntries);
    int index = loadPosition.load(std::memory_order_acquire);
    float sum = 0.0f;
    float highest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float value = loadRing[index].load(std::memory_order_relaxed);
        sum += value;
        highest = i == 0 ? value : std::max(highest, value);
        index = index == 0 ? kLoadRingLength - 1 : index - 1;
    }
    const float result = peak ? highest : sum / static_cast<float>(count);
    return std::min(result, 1.0f);
}

float ExternalAudioSystem::GetLoadEntry(int index) const noexcept
{
    if (index < 0 || index >= kLoadRingLength)
        return 0.0f;
    return loadRing[index].load(std::memory_order_relaxed);
}

juce::String ExternalAudioSystem::GetDescription() const
{
    char text[kDescriptionCapacity];
    WriteDescription(text, kDescriptionCapacity);
    return juce::String(text);
}

namespace
{
// Appends the decimal digits of `value`; returns the new length.
int AppendInt(char* buffer, int length, int capacity, int value) noexcept
{
    char digits[12];
    int count = 0;
    // Widened to long long so that negating the smallest int cannot overflow; twelve places hold
    // ten digits and a sign. Digits come out lowest first and are copied back reversed: -45 gives
    // '5', '4', '-' and appends "-45".
    long long v = value;
    const bool negative = v < 0;
    if (negative)
        v = -v;
    do
    {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        digits[count++] = '-';
    // A full buffer keeps the leading digits and drops the rest, and always leaves room for the
    // terminator.
    while (count > 0 && length < capacity - 1)
        buffer[length++] = digits[--count];
    return length;
}

int AppendChar(char* buffer, int length, int capacity, char c) noexcept
{
    if (length < capacity - 1)
        buffer[length++] = c;
    return length;
}
} // namespace

int ExternalAudioSystem::WriteDescription(char* buffer, int capacity) const noexcept
{
    if (buffer == nullptr || capacity <= 0)
        return 0;
    int length = 0;
    length = AppendChar(buffer, length, capacity, 'e');
    length = AppendChar(buffer, length, capacity, ' ');
    length = AppendInt(buffer, length, capacity, sampleRate.load(std::memory_order_relaxed));
    length = AppendChar(buffer, length, capacity, ' ');
    length = AppendInt(buffer, length, capacity, callbacksPerSecond.load(std::memory_order_relaxed));
    buffer[length] = '\0';
    return length;
}

void ExternalAudioSystem::SetMidiInputDevice(std::unique_ptr<juce::MidiInput> device)
{
    if (midiInput != nullptr)
        midiInput->stop();
    midiInput = std::move(device);
    if (midiInput != nullptr)
        midiInput->start();
}

void ExternalAudioSystem::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    PushMidiDropOldest(midiInputRing, message);
}
