// Recordings: the converter's input (any audio file, read to its end and
// resampled when its rate asks for it) and the plug-in's "Recordings" (a
// memory-mapped WAV file, read block by block over one pass).

#include "app/RecordingPlayback.h"
#include "fuzz/FuzzScratch.h"
#include "tools/RecordingInput.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const juce::File& file = fuzz::WriteInput(fuzz::ScratchFolder().getChildFile("recording"), data, size);

    juce::String error;
    if (const std::unique_ptr<RecordingInput> input = RecordingInput::Open(file, error))
    {
        std::vector<float> mono(4096);
        while (input->Read(mono.data(), static_cast<int>(mono.size())) > 0)
        {
        }
        (void)input->GetFileSeconds();
    }

    if (const AudioSystemFile::Ptr recording = OpenRecordingInput(file))
    {
        juce::AudioBuffer<float> block(2, RecordingPlayback::kMaxBlock);
        for (juce::int64 at = 0; at < recording->GetLength(); at += RecordingPlayback::kMaxBlock)
            recording->GetReader().read(&block, 0, RecordingPlayback::kMaxBlock, at, true, true);
    }
    return 0;
}
