// JUCE's LV2 description program, run after the LV2 build with its settings
// and log folder inside the build folder: loading the plug-in starts a
// controller, which writes both.
//
// The description it writes is then put right where an LV2 validator (and
// the hosts that sort plug-ins by class) find fault with it:
//   - dsp.ttl: the plug-in gets its class, a converter (audio in, notes
//     out), and is typed a project, the subject of the maintainer and
//     release it carries; the state property that the bundled preset holds
//     (the program index, which the plug-in reads when a preset loads) is
//     defined with a label;
//   - ui.ttl: "no user resize" is a feature, not extension data, and the
//     options interface is extension data, not a feature: each is listed
//     only under its own property.
// A passage that is not found exactly once fails the build, so that another
// framework version's text is never passed on half repaired.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int juce_lv2_dump_main(int argc, const char** argv);

namespace
{
struct Replacement
{
    const char* before;
    const char* after;
};

const Replacement kDescriptionRepairs[] = {
    { "\ta lv2:Plugin ;\n", "\ta lv2:Plugin , lv2:ConverterPlugin , doap:Project ;\n" },
};

const char* const kProgramProperty = "\n"
                                     "plug:Program\n"
                                     "\ta rdf:Property ;\n"
                                     "\trdfs:label \"Program\" ;\n"
                                     "\trdfs:comment \"Index of the plug-in's current program.\" ;\n"
                                     "\trdfs:range xsd:int .\n";

const Replacement kInterfaceRepairs[] = {
    { "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n", "\t\topts:interface ,\n\t\tui:resize ;\n" },
    { "\t\topts:interface ,\n\t\topts:options ;\n", "\t\topts:options ;\n" },
};

std::size_t CountOf(const std::string& text, const std::string& passage)
{
    std::size_t count = 0;
    for (auto at = text.find(passage); at != std::string::npos; at = text.find(passage, at + passage.size()))
        ++count;
    return count;
}

// Applies `repairs` to the file and appends `appendix`; false (with a line on
// standard error) when the file cannot be read or written or a passage is
// not there exactly once.
bool Repair(const std::filesystem::path& file, const std::vector<Replacement>& repairs, const std::string& appendix)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    in.close();

    for (const auto& r : repairs)
    {
        if (CountOf(text, r.before) != 1)
        {
            std::fprintf(stderr, "%s: the passage to repair is not there exactly once:\n%s", file.c_str(), r.before);
            return false;
        }
        text.replace(text.find(r.before), std::string(r.before).size(), r.after);
    }
    text += appendix;

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, const char** argv)
{
    setenv("XDG_CONFIG_HOME", TONEWIRE_LV2_HELPER_HOME, 1);
    setenv("HOME", TONEWIRE_LV2_HELPER_HOME, 1);
    const int result = juce_lv2_dump_main(argc, argv);
    if (result != 0 || argc != 2)
        return result;

    const std::filesystem::path bundle = std::filesystem::path(argv[1]).parent_path();
    const bool repaired =
        Repair(bundle / "dsp.ttl", { std::begin(kDescriptionRepairs), std::end(kDescriptionRepairs) }, kProgramProperty)
        && Repair(bundle / "ui.ttl", { std::begin(kInterfaceRepairs), std::end(kInterfaceRepairs) }, {});
    return repaired ? 0 : 1;
}
