#include "app/MidiOutputRouting.h"

namespace
{
// The framework's MIDI client is one process-wide object that it creates on
// first use and destroys with its last port, without a lock of its own.
std::mutex& FrameworkMidiMutex()
{
    static std::mutex mutex;
    return mutex;
}

class JuceMidiOutputPort : public MidiOutputPort
{
public:
    explicit JuceMidiOutputPort(std::unique_ptr<juce::MidiOutput> output) : output(std::move(output)) {}

    ~JuceMidiOutputPort() override
    {
        const std::lock_guard<std::mutex> lock(FrameworkMidiMutex());
        output.reset();
    }

    void SendNow(const juce::MidiMessage& message) override { output->sendMessageNow(message); }
    juce::String GetName() const override { return output->getName(); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

std::unique_ptr<MidiOutputPort> Wrap(std::unique_ptr<juce::MidiOutput> output)
{
    if (output == nullptr)
        return nullptr;
    return std::make_unique<JuceMidiOutputPort>(std::move(output));
}

bool IsOffered(const juce::String& name)
{
    const juce::String lower = name.toLowerCase();
    return !lower.contains("microsoft") && lower != "<error>";
}
} // namespace

// ----- JuceMidiDeviceBackend -----

bool JuceMidiDeviceBackend::IsAvailable()
{
#if JUCE_LINUX
    // Without the sequencer device the framework's ALSA client cannot open;
    // asking it anyway only prints ALSA errors every discovery.
    return juce::File("/dev/snd/seq").exists();
#else
    return true;
#endif
}

juce::Array<juce::MidiDeviceInfo> JuceMidiDeviceBackend::GetOutputDevices()
{
    if (!IsAvailable())
        return {};
    const std::lock_guard<std::mutex> lock(FrameworkMidiMutex());
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiOutputPort> JuceMidiDeviceBackend::OpenOutput(const juce::MidiDeviceInfo& device)
{
    if (!IsAvailable())
        return nullptr;
    std::unique_ptr<juce::MidiOutput> output;
    {
        const std::lock_guard<std::mutex> lock(FrameworkMidiMutex());
        output = juce::MidiOutput::openDevice(device.identifier);
    }
    return Wrap(std::move(output));
}

std::unique_ptr<MidiOutputPort> JuceMidiDeviceBackend::CreateVirtualOutput(const juce::String& name)
{
    if (!IsAvailable())
        return nullptr;
    std::unique_ptr<juce::MidiOutput> output;
    {
        const std::lock_guard<std::mutex> lock(FrameworkMidiMutex());
        output = juce::MidiOutput::createNewDevice(name);
    }
    return Wrap(std::move(output));
}

// ----- MidiOutputRouteManager -----

MidiOutputRouteManager::MidiOutputRouteManager(const juce::String& productName, int instance,
                                               std::unique_ptr<MidiDeviceBackend> backendToUse, LogFunction log,
                                               bool startDiscoveryTimer)
    : baseName(productName + " #" + juce::String(instance))
    , backend(std::move(backendToUse))
    , logFunction(std::move(log))
{
    DiscoverDevices();
    if (startDiscoveryTimer)
        discovery.Start(kDiscoveryPeriodMs);
}

MidiOutputRouteManager::~MidiOutputRouteManager()
{
    discovery.Stop();
    {
        const juce::SpinLock::ScopedLockType lock(currentLock);
        current = nullptr;
    }
    virtualOutput = nullptr;
    // Devices no module holds close here and end the notes left on them.
    kept.clear();
}

void MidiOutputRouteManager::Log(const juce::String& line)
{
    if (logFunction)
        logFunction(line);
    else
        juce::Logger::writeToLog(line);
}

void MidiOutputRouteManager::CheckServiceAvailability()
{
    const bool available = backend != nullptr && backend->IsAvailable();
    if (available == serviceAvailable && availabilityLogged)
        return;
    if (!available)
        Log("MIDI output: no MIDI service on this system (on Linux: no ALSA sequencer at /dev/snd/seq); "
            "no MIDI devices are offered and \"Virtual MIDI\" sends nothing");
    else if (availabilityLogged)
        Log("MIDI output: the system's MIDI service is available again");
    serviceAvailable = available;
    availabilityLogged = true;
}

void MidiOutputRouteManager::DiscoverDevices()
{
    CheckServiceAvailability();
    const juce::Array<juce::MidiDeviceInfo> devices =
        backend != nullptr ? backend->GetOutputDevices() : juce::Array<juce::MidiDeviceInfo> {};
    {
        const juce::ScopedLock lock(discoveryLock);
        found.clearQuick();
        for (int i = 0; i < devices.size(); ++i)
            if (IsOffered(devices[i].name))
                found.add({ devices[i].name, i, devices[i].identifier });
    }
    ReleaseIdleOutputs();
}

juce::Array<MidiOutputEntry> MidiOutputRouteManager::GetFoundDevices()
{
    const juce::ScopedLock lock(discoveryLock);
    return found;
}

juce::Array<MidiOutputEntry> MidiOutputRouteManager::GetOutputs()
{
    const std::lock_guard<std::recursive_mutex> lock(selectionMutex);
    return outputs;
}

juce::String MidiOutputRouteManager::NameOf(MidiOutputDevice* device) const
{
    if (device == nullptr)
        return {};
    if (device == virtualOutput)
        return kVirtualOutputName;
    return device->GetName();
}

juce::String MidiOutputRouteManager::GetOutputName()
{
    const std::lock_guard<std::recursive_mutex> lock(selectionMutex);
    return NameOf(current);
}

MidiOutputDevice::Ptr MidiOutputRouteManager::GetCurrentOutput()
{
    const juce::SpinLock::ScopedLockType lock(currentLock);
    return current;
}

bool MidiOutputRouteManager::TryGetCurrentOutput(MidiOutputDevice::Ptr& result) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock(currentLock);
    if (!lock.isLocked())
        return false;
    // The kept list holds `current`, so this assignment drops at most a
    // reference of a device that the manager still keeps.
    result = current;
    return true;
}

void MidiOutputRouteManager::Keep(MidiOutputDevice* device)
{
    if (device != nullptr)
        kept.addIfNotAlreadyThere(device);
}

void MidiOutputRouteManager::MakeCurrent(MidiOutputDevice* device)
{
    Keep(device);
    {
        const juce::SpinLock::ScopedLockType lock(currentLock);
        current = device;
    }
    // The previous output closes once the modules have let it go; a module
    // ends the notes it sounded there when it sees the change.
    ReleaseIdleOutputs();
}

void MidiOutputRouteManager::ReleaseIdleOutputs()
{
    const std::lock_guard<std::recursive_mutex> lock(selectionMutex);
    juce::ReferenceCountedArray<MidiOutputDevice> closing;
    for (int i = kept.size(); --i >= 0;)
    {
        MidiOutputDevice* device = kept.getUnchecked(i);
        // Holding the spin lock, no module can take a new reference: a count
        // of one (the kept list) means no module sends through the device.
        const juce::SpinLock::ScopedLockType spin(currentLock);
        if (device->getReferenceCount() != 1)
            continue;
        if (device == current || device == virtualOutput)
        {
            device->SendPendingNoteOffs();
            continue;
        }
        closing.add(device);
        kept.remove(i);
    }
    // The closing devices send their pending note-offs and close their ports
    // here, outside the spin lock.
    closing.clear();
}

bool MidiOutputRouteManager::RefreshOutputs()
{
    const std::lock_guard<std::recursive_mutex> lock(selectionMutex);
    outputs.clearQuick();
    outputs.add({ kVirtualOutputName, -1, {} });
    outputs.addArray(GetFoundDevices());

    const juce::String currentName = NameOf(current);
    for (const MidiOutputEntry& entry : outputs)
        if (entry.name == currentName)
            return true;
    SetOutput({});
    return false;
}

bool MidiOutputRouteManager::SetOutput(const juce::String& name)
{
    const std::lock_guard<std::recursive_mutex> lock(selectionMutex);
    if (name == NameOf(current))
        return true;

    if (name.isEmpty())
    {
        MakeCurrent(nullptr);
        return true;
    }

    if (name != kVirtualOutputName)
    {
        RefreshOutputs();
        const MidiOutputEntry* entry = nullptr;
        for (const MidiOutputEntry& e : outputs)
            if (e.name == name && e.index >= 0)
            {
                entry = &e;
                break;
            }
        if (entry == nullptr)
            return false;

        // Opened by the system's identifier, which stays with the device when
        // the list changes order; the index is only where it was found.
        std::unique_ptr<MidiOutputPort> port =
            backend != nullptr ? backend->OpenOutput(juce::MidiDeviceInfo(entry->name, entry->identifier)) : nullptr;
        if (port == nullptr)
            Log("MIDI output: could not open \"" + name + "\"; nothing is sent until another output is chosen");
        const juce::String openedName = port != nullptr ? port->GetName() : juce::String();
        MidiOutputDevice::Ptr device(new MidiOutputDevice(std::move(port), openedName));

        if (current != nullptr && (current == device.get() || current->GetName() == device->GetName()))
            return true; // the new device closes as `device` goes
        MakeCurrent(device.get());
        return true;
    }

    for (int n = 0; virtualOutput == nullptr && n < kVirtualNameAttempts; ++n)
    {
        const juce::String candidate = baseName + " out #" + juce::String(n);
        if (candidate.isEmpty())
            continue;
        std::unique_ptr<MidiOutputPort> port = backend != nullptr ? backend->CreateVirtualOutput(candidate) : nullptr;
        if (port == nullptr)
            Log("MIDI output: could not create the virtual output \"" + candidate
                + "\"; what is sent to \"Virtual MIDI\" goes nowhere");
        virtualOutput = new MidiOutputDevice(std::move(port), candidate);
        Keep(virtualOutput);
    }
    if (virtualOutput == nullptr)
        return false;
    if (current != virtualOutput && (current == nullptr || current->GetName() != virtualOutput->GetName()))
        MakeCurrent(virtualOutput);
    return true;
}
