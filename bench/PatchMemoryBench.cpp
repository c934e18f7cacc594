// What reading and saving a large patch costs in memory and time: the peak
// resident size of the process during the operation (the kernel's high-water
// mark, set back to the resident size at its start) against the patch file's
// size, and the wall time, one operation per run.
//
// usage:
//   patch_memory_bench make MIB FILE [plain|controls|mixed]
//       writes a patch of MIB MiB: a hosted plug-in's state of that size
//       (plain, as the framework's writer writes it), or a description of
//       raw U+0001 (controls), or of raw text with one U+0001 in seven
//       characters (mixed), as a hand-edited or crafted file may hold
//   patch_memory_bench read FILE
//       reads the patch file as the controller and the converter read it
//   patch_memory_bench save MIB FILE
//       saves a patch state holding a state text of MIB MiB (built in
//       memory first, as a loaded patch holds it) to FILE
//   patch_memory_bench long-name CHARACTERS FOLDER
//       saves a patch under a name of that many characters in FOLDER (the
//       save fails: no file system takes such a name)
// Each prints one line: the operation, its result, the file's size, the
// resident size at the start and the peak during the operation, and the
// peak and its rise as multiples of the file's size.

#include "app/PatchFormat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The process's "VmHWM" (peak) or "VmRSS" (now) in bytes.
juce::int64 ResidentBytes(const char* which)
{
    const juce::StringArray lines = juce::StringArray::fromLines(juce::File("/proc/self/status").loadFileAsString());
    for (const juce::String& line : lines)
        if (line.startsWith(juce::String(which) + ":"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue() * 1024;
    return 0;
}

// The resident size now, from which the peak is counted again.
juce::int64 StartPeak()
{
    juce::File("/proc/self/clear_refs").replaceWithText("5");
    return ResidentBytes("VmRSS");
}

// A state text of `bytes` characters, as the framework's memory-block text
// form looks (digits, ".", then characters of its alphabet).
juce::String StateText(juce::int64 bytes)
{
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const juce::int64 characters = (bytes - 12) / 4 * 4; // a whole number of bytes, 3 for every 4
    std::string text = std::to_string(characters / 4 * 3) + ".";
    const size_t end = text.size() + static_cast<size_t>(characters);
    text.reserve(end);
    std::uint32_t state = 12345;
    while (text.size() < end)
    {
        state = state * 1664525u + 1013904223u;
        text += alphabet[(state >> 24) & 63];
    }
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

int Make(juce::int64 mib, const juce::File& file, const std::string& kind)
{
    const juce::int64 bytes = mib << 20;
    if (kind == "plain")
    {
        juce::ValueTree state("patch");
        patchformat::WritePatchValue(state, "instrument-64", "Big Sampler (VST3)");
        patchformat::WritePatchValue(state, "instrument-state-64", StateText(bytes - 200));
        const juce::String refused = patchformat::WritePatchFile(state, file);
        std::printf("make %s: %s\n", kind.c_str(), refused.isEmpty() ? "written" : refused.toRawUTF8());
        return refused.isEmpty() ? 0 : 1;
    }
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !out.setPosition(0) || !out.truncate().wasOk())
        return 1;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<patch><description value=\"";
    std::string chunk(1 << 20, '\x01');
    if (kind == "mixed")
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = i % 7 == 0 ? '\x01' : 'a';
    for (juce::int64 written = 0; written + static_cast<juce::int64>(chunk.size()) <= bytes - 100;
         written += static_cast<juce::int64>(chunk.size()))
        out.write(chunk.data(), chunk.size());
    out << "\"/></patch>\n";
    out.flush();
    std::printf("make %s: written\n", kind.c_str());
    return out.getStatus().wasOk() ? 0 : 1;
}

void Report(const char* what, const juce::String& result, juce::int64 fileBytes, juce::int64 before, double seconds)
{
    const juce::int64 after = ResidentBytes("VmHWM");
    const auto times = [fileBytes](juce::int64 bytes) {
        return fileBytes > 0 ? static_cast<double>(bytes) / static_cast<double>(fileBytes) : 0.0;
    };
    std::printf("%s: %s; file %.1f MiB; resident %.1f MiB at the start, peak %.1f MiB "
                "(%.2f times the file, %.2f of it above the start); %.2f s\n",
                what, result.toRawUTF8(), static_cast<double>(fileBytes) / (1 << 20),
                static_cast<double>(before) / (1 << 20), static_cast<double>(after) / (1 << 20), times(after),
                times(after - before), seconds);
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && (argc == 4 || argc == 5))
        return Make(std::atoll(argv[2]), juce::File(argv[3]), argc == 5 ? argv[4] : "plain");
    if (mode == "read" && argc == 3)
    {
        const juce::File file(argv[2]);
        const juce::int64 before = StartPeak();
        const auto start = std::chrono::steady_clock::now();
        juce::String error;
        const std::unique_ptr<juce::XmlElement> xml = patchformat::ReadPatchFile(file, &error);
        Report("read", xml != nullptr ? juce::String("read") : "refused: " + error, file.getSize(), before,
               Since(start));
        return 0;
    }
    if (mode == "save" && argc == 4)
    {
        const juce::File file(argv[3]);
        juce::ValueTree state("patch");
        patchformat::WritePatchValue(state, "instrument-64", "Big Sampler (VST3)");
        patchformat::WritePatchValue(state, "instrument-state-64", StateText(std::atoll(argv[2]) << 20));
        const juce::int64 before = StartPeak();
        const auto start = std::chrono::steady_clock::now();
        const juce::String refused = patchformat::WritePatchFile(state, file);
        Report("save", refused.isEmpty() ? juce::String("written") : "refused: " + refused, file.getSize(), before,
               Since(start));
        return 0;
    }
    if (mode == "long-name" && argc == 4)
    {
        const juce::File file =
            juce::File(argv[3]).getChildFile(juce::String::repeatedString("n", std::atoi(argv[2])) + ".opatch");
        const auto start = std::chrono::steady_clock::now();
        const juce::String refused = patchformat::WritePatchFile(juce::ValueTree("patch"), file);
        std::printf("long-name: %s; %.3f s\n", refused.isEmpty() ? "written" : refused.toRawUTF8(), Since(start));
        return 0;
    }
    std::fprintf(stderr, "usage: patch_memory_bench make MIB FILE [plain|controls|mixed] | read FILE | "
                         "save MIB FILE | long-name CHARACTERS FOLDER\n");
    return 2;
}
