// The plug-in bundles as a host and a packager see them: each binary exports
// only its format's entry points, the LV2 description carries what an LV2
// validator asks of our part of it, and `cmake --install` puts the bundles
// and the converter into the standard folders under a prefix.

#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

namespace
{
juce::String RunCommand(const juce::StringArray& command, int* exitCode = nullptr)
{
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "could not start " + command[0];
    const juce::String output = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    if (exitCode != nullptr)
        *exitCode = static_cast<int>(process.getExitCode());
    return output;
}

// The defined dynamic symbols of a shared object.
std::set<juce::String> ExportedSymbols(const juce::File& binary)
{
    int exitCode = -1;
    const juce::String listing = RunCommand({ "nm", "-D", "--defined-only", binary.getFullPathName() }, &exitCode);
    std::set<juce::String> symbols;
    if (exitCode != 0)
        return { "nm failed: " + listing };
    for (const auto& line : juce::StringArray::fromLines(listing))
    {
        const auto fields = juce::StringArray::fromTokens(line, " ", "");
        if (fields.size() == 3)
            symbols.insert(fields[2]);
    }
    return symbols;
}

TEST(PluginBundleTest, EachBinaryExportsOnlyItsFormatsEntryPoints)
{
    const juce::File artefacts = apptest::PluginArtefacts();
    ASSERT_TRUE(artefacts.isDirectory()) << "build the plug-in (target Tonewire_All) first";
    EXPECT_EQ(ExportedSymbols(artefacts.getChildFile("LV2/Tonewire.lv2/libTonewire.so")),
              (std::set<juce::String> { "lv2_descriptor", "lv2ui_descriptor" }));
    EXPECT_EQ(ExportedSymbols(artefacts.getChildFile("VST3/Tonewire.vst3/Contents/x86_64-linux/Tonewire.so")),
              (std::set<juce::String> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
}

TEST(PluginBundleTest, TheLv2DescriptionNamesItsPresetAndGivesAMailAddress)
{
    const juce::File bundle = apptest::PluginArtefacts().getChildFile("LV2/Tonewire.lv2");
    const juce::String manifest = bundle.getChildFile("manifest.ttl").loadFileAsString();
    const juce::String description = bundle.getChildFile("dsp.ttl").loadFileAsString();
    ASSERT_TRUE(manifest.contains("pset:Preset")) << manifest;
    EXPECT_FALSE(manifest.contains("rdfs:label \"\"")) << manifest;
    EXPECT_TRUE(manifest.contains("rdfs:label \"Default\"")) << manifest;
    EXPECT_TRUE(description.contains("foaf:mbox <mailto:")) << description;
    EXPECT_TRUE(description.contains("doap:revision \"" TONEWIRE_VERSION_TEXT "\"")) << description;
}

TEST(PluginBundleTest, CmakeInstallPutsTheBundlesAndTheConverterUnderThePrefix)
{
    const juce::File prefix = apptest::TestRoot().getChildFile("install-" + juce::String(::getpid()));
    int exitCode = -1;
    const juce::String output = RunCommand({ TONEWIRE_CMAKE_COMMAND, "--install", apptest::BuildRoot().getFullPathName(),
                                      "--prefix", prefix.getFullPathName() },
                                    &exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    for (const char* path : { "bin/tonewire-convert", "lib/lv2/Tonewire.lv2/manifest.ttl",
                              "lib/lv2/Tonewire.lv2/dsp.ttl", "lib/lv2/Tonewire.lv2/libTonewire.so",
                              "lib/vst3/Tonewire.vst3/Contents/x86_64-linux/Tonewire.so" })
        EXPECT_TRUE(prefix.getChildFile(path).existsAsFile()) << path << "\n" << output;
    EXPECT_EQ(::access(prefix.getChildFile("bin/tonewire-convert").getFullPathName().toRawUTF8(), X_OK), 0);

    // The installed converter runs on its own.
    const juce::String help = RunCommand({ prefix.getChildFile("bin/tonewire-convert").getFullPathName(), "--help" });
    EXPECT_TRUE(help.startsWith("Usage: tonewire-convert")) << help;
    prefix.deleteRecursively();
}
} // namespace
