// RAW model files: a file in "RAWModels" loaded into a model as a RAW
// instrument loads it.

#include "fuzz/FuzzScratch.h"
#include "modules/harmonic/RawModelStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::shared_ptr<TapotronData> model = TapotronData::Create();
    const juce::File user = fuzz::UserDataFolder();
    fuzz::WriteInput(ModelFileFolder(user).getChildFile("fuzz"), data, size);
    TapotronDataLoader loader(*model, rawmodel::kEmptyLevel);
    (void)LoadModelFile(loader, user, "fuzz");
    return 0;
}
