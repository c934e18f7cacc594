// The plug-in bundles as a host and a packager see them: each binary exports
// only its format's entry points, the LV2 description carries what an LV2
// validator asks of our part of it, and `cmake --install` puts the bundles,
// the converter and the standalone application with its desktop entry and
// icon into the standard folders under a prefix.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"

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

// The LV2 validator of the system's LV2 packages finds no error in the
// bundle's description, and a host that files plug-ins by class (through
// lilv, as lv2info shows it) files it as a converter.
TEST(PluginBundleTest, TheLv2ValidatorFindsNoErrorAndHostsFileItAsAConverter)
{
    const juce::File validator = apptest::FindOnPath("lv2_validate");
    const juce::File lv2info = apptest::FindOnPath("lv2info");
    if (!validator.existsAsFile() || !apptest::FindOnPath("sord_validate").existsAsFile() || !lv2info.existsAsFile())
        GTEST_SKIP() << "no lv2_validate, sord_validate or lv2info here (scripts/setup.sh --tests installs them)";
    const juce::File bundle = apptest::PluginArtefacts().getChildFile("LV2/Tonewire.lv2");
    ASSERT_TRUE(bundle.isDirectory()) << "build the plug-in (target Tonewire_All) first";

    juce::StringArray command { validator.getFullPathName() };
    for (const char* file : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
        command.add(bundle.getChildFile(file).getFullPathName());
    int exitCode = -1;
    const juce::String report = RunCommand(command, &exitCode);
    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_TRUE(report.contains("Found 0 errors")) << report;

    // The system's LV2 specifications beside the bundle: lilv learns the
    // plug-in classes from them.
    const apptest::ScopedEnvironment path("LV2_PATH", bundle.getParentDirectory().getFullPathName() + ":/usr/lib/lv2");
    const juce::String info = RunCommand({ lv2info.getFullPathName(), "https://example.org/tonewire" }, &exitCode);
    ASSERT_EQ(exitCode, 0) << info;
    EXPECT_TRUE(info.contains("Class:             Converter Plugin")) << info;
}

TEST(PluginBundleTest, CmakeInstallPutsTheBundlesAndTheProgramsUnderThePrefix)
{
    const juce::File prefix = apptest::TestRoot().getChildFile("install-" + juce::String(::getpid()));
    int exitCode = -1;
    const juce::String output = RunCommand({ TONEWIRE_CMAKE_COMMAND, "--install", apptest::BuildRoot().getFullPathName(),
                                      "--prefix", prefix.getFullPathName() },
                                    &exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    for (const char* path : { "bin/tonewire-convert", "bin/tonewire", "lib/lv2/Tonewire.lv2/manifest.ttl",
                              "lib/lv2/Tonewire.lv2/dsp.ttl", "lib/lv2/Tonewire.lv2/libTonewire.so",
                              "lib/vst3/Tonewire.vst3/Contents/x86_64-linux/Tonewire.so",
                              "share/applications/tonewire.desktop", "share/icons/hicolor/scalable/apps/tonewire.svg" })
        EXPECT_TRUE(prefix.getChildFile(path).existsAsFile()) << path << "\n" << output;

    // The installed programs run on their own.
    for (const char* program : { "tonewire-convert", "tonewire" })
    {
        const juce::File installed = prefix.getChildFile("bin").getChildFile(program);
        EXPECT_EQ(::access(installed.getFullPathName().toRawUTF8(), X_OK), 0) << program;
        const juce::String help = RunCommand({ installed.getFullPathName(), "--help" });
        EXPECT_TRUE(help.startsWith("Usage: " + juce::String(program) + " ")) << help;
    }

    // The desktop entry starts the installed application and shows the
    // installed icon.
    const juce::StringArray entry =
        juce::StringArray::fromLines(prefix.getChildFile("share/applications/tonewire.desktop").loadFileAsString());
    EXPECT_TRUE(entry.contains("Exec=\"" + prefix.getChildFile("bin/tonewire").getFullPathName() + "\""))
        << entry.joinIntoString("\n");
    EXPECT_TRUE(entry.contains("Icon=tonewire")) << entry.joinIntoString("\n");
    prefix.deleteRecursively();
}
} // namespace
